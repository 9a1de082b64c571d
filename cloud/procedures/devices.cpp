// Device access: a device's status, the access requests a new device files and an
// administrator answers, self-approval by an administrator, and the e-mailed codes that let an
// administrator trust a device for a remote session.
#include <algorithm>
#include <cctype>

#include "access/device_identity.hpp"
#include "access/password.hpp"
#include "auth/tokens.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "procedures/devices.hpp"
#include "procedures/exchange.hpp"
#include "procedures/stores.hpp"
#include "time.hpp"

namespace tiquel::cloud {

using nlohmann::json;

// The person find_login recognised, by either of its two ways in. Filing a request uses tenant_id
// to say which store's list the device waits in, and root_id for the limits and checks that cover
// the whole business.
struct DeviceAccess::Login {
    std::string email;
    std::string user_id;  // the cloud account, or the staff user's record
    std::string name;
    std::string tenant_id;  // the store the user works in
    std::string root_id;    // its business
};

namespace {

const char* const kUnknownDevice = "Este equipo no se pudo identificar";
const char* const kNotAdmin = "Solo un administrador del negocio puede hacer esto";
// One text for an unknown address and for a wrong password, so the answer does not tell which of
// the two failed.
const char* const kBadCredentials = "Correo o contraseña incorrectos.";
// Open requests a business may have waiting at once, and requests one device may file an hour.
constexpr std::int64_t kMaxOpenRequestsPerBusiness = 20;
constexpr std::int64_t kMaxRequestsPerDeviceHour = 5;

// Reads an optional text parameter: missing or null gives an empty string, any other non-text
// value is refused with a 400. Spaces around the text are trimmed before the length is measured,
// and max counts bytes, so an accented letter in UTF-8 takes two.
std::string param_text(const json& p, const char* name, std::size_t max = 200) {
    auto it = p.find(name);
    if (it == p.end() || it->is_null()) return "";
    if (!it->is_string()) throw CloudError(400, "22023", std::string(name) + " debe ser texto");
    std::string s(core::trim(it->get_ref<const std::string&>()));
    if (s.size() > max) throw CloudError(400, "22023", std::string(name) + " es demasiado largo");
    return s;
}

// Accepts only the 8-4-4-4-12 form in lower case. Ids are compared as plain text here and in the
// queries, so one device must have a single spelling of its id.
bool lower_uuid(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The conditional takes in everything after the colon: at positions 8, 13, 18 and 23 only
        // the dash is tested, elsewhere the character must be a hex digit and not a capital. "a"
        // passes at position 0, while "A" and "-" fail there.
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i])) || std::isupper(id[i]))
            return false;
    }
    return true;
}

