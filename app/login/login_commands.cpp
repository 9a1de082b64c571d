/*
 * Drives the login form: commands start a sign-in, a business creation, a PIN check or a password
 * change, and the outcome is kept in a few members that the window reads back through the views. A
 * long operation calls begin(), hands a callback to a service and ends in fail(), enter() or a
 * notice, and each of these endings frees busy_ for the next one. A password login goes from the
 * device's own users to the remote administrator, then to the cloud's check and at last to a
 * request for access, moving on only when the step before does not settle it. Callbacks test alive
 * before touching the object, because they may run after it is gone. The PIN pad keeps its own
 * busy flag and error, so it does not disturb the form.
 */
#include "login/login_commands.hpp"

#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "shell/boot.hpp"
#include "shell/home.hpp"
#include "store/database.hpp"
#include "records/roles.hpp"
#include "store/settings.hpp"
#include "sync/cloud_session.hpp"

namespace tiquel::login {

using core::text_of;

using core::ArgType;
using core::Runs;
using nlohmann::json;

namespace {

// Also compared with the outcome of the remote administrator's entry in try_other_business(), so
// it must match that text exactly; with a different wording the login would stop there and not
// reach check_with_cloud().
const char* const kRemoteBadLogin = "Correo o contraseña incorrectos.";
const char* const kFillBoth = "Escriba su correo electrónico y su contraseña.";
const char* const kNeedsCloudToCreate = "Sin conexión con la nube. Crear un negocio necesita internet.";

}  // namespace

LoginCommands::LoginCommands(LoginCommandsOptions options) : o_(std::move(options)) {}

// Ending the lifetime makes the watches held by pending callbacks read as false, so they return
// before using this object.
LoginCommands::~LoginCommands() { alive_.end(); }

// The store of the device's access state wins; the shell's active store stands in only when that
// state names none.
std::string LoginCommands::device_tenant() const {
    return o_.access->state().tenantId.value_or(o_.shell->activeTenantId);
}

// Throws before changing anything, so a second request leaves the running operation's flag and
// texts alone. Callers check their input first: once busy_ is set, only an ending of the operation
// clears it.
void LoginCommands::begin() {
    if (busy_) throw UserError("Espere: ya se está iniciando la sesión.");
    busy_ = true;
    error_.reset();
    notice_.reset();
}

// Leaves code_email_ and password_form_ as they are, so after a wrong code or a failed password
// change the same form stays open for another try.
void LoginCommands::fail(const std::string& message) {
    busy_ = false;
    error_ = message;
}

// The user is put in the shell after the session and settings have been written, so an exception
// from those writes leaves the shell's user as it was. A SUPERADMIN starts on the SUPERADMIN view;
// every other role, an empty one included, starts on APPS.
void LoginCommands::enter(const json& user) {
    const std::string id = text_of(user, "id");
    const std::string role = text_of(user, "role");
    const std::string tenant = text_of(user, "tenantId");
    shell::start_local_session(*o_.db, *o_.settings, id, core::millis_of(o_.clock()));
    o_.session->set(shell::kCurrentViewKey, role == "SUPERADMIN" ? "SUPERADMIN" : "APPS");
    // A user without a store keeps the store already active. The saved setting and the shell's
    // copy change together, so both name the same store.
    if (!tenant.empty()) {
        o_.settings->set(shell::kActiveTenantKey, tenant);
        o_.shell->activeTenantId = tenant;
    }
    o_.shell->user = user;
    busy_ = false;
    error_.reset();
    notice_.reset();
    code_email_.clear();
}

void LoginCommands::submit(const std::string& raw_email, const std::string& password) {
    // Lower case without outer spaces, the form in which local users are looked up and failures
    // are counted: "  ANA " and "ana" share one count. The password is taken exactly as typed.
    const std::string email = core::lower_case(core::trim(raw_email));
    if (email.empty() || password.empty()) {
        error_ = kFillBoth;
        notice_.reset();
        return;
    }
    begin();
    // A new login drops a code still awaited from an earlier one. It comes after begin(), so a
    // submit refused for being busy does not lose that code.
    code_email_.clear();
    const auto alive = alive_.watch();
    // The store could not be read (or written): the form says so and nothing is half done.
    const auto guarded = [this](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            log::warn("login", std::string("error del almacen local: ") + e.what());
            fail(kLocalStoreError);
        }
    };
    guarded([&] {
        // The result splits three ways: a success enters, a failure for one of this business's
        // people shows its own text, and only otherBusiness goes on to the cloud. The callback
        // holds copies of the e-mail and password because submit() may have returned by then.
        o_.service->login_with_password(
            email, password, device_tenant(), [this, alive, email, password, guarded](LoginResult r) {
                if (!alive) return;
                if (r.ok) {
                    // A store role's login leaves an administrator's session of another device.
                    if (!store::is_manager_role(text_of(r.user, "role")) && o_.remote_admin->business())
                        o_.remote_admin->end();
                    enter(r.user);
                    return;
                }
                if (!r.otherBusiness) {
                    fail(r.error);
                    return;
                }
                try_other_business(email, password);
            });
    });
}

