#pragma once
// "Fiados": who owes the store and since when, the reminder by WhatsApp, a customer's history
// and the payment ("abono") taken at the till. Store and actor come from the session.
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "core/clock.hpp"
#include "credit/credit_accounts.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::credit {

class FiadosCommands {
public:
    FiadosCommands(store::Database& db, CreditAccounts& accounts, shell::SessionSource session,
                   core::Clock clock = core::wall_clock())
        : db_(db), accounts_(accounts), session_(std::move(session)), clock_(std::move(clock)) {}
    void register_commands(core::CommandTable& table);
    // A new credit sale is recorded by the counter's recorder; above the limit the
    // administrator's code is checked by the approvals.
    void use_sales(pos::SaleRecorder& recorder, approvals::Approvals& approvals) {
        recorder_ = &recorder;
        approvals_ = &approvals;
    }

    // The indicators and the "Por cobrar" rows.
    Json view();
    // The customers with any credit or payment, and the chosen one's movements.
    Json history(const std::string& customerId);
    Json paymentForm(const std::string& customerId);
    // "Queda debiendo" for the amount typed so far (0 when it covers everything).
    Json paymentPreview(const std::string& customerId, const std::string& amount);
    // The payment as typed in its dialog: checked here (the amount within what is owed, cash with
    // the drawer open), then recorded; answers the view again with the message.
    Json pay(const std::string& customerId, const std::string& amount, const std::string& method,
             const std::string& notes);

    // "Nuevo fiado": the store's products that are not combos (40 at most) and its customers
    // (30 at most) matching a text; the summary of a draft {lines [{productId, quantity}],
    // customerId | newCustomer {name, document, phone, limit, notes}, code}; and its confirmation.
    Json products(const std::string& text);
    // The store's days without payment before a debt is overdue: administrators only.
    Json saveOverdueDays(const Json& days);
    Json customers(const std::string& text);
    Json summary(const Json& draft);
    Json confirm(const Json& draft);

private:
    struct Draft;
    shell::Session allowed();
    Draft read_draft(const shell::Session& e, const Json& form);

    store::Database& db_;
    CreditAccounts& accounts_;
    shell::SessionSource session_;
    core::Clock clock_;
    pos::SaleRecorder* recorder_ = nullptr;
    approvals::Approvals* approvals_ = nullptr;
};

}  // namespace tiquel::credit
