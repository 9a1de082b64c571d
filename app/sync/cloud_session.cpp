/*
 * Keeps one account's cloud login in the settings and makes cloud calls with it. Calls go through
 * run(), which builds a client, hands the work to the offload and drops the answer if this object
 * is gone by then. Answers that bring a session pass through store(), and stored() reads the
 * settings afresh for each use, so no second copy can go stale. Once start() has been called, a
 * timer keeps asking refresh_if_due() to renew the token, and refreshing_ limits that to one
 * renewal at a time. The timers must outlive this object, whose destructor cancels on them.
 */
#include "sync/cloud_session.hpp"

#include <openssl/evp.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "store/settings.hpp"

namespace tiquel::sync {

using nlohmann::json;

namespace {

// Checking each minute against a margin of 300 seconds leaves room for about five attempts before
// the token runs out, so a short network failure does not cost the session.
constexpr std::int64_t kRefreshEveryMs = 60'000;
// A token is renewed when it has less than this left.
constexpr std::int64_t kRefreshMarginSeconds = 300;

// The order of the tests matters: reading a missing key from a const json is undefined, so
// presence is checked first. Null and discarded values simply give false.
bool text_of(const json& j, const char* name) { return j.is_object() && j.contains(name) && j[name].is_string(); }

// The claims of an access token, unverified: only the cloud checks its signature, the device
// merely reads whose it is.
json token_claims(const std::string& token) {
    // The claims are the middle of three parts separated by dots. In "aa.bbbb.cc" the dots are at
    // 2 and 7, so four characters are taken from position 3. Fewer than two dots gives null.
    const auto first = token.find('.');
    const auto second = token.find('.', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos) return nullptr;
    std::string b64 = token.substr(first + 1, second - first - 1);
    // Tokens use the URL form of base64 without padding, while EVP_DecodeBlock expects the
    // standard alphabet and a length divisible by four.
    for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (b64.size() % 4) b64 += '=';
    std::string out(b64.size(), '\0');
    // The count returned includes zero bytes for the padding. Six characters padded to eight
    // decode to 6 bytes, of which 4 are real, and the loop below removes the other two. JSON text
    // does not end in a zero byte, so nothing real is lost.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return nullptr;
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '\0') out.pop_back();  // the padding's bytes
    return json::parse(out, nullptr, false);
}

}  // namespace

CloudSession::CloudSession(CloudSessionOptions options) : options_(std::move(options)) {}

CloudSession::~CloudSession() {
    // Ended first, so that answers still on their way are dropped by the check in run(). The timer
    // is cancelled because its callback holds this object's address.
    alive_.end();
    if (timer_) options_.timers->cancel(timer_);
}

// A missing, unreadable or incomplete entry counts as having no session, so callers may read the
// two tokens and the e-mail without further checks.
std::optional<json> CloudSession::stored() const {
    const auto text = options_.settings->get(kCloudSessionKey);
    if (!text) return std::nullopt;
    json s = json::parse(*text, nullptr, false);
    if (!text_of(s, "access_token") || !text_of(s, "refresh_token") || !text_of(s, "email")) return std::nullopt;
    return s;
}

std::optional<std::string> CloudSession::email() const {
    const auto s = stored();
    if (!s) return std::nullopt;
    return (*s)["email"].get<std::string>();
}

std::string CloudSession::token() const {
    const auto s = stored();
    return s ? (*s)["access_token"].get<std::string>() : std::string();
}

// Keeps what a later start needs: the tokens, when the access token runs out, and whose they are.
bool CloudSession::store(const json& answer) {
    if (!text_of(answer, "access_token") || !text_of(answer, "refresh_token")) return false;
    std::string email;
    if (answer.contains("user") && text_of(answer["user"], "email")) email = answer["user"]["email"];
    // Nothing has been written up to here, so an answer that is refused leaves the earlier session
    // as it was.
    if (email.empty()) return false;
    // An absolute expiry is preferred to a lifetime, which is added to the current time: at second
    // 1,000,000 a lifetime of 3600 gives 1,003,600. With neither, the 0 makes the token due at the
    // next check.
    std::int64_t expires_at = 0;
    if (answer.contains("expires_at") && answer["expires_at"].is_number_integer())
        expires_at = answer["expires_at"].get<std::int64_t>();
    else if (answer.contains("expires_in") && answer["expires_in"].is_number_integer())
        expires_at = options_.timers->now_ms() / 1000 + answer["expires_in"].get<std::int64_t>();
    const json kept = {{"access_token", answer["access_token"]},
                       {"refresh_token", answer["refresh_token"]},
                       {"expires_at", expires_at},
                       {"email", core::lower_case(core::trim(email))}};
    options_.settings->set(kCloudSessionKey, kept.dump());
    return true;
}

