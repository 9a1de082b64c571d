#pragma once
// "Personal & Cajeros": the people of the store, the lock that asks the administrator's own
// password before passwords can be changed, and the form that creates and edits them.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "access/admin_password.hpp"
#include "core/commands.hpp"
#include "core/lifetime.hpp"
#include "shell/session.hpp"
#include "staff/staff_rules.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::staff {

using Json = nlohmann::json;

class StaffCommands {
public:
    // `password_check`: how the administrator's password is checked (the local hash, inline,
    // unless given: the tests).
    StaffCommands(store::Database& db, shell::SessionSource session, access::PasswordCheck password_check = {});
    void register_commands(core::CommandTable& table);

    // The people of the chosen store (at first the session's), with the stores to choose from.
    Json view();
    // Another of the stores the actor administers; refused for any other.
    Json choose(const std::string& store);
    // The password is hashed away from the loop; `done` answers with the view once it is known.
    void unlock(const std::string& password, core::CommandTable::Done done);
    Json lock();
    Json form(const std::string& id);
    Json save(const Json& form);
    // Saves, then, for a new manager an administrator created, sends the access invitation;
    // `done` answers with both results.
    void save_and_invite(const Json& form, core::CommandTable::Done done);
    // "Enviar acceso": the invitation for a manager of the chosen store; one at a time.
    void send_access(const std::string& id, core::CommandTable::Done done);
    // Synchronises the store and asks the cloud to invite: nothing on success, else why not.
    using Inviter = std::function<void(const std::string& tenant, const std::string& email,
                                       std::function<void(std::optional<std::string>)> done)>;
    void set_inviter(Inviter inviter) { inviter_ = std::move(inviter); }
    // What the cloud answered when it refused a person's record (store, user id), if it did.
    using RowError = std::function<std::optional<std::string>(const std::string& tenant, const std::string& id)>;
    void set_row_errors(RowError row_error) { row_error_ = std::move(row_error); }
    Json remove(const std::string& id);

private:
    // Where the screen works: the chosen store and the stores the actor administers.
    struct Place {
        std::string store;
        std::vector<std::string> stores;
    };
    shell::Session allowed();
    Place place(store::Transaction& tx, const shell::Session& e) const;
    StaffActor staff_actor(const shell::Session& e, const Place& p) const;
    static Json store_choices(store::Transaction& tx, const Place& p);

    store::Database& db_;
    shell::SessionSource session_;
    access::PasswordCheck password_check_;
    Inviter inviter_;
    RowError row_error_;
    bool inviting_ = false;
    core::Lifetime lifetime_;
    std::string unlocked_for_;        // the actor who unlocked editing
    std::string chosen_, chosen_by_;  // the store chosen on the screen, and by whom
};

inline constexpr std::string_view kWrongAdminPassword = "Contraseña de administrador incorrecta. Intente nuevamente.";

}  // namespace tiquel::staff