bool lower_hex(const std::string& s, std::size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// The identity a request presented, when it has the form of one.
const Caller& identified(const Caller& caller) {
    // Checks the form only and reads no table. Whether the secret belongs to the device is decided
    // later, where a method compares the hash with a stored row.
    if (!lower_uuid(caller.presented_device_id) || caller.presented_secret_hash.empty())
        throw CloudError(401, "invalid_device", kUnknownDevice);
    return caller;
}

// Gives JSON null when the terminal does not exist, which device_status turns into an empty list.
// series_slot is null for a terminal that has not been given one, such as one still waiting for
// approval.
json terminal_answer(Tx& tx, const std::string& id) {
    const auto r =
        tx.query("SELECT status, tenant_id, name, series_slot, device_class FROM terminals WHERE id = ?", {id});
    if (r.empty()) return nullptr;
    return {{"status", as_text(r[0][0])},
            {"tenant_id", as_text(r[0][1])},
            {"device_name", as_text(r[0][2])},
            {"series_slot", r[0][3] ? json(as_int(r[0][3])) : json(nullptr)},
            {"device_class", as_text(r[0][4])}};
}

// A time as the devices write it in their records.
std::string record_time(std::int64_t micros) { return core::iso_utc(core::from_millis(micros / 1000)); }

// The business's administrators answer a device's request from the bell of any of their
// devices: the request travels to them as an approval record of the store, and follows the
// request's life (decided, cancelled, run out, used).
void mirror_request(Tx& tx, const std::string& id, std::int64_t now_us) {
    // The row is read afresh, so callers must change the request first and mirror it afterwards,
    // inside the same transaction. The q[n] below follow the column order of this SELECT.
    const auto r = tx.query(
        "SELECT tenant_id, requested_by_id, requested_by, device_id, device_name, status, created_at, expires_at, "
        "decided_by, decided_at, decision_note FROM device_access_requests WHERE id = ?",
        {id});
    if (r.empty()) return;
    const auto& q = r[0];
    std::string status = as_text(q[5]);
    // The stored row may still say PENDING after its time. The copy sent to the administrators
    // already counts it as expired, at the exact microsecond of expires_at too.
    if (status == "PENDING" && as_int(q[7]) <= now_us) status = "EXPIRED";
    // The record carries the request's own id, so each later change of the request is written
    // under that same id.
    json data = {
        {"id", id},
        {"tenantId", as_text(q[0])},
        {"action", "DEVICE_ACCESS"},
        {"payload",
         {{"deviceName", as_text(q[4])}, {"deviceId", as_text(q[3])}, {"expiresAt", record_time(as_int(q[7]))}}},
        {"summary", as_text(q[4])},
        {"reason", ""},
        {"requestedById", as_text(q[1])},
        {"requestedByName", as_text(q[2])},
        {"deviceId", as_text(q[3])},
        {"requestedAt", record_time(as_int(q[6]))}};
    // The decision fields are added only once the request has them. A request still waiting has no
    // decidedByName or decidedAt key at all, instead of empty ones.
    if (q[8]) data["decidedByName"] = as_text(q[8]);
    if (q[9]) data["decidedAt"] = record_time(as_int(q[9]));
    if (q[10] && !as_text(q[10]).empty()) data["decisionNote"] = as_text(q[10]);
    // A cancelled or expired request is shown as REJECTED with a note that says what really
    // happened. This runs after the stored note was copied, so it replaces an earlier note from
    // the administrator.
    if (status == "CANCELLED" || status == "EXPIRED") {
        data["status"] = "REJECTED";
        data["decisionNote"] = status == "CANCELLED" ? "La solicitud fue cancelada" : "La solicitud vencio";
    } else {
        // PENDING, APPROVED and REJECTED pass through unchanged; only REDEEMED takes another name.
        data["status"] = status == "REDEEMED" ? "APPLIED" : status;
    }
    write_cloud_record(tx, as_text(q[0]), "approvalRequests", data, now_us);
}

// Ends a device's open requests (a newer one replaces them, or the device was let in).
void cancel_requests_of(Tx& tx, const std::string& device_id, const std::string& statuses, std::int64_t now_us) {
    // The ids are collected before the update, because afterwards the status filter would no
    // longer find these rows. The statuses text is pasted into the SQL, so it must be a quoted
    // list written in the code, such as "'PENDING', 'APPROVED'", and never come from a request.
    const auto open = tx.query(
        "SELECT id FROM device_access_requests WHERE device_id = ? AND status IN (" + statuses + ")", {device_id});
    tx.query(
        "UPDATE device_access_requests SET status = 'CANCELLED' WHERE device_id = ? AND status IN (" + statuses + ")",
        {device_id});
    for (const auto& row : open) mirror_request(tx, as_text(row[0]), now_us);
}

// What a device says about itself. It is stored beside the request and the terminal, and no check
// in these procedures depends on it.
struct DeviceInfo {
    std::string os, browser, hardware, platform;
};

// Never refuses a request over its description: a value that is not an object gives empty fields,
// and so does stored text that could not be parsed, since a failed parse is not an object either.
// Fields that are missing or not text become empty, and long ones are cut.
DeviceInfo device_info(const json& value) {
    DeviceInfo d;
    if (!value.is_object()) return d;
    auto text = [&](const char* name) {
        std::string s = value.contains(name) && value[name].is_string() ? value[name].get<std::string>() : "";
        return s.substr(0, 80);
    };
    d.os = text("osInfo");
    d.browser = text("browserInfo");
    d.hardware = text("hardwareSummary");
    d.platform = text("platform").substr(0, 20);
    return d;
}

// Uses the same keys that device_info reads, so the description stored with a request can be read
// back when redeem_access registers the terminal.
json info_json(const DeviceInfo& d) {
    return {{"osInfo", d.os}, {"browserInfo", d.browser}, {"hardwareSummary", d.hardware}, {"platform", d.platform}};
}

// Callers read the name with a limit of 200 first, so a name of 81 to 200 bytes gets this message
// about the name instead of the general one from param_text.
std::string checked_name(const std::string& name) {
    if (name.empty() || name.size() > 80)
        throw CloudError(400, "22023", "El nombre del equipo debe tener de 1 a 80 caracteres");
    return name;
}

// A new terminal or an existing one of the same device made approved for `tenant`.
void approve_terminal(Tx& tx, std::int64_t now_us, const std::string& id, const std::string& secret_hash,
                      const std::string& tenant, const std::string& name, const std::string& device_class,
                      const DeviceInfo& info, const std::string& approved_by) {
    // The caller must already have checked the right to approve and the business of the device.
    // This only writes the terminal, and it needs to run in the same transaction as those checks.
    if (tx.query("SELECT 1 FROM terminals WHERE id = ?", {id}).empty()) {
        tx.query(
            "INSERT INTO terminals (id, tenant_id, secret_hash, name, device_class, status, registered_at, "
            "fingerprint, os_info, browser_info, hardware_summary, platform, approved_at, approved_by) VALUES (?, ?, "
            "?, ?, ?, 'APPROVED', ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, tenant, secret_hash, name, device_class, integer(now_us), access::terminal_fingerprint(id), info.os,
             info.browser, info.hardware, info.platform, integer(now_us), approved_by});
    } else {
        // For a device already registered, the secret hash, fingerprint and registration time stay
        // as they were first stored. Store, name, class, description and approval are replaced,
        // whatever status the terminal had before.
        tx.query(
            "UPDATE terminals SET tenant_id = ?, name = ?, device_class = ?, status = 'APPROVED', os_info = ?, "
            "browser_info = ?, hardware_summary = ?, platform = ?, approved_at = ?, approved_by = ? WHERE id = ?",
            {tenant, name, device_class, info.os, info.browser, info.hardware, info.platform, integer(now_us),
             approved_by, id});
    }
    // A waiter's device issues no documents and takes no till's slot.
    if (device_class != "WAITER")
        tx.query("UPDATE terminals SET series_slot = ? WHERE id = ?",
                 {integer(assign_series_slot(tx, tenant, id, now_us)), id});
}

// A registered device stays in its business: only a revoked one may join another.
void check_same_business(Tx& tx, const std::string& device_id, const std::string& root) {
    // The comparison is by root, not by store, so a device may move between two stores of one
    // business. A device with no terminal row passes, because it belongs to nobody yet.
    const auto t = tx.query(
        "SELECT t.root_id, d.status FROM terminals d LEFT JOIN tenants t ON t.id = d.tenant_id "
        "WHERE d.id = ?",
        {device_id});
    if (!t.empty() && as_text(t[0][0]) != root && as_text(t[0][1]) != "REVOKED")
        throw CloudError(403, "42501", "Este equipo pertenece a otro negocio");
}

// A LIKE pattern (escape character "!") for texts that contain `text` as it is.
std::string containing(const std::string& text) {
    // Without the escapes, "_" would match any character and "%" any run of them. For example,
    // ana_1 becomes %ana!_1%, which finds only texts that really hold ana_1. The query has to name
    // "!" in its ESCAPE clause.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '!') pattern += '!';
        pattern += c;
    }
    return pattern + "%";
}

