#pragma once
// "Personal & Cajeros": the people of the store, the lock that asks the administrator's own
// password before passwords can be changed, and the form that creates and edits them.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::staff {

using Json = nlohmann::json;

class StaffCommands {
public:
    StaffCommands(store::Database& db, shell::SessionSource session) : db_(db), session_(std::move(session)) {}
    void register_commands(core::CommandTable& table);

    Json view();
    Json unlock(const std::string& password);
    Json lock();
    Json form(const std::string& id);
    Json save(const Json& form);
    Json remove(const std::string& id);

private:
    shell::Session allowed();

    store::Database& db_;
    shell::SessionSource session_;
    std::string unlocked_for_;  // the actor who unlocked editing
};

inline constexpr std::string_view kWrongAdminPassword = "Contraseña de administrador incorrecta. Intente nuevamente.";

}  // namespace tiquel::staff
