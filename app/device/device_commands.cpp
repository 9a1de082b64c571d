/*
 * Turns the device's cloud access state into commands for the screen and into the JSON the screen
 * draws. Handlers that start a cloud operation pass it to begin, which allows one at a time, and
 * then return view() at once, so the reply usually shows the operation as busy and its result
 * appears in a later view. The outcome is kept in busy_, error_ and message_, which view() reads.
 * gate() sits beside this and decides from the approval state, the remote administrator setting
 * and a running check which screen may show. Every command runs on the loop, which is why these
 * fields carry no lock.
 */
#include "device/device_commands.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "shell/modules.hpp"
#include "store/settings.hpp"
#include "sync/download.hpp"

namespace tiquel::device {

using core::ArgType;
using core::Runs;
using nlohmann::json;

// The access, settings and shell objects are held by reference and must outlive this one.
// remote_admin may be null, so each use of it is guarded.
DeviceCommands::DeviceCommands(DeviceAccess& access, store::SettingsStore& settings, shell::ShellState& shell,
                               std::string platform, std::function<std::string(const std::string&)> business_of,
                               RemoteAdmin* remote_admin)
    : access_(access),
      settings_(settings),
      shell_(shell),
      platform_(std::move(platform)),
      business_of_(std::move(business_of)),
      remote_admin_(remote_admin) {}

// The order of the tests matters: "START" holds the screen back while nothing is known yet,
// "DEVICE" blocks an unapproved device, and the empty string lets the user through.
std::string DeviceCommands::gate() const {
    // Only a first check without any stored state waits here. With a stored state the periodic
    // checks run in the background and do not throw the user back to the start screen.
    if (access_.checking() && !access_.has_stored_state()) return "START";
    const bool remote_admin = settings_.get(kRemoteAdminKey).has_value();
    // The mere presence of the remote administrator setting lets an unapproved device past this
    // gate; its value is not looked at. may_sell() ignores that setting and depends on the device
    // state alone.
    if (access_.state().status != "APPROVED" && !remote_admin) return "DEVICE";
    // Until the administrator's user is in, the login form must not show.
    if (remote_admin && remote_admin_ && remote_admin_->entering()) return "START";
    return "";
}

bool DeviceCommands::may_sell() const { return can_sell(access_.state()); }

// Builds a complete snapshot on each call and changes nothing, so other methods also use it to
// read a single value such as defaultDeviceName.
json DeviceCommands::view() const {
    const DeviceState s = access_.state();
    const StatusScreen screen = status_screen(s.status);
    json pending = nullptr;
    if (const auto p = access_.pending()) {
        // An expiry time that cannot be parsed still leaves the request visible, with an empty
        // timeLeft instead of a countdown.
        const auto expires = core::parse_cloud_time(p->expiresAt);
        pending = {{"email", p->email},
                   {"deviceName", p->deviceName},
                   {"expiresAt", p->expiresAt},
                   {"timeLeft", expires ? countdown(*expires - access_.now_ms()) : ""}};
    }
    const json terminal = access_.terminal_view();
    // reachable() is an optional, and an empty one does not equal false. Before the first result
    // "offline" is therefore false, and it turns true only after the cloud is known to be out of
    // reach.
    return {{"status", s.status},
            {"title", screen.title},
            {"label", screen.label},
            {"message", screen.message},
            {"offline", access_.reachable() == false},
            {"offlineText", "Sin conexión con la nube: no se puede verificar este equipo."},
            {"checking", access_.checking()},
            {"terminal", terminal},
            {"canSell", can_sell(s)},
            {"awaitingApproval", awaiting_approval(s)},
            {"remoteAdmin", settings_.get(kRemoteAdminKey).has_value()},
            {"pending", pending},
            {"requestMessage", access_.request_message() ? json(*access_.request_message()) : json(nullptr)},
            {"redeeming", access_.redeeming()},
            {"busy", busy_},
            {"error", error_ ? json(*error_) : json(nullptr)},
            {"notice", message_ ? json(*message_) : json(nullptr)},
            {"defaultDeviceName", s.deviceName.empty() ? default_device_name(terminal) : s.deviceName},
            {"adminAwaitingCode", remote_admin_ && remote_admin_->awaiting_code()},
            {"adminHint",
             "Necesita internet. Podrá ver y gestionar el negocio, pero no cobrar: este equipo no es una caja."},
            {"gate", gate()}};
}

// Picks the explanation and the one action offered where selling is not possible. A phone gets a
// text only: it returns early with action still null, whatever the device state or the user's
// rights.
json DeviceCommands::notice(const std::string& form_factor) const {
    const DeviceState s = access_.state();
    json out = {{"title", "Este equipo no está autorizado para la caja"}, {"action", nullptr}};
    if (form_factor == "PHONE") {
        out["title"] = "Cobrar se hace en tablet o PC";
        out["text"] =
            "Desde el teléfono puedes supervisar el negocio, recibir mercadería y consultar. Para cobrar usa una "
            "tablet o una PC autorizada.";
        return out;
    }
    if (s.status == "APPROVED" && s.deviceClass == "WAITER")
        out["text"] =
            "Este es un equipo de mesero: toma pedidos e imprime precuentas. Los cobros y el turno de caja se hacen "
            "en una caja.";
    else
        out["text"] =
            "Por seguridad, aquí no se pueden hacer ventas, abrir turno ni registrar retiros o ingresos de efectivo. "
            "Hágalo en un dispositivo autorizado de la tienda.";
    // The same permission test is repeated in self_approve, because that command can be called
    // without this notice having been shown. Keep the two in step, or the button would lead to an
    // error.
    const std::optional<shell::UserAccess> user = shell::signed_in_access(shell_);
    if (user && shell::may_render(user, "POS", "TERMINALS")) {
        out["action"] = "selfApprove";
        out["actionLabel"] = "Activar este equipo como caja";
        out["actionHint"] = "Como administrador puede activar este equipo como caja.";
    } else {
        out["action"] = "notifyAdmin";
        out["actionLabel"] = "Enviar aviso al administrador";
        out["actionHint"] = "Este equipo no está asignado como caja.";
    }
    return out;
}

// Runs one operation under a name the screen can see. The op must call its Done on every path:
// busy_ is cleared only there, and until then each further begin throws. The throw comes before
// any field changes, so a refused call leaves the running operation's state as it was.
void DeviceCommands::begin(const std::string& name, const std::function<void(Done)>& op,
                           std::optional<std::string> success) {
    if (!busy_.empty()) throw UserError("Espere: este equipo ya está consultando a la nube.");
    // All three fields are set before op runs, since op may call Done immediately; resetting them
    // afterwards would wipe out its result.
    busy_ = name;
    error_.reset();
    message_.reset();
    op([this, success](std::optional<std::string> error) {
        // Without an error, message_ takes the success text, or stays empty for operations that
        // were given none, such as "request" or "cancel".
        busy_.clear();
        error_ = std::move(error);
        if (!error_) message_ = success;
    });
}

// Arguments declared with false may be absent, and their handlers read them with a default: a
// missing formFactor counts as "DESKTOP", a missing waiter as false.
void DeviceCommands::register_commands(core::CommandTable& table) {
    table.add("device.view", {}, Runs::OnLoop, [this](const json&) { return view(); });
    // "Comprobar autorización": the status now, and the answer to a pending request.
    table.add("device.check", {}, Runs::OnLoop, [this](const json&) { return check(); });
    table.add("device.requestAccess",
              {{"email", ArgType::Text}, {"password", ArgType::Text}, {"deviceName", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return request_access(a["email"], a["password"], a["deviceName"]); });
    table.add("device.cancelAccess", {}, Runs::OnLoop, [this](const json&) { return cancel_access(); });
    table.add("device.resendAccess", {}, Runs::OnLoop, [this](const json&) { return resend_access(); });
    table.add("device.notice", {{"formFactor", ArgType::Text, false}}, Runs::OnLoop,
              [this](const json& a) { return notice(a.value("formFactor", std::string("DESKTOP"))); });
    table.add("device.selfApprove", {{"waiter", ArgType::Boolean, false}}, Runs::OnLoop,
              [this](const json& a) { return self_approve(a.value("waiter", false)); });
    // The notice is an access request in the user's name: the cloud checks the user's password.
    table.add("device.notifyAdmin", {{"password", ArgType::Text, false}}, Runs::OnLoop,
              [this](const json& a) { return notify_admin(a.value("password", "")); });
    // "Entrar como administrador": the credentials, then (the first time on this device) the
    // e-mailed code.
    table.add("device.adminEnter", {{"email", ArgType::Text}, {"password", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return admin_enter(a["email"], a["password"]); });
    table.add("device.adminCode", {{"code", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return admin_code(a["code"]); });
    // The three report commands only pass on what the window observed. They return null, not a
    // view, and do not go through begin, so they work while an operation is running.
    table.add("device.reportNetwork", {{"online", ArgType::Boolean}}, Runs::OnLoop, [this](const json& a) {
        access_.network_changed(a["online"].get<bool>());
        return nullptr;
    });
    table.add("device.reportInfo",
              {{"userAgent", ArgType::Text}, {"renderer", ArgType::Text}, {"processors", ArgType::Integer}},
              Runs::OnLoop, [this](const json& a) {
                  access_.set_info(reported_device_info(a["userAgent"], a["renderer"], a["processors"], platform_));
                  return nullptr;
              });
    table.add("device.reportVisible", {}, Runs::OnLoop, [this](const json&) {
        access_.became_visible();
        return nullptr;
    });
}

// The limit counts bytes, not characters: 1024 bytes pass, while 600 letters "ñ" take 1200 bytes
// in UTF-8 and are refused.
void check_request_password(const std::string& password) {
    if (password.empty()) throw UserError("Escriba su contraseña.");
    if (password.size() > 1024) throw UserError("La contraseña es demasiado larga.");
}

// Bounds what the window reports before it is kept. The processor count is clamped while still 64
// bits wide, so -5 becomes 0 and 5000 becomes 1024; narrowing to int first could turn a huge value
// into a plausible one.
json reported_device_info(const std::string& user_agent, const std::string& renderer, std::int64_t processors,
                          const std::string& platform) {
    return device_info(core::utf8_prefix(user_agent, 1000), core::utf8_prefix(renderer, 300),
                       static_cast<int>(std::clamp<std::int64_t>(processors, 0, 1024)), platform);
}

// Bypasses begin, so it works during another operation and leaves the last error or notice in
// place. The poll is made only when a request is waiting for its answer.
json DeviceCommands::check() {
    access_.check();
    if (access_.pending()) access_.poll();
    return view();
}

json DeviceCommands::request_access(const std::string& email, const std::string& password,
                                    const std::string& device_name) {
    // Checked before begin, so a bad password throws without marking the device as busy.
    check_request_password(password);
    // An administrator typing here enters as one; anybody else asks for this device.
    begin("request", [this, email, password, device_name](Done done) {
        // Everything is captured by value because ask may run after this method has returned. The
        // active business is read when ask runs, not when the command arrived.
        const auto ask = [this, email, password, device_name, done] {
            access_.request_access(email, password, device_name, access_.active_business(), done);
        };
        if (!remote_admin_) {
            ask();
            return;
        }
        // No outcome means the login succeeded, and enter_ then supplies the final result. A bad
        // administrator login is not shown as an error: the same credentials go on to an ordinary
        // access request. "CODE" becomes success, since the view reports the wait for the code
        // through adminAwaitingCode.
        remote_admin_->enter(email, password, [this, ask, done](std::optional<std::string> outcome) {
            if (!outcome) outcome = enter_();
            if (outcome == kAdminBadLogin)
                ask();
            else if (outcome == kAdminNeedsInternet || outcome == kAdminNoCloud)
                done(std::string(kNoCloudForRequest));
            else
                done(outcome == "CODE" ? std::nullopt : outcome);
        });
    });
    return view();
}

json DeviceCommands::cancel_access() {
    begin("cancel", [this](Done done) { access_.cancel_request(std::move(done)); });
    return view();
}

json DeviceCommands::resend_access() {
    begin("resend", [this](Done done) { access_.resend(std::move(done)); });
    return view();
}

// Approves this device on the signed-in administrator's authority, for the active tenant if there
// is one.
json DeviceCommands::self_approve(bool waiter) {
    const std::optional<shell::UserAccess> user = shell::signed_in_access(shell_);
    if (!user || !shell::may_render(user, "POS", "TERMINALS"))
        throw UserError("Solo un administrador puede activar este equipo como caja.");
    std::optional<std::string> tenant;
    if (!shell_.activeTenantId.empty()) tenant = shell_.activeTenantId;
    const std::string name = view()["defaultDeviceName"];
    // A device already approved for another business gets a separate identity for this one.
    std::optional<std::string> further;
    // Uses the base identity's state, since state() may belong to a derived one. If the base is
    // approved for a tenant of business A, another tenant of A leaves further empty, while a
    // tenant of business B sets it to B's key.
    const DeviceState base = access_.base_state();
    if (tenant && base.status == "APPROVED" && base.tenantId && business_of_(*base.tenantId) != business_of_(*tenant))
        further = business_of_(*tenant);
    begin(
        "selfApprove",
        [this, tenant, name, further, waiter](Done done) {
            access_.self_approve(tenant, name, waiter, further, std::move(done));
        },
        "Este equipo quedó activado como caja.");
    return view();
}

// Without a signed-in user, or with an e-mail that is not a string, the address is passed on as
// absent and not as an empty string.
json DeviceCommands::notify_admin(const std::string& password) {
    std::optional<std::string> email;
    if (shell_.user && (*shell_.user)["email"].is_string()) email = (*shell_.user)["email"].get<std::string>();
    const std::string name = view()["defaultDeviceName"];
    begin(
        "notify",
        [this, email, name, password](Done done) { access_.notify_admin(email, password, name, std::move(done)); },
        "Aviso enviado. El administrador lo verá en Terminales y Cajas.");
    return view();
}

// Unlike request_access, a bad login here is returned as the error and never turns into an access
// request.
json DeviceCommands::admin_enter(const std::string& email, const std::string& password) {
    if (!remote_admin_) throw UserError("Este equipo no tiene una nube configurada.");
    begin("admin", [this, email, password](Done done) {
        remote_admin_->enter(email, password, [this, done](std::optional<std::string> outcome) {
            if (!outcome) outcome = enter_();
            done(outcome == "CODE" ? std::nullopt : outcome);
        });
    });
    return view();
}

json DeviceCommands::admin_code(const std::string& code) {
    if (!remote_admin_) throw UserError("Este equipo no tiene una nube configurada.");
    begin("adminCode", [this, code](Done done) {
        // enter_ runs only when the code was accepted; otherwise the outcome of confirm goes to
        // the screen unchanged.
        remote_admin_->confirm(
            code, [this, done](std::optional<std::string> outcome) { done(outcome ? outcome : enter_()); });
    });
    return view();
}

}  // namespace tiquel::device
