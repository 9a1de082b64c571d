/*
 * Keeps the device's local session and picks the store in use at start. The settings hold the
 * session token, while `appMeta` holds a JSON record under a key made from that token's digest, so
 * the user is found by hashing the one to reach the other. `authentication_start` ties it
 * together: it loads the tenants, resolves the session, settles the active store and saves that
 * choice. The status, business and permission rules work from their arguments alone.
 */
#include "shell/boot.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "shell/modules.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"

namespace tiquel::shell {
namespace {

// Start, lookup and removal all build the record's key with this, so a change to its output would
// leave stored sessions unreachable.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    return core::to_hex(digest, len);
}

}  // namespace

std::optional<std::string> saved_session_user_id(store::Database& db, const store::SettingsStore& settings,
                                                 std::int64_t now_ms) {
    const auto token = settings.get(kSessionTokenKey);
    if (!token || token->empty()) return std::nullopt;
    // The store keeps only the token's digest.
    const auto entry = db.read(
        {"appMeta"}, [&](store::Transaction& tx) { return tx.get("appMeta", "session:" + sha256_hex(*token)); });
    if (!entry) return std::nullopt;
    // With exceptions off, damaged or empty text parses to a discarded value, which is not an
    // object and so counts as no session.
    const auto session = nlohmann::json::parse(entry->value("value", ""), nullptr, false);
    if (!session.is_object() || !session.contains("userId") || !session["userId"].is_string()) return std::nullopt;
    // A session whose `expiresAt` equals `now_ms` is already over.
    if (!session.contains("expiresAt") || !session["expiresAt"].is_number() ||
        session["expiresAt"].get<double>() <= double(now_ms)) {
        return std::nullopt;
    }
    return session["userId"].get<std::string>();
}

// A lookup that can write: the clean-up runs even when no token was saved.
std::optional<std::string> read_session(store::Database& db, store::SettingsStore& settings, std::int64_t now_ms) {
    auto user = saved_session_user_id(db, settings, now_ms);
    if (!user) end_local_session(db, settings);
    return user;
}

std::string start_local_session(store::Database& db, store::SettingsStore& settings, const std::string& user_id,
                                std::int64_t now_ms) {
    // Must come before the new token is saved, since the old record's key can only be derived from
    // the old token.
    end_local_session(db, settings);
    const auto token_bytes = core::secure_random_bytes(32);
    const std::string token = core::to_hex(token_bytes.data(), token_bytes.size());
    const auto id_bytes = core::secure_random_bytes(16);
    const std::string session_id = core::to_hex(id_bytes.data(), id_bytes.size());
    const std::string started = core::iso_utc(core::TimePoint(std::chrono::milliseconds(now_ms)));
    // With `now_ms` 1,000,000 the session expires at 44,200,000, as 12 hours are 43,200,000 ms.
    const nlohmann::json session = {
        {"userId", user_id}, {"expiresAt", now_ms + kSessionMs}, {"sessionId", session_id}, {"startedAt", started}};
    db.write({"appMeta"}, [&](store::Transaction& tx) {
        tx.put("appMeta", {{"key", "session:" + sha256_hex(token)}, {"value", session.dump()}, {"updatedAt", started}});
    });
    // Saved after the record, so a write that throws leaves no token pointing at nothing.
    settings.set(kSessionTokenKey, token);
    return session_id;
}

void end_local_session(store::Database& db, store::SettingsStore& settings) {
    const auto token = settings.get(kSessionTokenKey);
    if (token && !token->empty()) {
        db.write({"appMeta"}, [&](store::Transaction& tx) { tx.remove("appMeta", "session:" + sha256_hex(*token)); });
    }
    // Runs after the record is removed: if that write throws, the token is still there to find the
    // record again.
    settings.remove(kSessionTokenKey);
    // Keys of older versions go with any session.
    settings.remove("panetro_session_user_id");
    settings.remove("panetro_session_started_at");
}