std::string six_digits() {
    // Rejection sampling keeps every code equally likely.
    for (;;) {
        const auto b = core::secure_random_bytes(4);
        // Each byte is widened to 32 unsigned bits before the shift, so a high first byte cannot
        // overflow a signed int.
        const std::uint32_t n = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
                                std::uint32_t(b[3]);
        // Four random bytes give 4,294,967,296 values, and 4,294,000,000 is the largest multiple
        // of a million among them. Without this redraw the codes 000000 to 967295 would come up
        // slightly more often than the rest.
        if (n >= 4'294'000'000u) continue;
        char buf[8];
        // Leading zeros are kept: n = 1,000,042 gives "000042". confirm_admin_trust accepts
        // exactly six digits, so a shorter text could never be confirmed.
        std::snprintf(buf, sizeof buf, "%06u", n % 1'000'000u);
        return buf;
    }
}

}  // namespace

// Picks the method by procedure name. An empty optional means the name is not one of these, which
// differs from a JSON null that a procedure may really answer, as start_remote_admin does.
std::optional<json> DeviceAccess::call(const Caller& caller, const std::string& procedure, const json& params) {
    if (procedure == "get_device_status") return device_status(caller);
    if (procedure == "request_device_access") return request_access_notice(caller, params);
    if (procedure == "get_device_access") return get_access(caller, params);
    if (procedure == "cancel_device_access") return cancel_access(caller, params);
    if (procedure == "redeem_device_access") return redeem_access(caller, params);
    if (procedure == "decide_device_access") return decide_access(caller, params);
    if (procedure == "set_device_status") return set_device_status(caller, params);
    // Three procedures share one method. The text is the class the terminal gets, and the flag
    // says whether the identity to register comes in the parameters instead of being the one the
    // request presented.
    if (procedure == "self_approve_device") return self_approve(caller, params, "POS", false);
    if (procedure == "self_approve_waiter_device") return self_approve(caller, params, "WAITER", false);
    if (procedure == "self_approve_business_device") return self_approve(caller, params, "POS", true);
    if (procedure == "begin_admin_device_trust") return begin_admin_trust(caller);
    if (procedure == "confirm_admin_device_trust") return confirm_admin_trust(caller, params);
    if (procedure == "start_remote_admin_session") return start_remote_admin(caller);
    return std::nullopt;
}

// ---- Status -------------------------------------------------------------------------------

json DeviceAccess::device_status(const Caller& caller) {
    json out = json::array();
    // A request without a recognised device gets an empty list, not an error, so a new device can
    // ask for its status before it is registered.
    if (!caller.device_id) return out;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            // Emptied inside the body, so that running the body again would not add the row twice.
            out = json::array();
            if (auto row = terminal_answer(tx, *caller.device_id); !row.is_null()) out.push_back(row);
        },
        false);
    return out;
}

// ---- Who is asking ------------------------------------------------------------------------

std::optional<DeviceAccess::Login> DeviceAccess::find_login(const std::string& raw_email, const std::string& password,
                                                            const std::string& client) {
    // The address is normalised here and again for each staff record below, so both sides are
    // compared in the same form.
    const std::string email = core::normalised_email(raw_email);
    struct Candidate {
        Login login;
        access::PasswordHash hash;
    };
    // The transaction only gathers candidates and the passwords are checked after it ends, so the
    // slow hashing does not keep a transaction open.
    std::vector<Candidate> candidates;
    const auto keys = password_try_keys(email, client);
    // The try is booked in its own transaction before any password is looked at, so a failure
    // later on cannot undo it. A correct password reports the same keys back through
    // password_was_right.
    ctx_.engine.transaction([&](Tx& tx) { reserve_try(tx, ctx_.now(), keys); });
    // A malformed address, an empty password or one above 1024 bytes skips the search. It leaves
    // no candidates and ends in the same refusal as an unknown address.
    if (plausible_email(email) && !password.empty() && password.size() <= 1024) {
        ctx_.engine.transaction(
            [&](Tx& tx) {
                // A cloud account that belongs to a business.
                for (const auto& r : tx.query(
                         "SELECT u.id, u.password_hash, u.password_salt, m.tenant_id, t.root_id FROM users u JOIN "
                         "tenant_members m ON m.user_id = u.id JOIN tenants t ON t.id = m.tenant_id WHERE u.email = "
                         "? ORDER BY m.created_at",
                         {email})) {
                    // The account's address also serves as its name, since this query reads no
                    // other name. The second pair of braces holds the hash and then its salt.
                    candidates.push_back(
                        {{email, as_text(r[0]), email, as_text(r[3]), as_text(r[4])}, {as_text(r[1]), as_text(r[2])}});
                    // Only the first row counts, and rows come oldest membership first. An account
                    // that belongs to several businesses is therefore taken as a user of the one
                    // it joined earliest.
                    break;
                }
                // A staff user of a business: its record carries its password hash. The LIKE only
                // narrows the rows; the address is compared exactly below.
                // One record per address at most: a check never hashes more than twice.
                for (const auto& r : tx.query("SELECT s.tenant_id, s.id, s.data, t.root_id FROM sync_records s JOIN "
                                              "tenants t ON t.id = s.tenant_id WHERE s.entity = 'users' AND "
                                              "s.deleted_at IS NULL AND lower(s.data) LIKE ? ESCAPE '!'",
                                              {containing(email)})) {
                    // Parsing with exceptions off turns a damaged record into a value that is not
                    // an object, so it is skipped and does not break the login.
                    const json user = json::parse(as_text(r[2]), nullptr, false);
                    if (!user.is_object() || !user.contains("email") || !user["email"].is_string()) continue;
                    if (core::normalised_email(user["email"].get<std::string>()) != email) continue;
                    // Only an explicit false shuts a user out; a record without isActive counts as
                    // active.
                    if (user.contains("isActive") && user["isActive"] == false) continue;
                    if (!user.contains("passwordHash") || !user["passwordHash"].is_string() || !user.contains("salt") ||
                        !user["salt"].is_string())
                        continue;
                    const std::string salt = user["salt"].get<std::string>();
                    const int rounds = access::salt_iterations(salt);
                    // The salt carries its own number of rounds. Accepting just the two known
                    // counts keeps a record from deciding how much hashing time a login attempt
                    // costs.
                    if (rounds != access::kDefaultIterations && rounds != access::kNewHashIterations) continue;
                    candidates.push_back(
                        {{email, as_text(r[1]), user.value("name", email), as_text(r[0]), as_text(r[3])},
                         {user["passwordHash"].get<std::string>(), salt}});
                    // Reached only after a usable record was added. Inactive, damaged or merely
                    // similar records were passed over with continue, so they do not end the
                    // search early.
                    break;
                }
            },
            false);
    }
    // An unknown address costs the same hashing time as a wrong password.
    if (candidates.empty()) {
        // The result is ignored on purpose. The password is cut to the same 1024 bytes that a real
        // check allows, so an oversized one cannot make this hashing costlier.
        access::verify_password(password.substr(0, 1024),
                                {std::string(64, '0'), access::new_salt(ctx_.settings.password_iterations)});
        return std::nullopt;
    }
    // The same address may be both a cloud account and a staff user, with different passwords. The
    // cloud account is tried first, and the login returned is the one whose hash matched.
    for (const auto& c : candidates)
        if (access::verify_password(password, c.hash)) {
            accounts_.password_was_right(keys);
            return c.login;
        }
    return std::nullopt;
}

