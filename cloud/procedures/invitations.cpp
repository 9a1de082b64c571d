/*
 * Carries an invitation from an administrator's request to a membership. invite checks the caller
 * and the person's synced user record, writes a PENDING row in tenant_invites, adds an account and
 * a password link when the address has none, and mails the person once the transaction has ended.
 * mine lists the PENDING rows of the signed-in account, and decide turns one into ACCEPTED or
 * DECLINED, adding the membership on acceptance. The status column of tenant_invites ties the
 * three together: a row leaves PENDING when it is answered or replaced.
 */
#include "procedures/invitations.hpp"

#include "access/password.hpp"
#include "auth/accounts.hpp"
#include "auth/tokens.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "records/roles.hpp"
#include "sql_lists.hpp"

namespace tiquel::cloud {

using nlohmann::json;

namespace {

// How long the mailed link to choose a password works.
constexpr std::int64_t kInviteLinkSeconds = 72 * 3600;

// Missing or null gives an empty string, so a caller that needs the field must check for that;
// another JSON type is refused instead of converted. Spaces are trimmed before the length is
// measured, and the limit counts bytes, so an accented letter in UTF-8 uses two.
std::string text(const json& body, const char* name, std::size_t max = 320) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return "";
    if (!it->is_string()) throw CloudError(400, "22023", std::string(name) + " debe ser texto");
    std::string s(core::trim(it->get_ref<const std::string&>()));
    if (s.size() > max) throw CloudError(400, "22023", std::string(name) + " es demasiado largo");
    return s;
}

struct Person {
    std::string name, role;
};

// The business's user record with this address, as its devices uploaded it.
std::optional<Person> person_of(Tx& tx, const std::string& root, const std::string& email) {
    // The address sits inside the JSON, so the live user records under the root are read one by
    // one until one matches. `email` must already be normalised, as invite does, or the comparison
    // below misses.
    for (const auto& r : tx.query("SELECT s.data FROM sync_records s JOIN tenants t ON t.id = s.tenant_id WHERE "
                                  "t.root_id = ? AND s.entity = 'users' AND s.deleted_at IS NULL",
                                  {root})) {
        if (!r[0]) continue;
        // With exceptions off, broken JSON comes back as a discarded value, which is not an
        // object: one bad record is skipped and does not stop the search.
        const json u = json::parse(*r[0], nullptr, false);
        if (!u.is_object() || !u.contains("email") || !u["email"].is_string()) continue;
        if (core::normalised_email(u["email"].get<std::string>()) != email) continue;
        return Person{u.value("name", ""), u.value("role", "")};
    }
    return std::nullopt;
}

// The trade name wins when it is filled in; the generic wording serves only when the tenant row is
// missing.
std::string business_name(Tx& tx, const std::string& tenant) {
    const auto r = tx.query("SELECT trade_name, business_name FROM tenants WHERE id = ?", {tenant});
    if (r.empty()) return "su negocio";
    const std::string trade = as_text(r[0][0]);
    return trade.empty() ? as_text(r[0][1]) : trade;
}

}  // namespace