// Not a person of this device's business: perhaps an administrator entering from here, or
// someone whose account has not arrived yet, or someone of a business this device may join.
void LoginCommands::try_other_business(const std::string& email, const std::string& password) {
    const auto alive = alive_.watch();
    // No outcome means the administrator was accepted. Otherwise the text decides: "CODE" waits
    // for the mailed digits, the bad-credentials text goes on to the next check, and anything else
    // is shown as the final error.
    o_.remote_admin->enter(email, password, [this, alive, email, password](std::optional<std::string> outcome) {
        if (!alive) return;
        if (!outcome) {
            enter_remote(email);
            return;
        }
        if (*outcome == "CODE") {
            // The operation ends here although the login is not complete: confirm_code() starts
            // one of its own, and its begin() would throw if busy_ were still set.
            busy_ = false;
            code_email_ = email;
            notice_ = "Le enviamos un código de 6 dígitos a su correo. Escríbalo para entrar en este equipo.";
            return;
        }
        if (*outcome != kRemoteBadLogin) {
            fail(*outcome);
            return;
        }
        // In a browser the chain stops here, with no request for device access, so the failure is
        // counted now. Elsewhere check_with_cloud() decides whether it counts.
        if (o_.platform == "WEB") {
            count_failure(email);
            return;
        }
        check_with_cloud(email, password);
    });
}

// The failures are cleared before the lookup, so they go even when the user's record is not on the
// device. In that case the text is returned and busy_ is left alone; the caller has to show the
// error and end its operation.
std::optional<std::string> LoginCommands::enter_known(const std::string& email) {
    o_.lockout->clear(kLoginScope, email);
    const auto user = find_local_user(*o_.db, email);
    if (!user) return std::string(kLocalStoreError);
    enter(*user);
    return std::nullopt;
}

void LoginCommands::enter_remote(const std::string& email) {
    if (auto error = enter_known(email)) fail(*error);
}

void LoginCommands::check_with_cloud(const std::string& email, const std::string& password) {
    const auto alive = alive_.watch();
    o_.access->check_credentials(email, password, [this, alive, email, password](sync::CloudAnswer a) {
        if (!alive) return;
        // A failed call is shown but not counted, so losing the connection does not bring the
        // person nearer to a lockout.
        if (!a.ok) {
            fail(a.network_error ? std::string("Sin conexión con la nube. Intente de nuevo.") : a.error);
            return;
        }
        // The object test must come first, since value() throws on JSON that is not an object. The
        // credentials pass only with ok true and a textual businessId: {"ok": true, "businessId":
        // 7} is counted as a failure.
        if (!a.body.is_object() || a.body.value("ok", false) != true || !a.body.contains("businessId") ||
            !a.body["businessId"].is_string()) {
            count_failure(email);
            return;
        }
        const std::string business = a.body["businessId"];
        // The cloud has named the person's business, so a remote administrator's session still
        // open ends before any of the branches below.
        if (o_.remote_admin->business()) o_.remote_admin->end();
        // Its own business, or another one this device already serves: the account's record
        // has not been downloaded yet.
        if (business == o_.service->root_of(device_tenant())) {
            fail(kAccountNotHereYet);
            return;
        }
        // Only an approved state switches the device to that business. A state with another status
        // falls through to the request below.
        for (const auto& [key, state] : o_.access->states()) {
            if (key == business && state.status == "APPROVED") {
                o_.access->bind_business(key);
                if (state.tenantId) {
                    o_.settings->set(shell::kActiveTenantKey, *state.tenantId);
                    o_.shell->activeTenantId = *state.tenantId;
                }
                // Not a refusal: the device now serves the right business but the person's record
                // is yet to come. fail() frees the form and shows the text asking them to press
                // again, and the next submit() reads device_tenant() anew.
                fail(kAccountNotHereYet);
                return;
            }
        }
        // A business this device does not serve: it asks to join it.
        const std::string name = device::default_device_name(o_.access->terminal_view());
        o_.access->request_access(email, password, name, business, [this, alive](std::optional<std::string> error) {
            if (!alive) return;
            if (error) {
                fail(*error);
                return;
            }
            // The login itself is not finished. Later calls of view() try auto_login(), which goes
            // ahead once the device is approved and the record is here.
            busy_ = false;
            notice_ = "Se pidió acceso para este equipo. Un administrador de ese negocio debe aprobarlo.";
        });
    });
}