// Serves two steps with one body. "check" only confirms the credentials and names the business,
// while "request" checks them again and then files, so nothing has to be remembered between the
// two calls.
json DeviceAccess::check(const Caller& caller, const json& body) {
    if (!body.is_object()) throw CloudError(400, "PGRST102", "El cuerpo debe ser un objeto JSON");
    const std::string step = param_text(body, "step");
    if (step != "check" && step != "request") throw CloudError(400, "22023", "Paso desconocido: " + step);
    const std::string email = param_text(body, "email", 160);
    // The password is not read with param_text, because trimming would change it. A missing or
    // non-text one becomes empty, which find_login refuses.
    const std::string password =
        body.contains("password") && body["password"].is_string() ? body["password"].get<std::string>() : "";
    const auto login = find_login(email, password, caller.client);
    if (!login) return {{"ok", false}, {"error", kBadCredentials}, {"code", "credentials"}};
    if (step == "check") return {{"ok", true}, {"businessId", login->root_id}, {"tenantId", login->tenant_id}};

    // The device identity is needed only from here on, so the "check" step also works for a caller
    // that has not presented one.
    identified(caller);
    const std::string nonce = param_text(body, "nonce", 64);
    // The nonce is chosen by the device, which has to keep it: own_request asks for it again on
    // each later call about this request.
    if (!lower_hex(nonce, 64))
        return {
            {"ok", false}, {"error", "La solicitud no es valida: falta su codigo de un solo uso."}, {"code", "nonce"}};
    // Refusals while filing, such as a limit reached or a device of another business, become an
    // ordinary answer with ok false and their code. Errors raised before this point still travel
    // as exceptions.
    try {
        const json row = file_access_request(caller, *login, checked_name(param_text(body, "deviceName", 200)), nonce,
                                             body.value("deviceInfo", json::object()));
        return {{"ok", true}, {"requestId", row["request_id"]}, {"expiresAt", row["expires_at"]}};
    } catch (const CloudError& e) {
        return {{"ok", false}, {"error", e.what()}, {"code", e.code}};
    }
}

