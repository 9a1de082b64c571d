/*
 * Checks how the shell decides, at start, who is signed in and which business is active. A local
 * session has two halves: the token in the settings and, in appMeta, a record filed under the
 * token's SHA-256 digest that names the user and the expiry. The tests write these halves by hand
 * or through start_local_session, then check what is read back and what is cleared. Time is passed
 * in as an argument, so expiry is tested without waiting.
 */
#include "shell/boot.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/random.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"

using namespace tiquel;
using nlohmann::json;

namespace {

// A fixed time in milliseconds, in early December 2025; the expiry times in the tests are offsets
// from it.
constexpr std::int64_t kNow = 1'765'000'000'000;

// Computes the digest directly with OpenSSL, so the record key that the shell writes is checked
// against an independent result. The 32 bytes become 64 hex characters.
std::string sha256_hex(const std::string& text) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
    return core::to_hex(d, n);
}

// A local session as the login writes it: the token in the settings, its digest in appMeta.
void save_session(store::Database& db, store::SettingsStore& settings, const std::string& user_id,
                  std::int64_t expires) {
    // The token is the same on each call, so its digest is too, and a session saved again lands
    // under the same appMeta key.
    const std::string token(64, 'a');
    settings.set(shell::kSessionTokenKey, token);
    const json session = {{"userId", user_id},
                          {"expiresAt", expires},
                          {"sessionId", std::string(32, 'b')},
                          {"startedAt", "2025-12-06T10:00:00.000Z"}};
    db.write({"appMeta"}, [&](store::Transaction& tx) {
        // The session goes in as JSON text inside value, not as a nested object.
        tx.put("appMeta", {{"key", "session:" + sha256_hex(token)}, {"value", session.dump()}, {"updatedAt", "x"}});
    });
}

}  // namespace

TEST(Boot, ActiveBusinessChoice) {
    // The saved choice wins while it is still in the list. Otherwise tenant-demo-001 is taken if
    // listed, wherever it stands, and failing that the first business. An empty list still gives
    // tenant-demo-001, so there is always an id to work with.
    const std::vector<json> some = {{{"id", "t-b"}}, {{"id", "tenant-demo-001"}}, {{"id", "t-c"}}};
    const std::vector<json> others = {{{"id", "t-x"}}, {{"id", "t-y"}}};
    EXPECT_EQ(shell::choose_active_business(some, std::string("t-c")), "t-c");
    EXPECT_EQ(shell::choose_active_business(some, std::string("gone")), "tenant-demo-001");
    EXPECT_EQ(shell::choose_active_business(some, std::nullopt), "tenant-demo-001");
    EXPECT_EQ(shell::choose_active_business(others, std::nullopt), "t-x");
    EXPECT_EQ(shell::choose_active_business({}, std::nullopt), "tenant-demo-001");
}

