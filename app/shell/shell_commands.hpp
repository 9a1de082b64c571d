#pragma once
#include <filesystem>
#include <string>

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
class SettingsStore;
}  // namespace tiquel::store

namespace tiquel::shell {

// What the application knows about the place it runs in.
struct Environment {
    std::filesystem::path data_dir;
    std::string platform = "DESKTOP";  // DESKTOP inside the host
};

// The device's stores: the database, the settings that survive restarts and the session's.
struct Stores {
    store::Database& db;
    store::SettingsStore& settings;
    store::SettingsStore& session;
};

void register_commands(core::CommandTable& table, const Environment& env, Stores stores);

}  // namespace tiquel::shell