json DeviceAccess::file_access_request(const Caller& caller, const Login& login, const std::string& device_name,
                                       const std::string& nonce, const json& raw_info) {
    // The order below matters: refusals come first, then expired and replaced requests are closed,
    // and only then is the new one stored. All of it shares one transaction and one reading of the
    // clock.
    const DeviceInfo info = device_info(raw_info);
    json out;
    ctx_.engine.transaction([&](Tx& tx) {
        const std::int64_t now_us = ctx_.now();
        check_same_business(tx, caller.presented_device_id, login.root_id);
        // A nonce serves one request only, whatever became of that request. Only its hash is
        // stored and compared.
        if (!tx.query("SELECT 1 FROM device_access_requests WHERE nonce_hash = ?", {sha256_hex(nonce)}).empty())
            throw CloudError(409, "23505", "Esta solicitud ya se envio. Envie una solicitud nueva.");
        // Requests in any state count, so cancelling one does not free a place. With five filed in
        // the last 3,600,000,000 microseconds, the sixth is refused.
        if (as_int(tx.query("SELECT COUNT(*) FROM device_access_requests WHERE device_id = ? AND created_at > ?",
                            {caller.presented_device_id, integer(now_us - 3600 * 1'000'000LL)})[0][0]) >=
            kMaxRequestsPerDeviceHour)
            throw CloudError(429, "P0001", "Este equipo ya envió varias solicitudes. Espere una hora para enviar otra.",
                             {}, 3600);
        // Waiting devices whose requests all ran out leave the business's list.
        tx.query(
            "DELETE FROM terminals WHERE status = 'PENDING' AND approved_at IS NULL AND tenant_id IN (SELECT id FROM "
            "tenants WHERE root_id = ?) AND NOT EXISTS (SELECT 1 FROM device_access_requests r WHERE r.device_id = "
            "terminals.id AND ((r.status = 'PENDING' AND r.expires_at > ?) OR (r.status = 'APPROVED' AND "
            "r.grant_expires_at > ?)))",
            {login.root_id, integer(now_us), integer(now_us)});
        // The device's own open requests are left out because they are about to be replaced. With
        // 20 from other devices waiting the request is refused; with 19 it goes through.
        if (as_int(tx.query("SELECT COUNT(*) FROM device_access_requests WHERE root_id = ? AND status = 'PENDING' AND "
                            "expires_at > ? AND device_id <> ?",
                            {login.root_id, integer(now_us), caller.presented_device_id})[0][0]) >=
            kMaxOpenRequestsPerBusiness)
            throw CloudError(429, "P0001",
                             "El negocio tiene demasiadas solicitudes de acceso sin responder. Pida a un "
                             "administrador que las revise en Terminales y Cajas.");
        // Requests of the business that ran out leave the administrators' bells.
        for (const auto& old : tx.query("SELECT id FROM device_access_requests WHERE root_id = ? AND status = "
                                        "'PENDING' AND expires_at <= ?",
                                        {login.root_id, integer(now_us)})) {
            // Expiry is written to the table only here. Elsewhere it is worked out from the clock
            // when a request is read, so a row can say PENDING long after its time.
            tx.query("UPDATE device_access_requests SET status = 'EXPIRED' WHERE id = ?", {as_text(old[0])});
            mirror_request(tx, as_text(old[0]), now_us);
        }
        // A device asks once at a time: a new request replaces its open ones.
        cancel_requests_of(tx, caller.presented_device_id, "'PENDING', 'APPROVED'", now_us);
        const std::string id = core::new_uuid();
        // Settings are in seconds and stored times in microseconds: 600 seconds would add
        // 600,000,000.
        const std::int64_t expires = now_us + ctx_.settings.access_request_seconds * 1'000'000;
        // The hash of the presented secret is kept with the request, so that only a caller with
        // the same device id and secret can follow, cancel or redeem it.
        tx.query(
            "INSERT INTO device_access_requests (id, tenant_id, root_id, email, requested_by, requested_by_id, "
            "device_id, secret_hash, nonce_hash, device_name, device_info, status, created_at, expires_at, "
            "credentials_checked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'PENDING', ?, ?, 1)",
            {id, login.tenant_id, login.root_id, login.email, login.name, login.user_id, caller.presented_device_id,
             caller.presented_secret_hash, sha256_hex(nonce), device_name, info_json(info).dump(), integer(now_us),
             integer(expires)});
        // Must follow the insert, because mirror_request reads the row back by its id and does
        // nothing when it finds none.
        mirror_request(tx, id, now_us);
        // The administrator sees the device among the business's terminals while it waits.
        if (tx.query("SELECT 1 FROM terminals WHERE id = ?", {caller.presented_device_id}).empty())
            tx.query(
                "INSERT INTO terminals (id, tenant_id, secret_hash, name, device_class, status, registered_at, "
                "fingerprint, os_info, browser_info, hardware_summary, platform, requested_by, requested_at) VALUES "
                "(?, ?, ?, ?, 'POS', 'PENDING', ?, ?, ?, ?, ?, ?, ?, ?)",
                {caller.presented_device_id, login.tenant_id, caller.presented_secret_hash, device_name,
                 integer(now_us), access::terminal_fingerprint(caller.presented_device_id), info.os, info.browser,
                 info.hardware, info.platform, login.name, integer(now_us)});
        out = {{"request_id", id}, {"expires_at", format_time(expires)}};
    });
    return out;
}

// A user's notice from a device that may not sell: a request like any other, so it carries the
// person's password and the cloud checks it before anything is filed.
json DeviceAccess::request_access_notice(const Caller& caller, const json& p) {
    identified(caller);
    const std::string email = param_text(p, "p_email", 160);
    const std::string nonce = param_text(p, "p_nonce", 64);
    // The nonce and the name are checked before find_login, so a badly formed request neither
    // books a password try nor costs any hashing.
    if (!lower_hex(nonce, 64)) throw CloudError(400, "22023", "Falta el codigo de un solo uso de la solicitud");
    const std::string name = checked_name(param_text(p, "p_device_name", 200));
    const std::string password =
        p.contains("p_password") && p["p_password"].is_string() ? p["p_password"].get<std::string>() : "";
    const auto login = find_login(email, password, caller.client);
    if (!login) throw CloudError(400, "invalid_credentials", kBadCredentials);
    // Unlike check, this lets refusals from filing travel as errors. The answer is a list with a
    // single row.
    return json::array({file_access_request(caller, *login, name, nonce, p.value("p_device_info", json::object()))});
}

// ---- The requesting device ----------------------------------------------------------------

namespace {

// The request of this device with this nonce; nothing for anyone else.
std::optional<Row> own_request(Tx& tx, const Caller& caller, const json& p) {
    // The caller has to match on four points: request id, nonce, device id and secret hash. A
    // mismatch in any of them gives the same empty result, so the answer does not reveal that the
    // request exists.
    const std::string id = param_text(p, "p_request_id", 64);
    const std::string nonce = param_text(p, "p_nonce", 64);
    const auto r = tx.query(
        "SELECT status, expires_at, grant_expires_at, decision_note, device_id, secret_hash, tenant_id, device_name, "
        "device_info, decided_by FROM device_access_requests WHERE id = ? AND nonce_hash = ?",
        {id, sha256_hex(nonce)});
    if (r.empty() || as_text(r[0][4]) != caller.presented_device_id ||
        !constant_time_equal(as_text(r[0][5]), caller.presented_secret_hash))
        return std::nullopt;
    return r[0];
}

// Requests past their time count as expired.
std::string current_status(const Row& r, std::int64_t now_us) {
    // Expects status, expires_at and grant_expires_at as the first three columns. A waiting
    // request runs out at expires_at, but an approved one only at grant_expires_at, so an approval
    // stays usable after the first time has passed.
    const std::string status = as_text(r[0]);
    if (status == "PENDING" && as_int(r[1]) <= now_us) return "EXPIRED";
    if (status == "APPROVED" && r[2] && as_int(r[2]) <= now_us) return "EXPIRED";
    return status;
}

}  // namespace

