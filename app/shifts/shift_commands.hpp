#pragma once
// The cash drawer's commands: the current shift, the opening count and the closing count.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "core/clock.hpp"
#include "money/money.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::shifts {

using Json = nlohmann::json;

class ShiftCommands {
public:
    ShiftCommands(store::Database& db, shell::SessionSource session, core::Clock clock = core::wall_clock())
        : db_(db), session_(std::move(session)), clock_(std::move(clock)) {}
    void register_commands(core::CommandTable& table);
    // Called before a shift opens; throws when this device may not hold a cash drawer.
    void set_open_guard(std::function<void()> guard) { open_guard_ = std::move(guard); }
    // Called before every command on the drawer (not the owner's glance at the day); throws
    // when the signed-in user may not work the till here.
    void set_module_guard(std::function<void()> guard) { module_guard_ = std::move(guard); }
    // The consent a float other than the last closing count needs.
    // Also applies approved withdrawals on the till that asked.
    void use_approvals(approvals::Approvals& approvals);

    Json current();
    // The drawer the signed-in user holds on this till, for the shell (home tile, logout gate).
    std::optional<Json> held();
    Json openDialog();
    Json openingCheck(const Json& denominations);
    // `authorization`: the form's consent ({kind: "CODE", code} or {kind: "APPROVED", requestId}), or null.
    Json open(const Json& denominations, const std::string& reason, const std::string& notes,
              const Json& authorization = nullptr);
    // The request for an administrator's consent to open with this count; and how it stands
    // (the requester's own only).
    Json openingRequest(const Json& denominations, const std::string& reason, const std::string& notes);
    Json openingRequestStatus(const std::string& requestId);
    Json closeDialog();
    // The closing as the cashier counts: what was counted and the difference of each channel.
    Json closingCount(const Json& args);
    Json close(const Json& args);
    Json setCashRounding(bool on);
    // The movement dialog for "OUT" or "IN": {title, subtitle, available, reasons, needsApproval, button}.
    Json movementDialog(const std::string& type);
    // Records the movement, or with `request` asks an administrator for the withdrawal; {message}.
    Json movement(const std::string& type, const std::string& amount, const std::string& reason,
                  const std::string& notes, const Json& authorization, bool request);

private:
    shell::Session acting();
    Json openingConsent(const shell::Session& a, money::Cents counted);

    std::function<void()> open_guard_ = [] {};
    std::function<void()> module_guard_ = [] {};
    store::Database& db_;
    shell::SessionSource session_;
    core::Clock clock_;
    approvals::Approvals* approvals_ = nullptr;
};

}  // namespace tiquel::shifts