std::string_view session_status(const std::optional<std::string>& signed_in_user,
                                const std::optional<std::string>& saved_session_user) {
    if (!saved_session_user) return "ENDED";
    // A saved session with nobody signed in the window also answers "OTHER_USER", through the last
    // line.
    if (signed_in_user && *signed_in_user != *saved_session_user) return "OTHER_USER";
    return signed_in_user ? "ACTIVE" : "OTHER_USER";
}

std::string choose_active_business(const std::vector<nlohmann::json>& businesses,
                                   const std::optional<std::string>& saved) {
    const auto exists = [&](std::string_view id) {
        return std::any_of(businesses.begin(), businesses.end(),
                           [&](const nlohmann::json& b) { return b.value("id", "") == id; });
    };
    if (saved && exists(*saved)) return *saved;
    if (exists(kMainBusinessId)) return std::string(kMainBusinessId);
    if (!businesses.empty()) return businesses.front().value("id", std::string(kMainBusinessId));
    // With no businesses the id names a store the device does not hold.
    return std::string(kMainBusinessId);
}

bool may_work_in(const nlohmann::json& user, const std::string& store_id, const std::vector<nlohmann::json>& stores) {
    const std::string own = user.value("tenantId", "");
    if (store_id == own) return true;
    // A store's root is its parent, or itself without one; only one level is climbed. If B has
    // parent A, both have root A, so an administrator of either may work in the other.
    const auto root_of = [&](const std::string& id) -> std::optional<std::string> {
        for (const auto& t : stores)
            if (t.value("id", "") == id) {
                const auto parent = t.find("parentTenantId");
                return parent != t.end() && parent->is_string() && !parent->get<std::string>().empty()
                           ? parent->get<std::string>()
                           : id;
            }
        return std::nullopt;
    };
    const auto root = root_of(store_id);
    // An unknown target store is refused, while an unknown own store stands as its own root.
    if (!root || *root != root_of(own).value_or(own)) return false;
    const std::string role = user.value("role", "");
    if (role == "ADMIN" || role == "SUPERADMIN") return true;
    if (role != "AREA_MANAGER") return false;
    // The list counts only within the same business, because the root check came first.
    const auto given = user.find("storeIds");
    return given != user.end() && given->is_array() &&
           std::find(given->begin(), given->end(), store_id) != given->end();
}

StartState authentication_start(store::Database& db, store::SettingsStore& settings,
                                const std::optional<std::string>& cloud_email, std::int64_t now_ms) {
    StartState state;
    state.businesses = db.read({"tenants"}, [](store::Transaction& tx) { return tx.find("tenants"); });
    const auto user_id = read_session(db, settings, now_ms);
    const auto saved = settings.get(kActiveTenantKey);
    // Provisional: it stands when no user is restored, and backs up a user without `tenantId`.
    state.activeTenantId = choose_active_business(state.businesses, saved);
    if (user_id) {
        auto user = db.read({"users"}, [&](store::Transaction& tx) { return tx.get("users", *user_id); });
        if (user && is_manager_role(user->value("role", ""))) {
            // A manager's local session stands only beside the same cloud login.
            if (!cloud_email ||
                core::normalised_email(*cloud_email) != core::normalised_email(user->value("email", "")))
                user.reset();
        }
        if (user) {
            // The user works in its own store, or in the one it last chose among its business's.
            const bool chosen = saved && may_work_in(*user, *saved, state.businesses);
            // Reads `user` before the move below empties it.
            state.activeTenantId = chosen ? *saved : user->value("tenantId", state.activeTenantId);
            state.user = std::move(*user);
        } else {
            // Reached when the user's record is gone or the cloud login does not match.
            end_local_session(db, settings);
            log::info("sesion", "la sesion guardada ya no vale y se cerro");
        }
    }
    settings.set(kActiveTenantKey, state.activeTenantId);
    return state;
}

}  // namespace tiquel::shell