json DeviceAccess::get_access(const Caller& caller, const json& p) {
    identified(caller);
    json out = json::array();
    ctx_.engine.transaction(
        [&](Tx& tx) {
            // An unknown request leaves the list empty, while cancel_access and redeem_access
            // answer 404 for the same case.
            out = json::array();
            const auto r = own_request(tx, caller, p);
            if (!r) return;
            // The status is the one worked out from the clock, so an expired request is reported
            // as such without writing anything. The grant time and the note are null until a
            // decision sets them.
            out.push_back({{"status", current_status(*r, ctx_.now())},
                           {"expires_at", format_time(as_int((*r)[1]))},
                           {"grant_expires_at", (*r)[2] ? json(format_time(as_int((*r)[2]))) : json(nullptr)},
                           {"decision_note", (*r)[3] ? json(*(*r)[3]) : json(nullptr)}});
        },
        false);
    return out;
}

json DeviceAccess::cancel_access(const Caller& caller, const json& p) {
    identified(caller);
    ctx_.engine.transaction([&](Tx& tx) {
        const auto r = own_request(tx, caller, p);
        if (!r) throw CloudError(404, "P0002", "No se encontro la solicitud");
        // A request already rejected, redeemed, cancelled or expired is left as it is and the call
        // still answers true, so a repeated cancel does no harm.
        if (current_status(*r, ctx_.now()) != "PENDING" && current_status(*r, ctx_.now()) != "APPROVED") return;
        tx.query("UPDATE device_access_requests SET status = 'CANCELLED' WHERE id = ?",
                 {param_text(p, "p_request_id")});
        mirror_request(tx, param_text(p, "p_request_id"), ctx_.now());
        // The waiting terminal goes with its request.
        tx.query("DELETE FROM terminals WHERE id = ? AND status = 'PENDING' AND approved_at IS NULL",
                 {caller.presented_device_id});
    });
    return true;
}

json DeviceAccess::redeem_access(const Caller& caller, const json& p) {
    identified(caller);
    json out;
    ctx_.engine.transaction([&](Tx& tx) {
        const auto r = own_request(tx, caller, p);
        if (!r) throw CloudError(404, "P0002", "No se encontro la solicitud");
        const std::string status = current_status(*r, ctx_.now());
        // Each closed state gets its own message, since the person's next step differs. What
        // remains after these two tests, such as PENDING or REJECTED, falls under the general
        // refusal below.
        if (status == "REDEEMED") throw CloudError(409, "P0001", "Este permiso ya se usó. Envíe una solicitud nueva.");
        if (status == "EXPIRED")
            throw CloudError(409, "P0001", "La solicitud venció sin respuesta. Puede enviarla de nuevo.");
        if (status != "APPROVED") throw CloudError(409, "P0001", "La solicitud no fue aprobada");
        const std::string tenant = as_text((*r)[6]);
        // Checked again although filing did so, because the device may have been registered in
        // another business while the request waited.
        check_same_business(tx, caller.presented_device_id, root_of(tx, tenant));
        // Name, description and approver come from the stored request, not from this call, so the
        // device gets what the administrator saw and approved. The class is fixed as POS.
        approve_terminal(tx, ctx_.now(), caller.presented_device_id, caller.presented_secret_hash, tenant,
                         as_text((*r)[7]), "POS", device_info(json::parse(as_text((*r)[8]), nullptr, false)),
                         as_text((*r)[9]));
        // Marked in the same transaction that approves the terminal, so a permit is either used
        // and spent or neither. A second call then finds REDEEMED and is refused.
        tx.query("UPDATE device_access_requests SET status = 'REDEEMED' WHERE id = ?", {param_text(p, "p_request_id")});
        mirror_request(tx, param_text(p, "p_request_id"), ctx_.now());
        out = terminal_answer(tx, caller.presented_device_id);
    });
    return json::array({out});
}

// ---- The administrator ---------------------------------------------------------------------

json DeviceAccess::decide_access(const Caller& caller, const json& p) {
    if (!caller.user_id) throw CloudError(401, "42501", "Inicie sesion como administrador para responder la solicitud");
    const std::string id = param_text(p, "p_request_id", 64);
    // The answer must be a real boolean. A missing value or the text "true" is refused, so a
    // malformed call is not taken as a yes or a no.
    if (!p.contains("p_approve") || !p["p_approve"].is_boolean())
        throw CloudError(400, "22023", "p_approve debe ser verdadero o falso");
    const bool approve = p["p_approve"].get<bool>();
    const std::string note = param_text(p, "p_note", 500);
    ctx_.engine.transaction([&](Tx& tx) {
        const auto r = tx.query(
            "SELECT status, expires_at, grant_expires_at, root_id, device_id FROM device_access_requests WHERE id = ?",
            {id});
        // Another business's request is as unknown as a missing one.
        if (r.empty() || !manages(tx, *caller.user_id, as_text(r[0][3])))
            throw CloudError(404, "P0002", "No se encontro la solicitud");
        // Puts together just the three columns current_status reads, in the order it expects them.
        const std::string status = current_status({r[0][0], r[0][1], r[0][2]}, ctx_.now());
        if (status == "CANCELLED") throw CloudError(409, "P0001", "La solicitud fue cancelada");
        if (status == "EXPIRED") throw CloudError(409, "P0001", "La solicitud vencio");
        if (status != "PENDING") throw CloudError(409, "P0001", "La solicitud ya fue respondida");
        const std::int64_t now_us = ctx_.now();
        // Approving does not touch the terminal; it opens a period of access_grant_seconds,
        // counted from the decision, in which the device has to call redeem_access. A rejection
        // leaves that time null.
        tx.query(
            "UPDATE device_access_requests SET status = ?, decided_by = ?, decided_at = ?, decision_note = ?, "
            "grant_expires_at = ? WHERE id = ?",
            {approve ? "APPROVED" : "REJECTED", caller.email.value_or(""), integer(now_us),
             note.empty() ? kNull : Value(note),
             approve ? integer(now_us + ctx_.settings.access_grant_seconds * 1'000'000) : kNull, id});
        // A rejected device leaves the list of terminals only if it was still waiting and had
        // never been approved. A terminal that was approved before keeps its row.
        if (!approve)
            tx.query("DELETE FROM terminals WHERE id = ? AND status = 'PENDING' AND approved_at IS NULL",
                     {as_text(r[0][4])});
        mirror_request(tx, id, now_us);
    });
    return true;
}

