/*
 * Turns stored approval requests into the JSON that the header's bell and the staff screen draw,
 * and carries an administrator's answers back to the approvals store. Commands that decide or
 * change something first pass through administrator(), which throws for other roles, and then
 * build the bell or the panel again so that the screen gets the new state. A device's access
 * request takes a longer path: answer() hands it to decide_device(), which checks it here, asks
 * the cloud through the device decider and records the outcome only when the callback arrives.
 */
#include "approvals/approval_commands.hpp"

#include <algorithm>
#include <cstdio>

#include "access/void_code.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "shell/modules.hpp"
#include "store/business.hpp"
#include "store/database.hpp"

namespace tiquel::approvals {

namespace {

using core::text_of;

// Twelve hours are 43,200,000 ms. The limit applies only to people following their own requests;
// an administrator's pending ones are asked for without it.
constexpr std::int64_t kOwnRequestsMs = 12 * 3'600'000;

// "14:05" in Lima.
std::string clock_text(const std::string& iso) {
    core::TimePoint t;
    // A missing or unreadable time leaves the card's time empty instead of failing the whole bell.
    if (!core::parse_iso_utc(iso, t)) return {};
    const int minutes = core::lima_instant(t).minutes;
    char text[24];
    // Minute 845 of the day gives 845 / 60 = 14 and 845 % 60 = 5, so "14:05".
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

// Builds one card of the bell. The transaction must cover "users" as well as "tenants", because
// the requester of a device request is looked up here. That request's summary is composed at each
// reading, since it tells its age; other actions show the summary stored with them. An action code
// without a label is shown as it is.
Json card(store::Transaction& tx, const Json& r, bool decidable, std::int64_t now_ms) {
    const auto action = action_of(text_of(r, "action"));
    Json c = {{"id", r["id"]},
              {"action", text_of(r, "action")},
              {"actionLabel", action ? std::string(action_label(*action)) : text_of(r, "action")},
              {"summary", text_of(r, "action") == "DEVICE_ACCESS"
                              ? device_access_summary(r, tx.get("users", text_of(r, "requestedById")), now_ms)
                              : text_of(r, "summary")},
              {"time", clock_text(text_of(r, "requestedAt"))},
              {"requester", text_of(r, "requestedByName")},
              {"store", store::store_name(tx, text_of(r, "tenantId"))},
              {"decidable", decidable}};
    if (const std::string reason = text_of(r, "reason"); !reason.empty()) c["reason"] = "Motivo: " + reason;
    // The outcome is only for those who follow a request; someone who can decide it gets a card
    // without status, state, note or error.
    if (!decidable) {
        const std::string status = text_of(r, "status");
        std::string state(status_label(status));
        // A pending request has no decider yet, so the name is added only after a decision, as in
        // "Rechazada por Lucía Torres".
        if (status != "PENDING" && !text_of(r, "decidedByName").empty()) state += " por " + text_of(r, "decidedByName");
        c["status"] = status;
        c["state"] = state;
        if (const std::string note = text_of(r, "decisionNote"); !note.empty()) c["note"] = "Nota: " + note;
        if (const std::string error = text_of(r, "applyError"); !error.empty()) c["applyError"] = error;
    }
    return c;
}

// A device's access request waits only until its payload says.
bool expired_device_request(const Json& r, std::int64_t now_ms) {
    if (text_of(r, "action") != "DEVICE_ACCESS") return false;
    const Json* payload = core::member(r, "payload");
    const std::string expires = payload ? text_of(*payload, "expiresAt") : std::string();
    core::TimePoint t;
    // Only a date that can be read ends the wait: a request without one, or with an unreadable
    // one, stays visible. The exact instant of expiry already counts as expired.
    return !expires.empty() && core::parse_iso_utc(expires, t) && core::millis_of(t) <= now_ms;
}

}  // namespace

std::string badge_text(std::size_t count) {
    if (count == 0) return {};
    // Nine still shows as "9"; ten is the first to show "9+".
    return count > 9 ? "9+" : std::to_string(count);
}

std::string age_text(std::int64_t elapsed_ms) {
    // Whole units are cut, not rounded: 59,999 ms is still "hace un momento", 150 minutes read
    // "hace 2 h" and 47 hours read "hace 1 d".
    const std::int64_t minutes = elapsed_ms / 60'000;
    if (minutes < 1) return "hace un momento";
    if (minutes < 60) return "hace " + std::to_string(minutes) + " min";
    if (minutes < 24 * 60) return "hace " + std::to_string(minutes / 60) + " h";
    return "hace " + std::to_string(minutes / (24 * 60)) + " d";
}

std::string device_access_summary(const Json& request, const std::optional<Json>& local_user, std::int64_t now_ms) {
    std::string who;
    // The local record comes first because it also gives the role; the name carried by the request
    // has none to show.
    if (local_user) {
        who = text_of(*local_user, "name") + " (" + std::string(shell::role_info(text_of(*local_user, "role")).label) +
              ")";
    } else {
        who = text_of(request, "requestedByName");
        if (who.empty()) who = "Alguien";
    }
    const Json* payload = core::member(request, "payload");
    std::string device = payload ? text_of(*payload, "deviceName") : std::string();
    if (device.empty()) device = text_of(request, "summary");
    if (device.empty()) device = "un equipo nuevo";
    std::string out = who + " pide entrar desde " + device;
    core::TimePoint at;
    // Without a readable request time the sentence simply ends at the device. A time ahead of this
    // device's clock counts as zero, so it reads "hace un momento".
    if (core::parse_iso_utc(text_of(request, "requestedAt"), at))
        out += ", " + age_text(std::max<std::int64_t>(0, now_ms - core::millis_of(at)));
    return out;
}

std::string code_change_text(int seconds_left) {
    char left[32];
    // 245 seconds give 4 minutes and 5 seconds, written "4:05"; the seconds keep two digits.
    std::snprintf(left, sizeof left, "%d:%02d", seconds_left / 60, seconds_left % 60);
    return std::string("Cambia en ") + left +
           ". Una caja sin conexion conserva este codigo hasta que vuelva a sincronizar.";
}

Actor ApprovalCommands::actor(const shell::Session& s) const {
    return {s.tenantId, s.userId(), s.userName(), s.role()};
}

// Returns the very session it checked, so the caller acts under the user and business whose role
// was tested.
shell::Session ApprovalCommands::administrator() {
    shell::Session s = session_();
    if (!shell::is_admin_role(s.role())) throw UserError(kOnlyAdmins);
    return s;
}

Json ApprovalCommands::bell() {
    const shell::Session s = session_();
    const std::int64_t now = core::millis_of(clock_());
    // A session without a business gets an empty list of stores rather than a lookup with an empty
    // id.
    const auto stores = db_.read({"tenants"}, [&](store::Transaction& tx) {
        return s.tenantId.empty() ? std::vector<std::string>() : store::business_stores(tx, s.tenantId);
    });
    const bool admin = shell::is_admin_role(s.role());
    std::vector<Json> requests =
        admin ? approvals_.pending(stores) : approvals_.made_by(stores, s.userId(), now - kOwnRequestsMs);
    std::size_t counted = 0;
    Json cards = Json::array();
    db_.read({"tenants", "users"}, [&](store::Transaction& tx) {
        for (const auto& r : requests) {
            // Run-out device requests are dropped before counting, so the badge never counts a
            // card that is not shown. Requesters still see theirs.
            if (admin && expired_device_request(r, now)) continue;
            const std::string status = text_of(r, "status");
            // For an administrator each card shown counts. For others only what is waiting or went
            // wrong does: one pending, one rejected and one applied request give three cards and a
            // badge of "2".
            if (admin || status == "PENDING" || status == "REJECTED" || status == "FAILED") ++counted;
            cards.push_back(card(tx, r, admin, now));
        }
    });
    return {{"cards", cards},
            {"badge", badge_text(counted)},
            {"empty", cards.empty() ? Json("No hay notificaciones.") : Json(nullptr)}};
}

Json ApprovalCommands::decide(const std::string& requestId, bool approve, const std::string& note) {
    const shell::Session s = administrator();
    approvals_.decide(requestId, approve, actor(s), note);
    return bell();
}

void ApprovalCommands::decide_device(const std::string& requestId, bool approve, const std::string& note,
                                     core::CommandTable::Done done) {
    const shell::Session s = administrator();
    const Actor admin = actor(s);
    // Runs before the cloud is asked. The note it returns, not the one typed, goes both to the
    // cloud and into the local record, so the two agree.
    const std::string kept_note = approvals_.check_device_decision(requestId, admin, note);
    if (!device_decider_) throw UserError(kDecisionNotSaved);
    // The acting administrator is captured by value: the decision is recorded under whoever gave
    // it, even if the session changes while the cloud answers. The bell built afterwards follows
    // the session of that later moment.
    device_decider_(requestId, approve, kept_note,
                    [this, alive = alive_.watch(), requestId, approve, admin, kept_note,
                     done = std::move(done)](DeviceDecision decision) {
                        // The answer may come after this object is gone, so nothing of it may be
                        // touched before this test; in that case `done` is not called.
                        if (!alive) return;
                        // By now the command has returned, so a UserError can no longer reach its
                        // caller by being thrown; it has to go through done.fail.
                        try {
                            approvals_.record_device_decision(requestId, approve, admin, kept_note, decision);
                            Json out = bell();
                            if (decision.kind == DeviceDecision::Kind::Closed) out["notice"] = decision.message;
                            done(std::move(out));
                        } catch (const UserError& e) {
                            done.fail(e.what());
                        }
                    });
}

// The route is chosen by the action stored in the request, not by anything the screen says. Both
// branches check the role themselves, and an id that is not found goes to decide().
void ApprovalCommands::answer(const std::string& requestId, bool approve, const std::string& note,
                              core::CommandTable::Done done) {
    const auto request = approvals_.request(requestId);
    if (request && text_of(*request, "action") == "DEVICE_ACCESS")
        return decide_device(requestId, approve, note, std::move(done));
    done(decide(requestId, approve, note));
}

Json ApprovalCommands::codePanel() {
    const shell::Session s = administrator();
    const auto seed = approvals_.seed_of(s.tenantId);
    // `confirm` is null while there is no code, because the first one replaces nothing and needs
    // no question.
    Json panel = {{"intro",
                   "Respaldo sin internet para las acciones con aprobacion: dictelo al cajero. Es el mismo en todas "
                   "las cajas de la empresa y cambia solo cada 5 minutos."},
                  {"button", seed ? "Generar otro" : "Generar codigo"},
                  {"confirm", seed ? Json("El codigo anterior dejara de servir en las cajas que ya sincronizaron. "
                                          "¿Generar otro?")
                                   : Json(nullptr)}};
    if (!seed) {
        panel["code"] = nullptr;
        panel["text"] = "Aun no hay codigo. Generelo y entreguelo al cajero.";
        return panel;
    }
    // The seed itself never leaves this side: only its code and the time it has left.
    const std::int64_t now = core::millis_of(clock_());
    // The code and its countdown use the same instant. Two clock readings could fall on either
    // side of a change and show an old code with a fresh countdown.
    const int left = access::void_code_seconds_left(now);
    panel["code"] = access::void_code_at(seed->seed, now);
    panel["secondsLeft"] = left;
    panel["text"] = code_change_text(left);
    return panel;
}

Json ApprovalCommands::generateCode() {
    const shell::Session s = administrator();
    approvals_.generate_seed(s.tenantId, actor(s));
    return codePanel();
}

Json ApprovalCommands::permissions() {
    const shell::Session s = administrator();
    const auto tenant = db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", s.tenantId); });
    // A missing tenant record is read as an empty object, which gives the default policy.
    const auto policy = store_policy(tenant.value_or(Json::object()));
    // Matched to kPolicyActions by position, so both lists must keep the same order and length.
    static constexpr const char* kLabels[] = {"Anular una venta", "Cambiar metodo de pago", "Retirar efectivo de caja",
                                              "Abrir turno con fondo distinto al cierre"};
    Json rows = Json::array();
    for (std::size_t i = 0; i < kPolicyActions.size(); ++i) {
        const Action a = kPolicyActions[i];
        rows.push_back({{"action", action_code(a)},
                        {"label", kLabels[i]},
                        {"policy", policy.at(a) == Policy::Free ? "FREE" : "APPROVAL"}});
    }
    return {{"intro",
             "Con aprobacion: con internet el cajero envia una solicitud y usted la acepta desde el aviso de la "
             "cabecera; sin internet usa el codigo de anulacion. Los administradores nunca necesitan aprobacion. "
             "Todo queda en Auditoria Integral."},
            {"choices", Json::array({{{"value", "FREE"}, {"label", "Libre"}},
                                     {{"value", "APPROVAL"}, {"label", "Con aprobacion"}}})},
            {"rows", rows}};
}

Json ApprovalCommands::savePermission(const std::string& action, const std::string& policy) {
    const shell::Session s = administrator();
    const auto a = action_of(action);
    // Device access and kiosk exit are valid action codes but have no policy to set, so they are
    // refused together with unknown actions and values.
    if (!a || a == Action::DeviceAccess || a == Action::KioskExit || (policy != "FREE" && policy != "APPROVAL"))
        throw UserError("No se pudieron guardar los permisos.");
    const auto tenant = db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", s.tenantId); });
    // Starts from the policy in force and changes one entry, so the other three are handed on as
    // they were.
    auto set = store_policy(tenant.value_or(Json::object()));
    set[*a] = policy == "FREE" ? Policy::Free : Policy::Approval;
    approvals_.save_permissions(s.tenantId, set, actor(s));
    return permissions();
}

void ApprovalCommands::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("approvals.bell", {}, Runs::OnLoop, [this](const Json&) { return bell(); });
    // Asynchronous because a device request is answered only after the cloud has replied; other
    // requests call `done` before answer() returns. A note left out becomes an empty text.
    table.add_async("approvals.decide",
                    {{"id", ArgType::Text}, {"approve", ArgType::Boolean}, {"note", ArgType::Text, false}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        answer(a["id"], a["approve"], a.value("note", ""), std::move(done));
                    });
    table.add("approvals.codePanel", {}, Runs::OnLoop, [this](const Json&) { return codePanel(); });
    table.add("approvals.generateCode", {}, Runs::OnLoop, [this](const Json&) { return generateCode(); });
    table.add("approvals.permissions", {}, Runs::OnLoop, [this](const Json&) { return permissions(); });
    table.add("approvals.savePermission", {{"action", ArgType::Text}, {"policy", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return savePermission(a["action"], a["policy"]); });
}

}  // namespace tiquel::approvals
