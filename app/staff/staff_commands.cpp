/*
 * Serves the staff screen of a store: it lists people, creates, edits and removes them, and sends
 * managers their cloud access. Commands pass the session through one permission check, and the
 * transactions then work out which store is being looked at and which stores the actor
 * administers. Editing an existing person needs an earlier unlock with the actor's own password,
 * while creating one does not. A save is one write transaction; the invitation of a new manager
 * follows once that write has returned. The chosen store and the unlock stay in the object between
 * commands, each tied to the user id that made it.
 */
#include "staff/staff_commands.hpp"

#include <algorithm>
#include <cmath>

#include "access/password.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "login/waiter_pin.hpp"
#include "money/money.hpp"
#include "shell/boot.hpp"
#include "shell/modules.hpp"
#include "shifts/shift_service.hpp"
#include "staff/access_invitation.hpp"
#include "staff/staff_rules.hpp"
#include "store/business.hpp"
#include "store/database.hpp"

namespace tiquel::staff {

using core::text_of;

using core::ArgType;
using core::Runs;

namespace {

// An id that the staff module list does not know comes back as it is, so the row still shows
// something for it.
std::string module_name(std::string_view id) {
    for (const auto& m : staff_modules())
        if (m.id == id) return std::string(m.name);
    return std::string(id);
}

std::string modules_text(const Json& user) {
    if (shell::is_admin_role(text_of(user, "role"))) return "Acceso Total (Todos)";
    auto ids = texts_of(user, "allowedModules");
    if (ids.empty()) ids = shown_modules_when_empty();
    std::string out;
    for (const auto& id : ids) {
        if (id == "QUOTES" || id == "CUSTODY") continue;
        if (!out.empty()) out += ", ";
        out += module_name(id);
    }
    return out;
}

// The shown text of a cloud refusal that carries one of the users service's codes.
std::string saving_error(const std::string& message) {
    // The codes are searched as substrings and the first match wins, so the order matters:
    // USER_STORE is contained in USER_STORES and must come after it, or a refusal about assigning
    // stores would show the text about the person's store. A new code that contains another one
    // has to go before it too.
    static const std::pair<std::string_view, std::string_view> codes[] = {
        {"USER_SELF", "No puedes cambiarte el rol ni los permisos a ti mismo. Pídelo a otro administrador."},
        {"USER_RANK", "Solo puedes administrar a personas de un rango menor al tuyo."},
        {"USER_MODULES", "No puedes dar permisos que tú no tienes."},
        {"USER_STORES", "No puedes asignar tiendas que tú no administras."},
        {"USER_STORE", "Esa persona es de una tienda que no administras."},
        {"GOAL_STORE", "Solo puedes poner metas en las tiendas que administras."},
    };
    for (const auto& [code, text] : codes)
        if (message.find(code) != std::string::npos) return std::string(text);
    // A message without a code passes unchanged, which lets `save` send its own ready-made texts
    // through here as well.
    return message.empty() ? "Ocurrio un error al guardar el usuario en la base de datos." : message;
}

// A row the cloud held back, as the screen says it.
Json refusal_text(const std::optional<std::string>& message) {
    return message ? Json(saving_error(*message)) : Json(nullptr);
}

// The result follows the order of the staff module list, not that of `ids`, and drops ids that
// list does not have.
Json modules_json(const std::vector<std::string>& ids) {
    Json out = Json::array();
    for (const auto& m : staff_modules())
        if (std::find(ids.begin(), ids.end(), m.id) != ids.end())
            out.push_back({{"id", m.id}, {"name", m.name}, {"description", m.description}});
    return out;
}

Json roles_json(const std::vector<std::string>& roles) {
    Json out = Json::array();
    for (const auto& r : roles) out.push_back({{"id", r}, {"label", shell::role_info(r).label}});
    return out;
}

// Works on copies, so sorting leaves the callers' lists alone. Repeated entries count: {A, A} and
// {A} are different.
bool same_set(std::vector<std::string> a, std::vector<std::string> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

}  // namespace

// The stores an area manager may be given: those the actor administers.
Json StaffCommands::store_choices(store::Transaction& tx, const Place& p) {
    Json out = Json::array();
    // When the actor administers no listed store, the store being looked at is the only choice.
    for (const auto& id : p.stores.empty() ? std::vector<std::string>{p.store} : p.stores)
        out.push_back({{"id", id}, {"name", store::store_name(tx, id)}});
    return out;
}

// The gate of the commands: it throws when the user, on this class of device, may not open USERS.
// The session is returned by value, so a command goes on with the same user it has checked.
shell::Session StaffCommands::allowed() {
    shell::Session e = session_();
    if (!shell::may_render(shell::user_access_from(e.user), e.deviceClass, "USERS"))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

// The remembered choice holds only while the user who made it is signed in and still administers
// that store; otherwise the session's own store is used. If one manager picks store B and another
// then signs in, the second starts at their own store. Because this is worked out anew in each
// transaction, a store taken away from the manager stops being used without any clearing of
// `chosen_`.
StaffCommands::Place StaffCommands::place(store::Transaction& tx, const shell::Session& e) const {
    Place p;
    p.stores = administered_stores(tx, e.user, e.tenantId);
    const auto listed = [&](const std::string& id) {
        return std::find(p.stores.begin(), p.stores.end(), id) != p.stores.end();
    };
    p.store = chosen_by_ == e.userId() && listed(chosen_) ? chosen_ : e.tenantId;
    return p;
}

StaffActor StaffCommands::staff_actor(const shell::Session& e, const Place& p) const {
    return {p.store, e.userId(), e.role(), p.stores};
}

// The store is checked against the administered ones before it is remembered. The user id is kept
// with it, since `place` ignores a choice made by somebody else.
Json StaffCommands::choose(const std::string& store) {
    const shell::Session e = allowed();
    const auto stores = db_.read({"tenants"}, [&](store::Transaction& tx) { return place(tx, e).stores; });
    if (std::find(stores.begin(), stores.end(), store) == stores.end())
        throw UserError("Esa tienda no es de las que usted administra.");
    chosen_ = store;
    chosen_by_ = e.userId();
    return view();
}

Json StaffCommands::view() {
    const shell::Session e = allowed();
    const std::string me = e.userId();
    const bool unlocked = unlocked_for_ == me;
    return db_.read({"users", "tenants"}, [&](store::Transaction& tx) {
        const Place here = place(tx, e);
        // A store without a record becomes an empty object, so the role and module rules below
        // still have something to read.
        const Json store = tx.get("tenants", here.store).value_or(Json::object());
        Json stores = Json::array();
        for (const auto& id : here.stores) stores.push_back({{"id", id}, {"name", store::store_name(tx, id)}});
        const auto users = users_of_store(tx, here.store);
        Json rows = Json::array();
        for (const auto& u : users) {
            // A SUPERADMIN of the store is left out of the rows altogether, not merely marked as
            // unmanageable.
            if (text_of(u, "role") == "SUPERADMIN") continue;
            const bool self = text_of(u, "id") == me;
            const bool manageable = may_manage(e.user, u);
            const std::string role = text_of(u, "role");
            // Decides only whether the row offers the sending of access. `send_access` tests the
            // same conditions again on its own read, so a change to one must be made in the other.
            const bool invitable = shell::is_admin_role(e.role()) && manageable && !self &&
                                   !text_of(u, "email").empty() &&
                                   (role == "SUPERVISOR" || role == "AREA_MANAGER" || role == "ADMIN");
            rows.push_back(
                {{"id", text_of(u, "id")},
                 {"name", self ? "Tú (En sesión)" : text_of(u, "name")},
                 {"roleLabel", shell::role_info(text_of(u, "role")).label},
                 {"modules", modules_text(u)},
                 {"email", text_of(u, "email")},
                 {"password", text_of(u, "passwordHash").empty() ? "Sin configurar" : "Configurado"},
                 {"manageable", manageable},
                 {"self", self},
                 {"sendAccess", invitable},
                 {"cloudError", row_error_ ? refusal_text(row_error_(here.store, text_of(u, "id"))) : Json(nullptr)},
                 {"note", manageable ? "" : "Rango igual o mayor al tuyo"}});
        }
        return Json{{"rows", rows},
                    {"store", here.store},
                    {"stores", stores},
                    {"unlocked", unlocked},
                    // The administrator's code and the cashier permissions are an administrator's.
                    {"adminPanels", shell::is_admin_role(e.role())},
                    {"banner", unlocked ? Json{"Edición desbloqueada:",
                                               " Puedes asignar una nueva contraseña a cada colaborador. Recuerda "
                                               "bloquear al terminar."}
                                        : Json{"Las contraseñas se guardan cifradas y ", "nadie puede verlos",
                                               ". Si un colaborador olvida el suyo, edítalo y asígnale uno nuevo."}},
                    {"newUser",
                     {{"roles", roles_json(assignable_roles(e.role(), store))},
                      {"modules", modules_json(grantable_modules(e.user, store))},
                      {"defaultModules", default_modules()},
                      {"waiterModules", modules_for_role("WAITER", {})},
                      {"storeChoices", store_choices(tx, here)}}}};
    });
}

StaffCommands::StaffCommands(store::Database& db, shell::SessionSource session, access::PasswordCheck password_check)
    : db_(db), session_(std::move(session)), password_check_(std::move(password_check)) {
    // Without a check from outside, passwords are compared by the local one, with its work run
    // inline.
    if (!password_check_) password_check_ = access::local_password_check(core::inline_background());
}

// Refusals found before the password check starts are thrown; from then on the outcome goes
// through `done`, because the caller has already returned.
void StaffCommands::unlock(const std::string& password, core::CommandTable::Done done) {
    const shell::Session e = allowed();
    const std::string me = e.userId();
    std::optional<Json> actor;
    try {
        actor = db_.read({"users"}, [&](store::Transaction& tx) { return tx.get("users", me); });
    } catch (const std::exception&) {
        throw UserError("Error al validar la contraseña.");
    }
    // A missing user record gives the same text as a wrong password.
    if (!actor) throw UserError(std::string(kWrongAdminPassword));
    // `me` is captured so that the unlock belongs to whoever typed the password, even if the
    // session changes while the check is running.
    password_check_(*actor, password,
                    [this, watch = lifetime_.watch(), me, done = std::move(done)](access::PasswordVerdict verdict) {
                        if (!watch) return;
                        if (verdict == access::PasswordVerdict::Error)
                            return done.fail("Error al validar la contraseña.");
                        if (verdict == access::PasswordVerdict::No) return done.fail(std::string(kWrongAdminPassword));
                        unlocked_for_ = me;
                        // `view` asks for the session again and may refuse it by now; that error
                        // has to reach `done` instead of escaping from the callback.
                        try {
                            done(view());
                        } catch (const UserError& e) {
                            done.fail(e.what());
                        }
                    });
}

// The unlock is cleared first, so the returned view shows the locked state, and it stays cleared
// even if `view` refuses the session.
Json StaffCommands::lock() {
    unlocked_for_.clear();
    return view();
}

// Gives the edit form its data. It refuses to open unless this same user has unlocked editing, and
// `save` repeats that test for an existing person.
Json StaffCommands::form(const std::string& id) {
    const shell::Session e = allowed();
    if (unlocked_for_ != e.userId()) throw UserError("Desbloquee la edición con su contraseña.");
    return db_.read({"users", "tenants"}, [&](store::Transaction& tx) {
        const Place here = place(tx, e);
        const auto u = tx.get("users", id);
        // A person of another store gets the same answer as one that does not exist, so a form
        // opened before a change of store is refused here.
        if (!u || text_of(*u, "tenantId") != here.store) throw UserError("Ese colaborador ya no existe.");
        if (!may_manage(e.user, *u)) throw UserError("Solo puedes administrar a personas de un rango menor al tuyo.");
        const Json store = tx.get("tenants", here.store).value_or(Json::object());
        const bool self = text_of(*u, "id") == e.userId();
        // The modules the person has now: named on the record, or the role's own (shown as such,
        // so that granting one more keeps them).
        const bool from_role = texts_of(*u, "allowedModules").empty();
        // These go into `grantable_modules` as modules already held, as `save` does too, so the
        // form offers and the save accepts the same set.
        const auto modules = effective_modules(*u);
        return Json{{"id", id},
                    {"name", text_of(*u, "name")},
                    {"email", text_of(*u, "email")},
                    {"role", text_of(*u, "role")},
                    {"allowedModules", modules},
                    {"modulesFromRole", from_role},
                    {"self", self},
                    {"hasPin", login::has_waiter_pin(*u)},
                    {"roles", roles_json(assignable_roles(e.role(), store, text_of(*u, "role")))},
                    {"modules", modules_json(grantable_modules(e.user, store, modules))},
                    {"storeIds", texts_of(*u, "storeIds")},
                    {"storeChoices", store_choices(tx, here)}};
    });
}

// Creates a person when the form's id is empty, otherwise edits the one it names. Plain checks of
// the form and the hashing come first; whatever depends on stored records is checked again inside
// the write transaction, since the form may be older than the data.
Json StaffCommands::save(const Json& form) {
    const shell::Session e = allowed();
    const std::string me = e.userId();
    const std::string id = text_of(form, "id");
    const std::string name(core::trim(text_of(form, "name")));
    const std::string email = core::normalised_email(text_of(form, "email"));
    const std::string password = text_of(form, "password");
    const std::string role = text_of(form, "role");
    const std::string pin(core::trim(text_of(form, "pin")));
    if (!id.empty() && unlocked_for_ != me) throw UserError("Desbloquee la edición con su contraseña.");
    if (name.empty() || email.empty()) throw UserError("Complete el nombre y correo del colaborador.");
    if (email.find('@') == std::string::npos || email.find(' ') != std::string::npos)
        throw UserError("Escriba un correo válido.");
    // An empty password passes: for an existing person it leaves the stored hash alone, and for a
    // new one a random password is made below.
    if (!password.empty() && password.size() < 6) throw UserError("La contraseña debe tener al menos 6 caracteres.");
    if (password.size() > 1024) throw UserError("La contraseña es demasiado larga.");

    // Hashing is slow on purpose: it runs before the transaction, not inside it.
    std::optional<access::PasswordHash> hash;
    if (!password.empty()) {
        hash = access::hash_password(password);
    } else if (id.empty()) {
        // A new person without a password still gets a hash, made from six random digits padded
        // with zeros: 42 becomes "000042". The digits are not part of the answer, so a usable
        // password has to be set later through an edit. The buffer holds the six digits and the
        // terminator.
        const auto bytes = core::secure_random_bytes(4);
        const unsigned n = (bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]) % 1000000;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u", n);
        hash = access::hash_password(digits);
    }

    try {
        // cashShifts is among the tables because a new cashier may start with an open shift, which
        // is written in the same transaction as the person.
        return db_.write({"users", "tenants", "cashShifts"}, [&](store::Transaction& tx) {
            const Place here = place(tx, e);
            const StaffActor actor = staff_actor(e, here);
            const Json store = tx.get("tenants", here.store).value_or(Json::object());
            // Comparing ids lets a person keep their own email. For a new person `id` is empty, so
            // a match with any stored user is refused.
            const auto same_email = user_by_email(tx, email);
            if (same_email && text_of(*same_email, "id") != id)
                throw UserError("Este correo ya pertenece a otro usuario.");
            const auto store_users = tx.find("users", store::Query::where("tenantId").equals(here.store));
            const auto existing = id.empty() ? std::nullopt : tx.get("users", id);
            if (!id.empty() && (!existing || text_of(*existing, "tenantId") != here.store))
                throw UserError("Ese colaborador ya no existe.");
            if (existing && !may_manage(e.user, *existing))
                throw UserError("Solo puedes administrar a personas de un rango menor al tuyo.");
            // People who edit themselves change only name, email and password. The role is taken
            // from the stored record and the form's is ignored; modules, stores and PIN are
            // skipped below.
            const bool self = id == me;
            const std::string new_role = self ? text_of(*existing, "role") : role;
            if (!self) {
                // The form's role is not taken on trust: the list is built again from the same
                // inputs the form had, now with current data.
                const auto roles = assignable_roles(
                    actor.actorRole, store, existing ? std::optional(text_of(*existing, "role")) : std::nullopt);
                if (std::find(roles.begin(), roles.end(), new_role) == roles.end())
                    throw UserError("Elija un rol de la lista.");
            }
            // Modules: only those the actor may grant (or the user already had).
            std::vector<std::string> modules;
            // Administrator roles carry no module list, so whatever the form sends for them is
            // ignored and the field is erased further down.
            if (!self && !shell::is_admin_role(new_role)) {
                const auto had = existing ? effective_modules(*existing) : std::vector<std::string>{};
                const auto grantable = grantable_modules(e.user, store, had);
                for (const auto& m : texts_of(form, "allowedModules")) {
                    // One module outside the grantable ones rejects the whole save; it is not
                    // silently dropped. Repeated ids are, with the first one kept.
                    if (std::find(grantable.begin(), grantable.end(), m) == grantable.end())
                        throw UserError("No puedes dar permisos que tú no tienes.");
                    if (std::find(modules.begin(), modules.end(), m) == modules.end()) modules.push_back(m);
                }
                if (new_role == "WAITER") modules = modules_for_role("WAITER", modules);
                // Exactly the role's own modules on a record that named none: it keeps naming none.
                if (existing && texts_of(*existing, "allowedModules").empty() &&
                    same_set(modules, shell::role_default_modules(new_role)))
                    modules.clear();
            }

            // Starting from the stored record keeps the fields this form knows nothing about.
            Json user = existing.value_or(Json::object());
            user["name"] = name;
            user["email"] = email;
            if (hash) {
                user["passwordHash"] = hash->hash;
                user["salt"] = hash->salt;
            }
            if (!self) {
                user["role"] = new_role;
                if (shell::is_admin_role(new_role))
                    user.erase("allowedModules");
                else
                    user["allowedModules"] = modules;
                // Only an area manager has storeIds. With another role the field is erased, so a
                // person moved out of that role does not keep the old stores.
                if (new_role == "AREA_MANAGER") {
                    std::vector<std::string> stores;
                    for (const auto& s : texts_of(form, "storeIds")) {
                        // Each store must be one the actor administers, including those the person
                        // already had: a single foreign one stops the save.
                        if (!actor.administers(s)) throw UserError("No puedes asignar tiendas que tú no administras.");
                        if (std::find(stores.begin(), stores.end(), s) == stores.end()) stores.push_back(s);
                    }
                    user["storeIds"] = stores;
                } else {
                    user.erase("storeIds");
                }
                // Must run before the changes are compared below, so that what it does to `user`
                // is saved with the rest.
                login::apply_waiter_pin(user, pin, store_users);
            }
            const std::string now = core::now_iso();
            if (existing) {
                // Only what differs is passed on. A field that was erased from `user` goes as
                // null, since leaving it out would look like no change. An area manager turned
                // cashier thus sends role "CASHIER" and storeIds null, while an untouched name is
                // not sent.
                Json changes = Json::object();
                for (const auto& [k, v] : user.items())
                    if (!existing->contains(k) || (*existing)[k] != v) changes[k] = v;
                for (const auto& [k, v] : existing->items())
                    if (!user.contains(k)) changes[k] = nullptr;
                // Set after the comparison, so a save that alters nothing still carries a new
                // time.
                changes["updatedAt"] = now;
                update_user(tx, id, changes, actor);
                return Json{{"id", id}, {"message", "Usuario \"" + name + "\" actualizado con exito."}};
            }
            // The id and store are set before the shift is built, because `newOpenShift` receives
            // this record. The store is the one being looked at, which may differ from the
            // session's own.
            user["id"] = core::new_uuid();
            user["tenantId"] = here.store;
            user["createdAt"] = now;
            user["updatedAt"] = now;
            std::optional<Json> shift;
            std::string message = "Cajero/Usuario \"" + name + "\" agregado correctamente.";
            // An opening float counts only for a new cashier; for other roles, and on an edit, the
            // form's float is not read.
            if (new_role == "CASHIER" && form.value("withFloat", false)) {
                money::Cents floor = 0;
                // The parser's own error is replaced by one that names the float. An amount of 0
                // is accepted but opens no shift and keeps the ordinary message.
                try {
                    floor = money::centsFromText(std::string(core::trim(text_of(form, "float"))));
                } catch (const UserError&) {
                    throw UserError("El fondo de caja inicial no es un monto válido en soles.");
                }
                if (floor > 0) {
                    shift = shifts::newOpenShift(here.store, user, floor, "");
                    message =
                        "Cajero \"" + name + "\" registrado con fondo inicial de " + money::formatSoles(floor) + ".";
                }
            }
            create_user(tx, user, shift, actor.actorRole);
            // The "invite" entry is a note for `save_and_invite`, which takes it out before the
            // answer leaves. It is added only when an administrator creates a manager.
            Json out = {{"id", user["id"]}, {"message", message}};
            // A new manager gets the cloud access they log in with.
            if ((new_role == "SUPERVISOR" || new_role == "AREA_MANAGER") && shell::is_admin_role(actor.actorRole))
                out["invite"] = {{"tenant", here.store}, {"email", email}};
            return out;
        });
    } catch (const UserError& error) {
        // Both the texts thrown above and the coded refusals of the users service arrive here. A
        // message containing USER_RANK becomes its Spanish sentence, while "Elija un rol de la
        // lista." stays as it is. Other kinds of exception are not caught.
        throw UserError(saving_error(error.what()));
    }
}

namespace {

std::string invitation_sent(const std::string& email) {
    return "Se envió una invitación a " + email + ". Quedará vinculado a este negocio cuando la acepte al entrar.";
}

}  // namespace

// Once `save` has returned, the person exists, so a failed invitation is not reported as a failed
// command: the saved result goes to `done` with the reason added to its message. Errors of `save`
// itself are thrown before `done` is used.
void StaffCommands::save_and_invite(const Json& form, core::CommandTable::Done done) {
    Json saved = save(form);
    if (!saved.contains("invite")) return done(std::move(saved));
    const Json invite = saved["invite"];
    saved.erase("invite");
    const std::string email = text_of(invite, "email");
    auto answer = [saved, email, done](std::optional<std::string> error) mutable {
        saved["message"] =
            text_of(saved, "message") + " " +
            (error ? "No se pudo enviar el correo de acceso (" + *error + "). Use \"Enviar acceso\" en la tabla."
                   : invitation_sent(email));
        done(std::move(saved));
    };
    // With no inviter set, the save still answers, with the no-connection text as the reason.
    if (!inviter_) return answer(std::string(kNoCloudForInvite));
    inviter_(text_of(invite, "tenant"), email,
             [alive = lifetime_.watch(), answer](std::optional<std::string> e) mutable {
                 if (alive) answer(std::move(e));
             });
}

// Sends the access of an existing person again or for the first time. Only one sending runs at a
// time, and unlike `save_and_invite` a failure here fails the command.
void StaffCommands::send_access(const std::string& id, core::CommandTable::Done done) {
    const shell::Session e = allowed();
    if (!shell::is_admin_role(e.role())) throw UserError("Solo un administrador envía el acceso a la nube.");
    if (inviting_) throw UserError("Ya se está enviando un acceso. Espere a que termine.");
    const auto [tenant, email] = db_.read({"users", "tenants"}, [&](store::Transaction& tx) {
        const Place here = place(tx, e);
        const auto u = tx.get("users", id);
        if (!u || text_of(*u, "tenantId") != here.store) throw UserError("Ese colaborador ya no existe.");
        const std::string role = text_of(*u, "role");
        // The same conditions as the row's sendAccess, checked on fresh data because the person
        // may have changed since the list was drawn.
        if (id == e.userId() || !may_manage(e.user, *u) || text_of(*u, "email").empty() ||
            (role != "SUPERVISOR" && role != "AREA_MANAGER" && role != "ADMIN"))
            throw UserError("El acceso a la nube se envía a jefes y administradores con correo.");
        return std::pair{here.store, text_of(*u, "email")};
    });
    if (!inviter_) throw UserError("No se envió el acceso: " + std::string(kNoCloudForInvite));
    // Raised only after the checks that throw, so a refused request cannot leave it set and block
    // the next ones. The callback lowers it before answering, on success and on failure alike.
    inviting_ = true;
    inviter_(tenant, email, [this, alive = lifetime_.watch(), email, done](std::optional<std::string> error) {
        if (!alive) return;
        inviting_ = false;
        if (error) return done.fail("No se envió el acceso: " + *error);
        done({{"message", invitation_sent(email)}});
    });
}

// Deletes a person and answers with the refreshed view. One's own id is refused before the store
// is opened.
Json StaffCommands::remove(const std::string& id) {
    const shell::Session e = allowed();
    const std::string me = e.userId();
    if (id == me) throw UserError("No puedes eliminar tu propio usuario administrador en sesion.");
    try {
        db_.write({"users", "tenants"}, [&](store::Transaction& tx) {
            const Place here = place(tx, e);
            const auto u = tx.get("users", id);
            // The rank is tested only when the record is found; an id without one goes on to
            // `delete_user`, which receives the actor and the administered stores.
            if (u && !may_manage(e.user, *u))
                throw UserError("Solo puedes administrar a personas de un rango menor al tuyo.");
            delete_user(tx, id, staff_actor(e, here));
        });
    } catch (const UserError&) {
        throw;
    } catch (const std::exception&) {
        throw UserError("Error al eliminar usuario.");
    }
    return view();
}

// The commands that wait for a password check or for the cloud are asynchronous and answer through
// `done`; the others return their result directly on the loop.
void StaffCommands::register_commands(core::CommandTable& table) {
    table.add("staff.view", {}, Runs::OnLoop, [this](const Json&) { return view(); });
    table.add("staff.chooseStore", {{"store", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return choose(a["store"].get<std::string>()); });
    table.add_async("staff.unlock", {{"password", ArgType::Text}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        unlock(a["password"].get<std::string>(), std::move(done));
                    });
    table.add("staff.lock", {}, Runs::OnLoop, [this](const Json&) { return lock(); });
    table.add("staff.form", {{"id", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return form(a["id"].get<std::string>()); });
    table.add_async("staff.save", {{"form", ArgType::Object}}, [this](const Json& a, core::CommandTable::Done done) {
        save_and_invite(a["form"], std::move(done));
    });
    table.add_async("staff.sendAccess", {{"id", ArgType::Text}}, [this](const Json& a, core::CommandTable::Done done) {
        send_access(a["id"].get<std::string>(), std::move(done));
    });
    table.add("staff.delete", {{"id", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return remove(a["id"].get<std::string>()); });
}

}  // namespace tiquel::staff
