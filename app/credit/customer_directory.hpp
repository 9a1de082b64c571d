#pragma once
// "Clientes": the store's customers found by name, document or phone (accents and case aside),
// a page at a time with what each owes and when they last bought; a customer created or edited
// with the credit rules' own checks; one customer's sales and payments. Store and actor come
// from the session; the module rule decides who opens it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "credit/credit_accounts.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::credit {

inline constexpr std::size_t kCustomersPage = 25;

// Whether a customer answers a search already folded (`core::search_fold`): its name, document
// or phone contains it; an empty search matches everyone.
bool customer_matches(const Json& customer, std::string_view folded);

// The customer a form makes: the name in upper case (at least 3 letters), an optional DNI (8) or
// RUC (11, valid check digit; WHOLESALE), an optional mobile (9 digits from 9), a credit limit
// that is not negative. `existing` keeps what the form does not carry (balance, opening, dates).
Json customer_from_form(const Json& form, const std::string& tenantId, const std::optional<Json>& existing,
                        const std::string& id, const std::string& now_iso);

class CustomerDirectory {
public:
    CustomerDirectory(store::Database& db, CreditAccounts& accounts, shell::SessionSource session,
                      core::Clock clock = core::wall_clock())
        : db_(db), accounts_(accounts), session_(std::move(session)), clock_(std::move(clock)) {}
    void register_commands(core::CommandTable& table);

    // {rows, total, page, pages}: 25 customers a page, by name.
    Json list(const std::string& text, std::size_t page);
    Json form(const std::string& id);
    // Created or edited; a document another customer of the store has is refused.
    Json save(const Json& form);
    // The customer, what they owe and their latest sales and payments.
    Json detail(const std::string& id);

private:
    shell::Session allowed();

    store::Database& db_;
    CreditAccounts& accounts_;
    shell::SessionSource session_;
    core::Clock clock_;
};

}  // namespace tiquel::credit
