#pragma once
// The spreadsheets of the store's own records: sales, closed cash shifts and cash movements
// between two Lima days. Each answers the file (its name, media type and bytes in base64) for
// the screen to save; the store and the user's modules come from the session.
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::exports {

class ExportCommands {
public:
    ExportCommands(store::Database& db, shell::SessionSource session, core::Clock clock = core::wall_clock())
        : db_(db), session_(std::move(session)), clock_(std::move(clock)) {}
    void register_commands(core::CommandTable& table);

    // The workbook descriptions (kept apart for the tests) and the files.
    nlohmann::json salesWorkbook(const std::string& from, const std::string& to);
    nlohmann::json shiftsWorkbook(const std::string& from, const std::string& to);
    nlohmann::json movementsWorkbook(const std::string& from, const std::string& to);
    // The store's customers with their credit and last purchase (the title's period is today).
    nlohmann::json customersWorkbook();
    nlohmann::json file(const nlohmann::json& workbook, const std::string& prefix);
    // {sales, shifts, cashMovements}: whether the user's modules let them take each.
    nlohmann::json available();

private:
    shell::Session allowed(std::string_view view);
    std::string day_or_today(const nlohmann::json& args, const char* name) const;
    nlohmann::json title(const shell::Session& e, const std::string& report, const std::string& from,
                         const std::string& to);

    store::Database& db_;
    shell::SessionSource session_;
    core::Clock clock_;
};

}  // namespace tiquel::exports