void LoginCommands::count_failure(const std::string& email) {
    const std::string answer = o_.lockout->register_failure(kLoginScope, email, core::millis_of(o_.clock()));
    // rfind with position 0 tests only the start of the text. An answer beginning with
    // "Demasiados" gives 0 and is shown as it is; any other gives npos and becomes the
    // bad-credentials text. If the lockout's wording changes, this test must change with it.
    fail(answer.rfind("Demasiados", 0) == 0 ? answer : std::string(kRemoteBadLogin));
}

// Once the device is approved for the request sent with an e-mail and password, the person
// enters as soon as their record has arrived.
void LoginCommands::auto_login() {
    // view() calls this on each read, so these checks keep it from starting twice or over a
    // signed-in user. They also mean that begin() below cannot throw.
    if (busy_ || o_.shell->user) return;
    const auto email = o_.access->approved_email();
    // The record is looked up before the credentials are taken, so reads made while the data is
    // still downloading leave the credentials where they are.
    if (!email || !find_local_user(*o_.db, *email)) return;
    const auto credentials = o_.access->take_credentials();
    if (!credentials) return;
    begin();
    const auto alive = alive_.watch();
    // Unlike submit(), a failure here ends the login whatever its kind, without trying the remote
    // administrator.
    o_.service->login_with_password(credentials->first, credentials->second, device_tenant(),
                                    [this, alive](LoginResult r) {
                                        if (!alive) return;
                                        if (r.ok)
                                            enter(r.user);
                                        else
                                            fail(r.error);
                                    });
}

json LoginCommands::view() {
    // Goes first so that the answer already shows busy when the automatic login has just begun;
    // the waiting text then gives way to it.
    auto_login();
    json waiting = nullptr;
    if (const auto email = o_.access->approved_email(); email && !busy_)
        waiting = "Equipo aprobado. Bajando los datos del negocio para entrar como " + *email + "...";
    return {{"busy", busy_},
            {"error", error_ ? json(*error_) : json(nullptr)},
            {"notice", notice_ ? json(*notice_) : json(nullptr)},
            {"awaitingCode", !code_email_.empty()},
            {"approvedWaiting", waiting},
            {"entered", o_.shell->user.has_value()},
            {"passwordForm", password_form_.empty() ? json(nullptr) : json(password_form_)},
            {"gate", o_.shell->deviceGate()}};
}

// Every path that ends or changes the session passes the logout's own gate.
void LoginCommands::may_leave() const {
    // With nobody signed in there is nothing to leave. An empty refusal means the session may end;
    // callers ask before changing any state, so a refusal leaves everything in place.
    if (!o_.shell->user) return;
    if (const std::string refusal = shell::logout_refusal_text(*o_.shell); !refusal.empty()) throw UserError(refusal);
}

// Closes the cloud session that the mailed link opened as well as the local one. It does not touch
// notice_, so set_password() can set its message afterwards.
void LoginCommands::leave_password_form() {
    busy_ = false;
    password_form_.clear();
    o_.cloud->sign_out();
    shell::end_local_session(*o_.db, *o_.settings);
    o_.shell->user.reset();
    o_.session->remove(shell::kCurrentViewKey);
}

void LoginCommands::create_business(const json& form) {
    if (o_.shell->user) throw UserError("Cierre la sesión antes de crear otro negocio.");
    // The fields are checked before begin(), so a UserError for one of them does not leave the
    // form busy.
    const NewBusiness b = checked_new_business(form);
    begin();
    create_business(b);
}