TEST(Boot, SavedSessionsAndTheirUsers) {
    test::TempStore s;
    store::SettingsStore settings(s.dir() / "settings.json");
    // Both users belong to the second business, so a start that follows the user can be told from
    // one that falls back to the first. The admin's email has capitals on purpose, for the
    // comparison with the cloud login.
    s.db->write({"tenants", "users"}, [](store::Transaction& tx) {
        tx.put("tenants", {{"id", "t-1"}});
        tx.put("tenants", {{"id", "t-2"}});
        tx.put("users", {{"id", "cashier"}, {"tenantId", "t-2"}, {"role", "CASHIER"}, {"email", "caja@x.pe"}});
        tx.put("users", {{"id", "admin"}, {"tenantId", "t-2"}, {"role", "ADMIN"}, {"email", "Admin@X.pe"}});
    });
    // No session: no user, the first business, written back.
    auto state = shell::authentication_start(*s.db, settings, std::nullopt, kNow);
    EXPECT_FALSE(state.user.has_value());
    EXPECT_EQ(state.activeTenantId, "t-1");
    EXPECT_EQ(settings.get(shell::kActiveTenantKey), "t-1");

    // A cashier's session: the user and the user's business.
    save_session(*s.db, settings, "cashier", kNow + 60'000);
    // The earlier start without a session saved t-1 as the active business. The user's own
    // business has to win over that saved choice.
    state = shell::authentication_start(*s.db, settings, std::nullopt, kNow);
    ASSERT_TRUE(state.user.has_value());
    EXPECT_EQ(state.activeTenantId, "t-2");

    // An expired session has no user, and what was left of it goes.
    save_session(*s.db, settings, "cashier", kNow - 1);
    // A key kept beside the token; clearing a dead session must remove it together with the token
    // and the appMeta record.
    settings.set("panetro_session_user_id", "cashier");
    EXPECT_FALSE(shell::authentication_start(*s.db, settings, std::nullopt, kNow).user.has_value());
    EXPECT_FALSE(settings.get(shell::kSessionTokenKey));
    EXPECT_FALSE(settings.get("panetro_session_user_id"));
    EXPECT_EQ(s.db->read({"appMeta"}, [](store::Transaction& tx) { return tx.count("appMeta"); }), 0u);

    // A manager needs the same cloud login on the device; without it the session is cleared.
    save_session(*s.db, settings, "admin", kNow + 60'000);
    EXPECT_TRUE(shell::authentication_start(*s.db, settings, std::string(" admin@x.pe "), kNow).user.has_value());
    // The session still has a minute to run; the different email alone ends it, and its token is
    // removed from the settings.
    EXPECT_FALSE(shell::authentication_start(*s.db, settings, std::string("otro@x.pe"), kNow).user.has_value());
    EXPECT_FALSE(settings.get(shell::kSessionTokenKey).has_value());

    // A session of a user that no longer exists.
    save_session(*s.db, settings, "deleted", kNow + 60'000);
    // The session is valid and unexpired, but its user id matches no record, so nobody is signed
    // in.
    EXPECT_FALSE(shell::authentication_start(*s.db, settings, std::nullopt, kNow).user.has_value());
}

TEST(Boot, SessionCheck) {
    using S = std::optional<std::string>;
    // The second argument decides first: when it is empty the session has ended, whatever the
    // first one holds. When both are present they must be equal to give ACTIVE.
    EXPECT_EQ(shell::session_status(S("u1"), S("u1")), "ACTIVE");
    EXPECT_EQ(shell::session_status(S("u1"), std::nullopt), "ENDED");
    EXPECT_EQ(shell::session_status(S("u1"), S("u2")), "OTHER_USER");
    EXPECT_EQ(shell::session_status(std::nullopt, S("u2")), "OTHER_USER");  // someone signed in elsewhere
    EXPECT_EQ(shell::session_status(std::nullopt, std::nullopt), "ENDED");
}

TEST(Boot, AStartedSessionKeepsOnlyTheTokensDigestInTheStore) {
    test::TempStore store;
    store::SettingsStore settings;
    settings.set("panetro_session_user_id", "u-viejo");
    // The returned value is a 32-character id, not the token. The token, 64 hex characters, is
    // found only in the settings.
    const std::string first = shell::start_local_session(*store.db, settings, "u-1", kNow);
    const std::string token = settings.get(shell::kSessionTokenKey).value();
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(c); }));
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(shell::saved_session_user_id(*store.db, settings, kNow + 1000), "u-1");
    // Twelve hours later it has ended.
    EXPECT_FALSE(shell::saved_session_user_id(*store.db, settings, kNow + shell::kSessionMs));
    // The lookup at the expiry time just above returned no user but left the record in place:
    // asking who is signed in does not clean up.
    const auto records = store.db->read({"appMeta"}, [](store::Transaction& tx) { return tx.find("appMeta"); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["key"], "session:" + sha256_hex(token));
    // Searches the whole record, not just its key, for the raw token.
    EXPECT_EQ(records[0].dump().find(token), std::string::npos);

    // A new login ends the previous session: one record, a new token, the older keys gone.
    const std::string second = shell::start_local_session(*store.db, settings, "u-2", kNow);
    EXPECT_NE(second, first);
    EXPECT_NE(settings.get(shell::kSessionTokenKey), token);
    // Two logins but one record: starting the second session removed the first one's, which has a
    // different key because its token differs.
    EXPECT_EQ(store.db->read({"appMeta"}, [](store::Transaction& tx) { return tx.count("appMeta"); }), 1u);
    EXPECT_EQ(shell::saved_session_user_id(*store.db, settings, kNow), "u-2");
    shell::end_local_session(*store.db, settings);
    EXPECT_FALSE(settings.get("panetro_session_user_id"));
    // Asked at kNow, when the session had not expired, so the missing user can only come from
    // ending it.
    EXPECT_FALSE(shell::saved_session_user_id(*store.db, settings, kNow));
}
