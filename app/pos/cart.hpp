#pragma once
// The ticket under construction at the counter: its lines and every rule that changes them
// (adding, quantities, removal, discounts), and the keypads that feed them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "money/igv.hpp"
#include "money/quantity.hpp"
#include "pos/catalogue.hpp"

namespace tiquel::pos {

struct CartLine {
    Json product;                          // as prepared for the catalogue when it was added
    std::optional<Json> packaging;         // never for combos nor products sold by fractions
    money::Quantity quantity = 1;          // units, or packagings when packaged (then whole)
    money::Cents subtotal = 0;             // line amount minus the discount
    std::optional<money::Cents> discount;  // only above 0
    bool isService = false;
    std::optional<std::string> lineId;  // the restaurant order line it came from
    std::uint64_t serial = 0;           // new for every line the cart creates
    std::string key = {};               // cartLineKey, kept: the ticket's answers name every line
};

std::string cartLineKey(const CartLine& line);
std::string cartLineKey(const Json& product, const std::optional<Json>& packaging);
double cartLineUnitPrice(const CartLine& line);
double cartLineUnitPrice(const Json& product, const std::optional<Json>& packaging);
double cartLineStockUnits(const CartLine& line);
double cartLineAmount(const CartLine& line);
double cartLineAmountFor(const CartLine& line, money::Quantity quantity);
double cartLineCost(const CartLine& line);
double unitsInCart(const std::vector<CartLine>& lines, const std::string& productId);

// Sets each listed line's discount (capped to the line amount) and its subtotal; lines not
// listed, or listed at 0, lose their discount.
std::vector<CartLine> applyLineDiscounts(std::vector<CartLine> lines, const std::map<std::string, money::Cents>& byKey);

// A short message for the cashier and how long it stays.
struct Notice {
    std::string text;
    int ms = 2500;
};

inline constexpr money::Quantity kMaxStepQuantity = 99;
inline constexpr money::Quantity kMaxLineQuantity = 999;

struct Cart {
    std::vector<CartLine> lines;
    std::optional<std::string> selected;
    std::optional<Json> customer;
    std::uint64_t serials = 0;  // the last line's serial; never goes back
};

// The rules return what the cashier should read, if anything.
std::optional<Notice> addProduct(Cart& cart, const Json& product, const std::optional<Json>& packaging,
                                 std::optional<money::Quantity> typedQuantity);
// The same, taking the product into a new line instead of copying it (left as it was when the
// product joins a line already on the ticket).
std::optional<Notice> addProduct(Cart& cart, Json&& product, const std::optional<Json>& packaging,
                                 std::optional<money::Quantity> typedQuantity);
std::optional<Notice> stepQuantity(Cart& cart, const std::string& key, int delta);
// Whether a line's quantity may have decimals: a product sold by weight or measure, or marked
// so, and never a packaging.
bool lineTakesFractions(const CartLine& line);
std::optional<Notice> setQuantity(Cart& cart, const std::string& key, double quantity);
// Under BLOCK a larger quantity that would take more of the line's product than its stock is
// refused, as the + button is (menu items move no stock; a smaller one is always accepted).
// Throws a UserError.
void checkQuantityStock(const Cart& cart, const std::string& key, money::Quantity quantity, StockPolicy policy);
void removeLine(Cart& cart, const std::string& key);
void clearCart(Cart& cart);
CartLine* findLine(Cart& cart, const std::string& key);

// A quantity typed for a weighed or measured product: up to three whole digits and three
// decimals (a comma counts as the point), above 0 and not above 999. Throws a UserError.
money::Quantity parseTypedQuantity(const std::string& text);

// The ticket keypad: the buffer after a key ("0".."9", ".", "back", "+/-"), and the quantity
// the buffer sets on a line (none while it is not above 0).
std::string keypadPress(const std::string& buffer, const std::string& key);
std::optional<money::Quantity> keypadQuantity(const CartLine& line, const std::string& buffer);

// ---- Discounts ----------------------------------------------------------------------------

enum class DiscountMode { Amount, Percent };
struct DiscountDraft {
    DiscountMode mode = DiscountMode::Amount;
    std::map<std::string, std::string> texts;  // per line key
    std::string general;
};
// The dialog as it opens: each line's current discount as an amount.
DiscountDraft draftFromLines(const std::vector<CartLine>& lines);
// The discount a line's text asks for, capped at the line amount.
money::Cents lineDiscountFromText(const CartLine& line, DiscountMode mode, const std::string& text);
// The general text spread over the lines' texts.
DiscountDraft spreadGeneral(const std::vector<CartLine>& lines, DiscountDraft draft);
// The lines' discounts rewritten in the other mode.
DiscountDraft switchMode(const std::vector<CartLine>& lines, DiscountDraft draft, DiscountMode to);

struct DiscountReview {
    Json view;  // lines, totals, warnings for the dialog
    std::map<std::string, money::Cents> discounts;
    std::optional<std::string> refusal;
    std::vector<std::string> losses;  // lines sold under cost
};
DiscountReview reviewDiscounts(const std::vector<CartLine>& lines, const DiscountDraft& draft);

// ---- Totals --------------------------------------------------------------------------------

// The ticket as the sales screen shows it, at an IGV rate. The selected line is named once,
// beside the lines, so that moving the selection changes no line.
Json cartView(const Cart& cart, const std::string& igvRate, StockPolicy policy);
// The ticket's taxes as the sale will record them: the IGV engine over its lines, each at its
// unit price (`unitPrices` line by line). The ticket and the checkout both show these.
money::SaleTotals ticketTotals(const Cart& cart, const std::vector<double>& unitPrices, const std::string& igvRate);

// The same view answer after answer, with only the lines that changed since the previous
// answer (every line when `full`) and `keys`, the order of all lines: a long ticket is not
// rebuilt and sent again for each scan.
class CartViewer {
public:
    Json view(const Cart& cart, const std::string& igvRate, StockPolicy policy, bool full);

    // What a line's state reads from its product and packaging.
    struct Facts {
        double stock = 0, perPackage = 1;
        bool menu = false;
    };

private:
    struct Shown {
        std::uint64_t serial = 0;
        money::Quantity quantity = 0;
        money::Cents subtotal = 0, discount = 0;
        bool blocked = false, noStock = false;
        double unitPrice = 0;
        Facts facts;
        money::TaxLine tax;       // its taxes for the ticket's totals, at `rate_`
        std::uint64_t sweep = 0;  // the answer that last saw the line
    };
    std::map<std::string, Shown, std::less<>> shown_;
    std::string rate_;
    std::uint64_t sweep_ = 0;
};

}  // namespace tiquel::pos