// The account first (a new one, or the owner's existing one), then the business in the cloud,
// this device as its first till, and only then the records on the device: a failure on the
// way leaves the device as it was.
void LoginCommands::create_business(const NewBusiness& b) {
    const auto alive = alive_.watch();
    o_.cloud->sign_up(b.email, b.password, [this, alive, b](sync::CloudAnswer a) {
        if (!alive) return;
        if (a.ok) {
            register_business(b);
            return;
        }
        if (a.network_error) {
            fail(kNeedsCloudToCreate);
            return;
        }
        // Only an address that already has an account goes on to sign in, where the typed password
        // must be that account's. The object test guards value(), which throws on other JSON.
        if (!(a.body.is_object() && a.body.value("code", "") == "user_already_exists")) {
            fail(a.error.empty() ? std::string("No se pudo crear la cuenta.") : a.error);
            return;
        }
        o_.cloud->sign_in(b.email, b.password, [this, alive, b](sync::CloudAnswer in) {
            if (!alive) return;
            if (in.ok)
                register_business(b);
            else
                fail(in.network_error ? std::string(kNeedsCloudToCreate)
                                      : std::string("Ya existe una cuenta con ese correo. Escriba su contraseña o use "
                                                    "¿Olvidaste tu contraseña?"));
        });
    });
}

void LoginCommands::register_business(const NewBusiness& b) {
    const auto alive = alive_.watch();
    // Made on the device, so the cloud's store, the device's approval and the local records all
    // carry the same id.
    const std::string tenant = core::new_uuid();
    // From here on a cloud session is open, by the sign-up or the sign-in, so a failure has to
    // close it as well as show its text; fail() alone would leave the device signed in to the
    // cloud.
    const auto give_up = [this](const std::string& message) {
        o_.cloud->sign_out();
        fail(message);
    };
    json params = {{"p_tenant_id", tenant}, {"p_business_name", b.businessName}, {"p_trade_name", b.tradeName}};
    if (!b.taxId.empty()) params["p_tax_id"] = b.taxId;
    o_.cloud->rpc("register_store", params, [this, alive, b, tenant, give_up](sync::CloudAnswer a) {
        if (!alive) return;
        if (!a.ok) {
            give_up(a.network_error ? std::string(kNeedsCloudToCreate) : a.error);
            return;
        }
        // A device that already serves another business gets a separate identity for this one.
        std::optional<std::string> further;
        const auto base = o_.access->base_state();
        // further stays empty when the base state is not approved or names no store. If the base
        // is approved for a store whose root is A and the new id is B, further becomes B.
        if (base.status == "APPROVED" && base.tenantId && o_.service->root_of(*base.tenantId) != tenant)
            further = tenant;
        const std::string name = device::default_device_name(o_.access->terminal_view());
        o_.access->self_approve(
            tenant, name, false, further, [this, alive, b, tenant, give_up](std::optional<std::string> error) {
                if (!alive) return;
                if (error) {
                    give_up(*error);
                    return;
                }
                // The worker writes the hash and the loop's callback reads it afterwards, so both
                // share ownership. The worker's function does not capture this and may finish
                // after the object is gone.
                auto hash = std::make_shared<access::PasswordHash>();
                o_.background([hash, password = b.password] { *hash = access::hash_password(password); },
                              [this, alive, b, tenant, hash, give_up] {
                                  if (!alive) return;
                                  try {
                                      const std::string now = core::iso_utc(o_.clock());
                                      const json user =
                                          new_owner_record(b, core::new_uuid(), tenant, hash->hash, hash->salt, now);
                                      // One write covers both tables, so the store and its owner
                                      // are saved together.
                                      o_.db->write({"tenants", "users"}, [&](store::Transaction& tx) {
                                          tx.put("tenants", new_tenant_record(b, tenant, now));
                                          tx.put("users", user);
                                      });
                                      log::info("login", "negocio nuevo creado en este equipo");
                                      // Inside the try as well: a failure while opening the
                                      // session also gives up, which closes the cloud session and
                                      // frees the form.
                                      enter(user);
                                  } catch (const std::exception& e) {
                                      log::warn("login", std::string("error del almacen local: ") + e.what());
                                      give_up(kLocalStoreError);
                                  }
                              });
            });
    });
}

json LoginCommands::pin_view() const {
    return {{"busy", pin_busy_}, {"error", pin_error_ ? json(*pin_error_) : json(nullptr)}, {"waiter", pin_waiter_}};
}