json Invitations::invite(const Caller& caller, const json& body) {
    if (!body.is_object()) throw CloudError(400, "22023", "La invitacion debe ser un objeto JSON");
    // Access travels as a link the person opens; a password never goes by mail.
    if (body.contains("password"))
        throw CloudError(400, "22023", "La invitacion no lleva contraseña: la persona elige la suya con el enlace");
    if (!caller.user_id) throw CloudError(401, "42501", "Inicie sesion como administrador para invitar");
    const std::string tenant = text(body, "tenantId", 64);
    const std::string email = core::normalised_email(text(body, "email"));
    const std::string method = text(body, "method", 40);
    const std::string redirect_to = text(body, "redirect_to", 500);
    if (method != "credentials") throw CloudError(400, "22023", "Forma de invitacion no soportada");
    if (!plausible_email(email)) throw CloudError(400, "validation_failed", "Escriba un correo valido");
    // An empty address is accepted; a given one must pass the configured list. It is stored with
    // the link, so it has no effect when the account already exists and no link is made.
    if (!redirect_to.empty() && !allowed_return(redirect_to, ctx_.settings.redirect_urls))
        throw CloudError(400, "validation_failed", "La dirección de regreso del enlace no está permitida");

    // Filled inside the transaction and read afterwards to write the mail and the answer. A token
    // still empty by then means that no link was made.
    std::string status, token, store, role, inviter = caller.email.value_or("");
    ctx_.engine.transaction([&](Tx& tx) {
        const std::int64_t now_us = ctx_.now();
        const std::string root = root_of(tx, tenant);
        // The right to invite is judged at the root of the business, so tenantId may name one of
        // its stores. An empty root gets the same 403 as a caller without rights.
        if (root.empty() || !manages(tx, *caller.user_id, root))
            throw CloudError(403, "42501", "Solo un administrador del negocio puede invitar");
        const auto person = person_of(tx, root, email);
        if (!person)
            throw CloudError(400, "P0002",
                             "Esa persona no está en el negocio: guarde sus datos y sincronice antes de invitarla");
        if (person->role != "SUPERVISOR" && person->role != "AREA_MANAGER" && person->role != "ADMIN")
            throw CloudError(400, "22023", "Solo se invita a jefes y administradores");
        // The role comes from the business's own record, not from the request, so the inviter
        // cannot pick another one here.
        role = person->role;
        store = business_name(tx, tenant);

        std::string user_id;
        if (const auto account = tx.query("SELECT id FROM users WHERE email = ?", {email}); !account.empty()) {
            user_id = as_text(account[0][0]);
            status = "invited";
            // A membership in any store under the root counts, not just one in this tenant. The
            // early return then leaves waiting invitations as they are, and no mail is sent.
            const auto member = tx.query(
                "SELECT 1 FROM tenant_members m JOIN tenants t ON t.id = m.tenant_id WHERE m.user_id = ? AND "
                "t.root_id = ?",
                {user_id, root});
            if (!member.empty()) {
                status = "linked";
                return;
            }
        } else {
            // A new account with a password nobody knows: the mailed link sets the person's own.
            user_id = core::new_uuid();
            const auto hash = access::hash_password(random_token(), ctx_.settings.password_iterations);
            tx.query(
                "INSERT INTO users (id, email, password_hash, password_salt, created_at, updated_at) VALUES (?, ?, ?, "
                "?, ?, ?)",
                {user_id, email, hash.hash, hash.salt, integer(now_us), integer(now_us)});
            status = "created";
            // The plain token goes only into the mail; the table holds its SHA-256, so a stored
            // row does not give the link back. Times are in microseconds: 72 * 3600 = 259,200
            // seconds, so 259,200,000,000 is added to now_us.
            token = random_token();
            tx.query(
                "INSERT INTO auth_links (token_hash, user_id, kind, redirect_to, created_at, expires_at) VALUES (?, "
                "?, 'invite', ?, ?, ?)",
                {sha256_hex(token), user_id, redirect_to, integer(now_us),
                 integer(now_us + kInviteLinkSeconds * 1'000'000)});
        }
        // One waiting invitation per person and business: a new one replaces it.
        tx.query(
            "UPDATE tenant_invites SET status = 'REPLACED' WHERE user_id = ? AND root_id = ? AND status = "
            "'PENDING'",
            {user_id, root});
        // Must follow the update above, which would otherwise mark this row REPLACED too. The row
        // keeps the tenant, where decide adds the membership, and the root, which the update
        // matches on: an invitation to another store of the same business also replaces the
        // waiting one.
        tx.query(
            "INSERT INTO tenant_invites (id, tenant_id, root_id, user_id, email, role, invited_by, status, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'PENDING', ?)",
            {core::new_uuid(), tenant, root, user_id, email, role, inviter, integer(now_us)});
    });
    if (status == "linked") return {{"status", status}, {"email", email}};

    const std::string as = std::string(store::role_info(role).label);
    std::string text_body = inviter + " le dio acceso a " + store + " en Tiquel como " + as + ".\n\n";
    if (!token.empty()) {
        const std::string link = ctx_.settings.public_url + "/auth/v1/verify?type=invite&token=" + token;
        text_body +=
            "Para elegir su contraseña pegue este enlace en la pantalla de inicio de Tiquel, en "
            "«¿Tiene un enlace del correo?»:\n\n    " +
            link + "\n\nVence en " + std::to_string(kInviteLinkSeconds / 3600) + " horas y sirve una sola vez. ";
    } else {
        text_body += "Entre a Tiquel con su correo y contraseña de siempre. ";
    }
    text_body +=
        "Al entrar, acepte la invitación para quedar vinculado al negocio. Si no la esperaba, ignore este "
        "correo.\n";
    // A mail sender that is not configured counts as a failed send, so the caller gets a 503 and
    // not a success with nothing mailed.
    if (!ctx_.settings.send_mail || !ctx_.settings.send_mail({email, "Acceso a " + store + " en Tiquel", text_body})) {
        if (!token.empty())
            ctx_.engine.transaction(
                [&](Tx& tx) { tx.query("DELETE FROM auth_links WHERE token_hash = ?", {sha256_hex(token)}); });
        throw CloudError(503, "unexpected_failure", "No se pudo enviar el correo. Intente de nuevo en un momento.");
    }
    return {{"status", status}, {"email", email}};
}

