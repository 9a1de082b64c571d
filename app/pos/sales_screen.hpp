#pragma once
// The sales screen's operations: the catalogue it sells from, read page by page from the
// store (never all of it), and the ticket it builds, kept in memory until it is charged,
// cleared or the screen is left.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "money/igv.hpp"
#include "pos/cart.hpp"
#include "pos/checkout.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::pos {

class SaleRecorder;

// The longest barcode a scanner reads (GS1-128 carries at most 48 characters); a longer code
// is refused before it reaches the store.
inline constexpr std::size_t kMaxCodeLength = 64;
// A scanned code trimmed; throws a UserError when empty, too long or with control characters.
std::string scannedCode(std::string_view raw);
// A typed search trimmed; throws a UserError when too long or with control characters.
std::string searchText(std::string_view raw);

class SalesScreen {
public:
    SalesScreen(store::Database& db, shell::SessionSource session, core::Clock clock = core::wall_clock());

    void register_commands(core::CommandTable& table);
    // Checkout records its sales with this recorder.
    void use_recorder(SaleRecorder& recorder) { recorder_ = &recorder; }
    // Called before a sale is recorded; throws when this device may not sell.
    void set_sell_guard(std::function<void()> guard) { sell_guard_ = std::move(guard); }
    bool has_lines() const { return !cart_.lines.empty(); }
    const Cart& cart() const { return cart_; }

    // The operations behind the commands (tests call them directly).
    Json open();
    // The whole ticket again, for a screen that missed an answer.
    Json ticket();
    Json products(const std::optional<std::string>& category, const std::string& text, std::size_t offset);
    Json add(const std::string& productId, const std::optional<std::string>& packagingId,
             const std::optional<std::string>& quantityText);
    Json scan(const std::string& code);
    Json searchEnter(const std::string& text, const std::optional<std::string>& category);
    Json step(const std::string& key, std::int64_t delta);
    Json setQuantity(const std::string& key, double quantity);
    Json keypad(const std::string& buffer, const std::string& press);
    Json remove(const std::optional<std::string>& key);
    Json select(const std::string& key);
    Json ticketCustomer(const std::optional<std::string>& id);
    Json clear();
    Json quantityAmount(const std::string& productId, const std::string& text);
    Json reviewDiscounts(const DiscountDraft& draft, const std::optional<std::string>& action,
                         std::optional<DiscountMode> to);
    Json applyDiscounts(const DiscountDraft& draft, bool belowCostAccepted);

    // Checkout: opened on the ticket, changed one action at a time, confirmed by "Validar".
    Json checkoutOpen();
    Json checkoutUpdate(const std::string& action, const Json& value);
    Json checkoutConfirm();
    Json checkoutClose();
    // The store's customers whose name, document or phone contains the text (40 at most).
    Json checkoutCustomers(const std::string& text = "");
    // A customer registered at the counter: a name and an optional DNI or RUC (digits only);
    // no credit. Chosen for the ticket at once.
    Json newCounterCustomer(const std::string& name, const std::string& document);

private:
    std::function<void()> sell_guard_ = [] {};
    struct Context {
        shell::Session session;
        StockPolicy policy = StockPolicy::Allow;
        std::string igvRate;
        LocalInstant now;
    };
    Context context();
    // The store's settings as last read, while nothing has been written since.
    struct StoreSettings {
        std::string tenantId;
        std::int64_t changes = -1;
        StockPolicy policy = StockPolicy::Allow;
        std::vector<money::IgvPeriod> schedule;
        // The minute last asked for, in Lima and its IGV rate: both read the same all minute.
        std::chrono::sys_time<std::chrono::minutes> minute{};
        LocalInstant instant{};
        std::string igvRate{};
    };
    StoreSettings settings_;
    std::optional<Json> prepared(store::Transaction& tx, Json product, const LocalInstant& now);
    Json product_for_sale(store::Transaction& tx, const Context& c, const std::string& productId);
    // `inCart`: the product's units on the ticket when the caller knows them already.
    Json answer(const Context& c, std::optional<Notice> notice = std::nullopt, const Json& product = nullptr,
                bool full = false, std::optional<double> inCart = std::nullopt);
    Json card(const Context& c, const Json& product, std::optional<double> inCart = std::nullopt) const;
    Json add_prepared(const Context& c, Json product, const std::optional<Json>& packaging,
                      std::optional<money::Quantity> quantity, bool from_scan);
    std::optional<Json> chooser(const Context& c, const Json& product);
    Json code_lookup(const Context& c, const std::string& code, bool from_scan);
    Json checkout_answer(const Context& c);
    bool support_mode(const Context& c);
    TicketAmounts ticket_amounts(const std::string& igvRate) const;
    Json record_checkout(const Context& c, const CheckoutOutcome& outcome);

    store::Database& db_;
    shell::SessionSource session_;
    core::Clock clock_;
    Cart cart_;
    CartViewer viewer_;
    std::uint64_t revision_ = 0;
    std::optional<CheckoutState> checkout_;
    SaleRecorder* recorder_ = nullptr;
};

}  // namespace tiquel::pos
