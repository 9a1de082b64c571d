#include "device/device_access.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "store/settings.hpp"
#include "sync/download.hpp"

namespace tiquel::device {

using nlohmann::json;

namespace {

const char* const kNoDetail = "No se pudo completar la solicitud.";

std::string random_hex(std::size_t bytes) {
    const auto b = core::secure_random_bytes(bytes);
    return core::to_hex(b.data(), b.size());
}

// The text of a failed procedure call for the access screens.
std::string procedure_error(const sync::CloudAnswer& a) {
    // A network failure gets the fixed text in place of the transport's own message, which is not
    // meant for the screen.
    if (a.network_error) return kNoCloudForRequest;
    return a.error.empty() ? kNoDetail : a.error;
}

// The checked device name, or nothing once `done` was told why not.
std::optional<std::string> name_or_refuse(const std::string& raw, const Done& done) {
    try {
        return checked_device_name(raw);
    } catch (const UserError& e) {
        done(std::string(e.what()));
        return std::nullopt;
    }
}

// Accepts a list of rows or a single object. The pointer leads into `body`, so it is valid only as
// long as the answer that holds it; null means there was no row.
const json* first_row(const json& body) {
    if (body.is_array() && !body.empty() && body[0].is_object()) return &body[0];
    if (body.is_object()) return &body;
    return nullptr;
}

}  // namespace

DeviceAccess::DeviceAccess(DeviceAccessOptions options) : options_(std::move(options)) {
    if (!options_.random_unit) {
        options_.random_unit = [] {
            const auto b = core::secure_random_bytes(4);
            // Four bytes form a 32-bit number, divided by 2^32 to give a value from 0 up to but
            // not including 1: bytes 80 00 00 00 (hex) give 0.5. The casts come before the shifts
            // so that the top byte does not overflow a signed int.
            const std::uint32_t n = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                    (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
            return n / 4294967296.0;
        };
    }
    // The session store names the business in use; at start it is empty and the settings'
    // mirror speaks.
    auto active = options_.session->get(kActiveBusinessKey);
    // Only an absent session entry falls back to the settings. An empty one is an answer in
    // itself: bind_business() writes it to say that no business is in use.
    if (!active) active = options_.settings->get(kActiveBusinessKey);
    bind_business(active && !active->empty() ? active : std::nullopt);
}

DeviceAccess::~DeviceAccess() {
    alive_.end();
    for (auto id : {check_timer_, retry_timer_, poll_timer_})
        if (id != 0) options_.timers->cancel(id);
}

// ---- Identity -----------------------------------------------------------------------------

access::DeviceIdentity DeviceAccess::base() const {
    // Sources in order: the native identity, the one already loaded, the one in the settings, and
    // last a new one. The first found wins.
    if (options_.native) return *options_.native;
    if (stored_) return *stored_;
    if (const auto text = options_.settings->get(kIdentityKey)) {
        // The parse reports bad text as a discarded value instead of throwing. Text that yields no
        // valid identity is treated as absent, and the new identity below overwrites it.
        if (auto id = access::valid_identity(json::parse(*text, nullptr, false))) return *(stored_ = *id);
    }
    stored_ = access::new_identity();
    // Kept at once, so the next start presents the same device id.
    options_.settings->keep(kIdentityKey, json{{"deviceId", stored_->deviceId}, {"secret", stored_->secret}}.dump());
    return *stored_;
}

access::DeviceIdentity DeviceAccess::identity_for(const std::optional<std::string>& business) const {
    if (!business) return base();
    return access::business_identity(base(), *business, options_.business_label);
}

access::DeviceIdentity DeviceAccess::effective() const {
    // The cached identity is stored together with the business it was derived for, so changing
    // `active_` is enough to make it stale; nobody has to clear it.
    if (!effective_ || effective_->first != active_) effective_.emplace(active_, identity_for(active_));
    return effective_->second;
}

std::vector<std::string> DeviceAccess::business_keys() const {
    std::vector<std::string> keys;
    const auto text = options_.settings->get(kBusinessKeysKey);
    if (!text) return keys;
    const json list = json::parse(*text, nullptr, false);
    // Anything but a list counts as no businesses, and entries that are not text or are empty are
    // left out.
    if (!list.is_array()) return keys;
    for (const auto& k : list)
        if (k.is_string() && !k.get<std::string>().empty()) keys.push_back(k.get<std::string>());
    return keys;
}

std::optional<std::string> DeviceAccess::active_business() const { return active_; }

// Binding runs on the loop and derives locally, so the latest call is always the one applied.
bool DeviceAccess::bind_business(const std::optional<std::string>& key) {
    // Read before `active_` changes, as effective() follows it. The result tells the caller
    // whether the device now presents itself under another id.
    const std::string before = effective().deviceId;
    const auto keys = business_keys();
    // Only a business already in the kept list can be bound; an unknown key unbinds, just as no
    // key does. remember_business() therefore saves the list first.
    if (key && std::find(keys.begin(), keys.end(), *key) != keys.end()) {
        active_ = key;
        options_.session->set(kActiveBusinessKey, *key);
        options_.settings->keep(kActiveBusinessKey, *key);
    } else {
        active_.reset();
        options_.session->set(kActiveBusinessKey, "");
        options_.settings->forget(kActiveBusinessKey);
    }
    return effective().deviceId != before;
}

sync::CloudIdentity DeviceAccess::cloud_identity() const {
    const auto id = effective();
    return {options_.access_token(), id.deviceId, id.secret};
}

// ---- State --------------------------------------------------------------------------------

std::string DeviceAccess::now_iso() const {
    return core::iso_utc(core::TimePoint(std::chrono::milliseconds(now_ms())));
}

// Each business has its own stored state, so switching between them does not overwrite what is
// known of the others.
std::string DeviceAccess::state_key() const { return active_ ? kBusinessStatePrefix + *active_ : kStateKey; }

bool DeviceAccess::has_stored_state() const {
    const auto text = options_.settings->get(state_key());
    return text && parse_state(json::parse(*text, nullptr, false)).has_value();
}

DeviceState DeviceAccess::state() const {
    if (const auto text = options_.settings->get(state_key()))
        if (auto s = parse_state(json::parse(*text, nullptr, false))) return *s;
    return default_state(now_iso());
}

DeviceState DeviceAccess::base_state() const {
    // Reads the state of the base identity whichever business is active.
    if (const auto text = options_.settings->get(kStateKey))
        if (auto s = parse_state(json::parse(*text, nullptr, false))) return *s;
    return default_state(now_iso());
}

void DeviceAccess::store_state(const DeviceState& s) {
    // Must be read before the write below, since state() reads the same settings entry. That entry
    // depends on `active_`, so a caller storing the state of a newly joined business binds it
    // first.
    const DeviceState before = state();
    options_.settings->keep(state_key(), s.to_json().dump());
    // A remote administrator's marker is no longer needed once the device is approved there.
    if (s.status == "APPROVED" && s.tenantId && options_.settings->get(kRemoteAdminKey) == *s.tenantId)
        options_.settings->forget(kRemoteAdminKey);
    // A check that finds nothing new is not a change (only its time moved).
    const bool changed = before.status != s.status || before.tenantId != s.tenantId ||
                         before.deviceClass != s.deviceClass || before.deviceName != s.deviceName ||
                         before.seriesSlot != s.seriesSlot;
    // Listeners run after the settings are written, so one that calls state() already sees the new
    // values.
    if (changed)
        for (const auto& l : listeners_) l(before, s);
}

void DeviceAccess::on_state_changed(std::function<void(const DeviceState&, const DeviceState&)> listener) {
    listeners_.push_back(std::move(listener));
}

json DeviceAccess::terminal_view() const {
    const auto id = effective();
    const DeviceState s = state();
    // value() throws on anything but an object, so other content is replaced by an empty object
    // and the defaults below apply.
    const json& info = options_.info.is_object() ? options_.info : json::object();
    const std::string platform = info.value("platform", "DESKTOP");
    // A device that is UNREGISTERED is shown as PENDING in this view; the stored state is left as
    // it is.
    return {{"id", id.deviceId},
            {"fingerprint", access::terminal_fingerprint(id.deviceId)},
            {"deviceName", s.deviceName.empty() ? "Este equipo" : s.deviceName},
            {"tenantId", s.tenantId ? json(*s.tenantId) : json(nullptr)},
            {"status", s.status == "UNREGISTERED" ? "PENDING" : s.status},
            {"deviceClass", s.deviceClass ? json(*s.deviceClass) : json(nullptr)},
            {"platform", platform},
            {"platformLabel", platform_label(platform)},
            {"osInfo", info.value("osInfo", "")},
            {"browserInfo", info.value("browserInfo", "")},
            {"hardwareSummary", info.value("hardwareSummary", "")}};
}

// ---- Cloud calls --------------------------------------------------------------------------

void DeviceAccess::send(const access::DeviceIdentity& who, std::function<Answer(const sync::CloudClient&)> request,
                        std::function<void(Answer)> then, long timeout_seconds) {
    const auto connection = options_.connection();
    if (!connection) {
        Answer none;
        none.error = "fetch failed: este equipo no tiene una nube configurada";
        none.network_error = true;
        then(std::move(none));
        return;
    }
    sync::CloudClient client(*connection, {options_.access_token(), who.deviceId, who.secret}, timeout_seconds);
    core::run_then<sync::CloudAnswer>(
        options_.offload, [client, request = std::move(request)] { return request(client); },
        [alive = alive_.watch(), then = std::move(then)](Answer a) {
            if (alive) then(std::move(a));
        });
}

void DeviceAccess::call(const access::DeviceIdentity& who, const std::string& procedure, json params,
                        std::function<void(Answer)> then, long timeout_seconds) {
    send(
        who, [procedure, params = std::move(params)](const sync::CloudClient& c) { return c.rpc(procedure, params); },
        std::move(then), timeout_seconds);
}

void DeviceAccess::call_function(const access::DeviceIdentity& who, json body, std::function<void(Answer)> then) {
    send(
        who, [body = std::move(body)](const sync::CloudClient& c) { return c.function("device-access-check", body); },
        std::move(then), 30);
}

// ---- Status check -------------------------------------------------------------------------

void DeviceAccess::start() {
    // A second run would start another chain of periodic checks, and `check_timer_` could cancel
    // only one of them.
    if (started_) return;
    started_ = true;
    check();
    arm_periodic_check();
    // A request left from an earlier run is still in the settings, so following it resumes here.
    if (pending()) schedule_poll();
}

void DeviceAccess::arm_periodic_check() {
    // Each firing arms the next one, which keeps the newest id in `check_timer_` for the
    // destructor.
    check_timer_ = options_.timers->after(kCheckIntervalMs, [this] {
        check();
        arm_periodic_check();
    });
}

void DeviceAccess::check(std::function<void(bool)> done) {
    // A call made while a check is running joins it: its callback waits with the others and gets
    // the same result, without a second request.
    if (done) waiters_.push_back(std::move(done));
    if (checking_) return;
    checking_ = true;
    ++check_round_;
    attempt_check(0, active_);
}

void DeviceAccess::attempt_check(int attempt, std::optional<std::string> key_before) {
    // The timer that led here has fired. Were its id kept, network_changed() would take the check
    // for one still waiting to retry and end it early.
    retry_timer_ = 0;
    // Without a cloud there is nobody to ask again.
    if (!options_.connection()) {
        finish_check(false);
        return;
    }
    call(
        effective(), "get_device_status", json::object(),
        [this, attempt, key_before, round = check_round_](Answer a) {
            // A check that ended while offline: a later one has its own answers.
            if (!checking_ || round != check_round_) return;
            if (!a.ok) {
                // Attempts 0, 1 and 2 can each be followed by another after delays[0], [1] and
                // [2]; a failure of attempt 3 ends the check. Offline, the first failure ends it.
                if (attempt < 3 && online_) {
                    const auto delays = retry_delays(options_.random_unit);
                    retry_timer_ = options_.timers->after(delays[static_cast<std::size_t>(attempt)],
                                                          [this, attempt] { attempt_check(attempt + 1, active_); });
                } else {
                    finish_check(false);
                }
                return;
            }
            // The business changed while the answer travelled: ask again for the one in use.
            if (active_ != key_before) {
                // Storing this answer would file it under the new business's key, as state_key()
                // follows `active_`. The attempt number stays the same because the cloud did
                // answer.
                attempt_check(attempt, active_);
                return;
            }
            store_state(state_from_row(first_row(a.body), now_iso()));
            finish_check(true);
        },
        kStatusTimeoutSeconds);
}

void DeviceAccess::finish_check(bool answered) {
    reachable_ = answered;
    checking_ = false;
    // The list is moved out and `checking_` cleared before the callbacks run, so a callback may
    // call check() again: it starts a new round and joins a fresh list.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w(answered);
}

void DeviceAccess::network_changed(bool online) {
    online_ = online;
    if (online) {
        check();
        if (pending()) poll();
    } else if (retry_timer_ != 0) {
        // A check waiting to retry ends now, so its callbacks hear false without sitting out the
        // delay. A request already sent is left alone; if it fails, `online_` being false stops
        // further attempts.
        options_.timers->cancel(retry_timer_);
        retry_timer_ = 0;
        finish_check(false);
    }
}

void DeviceAccess::became_visible() { check(); }

// ---- Access request -----------------------------------------------------------------------

std::optional<PendingRequest> DeviceAccess::pending() const {
    // Read from the settings each time, so every caller sees the latest request, and one made
    // before a restart is still found.
    const auto text = options_.settings->get(kPendingKey);
    if (!text) return std::nullopt;
    return parse_pending(json::parse(*text, nullptr, false));
}

void DeviceAccess::request_access(const std::string& raw_email, const std::string& password,
                                  const std::string& raw_name, const std::optional<std::string>& business, Done done) {
    std::string email, name;
    try {
        name = checked_device_name(raw_name);
        email = checked_email(raw_email);
    } catch (const UserError& e) {
        done(e.what());
        return;
    }
    // 32 random bytes, 64 hex digits. It is kept with the request because poll(), redeem() and
    // cancel_request() must send it again beside the request id.
    const std::string nonce = random_hex(32);
    json body = {{"step", "request"},  {"email", email}, {"password", password},
                 {"deviceName", name}, {"nonce", nonce}, {"deviceInfo", options_.info}};
    call_function(identity_for(business), std::move(body),
                  [this, email, password, name, nonce, business, done = std::move(done)](Answer a) {
                      if (!a.ok) {
                          done(a.network_error ? kNoCloudForRequest : a.error.empty() ? kCloudDidNotConfirm : a.error);
                          return;
                      }
                      const json& b = a.body;
                      // `a.ok` covers only the call itself; the function reports its own outcome
                      // in the body's "ok", with the reason in "error".
                      if (!b.is_object() || b.value("ok", false) != true) {
                          done(b.is_object() && b.contains("error") && b["error"].is_string() &&
                                       !b["error"].get<std::string>().empty()
                                   ? b["error"].get<std::string>()
                                   : std::string(kCloudDidNotConfirm));
                          return;
                      }
                      // Both fields are checked as text first, because converting any other JSON
                      // type to a string below would throw.
                      if (!b.contains("requestId") || !b["requestId"].is_string() || !b.contains("expiresAt") ||
                          !b["expiresAt"].is_string()) {
                          done(std::string(kCloudDidNotConfirm));
                          return;
                      }
                      const PendingRequest p{b["requestId"], nonce, b["expiresAt"], email, name, business};
                      options_.settings->keep(kPendingKey, p.to_json().dump());
                      // The password is held only in memory and is not part of the kept request.
                      // After a restart resend() has none to use and asks for it again.
                      remembered_email_ = email;
                      remembered_password_ = password;
                      request_message_.reset();
                      // Has to follow the write to the settings: schedule_poll() does nothing when
                      // it finds no pending request.
                      schedule_poll();
                      check();
                      done(std::nullopt);
                  });
}

void DeviceAccess::schedule_poll() {
    // Cancelling the earlier timer keeps a single polling chain however often this is called.
    if (poll_timer_ != 0) options_.timers->cancel(poll_timer_);
    poll_timer_ = 0;
    if (!pending()) return;
    poll_timer_ = options_.timers->after(kPollIntervalMs, [this] {
        // Cleared before poll(), which may end the request and would otherwise cancel a timer that
        // has already fired. The call after it looks for the request again, so the chain stops
        // once the request is gone.
        poll_timer_ = 0;
        poll();
        schedule_poll();
    });
}

void DeviceAccess::drop_pending(const std::string& message) {
    options_.settings->forget(kPendingKey);
    // A request that ended without access has no use for the credentials. redeem() leaves them in
    // place, for take_credentials() to hand over.
    remembered_email_.clear();
    remembered_password_.clear();
    request_message_ = message;
    if (poll_timer_ != 0) options_.timers->cancel(poll_timer_);
    poll_timer_ = 0;
}

void DeviceAccess::poll(Done done) {
    const auto p = pending();
    if (!p) {
        if (done) done(std::nullopt);
        return;
    }
    call(identity_for(p->businessId), "get_device_access", {{"p_request_id", p->requestId}, {"p_nonce", p->nonce}},
         [this, p = *p, done = std::move(done)](Answer a) {
             const auto still = pending();
             if (!still || still->requestId != p.requestId) {
                 if (done) done(std::nullopt);
                 return;
             }
             if (!a.ok) {
                 const auto expires = core::parse_cloud_time(p.expiresAt);
                 if (expires && *expires <= now_ms()) drop_pending(kRequestExpired);
                 if (done) done(a.network_error ? std::optional<std::string>() : std::optional(procedure_error(a)));
                 return;
             }
             const json* row = first_row(a.body);
             std::string status = row ? row->value("status", "EXPIRED") : "EXPIRED";
             static const std::vector<std::string> known = {"PENDING",   "APPROVED", "REJECTED",
                                                            "CANCELLED", "EXPIRED",  "REDEEMED"};
             if (std::find(known.begin(), known.end(), status) == known.end()) status = "EXPIRED";
             if (status == "APPROVED") {
                 redeem(p);
             } else if (status != "PENDING") {
                 std::optional<std::string> note;
                 if (row && row->contains("decision_note") && (*row)["decision_note"].is_string())
                     note = (*row)["decision_note"].get<std::string>();
                 drop_pending(request_end_text(status, note));
             }
             if (done) done(std::nullopt);
         });
}

void DeviceAccess::redeem(const PendingRequest& p) {
    // Polling goes on while the redemption travels, so a second APPROVED answer can arrive; this
    // keeps it from redeeming twice at once.
    if (redeeming_) return;
    redeeming_ = true;
    call(identity_for(p.businessId), "redeem_device_access", {{"p_request_id", p.requestId}, {"p_nonce", p.nonce}},
         [this, p](Answer a) {
             redeeming_ = false;
             if (!a.ok) {
                 // The pending request is kept, so the next poll that finds it approved tries the
                 // redemption again.
                 request_message_ = procedure_error(a);
                 return;
             }
             options_.settings->forget(kPendingKey);
             if (poll_timer_ != 0) options_.timers->cancel(poll_timer_);
             poll_timer_ = 0;
             // Comes before store_state() because it makes the business active, and the state is
             // written under the active key.
             if (p.businessId) remember_business(*p.businessId);
             request_message_.reset();
             store_state(state_from_row(first_row(a.body), now_iso()));
         });
}

void DeviceAccess::cancel_request(Done done) {
    const auto p = pending();
    if (!p) {
        done(std::nullopt);
        return;
    }
    call(identity_for(p->businessId), "cancel_device_access", {{"p_request_id", p->requestId}, {"p_nonce", p->nonce}},
         [this, done = std::move(done)](Answer a) {
             if (!a.ok) {
                 // Nothing local changes when the cloud does not confirm, so the request stays
                 // pending and polling continues.
                 done(procedure_error(a));
                 return;
             }
             options_.settings->forget(kPendingKey);
             remembered_email_.clear();
             remembered_password_.clear();
             request_message_.reset();
             if (poll_timer_ != 0) options_.timers->cancel(poll_timer_);
             poll_timer_ = 0;
             check();
             done(std::nullopt);
         });
}

void DeviceAccess::check_credentials(const std::string& email, const std::string& password,
                                     std::function<void(sync::CloudAnswer)> done) {
    call_function(effective(), {{"step", "check"}, {"email", email}, {"password", password}}, std::move(done));
}

std::optional<std::string> DeviceAccess::approved_email() const {
    // All three must hold: credentials typed since the start, no request open, and the device in
    // use approved.
    if (remembered_email_.empty() || pending() || state().status != "APPROVED") return std::nullopt;
    return remembered_email_;
}

std::optional<std::pair<std::string, std::string>> DeviceAccess::take_credentials() {
    if (!approved_email()) return std::nullopt;
    // Handed over once: with the email cleared below, a second call returns nothing.
    std::pair<std::string, std::string> out{remembered_email_, remembered_password_};
    remembered_email_.clear();
    remembered_password_.clear();
    return out;
}

std::vector<std::pair<std::optional<std::string>, DeviceState>> DeviceAccess::states() const {
    std::vector<std::pair<std::optional<std::string>, DeviceState>> out;
    const auto read = [&](const std::string& key) -> std::optional<DeviceState> {
        // Unlike state(), an entry that is absent or unreadable is left out of the list and gets
        // no default.
        const auto text = options_.settings->get(key);
        if (!text) return std::nullopt;
        return parse_state(json::parse(*text, nullptr, false));
    };
    if (auto s = read(kStateKey)) out.emplace_back(std::nullopt, *s);
    for (const auto& key : business_keys())
        if (auto s = read(kBusinessStatePrefix + key)) out.emplace_back(key, *s);
    return out;
}

void DeviceAccess::resend(Done done) {
    const auto p = pending();
    // Copied now because cancel_request() clears the remembered fields before it calls back.
    const std::string email = remembered_email_, password = remembered_password_;
    if (!p || email.empty() || email != p->email) {
        done(std::string("Escribe de nuevo tu correo y contraseña para enviar la solicitud."));
        return;
    }
    // The new request goes out only after the old one is cancelled; if that fails, the old one
    // stays and the error is passed on.
    cancel_request([this, p = *p, email, password, done = std::move(done)](std::optional<std::string> error) mutable {
        if (error) {
            done(error);
            return;
        }
        request_access(email, password, p.deviceName, p.businessId, std::move(done));
    });
}

// ---- From the counter ---------------------------------------------------------------------

void DeviceAccess::self_approve(const std::optional<std::string>& tenant, const std::string& raw_name, bool waiter,
                                const std::optional<std::string>& further_business, Done done) {
    if (!tenant || tenant->empty()) {
        done(std::string("Seleccione el negocio antes de activar la caja."));
        return;
    }
    const auto name = name_or_refuse(raw_name, done);
    if (!name) return;
    json params = {{"p_tenant_id", *tenant}, {"p_device_name", *name}, {"p_device_info", options_.info}};
    std::string procedure = waiter ? "self_approve_waiter_device" : "self_approve_device";
    // For a further business, the base identity makes the call and the derived id and secret
    // travel as parameters. This choice overrides the waiter procedure.
    if (further_business) {
        const auto derived = identity_for(further_business);
        procedure = "self_approve_business_device";
        params["p_device_id"] = derived.deviceId;
        params["p_secret"] = derived.secret;
    }
    call(base(), procedure, std::move(params), [this, further_business, done = std::move(done)](Answer a) {
        if (!a.ok) {
            done(a.error.empty() ? std::string(kNoDetail) : a.error);
            return;
        }
        // Binds the new business first, so that the state below is stored under its key and not
        // under the previous one.
        if (further_business) remember_business(*further_business);
        store_state(state_from_row(first_row(a.body), now_iso()));
        done(std::nullopt);
    });
}

void DeviceAccess::remember_business(const std::string& key) {
    auto keys = business_keys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    // Saved before binding, since bind_business() accepts only keys it finds in this list. A key
    // already known is not added twice.
    options_.settings->keep(kBusinessKeysKey, json(keys).dump());
    bind_business(key);
}

void DeviceAccess::notify_admin(const std::optional<std::string>& email, const std::string& password,
                                const std::string& raw_name, Done done) {
    if (!email || email->empty()) {
        done(std::string("Inicie sesión para avisar al administrador."));
        return;
    }
    if (password.empty()) {
        done(std::string(kNoticePasswordMissing));
        return;
    }
    const auto checked = name_or_refuse(raw_name, done);
    if (!checked) return;
    const std::string name = *checked;
    const std::string nonce = random_hex(32);
    call(effective(), "request_device_access",
         {{"p_email", *email},
          {"p_password", password},
          {"p_device_name", name},
          {"p_nonce", nonce},
          {"p_device_info", options_.info}},
         [this, email = *email, name, nonce, done = std::move(done)](Answer a) {
             if (!a.ok) {
                 done(procedure_error(a));
                 return;
             }
             // The device waits for the answer like any request, and redeems it when approved.
             if (const json* row = first_row(a.body);
                 row && row->contains("request_id") && row->contains("expires_at")) {
                 const PendingRequest p{(*row)["request_id"], nonce, (*row)["expires_at"], email, name, active_};
                 options_.settings->keep(kPendingKey, p.to_json().dump());
                 schedule_poll();
             }
             check();
             done(std::nullopt);
         });
}

}  // namespace tiquel::device