// Registers and approves in one step, with no request to answer, because the caller is an
// administrator of the business. The identity is the presented one or, when derived is true, the
// id and secret given in the parameters.
json DeviceAccess::self_approve(const Caller& caller, const json& p, const std::string& device_class, bool derived) {
    if (!caller.user_id) throw CloudError(401, "42501", "Inicie sesion como administrador para activar este equipo");
    identified(caller);
    const std::string tenant = param_text(p, "p_tenant_id", 64);
    const std::string name = checked_name(param_text(p, "p_device_name", 200));
    const DeviceInfo info = device_info(p.value("p_device_info", json::object()));
    std::string id = caller.presented_device_id;
    std::string secret_hash = caller.presented_secret_hash;
    if (derived) {
        // The base identity must be a known device; the derived one is registered beside it.
        if (!caller.device_id) throw CloudError(401, "invalid_device", kUnknownDevice);
        id = param_text(p, "p_device_id", 64);
        const std::string secret =
            p.contains("p_secret") && p["p_secret"].is_string() ? p["p_secret"].get<std::string>() : "";
        if (!lower_uuid(id) || secret.size() < 43 || secret.size() > 200)
            throw CloudError(400, "22023", "La identidad del equipo para este negocio no es valida");
        // Only the hash of the derived secret is kept; the secret itself is not stored.
        secret_hash = sha256_hex(secret);
    }
    json out;
    ctx_.engine.transaction([&](Tx& tx) {
        const std::string root = root_of(tx, tenant);
        // An unknown store has no root and gets the same answer as a store the caller does not
        // manage.
        if (root.empty() || !manages(tx, *caller.user_id, root)) throw CloudError(403, "42501", kNotAdmin);
        const auto existing = tx.query("SELECT secret_hash FROM terminals WHERE id = ?", {id});
        // Being an administrator is not enough to take over an existing terminal id: its stored
        // secret must match as well. An id without a row passes and is registered below.
        if (!existing.empty() && !constant_time_equal(as_text(existing[0][0]), secret_hash))
            throw CloudError(401, "invalid_device", kUnknownDevice);
        check_same_business(tx, id, root);
        approve_terminal(tx, ctx_.now(), id, secret_hash, tenant, name, device_class, info, caller.email.value_or(""));
        // The device no longer needs an answer, so its waiting requests are closed and leave the
        // administrators' bells. Only PENDING ones are ended here.
        cancel_requests_of(tx, id, "'PENDING'", ctx_.now());
        out = terminal_answer(tx, id);
    });
    return json::array({out});
}

// An administrator pauses, reactivates or blocks a terminal of the business.
json DeviceAccess::set_device_status(const Caller& caller, const json& p) {
    if (!caller.user_id) throw CloudError(401, "42501", kNotAdmin);
    const std::string id = param_text(p, "p_terminal_id", 64);
    const std::string status = param_text(p, "p_status", 20);
    // These three are the only states an administrator can set. PENDING is refused, since it
    // belongs to the request procedures.
    if (status != "APPROVED" && status != "SUSPENDED" && status != "REVOKED")
        throw CloudError(400, "22023", "Estado de equipo no valido: " + status);
    ctx_.engine.transaction([&](Tx& tx) {
        // The business is read from the terminal's own store, not from the call. A terminal of
        // another business gets the same 404 as one that does not exist.
        const auto r =
            tx.query("SELECT t.root_id FROM terminals d JOIN tenants t ON t.id = d.tenant_id WHERE d.id = ?", {id});
        if (r.empty() || !manages(tx, *caller.user_id, as_text(r[0][0])))
            throw CloudError(404, "P0002", "No se encontro el equipo");
        // Only the status changes; name, store and slot stay. REVOKED also frees the device to
        // join another business, as check_same_business allows.
        tx.query("UPDATE terminals SET status = ? WHERE id = ?", {status, id});
    });
    return true;
}

// ---- The administrator's remote session ------------------------------------------------

