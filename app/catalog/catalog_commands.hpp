#pragma once
// "Productos & Precios": the store's products listed page by page, and the product form
// saved in one transaction.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/admin_password.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/lifetime.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::catalog {

using Json = nlohmann::json;

class CatalogCommands {
public:
    // `password_check`: how a manager's password is checked (the local hash, inline, unless
    // given: the tests).
    CatalogCommands(store::Database& db, shell::SessionSource session, core::Clock clock = core::wall_clock(),
                    access::PasswordCheck password_check = {});
    void register_commands(core::CommandTable& table);

    Json list(const std::string& text, std::size_t offset);
    Json form(const std::string& id);
    Json components(const std::string& text);
    Json save(const Json& form);

    // A code the counter does not know becomes a product: a manager creates it, and a cashier
    // needs a manager to type their password first.
    Json counterStart(const std::string& code);
    // The password is hashed away from the loop: `done` answers once it is known, and other
    // commands are answered meanwhile.
    void counterAuthorize(const std::string& managerId, const std::string& password, core::CommandTable::Done done);
    Json counterSave(const Json& form);

private:
    shell::Session allowed(bool combo = false);
    Json store_product(const Json& form, const shell::Session& e);
    std::vector<Json> managers(const std::string& tenantId);

    store::Database& db_;
    shell::SessionSource session_;
    core::Clock clock_;
    access::PasswordCheck password_check_;
    core::Lifetime lifetime_;
    // The manager's consent at the counter: for whom, and until the product is saved. Wrong
    // passwords are counted while the application runs.
    std::string granted_to_;
    int wrong_ = 0;
    std::int64_t locked_until_ = 0;
};

}  // namespace tiquel::catalog