// The commands run on the loop, and those that start a longer operation answer at once with a view
// that normally still says busy; the window finds the end by asking for that view again.
void LoginCommands::register_commands(core::CommandTable& table) {
    // A waiter names themself on the floor's shared device; the signed-in user stays.
    table.add("login.identifyWaiter", {{"pin", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return identify_waiter(a["pin"]); });
    table.add("login.linkSession",
              {{"accessToken", ArgType::Text},
               {"refreshToken", ArgType::Text},
               {"expiresAt", ArgType::Integer, false},
               {"type", ArgType::Text}},
              Runs::OnLoop, [this](const json& a) { return link_session(a); });
    // The link of the e-mail pasted into the form (the window cannot be opened from the mail).
    table.add("login.redeemLink", {{"link", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return redeem_link(a["link"]); });
    table.add("login.setPassword", {{"password", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return set_password(a["password"]); });
    table.add("login.cancelPassword", {}, Runs::OnLoop, [this](const json&) { return cancel_password(); });
    // "Crear mi negocio": the owner's first step on a new device.
    table.add("login.createBusiness", {{"form", ArgType::Object}}, Runs::OnLoop, [this](const json& a) {
        create_business(a["form"]);
        return view();
    });
    table.add("login.waiterPinView", {}, Runs::OnLoop, [this](const json&) { return pin_view(); });

    table.add("login.view", {}, Runs::OnLoop, [this](const json&) { return view(); });
    table.add("login.submit", {{"email", ArgType::Text}, {"password", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) {
                  // A successful login replaces the session, so the present one must be allowed to
                  // end before the attempt starts.
                  may_leave();
                  submit(a["email"], a["password"]);
                  return view();
              });
    // The six digits mailed for a remote administrator's first entry on this device.
    table.add("login.code", {{"code", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return confirm_code(a["code"]); });
    table.add("login.cancelCode", {}, Runs::OnLoop, [this](const json&) { return cancel_code(); });
    // "¿Olvidaste tu contraseña?": the cloud mails a link that comes back to `returnTo`.
    table.add("login.forgot", {{"email", ArgType::Text}, {"returnTo", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return forgot(a["email"], a["returnTo"]); });
}

std::optional<std::string> token_from_pasted_link(std::string_view pasted) {
    // Reads at most 2000 characters of the pasted text, so a huge paste costs no more than that.
    const std::string_view text = core::trim(pasted.substr(0, 2000));
    std::string token;
    const auto at = text.find("token=");
    // Reading starts after the six characters of "token=", or at the beginning without them, and
    // stops at the first character outside letters, digits, '-' and '_'. From
    // "?token=ab-1&type=invite" it takes "ab-1".
    for (std::size_t i = at == std::string_view::npos ? 0 : at + 6; i < text.size(); ++i) {
        const char c = text[i];
        // The cast is needed because isalnum is undefined for negative values, which plain char
        // can give for accented letters.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) break;
        token += c;
    }
    // Without "token=" the text must be a token from end to end: "ab1" reads 3 of 3 characters and
    // passes, while "hola mundo" stops at 4 of 10 and is refused.
    if (token.empty() || (at == std::string_view::npos && token.size() != text.size())) return std::nullopt;
    return token;
}

void check_new_password(const std::string& password) {
    if (password.size() < 6) throw UserError("La contraseña debe tener al menos 6 caracteres");
}

json LoginCommands::identify_waiter(const std::string& pin) {
    shell::require_session(*o_.shell);
    if (pin_busy_) throw UserError("Espere: se está comprobando el PIN.");
    // The last waiter is cleared before the check, so a refused or wrong PIN does not leave an
    // earlier person identified.
    pin_error_.reset();
    pin_waiter_ = nullptr;
    // The pad is asked first, so a refused PIN reads no users and starts no work.
    if (auto refused = pad_.refusal(pin, core::millis_of(o_.clock()))) {
        pin_error_ = refused;
        return pin_view();
    }
    const std::string store = o_.shell->activeTenantId;
    auto candidates = std::make_shared<std::vector<json>>();
    // Only users of the active store who have a PIN are compared. Their records are moved into a
    // list for the worker, which therefore needs neither the database nor this object.
    for (auto& u : o_.db->read({"users"}, [](store::Transaction& tx) { return tx.find("users"); }))
        if (text_of(u, "tenantId") == store && has_waiter_pin(u)) candidates->push_back(std::move(u));
    pin_busy_ = true;
    auto found = std::make_shared<std::optional<json>>();
    const auto alive = alive_.watch();
    o_.background([candidates, found, pin] { *found = find_waiter_by_pin(*candidates, pin); },
                  [this, alive, found] {
                      if (!alive) return;
                      pin_busy_ = false;
                      // Right and wrong PINs are both reported to the pad, and its answer replaces
                      // the error, clearing it when there is none.
                      pin_error_ = pad_.record(found->has_value(), core::millis_of(o_.clock()));
                      // Only the id and name reach the window; the rest of the user's record stays
                      // out of the view.
                      if (*found) pin_waiter_ = {{"id", text_of(**found, "id")}, {"name", text_of(**found, "name")}};
                  });
    return pin_view();
}

json LoginCommands::link_session(const json& a) {
    const std::string type = a["type"];
    // The type is checked before adopt(), so a link of another kind does not touch the cloud
    // session.
    if (type != "recovery" && type != "invite") throw UserError("El enlace no es de Tiquel.");
    json session = {{"access_token", a["accessToken"]}, {"refresh_token", a["refreshToken"]}};
    if (a.contains("expiresAt")) session["expires_at"] = a["expiresAt"];
    if (!o_.cloud->adopt(session)) throw UserError("El enlace no es válido o ya venció.");
    // Set only once the session is adopted, because set_password() takes a non-empty value as
    // leave to change the password.
    password_form_ = type;
    error_.reset();
    notice_.reset();
    return view();
}

json LoginCommands::redeem_link(const std::string& pasted) {
    const auto token = token_from_pasted_link(pasted);
    if (!token) throw UserError("Pegue el enlace completo del correo.");
    begin();
    const auto alive = alive_.watch();
    o_.cloud->redeem_link(*token, [this, alive](sync::CloudAnswer answer) {
        if (!alive) return;
        if (!answer.ok) {
            fail(answer.network_error ? std::string("Sin conexión con la nube. Intente de nuevo.") : answer.error);
            return;
        }
        busy_ = false;
        // A missing or unknown type opens the recovery form, so a redeemed link leaves a form to
        // type the password in.
        password_form_ = answer.body.value("type", std::string("recovery")) == "invite" ? "invite" : "recovery";
    });
    return view();
}

// Saves the new password in the cloud; then the device leaves the cloud and the session, and
// the person signs in with it.
json LoginCommands::set_password(const std::string& password) {
    if (password_form_.empty()) throw UserError("Abra el enlace de su correo para cambiar la contraseña.");
    check_new_password(password);
    begin();
    const auto alive = alive_.watch();
    o_.cloud->update_password(password, [this, alive](sync::CloudAnswer answer) {
        if (!alive) return;
        // On failure the password form stays open, so the person can try again without a new link.
        // An empty error gets the general text, so the form does not show a blank one.
        if (!answer.ok) {
            fail(answer.network_error || answer.error.empty() ? std::string("Error al actualizar la contraseña.")
                                                              : answer.error);
            return;
        }
        leave_password_form();
        notice_ = "Contraseña actualizada. Inicie sesión con su nueva contraseña.";
    });
    return view();
}

json LoginCommands::cancel_password() {
    may_leave();
    leave_password_form();
    return view();
}

json LoginCommands::confirm_code(const std::string& code) {
    if (code_email_.empty()) throw UserError("Escribe de nuevo tu correo y contraseña para pedir un código.");
    begin();
    // The callback keeps its own copy of the address, since code_email_ is cleared by enter() and
    // other commands.
    const std::string email = code_email_;
    const auto alive = alive_.watch();
    o_.remote_admin->confirm(code, [this, alive, email](std::optional<std::string> outcome) {
        if (!alive) return;
        // Here a text means failure and no value means success, as in try_other_business().
        if (outcome) {
            fail(*outcome);
            return;
        }
        enter_remote(email);
    });
    return view();
}

json LoginCommands::cancel_code() {
    // An empty address is what turns awaitingCode off in the view; the notice goes too, since it
    // asks for the code.
    code_email_.clear();
    notice_.reset();
    error_.reset();
    return view();
}

json LoginCommands::forgot(const std::string& raw_email, const std::string& return_to) {
    const std::string email = core::normalised_email(raw_email);
    if (email.empty()) throw UserError("Escriba su correo electrónico.");
    begin();
    const auto alive = alive_.watch();
    o_.cloud->recover(email, return_to, [this, alive](sync::CloudAnswer answer) {
        if (!alive) return;
        // Ends the operation for both outcomes. begin() cleared both texts, so only the one set
        // below is shown.
        busy_ = false;
        if (answer.ok) {
            notice_ = "Se ha enviado un enlace de recuperación a tu correo.";
        } else {
            error_ = answer.network_error || answer.error.empty()
                         ? std::string("Error al enviar el correo de recuperación.")
                         : answer.error;
        }
    });
    return view();
}

}  // namespace tiquel::login
