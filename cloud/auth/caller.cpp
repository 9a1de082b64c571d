/*
 * Turns a request's headers into a Caller and answers what that Caller may reach. authenticate
 * checks the public key, then the bearer token, then reads the session, memberships and device
 * from the database. The roots it gathers there are what tenants_in_reach later expands into
 * stores, so check_channel and other reach checks depend on them. The functions that take a Tx run
 * inside their caller's transaction, beside the work they guard.
 */
#include "auth/caller.hpp"

#include <algorithm>

#include "auth/tokens.hpp"
#include "sql_lists.hpp"

namespace tiquel::cloud {

// The role "anon" is what authenticate demands of `apikey`, so a user's access token does not pass
// as the public key although the same secret signs both.
std::string public_key(const CloudContext& ctx) {
    return sign_token({{"iss", "tiquel-cloud"}, {"role", "anon"}}, ctx.settings.jwt_secret);
}

// Empty texts stand for absent headers. A device id that terminals does not hold is no error, and
// the Caller then carries just the presented identity; a known id with a wrong secret is refused.
Caller authenticate(CloudContext& ctx, const std::string& apikey, const std::string& authorization,
                    const std::string& device_id, const std::string& device_secret) {
    // The clock counts microseconds and verify_token takes seconds: 1'700'000'000'000'000 becomes
    // 1'700'000'000.
    const std::int64_t now_s = ctx.now() / 1'000'000;
    // The presented secret as the terminals and trusted devices keep it.
    const std::string secret_hash = device_id.empty() ? std::string() : sha256_hex(device_secret);
    const auto key = verify_token(apikey, ctx.settings.jwt_secret, now_s);
    if (!key || key->value("role", "") != "anon")
        throw CloudError(401, "invalid_api_key", "Clave de la aplicacion no valida");

    Caller caller;
    std::string bearer;
    // Any other spelling or scheme leaves the bearer empty, and the request goes on without a
    // user.
    if (authorization.rfind("Bearer ", 0) == 0 || authorization.rfind("bearer ", 0) == 0)
        bearer = authorization.substr(7);
    std::optional<nlohmann::json> claims;
    // The public key repeated as the bearer was verified above and names no user, so it is not
    // checked twice.
    if (!bearer.empty() && bearer != apikey) {
        claims = verify_token(bearer, ctx.settings.jwt_secret, now_s);
        if (!claims) throw CloudError(401, "invalid_token", "La sesion vencio o no es valida. Inicie sesion de nuevo.");
        if (claims->value("role", "") == "authenticated") {
            // operator[] adds a null for a missing claim, so this one test covers both an absent
            // claim and one of another type.
            if (!(*claims)["sub"].is_string() || !(*claims)["session_id"].is_string())
                throw CloudError(401, "invalid_token", "La sesion vencio o no es valida. Inicie sesion de nuevo.");
            caller.role = "authenticated";
            caller.user_id = (*claims)["sub"].get<std::string>();
            caller.session_id = (*claims)["session_id"].get<std::string>();
            caller.email = claims->value("email", "");
        } else if (claims->value("role", "") != "anon") {
            throw CloudError(401, "invalid_token", "La sesion vencio o no es valida. Inicie sesion de nuevo.");
        }
    }

    // The LEFT JOIN keeps a device that has no store yet: its row comes back with a null root_id.
    static constexpr const char* kDeviceQuery =
        "SELECT d.secret_hash, d.status, d.device_class, d.tenant_id, t.root_id FROM terminals d "
        "LEFT JOIN tenants t ON t.id = d.tenant_id WHERE d.id = ?";
    // Shared by both paths below. The presented identity is recorded before the lookup is judged,
    // so an unregistered device keeps it.
    const auto read_device = [&](const Rows& t) {
        caller.presented_device_id = device_id;
        caller.presented_secret_hash = secret_hash;
        if (t.empty()) return;
        if (!constant_time_equal(secret_hash, as_text(t[0][0])))
            throw CloudError(401, "invalid_device", "Este equipo no se pudo identificar");
        caller.device_id = device_id;
        caller.device_status = as_text(t[0][1]);
        caller.device_class = as_text(t[0][2]);
        caller.device_tenant = as_text(t[0][3]);
        // A device in another status is still identified, but it brings no business into reach.
        if (caller.device_status == "APPROVED" && t[0][4]) caller.roots.push_back(*t[0][4]);
    };
    // A device without a user's session (the tills' own requests) is one read.
    if (!caller.session_id && !device_id.empty()) {
        read_device(ctx.engine.statement(kDeviceQuery, {device_id}, false));
    } else {
        ctx.engine.transaction(
            [&](Tx& tx) {
                if (caller.session_id) {
                    // Signing out ends the session at once, not when its token expires.
                    const auto s = tx.query("SELECT user_id FROM auth_sessions WHERE id = ? AND revoked_at IS NULL",
                                            {*caller.session_id});
                    // The session must also belong to the user the token names, not merely exist
                    // unrevoked.
                    if (s.empty() || as_text(s[0][0]) != *caller.user_id)
                        throw CloudError(401, "invalid_token",
                                         "La sesion vencio o no es valida. Inicie sesion de nuevo.");
                    // Filled whatever the device is. DISTINCT because one account can be a member
                    // of several stores of the same business.
                    for (const auto& r : tx.query("SELECT DISTINCT t.root_id FROM tenant_members m JOIN tenants t ON "
                                                  "t.id = m.tenant_id WHERE m.user_id = ?",
                                                  {*caller.user_id}))
                        caller.member_roots.push_back(as_text(r[0]));
                    // An administrator's device trusted by the e-mailed code reaches the businesses the
                    // account administers (the remote session); the password alone reaches none.
                    if (!device_id.empty()) {
                        const auto trusted = tx.query(
                            "SELECT secret_hash FROM trusted_admin_devices WHERE user_id = ? AND device_id = ?",
                            {*caller.user_id, device_id});
                        // A mismatch here adds no roots and is not an error; read_device below
                        // still judges the same secret against terminals.
                        if (!trusted.empty() && constant_time_equal(as_text(trusted[0][0]), secret_hash))
                            for (const auto& r :
                                 tx.query("SELECT DISTINCT t.root_id FROM tenant_members m JOIN tenants t ON t.id = "
                                          "m.tenant_id WHERE m.user_id = ? AND m.role IN ('OWNER', 'ADMIN')",
                                          {*caller.user_id}))
                                caller.roots.push_back(as_text(r[0]));
                    }
                }
                if (!device_id.empty()) read_device(tx.query(kDeviceQuery, {device_id}));
            },
            false);
    }
    // std::unique drops only neighbouring repeats, hence the sort. A till that is also a trusted
    // device can add its root twice: {b, a, b} ends as {a, b}.
    std::sort(caller.roots.begin(), caller.roots.end());
    caller.roots.erase(std::unique(caller.roots.begin(), caller.roots.end()), caller.roots.end());
    return caller;
}

Listener check_channel(CloudContext& ctx, const Caller& caller, const std::string& topic) {
    constexpr std::string_view prefix = "salon:";
    if (topic.rfind(prefix, 0) != 0) throw CloudError(404, "PGRST000", "Canal desconocido");
    // The prefix has six characters, so "salon:t1" leaves "t1".
    const std::string tenant = topic.substr(prefix.size());
    Listener who;
    ctx.engine.transaction(
        [&](Tx& tx) {
            const auto reach = tenants_in_reach(tx, caller);
            // Returning with no business set leads to the 403 below, so an unknown store and
            // another business's store get the same answer.
            if (std::find(reach.begin(), reach.end(), tenant) == reach.end()) return;
            const auto root = tx.query("SELECT root_id FROM tenants WHERE id = ?", {tenant});
            if (!root.empty()) who.business = as_text(root[0][0]);
        },
        false);
    if (who.business.empty())
        throw CloudError(403, "42501", "Este canal no pertenece a los negocios de esta cuenta o equipo");
    // The device comes before the account, the same order Caller::writer uses.
    who.device = caller.device_id ? "device:" + *caller.device_id : "user:" + caller.user_id.value_or("");
    return who;
}

std::vector<std::string> tenants_in_reach(Tx& tx, const Caller& caller) { return tenants_of(tx, caller.roots); }

std::vector<std::string> tenants_of(Tx& tx, const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    // Without roots the list would be "IN ()", which is not standard SQL; no roots simply means no
    // stores.
    if (roots.empty()) return out;
    std::vector<Value> params(roots.begin(), roots.end());
    for (const auto& r :
         tx.query("SELECT id FROM tenants WHERE root_id IN (" + placeholders(params.size()) + ")", params))
        out.push_back(as_text(r[0]));
    return out;
}

std::string root_of(Tx& tx, const std::string& tenant) {
    const auto r = tx.query("SELECT root_id FROM tenants WHERE id = ?", {tenant});
    return r.empty() ? "" : as_text(r[0][0]);
}

// The role in any one store of the business is enough, since memberships are matched through their
// store's root.
bool manages(Tx& tx, const std::string& user_id, const std::string& root) {
    return !tx.query(
                  "SELECT 1 FROM tenant_members m JOIN tenants t ON t.id = m.tenant_id WHERE m.user_id = ? AND "
                  "t.root_id = ? AND m.role IN ('OWNER', 'ADMIN')",
                  {user_id, root})
                .empty();
}

}  // namespace tiquel::cloud