json Invitations::mine(const Caller& caller) {
    if (!caller.user_id) throw CloudError(401, "42501", "Inicie sesion para ver sus invitaciones");
    json out = json::array();
    ctx_.engine.transaction(
        [&](Tx& tx) {
            // Cleared inside the body so that the list would not hold rows twice if the engine ran
            // the body again.
            out = json::array();
            for (const auto& r : tx.query("SELECT id, tenant_id, role, invited_by, created_at FROM tenant_invites "
                                          "WHERE user_id = ? AND status = 'PENDING' ORDER BY created_at",
                                          {*caller.user_id}))
                out.push_back({{"id", as_text(r[0])},
                               {"tenant_id", as_text(r[1])},
                               {"tenant_name", business_name(tx, as_text(r[1]))},
                               {"role", as_text(r[2])},
                               {"invited_by", as_text(r[3])}});
        },
        false);
    return out;
}

json Invitations::decide(const Caller& caller, const json& p) {
    if (!caller.user_id) throw CloudError(401, "42501", "Inicie sesion para responder la invitacion");
    const std::string id = text(p, "p_invite_id", 64);
    // Only a JSON boolean passes; the string "true" is refused. Parameters that are not an object
    // also end here, because contains is then false.
    if (!p.contains("p_accept") || !p["p_accept"].is_boolean())
        throw CloudError(400, "22023", "p_accept debe ser verdadero o falso");
    const bool accept = p["p_accept"].get<bool>();
    ctx_.engine.transaction([&](Tx& tx) {
        const auto r = tx.query("SELECT tenant_id, role, status FROM tenant_invites WHERE id = ? AND user_id = ?",
                                {id, *caller.user_id});
        // Someone else's invitation is as unknown as a missing one.
        if (r.empty()) throw CloudError(404, "P0002", "No se encontro la invitacion");
        // ACCEPTED, DECLINED and REPLACED all stop here, so an answer cannot be changed and an old
        // invitation cannot be accepted once a newer one has taken its place.
        if (as_text(r[0][2]) != "PENDING") throw CloudError(409, "P0001", "La invitacion ya fue respondida");
        const std::int64_t now_us = ctx_.now();
        tx.query("UPDATE tenant_invites SET status = ?, decided_at = ? WHERE id = ?",
                 {accept ? "ACCEPTED" : "DECLINED", integer(now_us), id});
        // The role is the one saved with the invitation, even if the person's record has changed
        // since. Someone who is already a member of this store keeps the present role, because the
        // conflict clause leaves that row alone.
        if (accept)
            tx.query(
                "INSERT INTO tenant_members (tenant_id, user_id, role, created_at) VALUES (?, ?, ?, ?) ON CONFLICT "
                "(tenant_id, user_id) DO NOTHING",
                {as_text(r[0][0]), *caller.user_id, as_text(r[0][1]), integer(now_us)});
    });
    // True means that the answer was recorded, for a refusal as much as for an acceptance.
    return true;
}

}  // namespace tiquel::cloud
