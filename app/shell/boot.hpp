#pragma once
// The application's start once the interface is up: which businesses the device holds,
// which one is in use, and whether a saved session still has its user.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::store {
class Database;
class SettingsStore;
}  // namespace tiquel::store

namespace tiquel::shell {

// The business chosen when nothing else is: the first demonstration bakery.
inline constexpr std::string_view kMainBusinessId = "tenant-demo-001";
inline constexpr std::string_view kActiveTenantKey = "panetro_active_tenant_id";
inline constexpr std::string_view kSessionTokenKey = "kadeno_session_token";

struct StartState {
    std::vector<nlohmann::json> businesses;
    std::string activeTenantId;
    std::optional<nlohmann::json> user;
};

// Whether `user` may work in the store `store_id` of those the device holds: an administrator in
// every store of its business, an area manager in its own and those it is given, anyone else in
// its own store only.
bool may_work_in(const nlohmann::json& user, const std::string& store_id, const std::vector<nlohmann::json>& stores);

// The user id of the saved local session, when its token is kept and it has not expired.
std::optional<std::string> saved_session_user_id(store::Database& db, const store::SettingsStore& settings,
                                                 std::int64_t now_ms);

// The same, ending what is left of a session that no longer stands (its token, the record,
// the older keys).
std::optional<std::string> read_session(store::Database& db, store::SettingsStore& settings, std::int64_t now_ms);

// How long a local session lasts.
inline constexpr std::int64_t kSessionMs = 12LL * 3600 * 1000;

// Starts a local session for `user_id` (ending any current one): a new token of 32 random
// bytes kept only in the settings, and its record {userId, expiresAt, sessionId, startedAt}
// stored under the token's SHA-256. Returns the session id.
std::string start_local_session(store::Database& db, store::SettingsStore& settings, const std::string& user_id,
                                std::int64_t now_ms);

// Ends the saved local session: its token and the store's record of it.
void end_local_session(store::Database& db, store::SettingsStore& settings);

// `cloud_email` is the e-mail of the cloud login on this device, if any: a manager's local
// session needs it.
StartState authentication_start(store::Database& db, store::SettingsStore& settings,
                                const std::optional<std::string>& cloud_email, std::int64_t now_ms);

// The periodic check of a signed-in window: "ACTIVE" while the saved session is the same
// user's, "ENDED" when it expired or was removed, "OTHER_USER" when another user now holds it.
std::string_view session_status(const std::optional<std::string>& signed_in_user,
                                const std::optional<std::string>& saved_session_user);

// Chooses the active business: the saved one if it still exists, else the main business if
// present, else the first, else the main business id.
std::string choose_active_business(const std::vector<nlohmann::json>& businesses,
                                   const std::optional<std::string>& saved);

}  // namespace tiquel::shell