void CloudSession::run(std::function<CloudAnswer(const CloudClient&)> call, const std::string& token,
                       std::function<void(CloudAnswer)> then) {
    const auto connection = options_.connection();
    // Without a connection, `then` is called before run() returns, so callers must have their own
    // state ready beforehand.
    if (!connection) {
        CloudAnswer none;
        none.network_error = true;
        none.error = "fetch failed: este equipo no tiene una nube configurada";
        then(std::move(none));
        return;
    }
    CloudIdentity who = options_.device ? options_.device() : CloudIdentity{};
    // Replaces whatever token the device callback supplied. When this is empty, the client uses
    // the public key as bearer.
    who.access_token = token;
    // The job owns its client and call by value and needs nothing from this object. Continuations
    // may capture `this`, because `alive` is tested before they run.
    core::run_then<CloudAnswer>(
        options_.offload, [client = CloudClient(*connection, who, 30), call = std::move(call)] { return call(client); },
        [alive = alive_.watch(), then = std::move(then)](CloudAnswer a) {
            if (alive) then(std::move(a));
        });
}

// An answer that carries a session: kept as this device's cloud login before `done` hears it.
std::function<void(CloudAnswer)> CloudSession::keeping(std::function<void(CloudAnswer)> done) {
    return [this, done = std::move(done)](CloudAnswer a) {
        // An ok answer that store() cannot keep is turned into a failure, so `done` hears of
        // success only when the session has been saved.
        if (a.ok && !store(a.body)) {
            a.ok = false;
            a.error = "La nube envio una respuesta que no se pudo leer";
        }
        if (a.ok) log::info("nube", "sesion de la nube iniciada en este equipo");
        done(std::move(a));
    };
}

void CloudSession::sign_in(const std::string& email, const std::string& password,
                           std::function<void(CloudAnswer)> done) {
    run(
        [email = core::lower_case(core::trim(email)), password](const CloudClient& c) {
            return c.auth("token?grant_type=password", {{"email", email}, {"password", password}});
        },
        "", keeping(std::move(done)));
}

void CloudSession::check_password(const std::string& email, const std::string& password,
                                  std::function<void(CloudAnswer)> done) {
    const auto connection = options_.connection();
    CloudIdentity who = options_.device ? options_.device() : CloudIdentity{};
    who.access_token.clear();
    run(
        [connection, who, email = core::lower_case(core::trim(email)), password](const CloudClient& c) {
            // The sign-in and the sign-out run one after the other in the same job. The second
            // client carries the token just obtained, so the logout ends that session and not the
            // device's own. Its result is ignored, since the password has already been judged.
            CloudAnswer a = c.auth("token?grant_type=password", {{"email", email}, {"password", password}});
            if (a.ok && text_of(a.body, "access_token")) {
                CloudIdentity signed_in = who;
                signed_in.access_token = a.body["access_token"];
                CloudClient(*connection, signed_in, 30).auth("logout?scope=local", json::object());
            }
            a.body = nullptr;
            return a;
        },
        "", std::move(done));
}

void CloudSession::sign_up(const std::string& email, const std::string& password,
                           std::function<void(CloudAnswer)> done) {
    run(
        [email = core::lower_case(core::trim(email)), password](const CloudClient& c) {
            return c.auth("signup", {{"email", email}, {"password", password}});
        },
        "", keeping(std::move(done)));
}

void CloudSession::rpc(const std::string& name, const json& params, std::function<void(CloudAnswer)> done) {
    run([name, params](const CloudClient& c) { return c.rpc(name, params); }, token(), std::move(done));
}

void CloudSession::function(const std::string& name, const json& body, std::function<void(CloudAnswer)> done) {
    run([name, body](const CloudClient& c) { return c.function(name, body); }, token(), std::move(done));
}

