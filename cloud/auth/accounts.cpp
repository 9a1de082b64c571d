// Accounts: sign-up, password sign-in, refresh with rotation, sign-out, password change.
#include <algorithm>
#include <cctype>

#include "access/password.hpp"
#include "auth/accounts.hpp"
#include "auth/tokens.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "time.hpp"

namespace tiquel::cloud {
namespace {

using nlohmann::json;

// One text for a malformed sign-in, an unknown e-mail and a wrong password, so the answer does not
// tell which of them it was.
const char* const kBadLogin = "Correo o contraseña incorrectos.";

// A missing name and a value that is not a string both come back as "", so callers need a single
// test for absent input. Only a body that is not an object throws here.
std::string field(const json& body, const char* name) {
    if (!body.is_object()) throw CloudError(400, "validation_failed", "El cuerpo debe ser un objeto JSON");
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

void check_password(const std::string& p) {
    if (p.size() < 6) throw CloudError(422, "weak_password", "La contraseña debe tener al menos 6 caracteres");
    // The cap bounds the text given to the hashing. sign_in_with_password refuses passwords above
    // the same 1024, so the two limits must move together: a longer password accepted here could
    // never sign in.
    if (p.size() > 1024) throw CloudError(422, "weak_password", "La contraseña es demasiado larga");
}

}  // namespace

bool plausible_email(const std::string& e) {
    const auto at = e.find('@');
    return e.size() <= 254 && at != std::string::npos && at > 0 && e.find('.', at) != std::string::npos &&
           e.find('@', at + 1) == std::string::npos &&
           std::none_of(e.begin(), e.end(), [](unsigned char c) { return std::isspace(c); });
}

// Runs inside the caller's transaction, so the session row is stored together with the work that
// earned it: the new user, the revoked old session or the used link. The plain refresh token
// exists only in the returned JSON; the table keeps its SHA-256, which is what refresh looks up.
json Accounts::new_session(Tx& tx, const std::string& user_id, const std::string& email) {
    const std::string session_id = core::new_uuid();
    const std::string refresh_token = random_token();
    const std::int64_t now_us = ctx_.now();
    tx.query(
        "INSERT INTO auth_sessions (id, user_id, refresh_token_hash, created_at, refreshed_at) VALUES (?, ?, ?, ?, ?)",
        {session_id, user_id, sha256_hex(refresh_token), integer(now_us), integer(now_us)});
    // The database counts microseconds and the token whole seconds, rounded down. With now_us at
    // 5,900,000 and a lifetime of 3600 seconds, iat is 5 and exp is 3605.
    const std::int64_t iat = now_us / 1'000'000;
    const std::int64_t exp = iat + ctx_.settings.access_token_seconds;
    const std::string access = sign_token({{"iss", "tiquel-cloud"},
                                           {"sub", user_id},
                                           {"email", email},
                                           {"role", "authenticated"},
                                           {"session_id", session_id},
                                           {"iat", iat},
                                           {"exp", exp}},
                                          ctx_.settings.jwt_secret);
    return {{"access_token", access},
            {"token_type", "bearer"},
            {"expires_in", ctx_.settings.access_token_seconds},
            {"expires_at", exp},
            {"refresh_token", refresh_token},
            {"user", {{"id", user_id}, {"email", email}, {"role", "authenticated"}}}};
}

// Works in three stages: cheap checks, a try charged to the client, then the hashing and the
// insert. The account and its first session come from one transaction, so a successful sign-up is
// already signed in.
json Accounts::sign_up(const json& body, const std::string& client) {
    const std::string email = core::normalised_email(field(body, "email"));
    const std::string password = field(body, "password");
    // Both checks stand before the try is reserved, so malformed input costs the client neither a
    // try nor a hashing.
    if (!plausible_email(email)) throw CloudError(400, "validation_failed", "Escriba un correo valido");
    check_password(password);
    // Each sign-up costs a hashing: the client address pays for it as for a wrong password.
    if (!client.empty())
        ctx_.engine.transaction([&](Tx& tx) { reserve_try(tx, ctx_.now(), {{"ip:" + client, kFreeTriesPerClient}}); });
    // Hashing takes a while: do it before the transaction holds the database.
    const access::PasswordHash hash = access::hash_password(password, ctx_.settings.password_iterations);
    json out;
    ctx_.engine.transaction([&](Tx& tx) {
        // Looked up in the transaction that inserts, after the hashing, so the answer is fresh
        // when the row is written.
        if (!tx.query("SELECT id FROM users WHERE email = ?", {email}).empty())
            throw CloudError(422, "user_already_exists", "Ya existe una cuenta con ese correo");
        const std::string id = core::new_uuid();
        const std::int64_t now_us = ctx_.now();
        tx.query(
            "INSERT INTO users (id, email, password_hash, password_salt, created_at, updated_at) VALUES (?, ?, ?, ?, "
            "?, ?)",
            {id, email, hash.hash, hash.salt, integer(now_us), integer(now_us)});
        out = new_session(tx, id, email);
    });
    return out;
}

// The e-mail key must stay first: password_was_right treats keys[0] differently from the rest.
// Without a client address the list holds the e-mail key alone.
std::vector<ThrottleKey> password_try_keys(const std::string& email, const std::string& client) {
    std::vector<ThrottleKey> keys{{"email:" + email, kFreeTriesPerAddress}};
    if (!client.empty()) keys.push_back({"ip:" + client, kFreeTriesPerClient});
    return keys;
}

// Settles the tries after a correct password. The e-mail key goes to forgive_try and the client
// key to return_try, since one client address may be trying several accounts. Expects the
// non-empty list that was given to reserve_try.
void Accounts::password_was_right(const std::vector<ThrottleKey>& keys) {
    ctx_.engine.transaction([&](Tx& tx) {
        forgive_try(tx, keys[0].key);
        for (std::size_t i = 1; i < keys.size(); ++i) return_try(tx, keys[i].key);
    });
}

// The database is held only for short steps: one transaction reserves the try and reads the user,
// the slow verification runs outside, and later ones settle the tries and open the session.
json Accounts::sign_in_with_password(const json& body, const std::string& client) {
    const std::string email = core::normalised_email(field(body, "email"));
    const std::string password = field(body, "password");
    if (email.empty() || password.empty() || password.size() > 1024) throw CloudError(400, "invalid_grant", kBadLogin);
    const auto keys = password_try_keys(email, client);
    std::optional<std::pair<std::string, access::PasswordHash>> user;
    ctx_.engine.transaction([&](Tx& tx) {
        // Counted before the password is checked, so several guesses sent at once are each charged
        // before their results are known. A right password settles this afterwards through
        // password_was_right.
        reserve_try(tx, ctx_.now(), keys);
        const auto r = tx.query("SELECT id, password_hash, password_salt FROM users WHERE email = ?", {email});
        if (!r.empty()) user = {{as_text(r[0][0]), {as_text(r[0][1]), as_text(r[0][2])}}};
    });
    // An unknown e-mail costs the same hashing time as a wrong password.
    const access::PasswordHash stored =
        user ? user->second
             : access::PasswordHash{std::string(64, '0'), access::new_salt(ctx_.settings.password_iterations)};
    // The order of the operands matters: verify_password must run first, because testing user
    // first would skip the hashing for an unknown e-mail and answer sooner. The user test then
    // refuses the made-up hash whatever the verification returned.
    const bool ok = access::verify_password(password, stored) && user;
    if (!ok) throw CloudError(400, "invalid_grant", kBadLogin);
    password_was_right(keys);
    json out;
    ctx_.engine.transaction([&](Tx& tx) { out = new_session(tx, user->first, email); });
    return out;
}

// Trades a live refresh token for a new session. Its age is counted in microseconds from
// refreshed_at: stored at 5,000,000 with a lifetime of 100 seconds, the token still works at
// 105,000,000 and fails at 105,000,001. The old row is revoked and a new one inserted, so the
// session id changes too, and the client must keep both tokens of the answer.
json Accounts::refresh(const json& body) {
    const std::string token = field(body, "refresh_token");
    if (token.empty() || token.size() > 200)
        throw CloudError(400, "invalid_grant", "La sesion vencio o no es valida. Inicie sesion de nuevo.");
    json out;
    ctx_.engine.transaction([&](Tx& tx) {
        // Revoked rows are filtered out here, so a token already exchanged or signed out gets the
        // same answer as one that never existed. The join also drops sessions whose user is gone.
        const auto r = tx.query(
            "SELECT s.id, s.user_id, u.email, s.refreshed_at FROM auth_sessions s JOIN users u ON u.id = s.user_id "
            "WHERE s.refresh_token_hash = ? AND s.revoked_at IS NULL",
            {sha256_hex(token)});
        // A session unused for longer than its lifetime is over.
        if (r.empty() || as_int(r[0][3]) + ctx_.settings.refresh_token_seconds * 1'000'000 < ctx_.now())
            throw CloudError(400, "invalid_grant", "La sesion vencio o no es valida. Inicie sesion de nuevo.");
        // Each refresh token works once: the session moves on to a new one.
        tx.query("UPDATE auth_sessions SET revoked_at = ? WHERE id = ?", {integer(ctx_.now()), as_text(r[0][0])});
        out = new_session(tx, as_text(r[0][1]), as_text(r[0][2]));
    });
    return out;
}

void Accounts::sign_out(const Caller& caller) {
    if (!caller.session_id) throw CloudError(401, "no_session", "No hay una sesion iniciada");
    ctx_.engine.transaction([&](Tx& tx) {
        // Sets the time without looking at the old value, so signing out twice with the same
        // session succeeds and moves the time forward.
        tx.query("UPDATE auth_sessions SET revoked_at = ? WHERE id = ?", {integer(ctx_.now()), *caller.session_id});
    });
}

// Answers from what the caller already carries, without reading the users table.
json Accounts::user(const Caller& caller) {
    if (!caller.user_id) throw CloudError(401, "no_session", "No hay una sesion iniciada");
    return {{"id", *caller.user_id}, {"email", caller.email.value_or("")}, {"role", "authenticated"}};
}

json Accounts::update_user(const Caller& caller, const json& body) {
    if (!caller.user_id) throw CloudError(401, "no_session", "No hay una sesion iniciada");
    const std::string password = field(body, "password");
    check_password(password);
    // Hashed before the transaction for the same reason as in sign_up: the database is not held
    // meanwhile.
    const access::PasswordHash hash = access::hash_password(password, ctx_.settings.password_iterations);
    // The new hash and the end of the other sessions share one transaction and one time, so the
    // password does not change while older sessions stay open. Sessions already revoked keep their
    // first revocation time.
    ctx_.engine.transaction([&](Tx& tx) {
        const std::int64_t now_us = ctx_.now();
        tx.query("UPDATE users SET password_hash = ?, password_salt = ?, updated_at = ? WHERE id = ?",
                 {hash.hash, hash.salt, integer(now_us), *caller.user_id});
        // A new password (a change, or the end of a reset) ends every other session of the account.
        tx.query("UPDATE auth_sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL AND id <> ?",
                 {integer(now_us), *caller.user_id, caller.session_id.value_or("")});
    });
    return user(caller);
}

}  // namespace tiquel::cloud

namespace tiquel::cloud {
namespace {

// The parts that allowed_return compares as plain text. parse_address therefore lowercases scheme
// and host, fills in the usual port and leaves the query out of path.
struct Address {
    std::string scheme, host, port, path;
};

// scheme://host[:port]/path?query, read strictly: no user part, no backslash, a plain host and
// port; nothing when the text is not such an address.
std::optional<Address> parse_address(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Address a;
    for (char c : url.substr(0, colon)) {
        // Letters only, so a scheme with digits, a plus or a dot is refused.
        if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
        a.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string_view rest = url.substr(colon + 3);
    const auto end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    // A bracketed IPv6 host has colons of its own, so the port is looked for only after the
    // closing bracket. The brackets stay in host, and anything but a colon after them is refused.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        port = after.empty() ? std::string_view() : after.substr(1);
    } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':')) return std::nullopt;
        a.host += static_cast<char>(std::tolower(u));
    }
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // An omitted or empty port becomes the scheme's usual one, so https without a port equals
    // https with 443. Ports are compared as text: 0443 is not 443. Other schemes keep an empty
    // port.
    a.port = port.empty() ? (a.scheme == "https" ? "443" : a.scheme == "http" ? "80" : "") : std::string(port);
    // The test for npos is needed: substr with npos as its start would throw for an address that
    // ends at its host or port.
    const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    a.path = std::string(tail.substr(0, tail.find_first_of("?#")));
    if (a.path.empty()) a.path = "/";
    return a;
}

}  // namespace