json DeviceAccess::begin_admin_trust(const Caller& caller) {
    if (!caller.user_id) throw CloudError(401, "42501", "Inicie sesion para entrar como administrador");
    identified(caller);
    const std::string email = caller.email.value_or("");
    // Left empty when the device is already trusted, which is how the code after the transaction
    // tells "TRUSTED" from a code that has to be sent.
    std::string code;
    ctx_.engine.transaction([&](Tx& tx) {
        const auto trusted =
            tx.query("SELECT secret_hash FROM trusted_admin_devices WHERE user_id = ? AND device_id = ?",
                     {*caller.user_id, caller.presented_device_id});
        // The secret must match as well as the id. A device that presents a known id with another
        // secret goes through the e-mailed code again.
        if (!trusted.empty() && constant_time_equal(as_text(trusted[0][0]), caller.presented_secret_hash)) return;
        const std::int64_t now_us = ctx_.now();
        const auto last = tx.query("SELECT sent_at FROM admin_device_codes WHERE email = ? AND device_id = ?",
                                   {email, caller.presented_device_id});
        if (!last.empty() && now_us - as_int(last[0][0]) < 60'000'000) {
            // Rounds up to whole seconds, so the wait shown is never 0. After 10.5 seconds,
            // 49,500,000 microseconds remain, and adding 999,999 before the division gives 50.
            const std::int64_t wait = (60'000'000 - (now_us - as_int(last[0][0])) + 999'999) / 1'000'000;
            throw CloudError(429, "P0001", "Espere " + std::to_string(wait) + " s para pedir otro código.");
        }
        code = six_digits();
        // Removing the old code first leaves one valid code per address and device, so a code from
        // an earlier e-mail stops working.
        tx.query("DELETE FROM admin_device_codes WHERE email = ? AND device_id = ?",
                 {email, caller.presented_device_id});
        // The hash covers the device id together with the code, so the stored value fits this
        // device alone. The count of failures starts again at 0 with each new code.
        tx.query(
            "INSERT INTO admin_device_codes (email, device_id, code_hash, sent_at, expires_at, failures) VALUES (?, ?, "
            "?, ?, ?, 0)",
            {email, caller.presented_device_id, sha256_hex(caller.presented_device_id + "|" + code), integer(now_us),
             integer(now_us + ctx_.settings.admin_code_seconds * 1'000'000)});
    });
    if (code.empty()) return "TRUSTED";
    // The mail is sent after the transaction has ended, so a slow mail server does not hold it
    // open. The validity is given in whole minutes: 600 seconds reads as 10.
    const Mail mail{email, "Código para entrar como administrador en Tiquel",
                    "Su código para entrar como administrador en un equipo nuevo es:\n\n    " + code + "\n\nVence en " +
                        std::to_string(ctx_.settings.admin_code_seconds / 60) +
                        " minutos. Si no fue usted, cambie su contraseña.\n"};
    // Having no mail sender configured is treated like a failed delivery.
    if (!ctx_.settings.send_mail || !ctx_.settings.send_mail(mail)) {
        // An unsent code must not hold the next try back for a minute.
        ctx_.engine.transaction([&](Tx& tx) {
            tx.query("DELETE FROM admin_device_codes WHERE email = ? AND device_id = ?",
                     {email, caller.presented_device_id});
        });
        throw CloudError(503, "P0001", "No se pudo enviar el código. Espere un minuto e intente de nuevo.");
    }
    return "CODE_SENT";
}

json DeviceAccess::confirm_admin_trust(const Caller& caller, const json& p) {
    // No signed-in user is asked for here: the account is found by the address, and the code
    // stands as proof that its mailbox was read.
    identified(caller);
    const std::string email = core::normalised_email(param_text(p, "p_email", 160));
    const std::string code = param_text(p, "p_code", 20);
    if (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw CloudError(400, "22023", "Escriba los 6 dígitos del código.");
    // The outcome is carried out of the transaction and the error thrown after it. Throwing
    // inside, on a wrong code, would put the new failure count at risk of being undone with the
    // transaction.
    bool ok = false;
    int left = 0;
    ctx_.engine.transaction([&](Tx& tx) {
        const auto r =
            tx.query("SELECT code_hash, expires_at, failures FROM admin_device_codes WHERE email = ? AND device_id = ?",
                     {email, caller.presented_device_id});
        // A missing code and an expired one both end with ok still false, and neither counts as a
        // failure.
        if (r.empty() || as_int(r[0][1]) <= ctx_.now()) return;
        if (!constant_time_equal(as_text(r[0][0]), sha256_hex(caller.presented_device_id + "|" + code))) {
            const int failures = static_cast<int>(as_int(r[0][2])) + 1;
            // With admin_code_tries at 3, the first two wrong codes store 1 and 2 failures. The
            // third leaves 0, and the code is deleted.
            left = ctx_.settings.admin_code_tries - failures;
            // A code burns after its tries: guessing needs a new e-mail each time.
            if (left <= 0)
                tx.query("DELETE FROM admin_device_codes WHERE email = ? AND device_id = ?",
                         {email, caller.presented_device_id});
            else
                tx.query("UPDATE admin_device_codes SET failures = ? WHERE email = ? AND device_id = ?",
                         {integer(failures), email, caller.presented_device_id});
            return;
        }
        const auto user = tx.query("SELECT id FROM users WHERE email = ?", {email});
        if (user.empty()) return;
        // The code is spent once it is accepted, in the same transaction that records the trust,
        // so it cannot be confirmed twice.
        tx.query("DELETE FROM admin_device_codes WHERE email = ? AND device_id = ?",
                 {email, caller.presented_device_id});
        // Any earlier trust of this user in this device is replaced, so a single row remains and
        // it holds the secret hash presented now.
        tx.query("DELETE FROM trusted_admin_devices WHERE user_id = ? AND device_id = ?",
                 {as_text(user[0][0]), caller.presented_device_id});
        tx.query("INSERT INTO trusted_admin_devices (user_id, device_id, secret_hash, trusted_at) VALUES (?, ?, ?, ?)",
                 {as_text(user[0][0]), caller.presented_device_id, caller.presented_secret_hash, integer(ctx_.now())});
        ok = true;
    });
    // A wrong, expired, used up or never sent code and an address without an account all give this
    // one message.
    if (!ok) throw CloudError(400, "P0001", "Código incorrecto o vencido.");
    return true;
}

json DeviceAccess::start_remote_admin(const Caller& caller) {
    if (!caller.user_id) throw CloudError(401, "42501", "Inicie sesion para entrar como administrador");
    identified(caller);
    // Stays null when the device is not trusted or the user administers no business. Both cases
    // are answers, not errors.
    json out = nullptr;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            const auto trusted =
                tx.query("SELECT secret_hash FROM trusted_admin_devices WHERE user_id = ? AND device_id = ?",
                         {*caller.user_id, caller.presented_device_id});
            // Trust is read again for each session, and both the device id and its secret must
            // match what was stored when the code was confirmed.
            if (trusted.empty() || !constant_time_equal(as_text(trusted[0][0]), caller.presented_secret_hash)) return;
            // Only OWNER and ADMIN memberships count. With several, the oldest decides, and the
            // answer is the root of its business, not the single store.
            const auto r = tx.query(
                "SELECT t.root_id FROM tenant_members m JOIN tenants t ON t.id = m.tenant_id WHERE m.user_id = ? AND "
                "m.role IN ('OWNER', 'ADMIN') ORDER BY m.created_at",
                {*caller.user_id});
            if (!r.empty()) out = as_text(r[0][0]);
        },
        false);
    return out;
}

}  // namespace tiquel::cloud
