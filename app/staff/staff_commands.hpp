#pragma once
// "Personal & Cajeros": the people of the store, the lock that asks the administrator's own
// password before passwords can be changed, and the form that creates and edits them.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::staff {

using Json = nlohmann::json;

// Who acts and where; throws a UserError when nobody is signed in.
struct StaffEditor {
    std::string tenantId;
    Json user;
    std::string deviceClass;
};

class StaffCommands {
public:
    StaffCommands(store::Database& db, std::function<StaffEditor()> editor) : db_(db), editor_(std::move(editor)) {}
    void register_commands(core::CommandTable& table);

    Json view();
    Json unlock(const std::string& password);
    Json lock();
    Json form(const std::string& id);
    Json save(const Json& form);
    Json remove(const std::string& id);

private:
    StaffEditor allowed();

    store::Database& db_;
    std::function<StaffEditor()> editor_;
    std::string unlocked_for_;  // the actor who unlocked editing
};

inline constexpr std::string_view kWrongAdminPassword = "Contraseña de administrador incorrecta. Intente nuevamente.";

}  // namespace tiquel::staff