// Where a mailed link may send the browser back: the device's own loopback address (the served
// application), or an address the configuration names: the same scheme, host and port, and a
// path under its path (on a segment boundary). Never a fragment of its own, never characters
// that could break the header.
bool allowed_return(const std::string& url, const std::vector<std::string>& configured) {
    // A fragment is refused because verify_link appends its own after a #, and the application
    // reads the tokens or the error from there.
    if (url.empty() || url.size() > 500 || url.find('#') != std::string::npos) return false;
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
    for (const char* loopback : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        const std::string prefix = loopback;
        if (url.rfind(prefix, 0) != 0) continue;
        std::size_t i = prefix.size(), digits = 0;
        while (i < url.size() && std::isdigit(static_cast<unsigned char>(url[i]))) ++i, ++digits;
        // One to five digits, then the end or a slash. Anything else after the digits, such as a
        // letter, an @ or a question mark, gets no loopback pass and has to match a configured
        // address below.
        if (digits >= 1 && digits <= 5 && (i == url.size() || url[i] == '/')) return true;
    }
    const auto given = parse_address(url);
    if (!given) return false;
    return std::any_of(configured.begin(), configured.end(), [&](const std::string& c) {
        const auto allowed = parse_address(c);
        // A configured entry that does not parse matches nothing; it does not stop the others from
        // being tried.
        if (!allowed || allowed->scheme != given->scheme || allowed->host != given->host ||
            allowed->port != given->port)
            return false;
        const std::string& base = allowed->path;
        // A given path shorter than base also compares unequal here, so the index in the next
        // statement stays in range. With base /app, the paths /app and /app/x are accepted, while
        // /apple is refused because the character after the base is an l. A base of / accepts all
        // paths.
        if (given->path.compare(0, base.size(), base) != 0) return false;
        return given->path.size() == base.size() || base.back() == '/' || given->path[base.size()] == '/';
    });
}

