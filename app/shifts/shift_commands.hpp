#pragma once
// The cash drawer's commands: the current shift, the opening count and the closing count.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::shifts {

using Json = nlohmann::json;

// The signed-in user and the store in use; throws a UserError when nobody is signed in.
struct Actor {
    std::string tenantId;
    Json user;
};

class ShiftCommands {
public:
    ShiftCommands(store::Database& db, std::function<Actor()> actor) : db_(db), actor_(std::move(actor)) {}
    void register_commands(core::CommandTable& table);
    // Called before a shift opens; throws when this device may not hold a cash drawer.
    void set_open_guard(std::function<void()> guard) { open_guard_ = std::move(guard); }

    Json current();
    Json openDialog();
    Json openingCheck(const Json& denominations);
    Json open(const Json& denominations, const std::string& reason, const std::string& notes);
    Json closeDialog();
    Json close(const Json& args);

private:
    std::function<void()> open_guard_ = [] {};
    store::Database& db_;
    std::function<Actor()> actor_;
};

}  // namespace tiquel::shifts