void CloudSession::sign_out() {
    // Read before the entry is removed, because the logout call still needs it as bearer. The
    // answer is ignored: this device has already forgotten the session.
    const std::string token = this->token();
    options_.settings->remove(kCloudSessionKey);
    if (token.empty()) return;
    run([](const CloudClient& c) { return c.auth("logout?scope=local", json::object()); }, token, [](CloudAnswer) {});
}

bool CloudSession::adopt(const json& link) {
    if (!text_of(link, "access_token") || !text_of(link, "refresh_token")) return false;
    const json claims = token_claims(link["access_token"]);
    if (!text_of(claims, "email")) return false;
    json session = link;
    // store() needs an account e-mail, so the one in the token's claims is put where a login
    // answer would have it, replacing any user the link carried.
    session["user"] = {{"email", claims["email"]}};
    // The token's own expiry fills in when the link gives none, and store() then prefers it to any
    // "expires_in".
    if (!session.contains("expires_at") && claims.contains("exp") && claims["exp"].is_number_integer())
        session["expires_at"] = claims["exp"];
    if (!store(session)) return false;
    log::info("nube", "sesion de la nube tomada de un enlace");
    return true;
}

void CloudSession::refresh_if_due(std::function<void()> done) {
    const auto s = stored();
    const std::int64_t now_s = options_.timers->now_ms() / 1000;
    // With an expiry at second 1000, a check at 600 has 400 left and does nothing, while one at
    // 700 has exactly 300 left and renews. When a renewal is already under way, `done` is called
    // at once without waiting for it.
    if (!s || refreshing_ || (*s)["expires_at"].get<std::int64_t>() - now_s > kRefreshMarginSeconds) {
        if (done) done();
        return;
    }
    // Set before run(), which may call the continuation immediately when there is no connection.
    // Set afterwards, the flag would stay true and block later renewals.
    refreshing_ = true;
    const std::string refresh_token = (*s)["refresh_token"];
    run(
        [refresh_token](const CloudClient& c) {
            return c.auth("token?grant_type=refresh_token", {{"refresh_token", refresh_token}});
        },
        "",
        [this, refresh_token, done = std::move(done)](CloudAnswer a) {
            refreshing_ = false;
            // A session replaced meanwhile (a new login) is not touched.
            const auto now = stored();
            // After a sign-out in the meantime there is no entry to match, so a late success does
            // not bring the session back.
            if (now && (*now)["refresh_token"] == refresh_token) {
                if (a.ok) {
                    store(a.body);
                } else if (!a.network_error) {
                    // Only an answer that refused the renewal ends the session. A failed transfer
                    // or a 503 is a network error and leaves it for the next check.
                    options_.settings->remove(kCloudSessionKey);
                    log::info("nube", "la sesion de la nube vencio");
                }
            }
            if (done) done();
        });
}

void CloudSession::arm() {
    // Each timer fires once, so the callback sets up the next one. timer_ is cleared first because
    // the id that fired is no longer pending.
    timer_ = options_.timers->after(kRefreshEveryMs, [this] {
        timer_ = 0;
        refresh_if_due();
        arm();
    });
}

void CloudSession::start() {
    // A second start() would otherwise leave two chains of timers, with only the latest id known
    // to the destructor.
    if (timer_) return;
    refresh_if_due();
    arm();
}

void CloudSession::update_password(const std::string& password, std::function<void(CloudAnswer)> done) {
    run([password](const CloudClient& c) { return c.update_user({{"password", password}}); }, token(), std::move(done));
}

void CloudSession::redeem_link(const std::string& token, std::function<void(CloudAnswer)> done) {
    // The link's token travels in the body, not as bearer, and keeping() stores the resulting
    // session before `done` is called.
    run([token](const CloudClient& c) { return c.auth("verify", {{"token", token}}); }, "", keeping(std::move(done)));
}

void CloudSession::recover(const std::string& email, const std::string& return_to,
                           std::function<void(CloudAnswer)> done) {
    // The answer goes straight to `done` without keeping(), so asking for a link leaves the
    // current login unchanged.
    run(
        [email = core::lower_case(core::trim(email)), return_to](const CloudClient& c) {
            return c.auth("recover", {{"email", email}, {"redirect_to", return_to}});
        },
        "", std::move(done));
}

}  // namespace tiquel::sync