namespace {

const char* const kLinkSpent = "El enlace no es válido o ya venció. Pida otro desde la aplicación.";

// Percent-encodes byte by byte, so a UTF-8 letter of two bytes becomes two groups: ó gives %C3%B3,
// and a space gives %20, not a plus. The loop variable is unsigned because a negative char would
// index outside hex.
std::string form_encoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Stores a hashed one-time token for a known address, then mails the link that carries the plain
// token. Opening the link leads to verify, which exchanges it for a session.
json Accounts::recover(const json& body) {
    const std::string email = core::normalised_email(field(body, "email"));
    const std::string redirect_to = field(body, "redirect_to");
    if (!plausible_email(email)) throw CloudError(400, "validation_failed", "Escriba un correo valido");
    // Checked before it is stored, because verify_link later sends the browser to the stored
    // address without checking it again.
    if (!allowed_return(redirect_to, ctx_.settings.redirect_urls))
        throw CloudError(400, "validation_failed", "La dirección de regreso del enlace no está permitida");
    const std::string token = random_token();
    std::optional<std::string> user_id;
    ctx_.engine.transaction([&](Tx& tx) {
        // One link a minute per address, whether the address has an account or not: the wait
        // tells nobody who has one.
        const std::int64_t now_us = ctx_.now();
        // The interval is in microseconds, 60,000,000 being one minute. A wait other than zero
        // refuses the request and travels with the error.
        if (const std::int64_t wait = wait_between(tx, "recover:" + email, now_us, 60'000'000))
            throw CloudError(429, "over_email_send_rate_limit", "Espere un minuto para pedir otro enlace.", {}, wait);
        const auto user = tx.query("SELECT id FROM users WHERE email = ?", {email});
        // Returns instead of throwing, so the transaction ends normally and user_id stays empty,
        // which the test after it reads as an unknown address.
        if (user.empty()) return;
        user_id = as_text(user[0][0]);
        tx.query(
            "INSERT INTO auth_links (token_hash, user_id, kind, redirect_to, created_at, expires_at) VALUES (?, ?, "
            "'recovery', ?, ?, ?)",
            {sha256_hex(token), *user_id, redirect_to, integer(now_us),
             integer(now_us + ctx_.settings.recovery_seconds * 1'000'000)});
    });
    // An unknown address gets the same answer: the form does not tell who has an account.
    if (!user_id) return json::object();
    const std::string link = ctx_.settings.public_url + "/auth/v1/verify?type=recovery&token=" + token;
    // The minutes are a whole division: a lifetime of 3600 seconds is announced as 60, and 90
    // seconds would be announced as 1.
    const Mail mail{email, "Restablecer su contraseña de Tiquel",
                    "Para elegir una nueva contraseña abra este enlace:\n\n    " + link + "\n\nVence en " +
                        std::to_string(ctx_.settings.recovery_seconds / 60) +
                        " minutos y sirve una sola vez. Si no lo pidió, ignore este correo.\n"};
    // Sent after the transaction, so the link is already stored when the mail arrives and a slow
    // mail server does not hold the database. No configured sender counts as a failed sending, and
    // either failure deletes the link nobody received.
    if (!ctx_.settings.send_mail || !ctx_.settings.send_mail(mail)) {
        ctx_.engine.transaction(
            [&](Tx& tx) { tx.query("DELETE FROM auth_links WHERE token_hash = ?", {sha256_hex(token)}); });
        throw CloudError(503, "unexpected_failure", "No se pudo enviar el correo. Intente de nuevo en un momento.");
    }
    return json::object();
}

// Exchanges a link's token for a session. Marking the link used and creating the session happen in
// one transaction, so a second opening finds used_at set and gets otp_expired.
json Accounts::verify(const std::string& token) {
    if (token.empty() || token.size() > 100) throw CloudError(400, "otp_invalid", kLinkSpent);
    json out;
    std::string back;
    bool spent = false;
    ctx_.engine.transaction([&](Tx& tx) {
        const auto row = tx.query(
            "SELECT l.user_id, l.kind, l.redirect_to, l.expires_at, l.used_at, u.email FROM auth_links l JOIN users u "
            "ON u.id = l.user_id WHERE l.token_hash = ?",
            {sha256_hex(token)});
        // An unknown token has no return address, so this error carries no detail and verify_link
        // passes it on instead of building a redirect.
        if (row.empty()) throw CloudError(400, "otp_invalid", kLinkSpent);
        // Read before the expiry test, so that the error for a used or expired link can still
        // carry it.
        back = as_text(row[0][2]);
        const std::int64_t now_us = ctx_.now();
        // A link is over at the exact microsecond of expires_at, not one later; pasted_only draws
        // the same border with its greater-than.
        if (row[0][4].has_value() || as_int(row[0][3]) <= now_us) {
            spent = true;
            return;
        }
        tx.query("UPDATE auth_links SET used_at = ? WHERE token_hash = ?", {integer(now_us), sha256_hex(token)});
        out = new_session(tx, as_text(row[0][0]), as_text(row[0][5]));
        // These two fields are added to the usual session answer; verify_link reads both to build
        // its address.
        out["type"] = as_text(row[0][1]);
        out["redirect_to"] = back;
    });
    if (spent) throw CloudError(400, "otp_expired", kLinkSpent, back);
    return out;
}

// Tells whether a link is still live and has no return address, without using it up: nothing is
// written, so verify can still accept the token afterwards. Links made by recover do not qualify,
// since allowed_return refuses an empty address.
bool Accounts::pasted_only(const std::string& token) {
    if (token.empty() || token.size() > 100) return false;
    bool out = false;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            const auto row = tx.query("SELECT redirect_to, expires_at, used_at FROM auth_links WHERE token_hash = ?",
                                      {sha256_hex(token)});
            out =
                !row.empty() && as_text(row[0][0]).empty() && !row[0][2].has_value() && as_int(row[0][1]) > ctx_.now();
        },
        false);
    return out;
}

// Turns the result of verify into the address the browser is sent to, for success and for a spent
// link alike. The values go after the #, a part browsers do not send to the server.
std::string Accounts::verify_link(const std::string& token) {
    try {
        const json s = verify(token);
        return s["redirect_to"].get<std::string>() + "#access_token=" + s["access_token"].get<std::string>() +
               "&expires_at=" + std::to_string(s["expires_at"].get<std::int64_t>()) +
               "&expires_in=" + std::to_string(s["expires_in"].get<std::int64_t>()) +
               "&refresh_token=" + s["refresh_token"].get<std::string>() +
               "&token_type=bearer&type=" + s["type"].get<std::string>();
    } catch (const CloudError& e) {
        // A spent link still knows where it came from: the application says so there.
        if (e.detail.empty()) throw;
        // Reached when verify attached a return address, as it does for a used or expired link.
        // The message has spaces and accented letters, so it is encoded.
        return e.detail + "#error=access_denied&error_code=" + e.code + "&error_description=" + form_encoded(e.what());
    }
}

}  // namespace tiquel::cloud
