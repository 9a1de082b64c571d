#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "shell/home.hpp"
#include "shell/session.hpp"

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

// Who is in and where, as the last start found it.
struct ShellState {
    std::optional<nlohmann::json> user;
    std::string activeTenantId;
    // Device classes arrive with device access; until then the device is a till.
    std::string deviceClass = "POS";
    // Whether the sales screen holds a ticket with lines.
    std::function<bool()> saleInProgress = [] { return false; };
    // The signed-in user's open cash shift on this till, if any.
    std::function<std::optional<nlohmann::json>()> activeShift = [] { return std::nullopt; };
    // The device's gate: "START" while its first check runs, "DEVICE" while it may not
    // operate, "" when it may.
    std::function<std::string()> deviceGate = [] { return std::string(); };
    // The e-mail of the cloud login on this device, if any: a manager's session needs it.
    std::function<std::optional<std::string>()> cloudEmail = [] { return std::optional<std::string>(); };
    // The home's attention counts for a store.
    std::function<HomeBadges(const std::string& tenantId)> badges = [](const std::string&) { return HomeBadges{}; };
    // The store's documents still to send to SUNAT (the home's alert; 0 hides it).
    std::function<int(const std::string& tenantId)> sunatPending = [](const std::string&) { return 0; };
    // Told after a user logged out.
    std::function<void()> loggedOut = [] {};
    // The time sessions and the phone's saved screens are measured by.
    core::Clock clock = core::wall_clock();
};

void register_commands(core::CommandTable& table, const Environment& env, Stores stores, ShellState& state);

// The signed-in user in the store in use, on this device; throws a UserError when nobody is
// signed in. The caller adds the till's identity where it has one.
Session require_session(const ShellState& shell);
// What the signed-in user may open; nothing when nobody is signed in.
std::optional<UserAccess> signed_in_access(const ShellState& shell);

// The commands' operations.
nlohmann::json work_stores_answer(Stores stores, const ShellState& shell);
nlohmann::json use_store_answer(Stores stores, ShellState& shell, const std::string& store_id);
nlohmann::json start_answer(const Environment& env, Stores stores, ShellState& shell, const std::string& window);
nlohmann::json home_answer(Stores stores, ShellState& shell, const std::string& search);
nlohmann::json open_view_answer(Stores stores, ShellState& shell, const std::string& view, const std::string& window);
nlohmann::json phone_answer(Stores stores, ShellState& shell, const nlohmann::json& args);
nlohmann::json session_check(Stores stores, ShellState& shell);
nlohmann::json logout_answer(Stores stores, ShellState& shell, bool force);
// The home's layout as chosen ("classic" or "varek"); UserError for any other.
std::string checked_layout_mode(const std::string& mode);
// A line the interface logs, cut to 2,000 bytes, control characters as spaces.
std::string ui_log_line(std::string_view message);
void write_ui_log(const std::string& level, const std::string& message);

// Whether the signed-in user may leave now: nothing when they may, else the answer the logout
// gives (an unfinished sale, or the drawer they hold on this till). `force`: a SUPERADMIN's
// bypass of the drawer.
std::optional<nlohmann::json> logout_refusal(const ShellState& shell, bool force);
// The view a window opened, for its user; and the view a reload of that window opens on: the
// one the same user had open there, when they may still see it, else the home.
void remember_view(store::SettingsStore& session, const ShellState& shell, const std::string& view,
                   const std::string& window);
std::string restored_view(const store::SettingsStore& session, const ShellState& shell, const std::string& window);

// The same as one sentence for the other paths that end or change the session; empty when
// the user may leave.
std::string logout_refusal_text(const ShellState& shell);

}  // namespace tiquel::shell
