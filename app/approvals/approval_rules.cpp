/*
 * Decides when a cashier's operation needs consent and whether a given approval covers it. No
 * function reads a clock or the database: callers pass the tenant record, the request and the
 * time. needs_approval() rests on store_policy(), which lays the store's choices over the
 * defaults; once a request is approved, approval_refusal() compares it with the operation about to
 * be done. The remaining functions word the summaries and sort the cloud's replies into three
 * outcomes.
 */
#include "approvals/approval_rules.hpp"

#include <cstdio>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "money/money.hpp"
#include "shell/modules.hpp"

namespace tiquel::approvals {

namespace {

using core::text_of;

// The views point at string literals, which last as long as the program, so the lookups can return
// them without copying.
struct ActionInfo {
    Action action;
    std::string_view code, label;
};
// One row for each Action, used for lookups in both directions. info() falls back on the first
// row, so a new action without its own row would carry the code and label of a cancelled sale.
constexpr ActionInfo kActions[] = {
    {Action::CancelSale, "CANCEL_SALE", "Anular venta"},
    {Action::ChangePayment, "CHANGE_PAYMENT", "Cambiar metodo de pago"},
    {Action::CashWithdrawal, "CASH_WITHDRAWAL", "Retiro de efectivo"},
    {Action::OpeningMismatch, "OPENING_MISMATCH", "Apertura con fondo distinto"},
    {Action::DeviceAccess, "DEVICE_ACCESS", "Acceso de equipo"},
    {Action::KioskExit, "KIOSK_EXIT", "Salir del modo kiosco"},
};

const ActionInfo& info(Action a) {
    for (const auto& i : kActions) {
        if (i.action == a) return i;
    }
    return kActions[0];
}

// "S/ " and the amount with two decimals, its sign after the symbol as the summaries write it.
std::string soles_text(money::Cents amount) { return "S/ " + money::centsToText(amount); }

}  // namespace

std::string_view action_code(Action a) { return info(a).code; }
std::string_view action_label(Action a) { return info(a).label; }

std::optional<Action> action_of(std::string_view code) {
    for (const auto& i : kActions) {
        if (i.code == code) return i.action;
    }
    return std::nullopt;
}

std::string_view status_label(std::string_view status) {
    if (status == "PENDING") return "Pendiente";
    if (status == "APPROVED") return "Aprobada";
    if (status == "APPLIED") return "Aplicada";
    if (status == "REJECTED") return "Rechazada";
    if (status == "FAILED") return "No se pudo aplicar";
    // An unknown status comes back as a view of the caller's own text, which must outlive the
    // result.
    return status;
}

std::map<Action, Policy> store_policy(const Json& tenant) {
    // All four policy actions must be present here, since callers read the result with at().
    std::map<Action, Policy> policy = {{Action::CancelSale, Policy::Approval},
                                       {Action::ChangePayment, Policy::Free},
                                       {Action::CashWithdrawal, Policy::Approval},
                                       {Action::OpeningMismatch, Policy::Approval}};
    const Json* set = core::member(tenant, "cashierPermissions");
    if (!set || !set->is_object()) return policy;
    for (const Action a : kPolicyActions) {
        // Each action is overlaid on its own: {"CANCEL_SALE": "FREE"} frees cancellations and
        // leaves the other three at their defaults.
        const std::string value = text_of(*set, action_code(a));
        if (value == "APPROVAL") policy[a] = Policy::Approval;
        if (value == "FREE") policy[a] = Policy::Free;
    }
    return policy;
}

bool needs_approval(const Json& tenant, Action action, std::string_view role) {
    if (shell::is_admin_role(role)) return false;
    // These two are settled before the policy is read: the map has no entry for them and at()
    // would throw.
    if (action == Action::KioskExit) return true;
    if (action == Action::DeviceAccess) return false;
    return store_policy(tenant).at(action) == Policy::Approval;
}

std::optional<std::string> approval_refusal(const Json& request, std::string_view tenantId, Action action,
                                            std::string_view actorId, const Json& match, std::int64_t now_ms) {
    if (text_of(request, "tenantId") != tenantId || text_of(request, "action") != action_code(action) ||
        text_of(request, "status") != "APPROVED")
        return kNotApproved;
    if (text_of(request, "requestedById") != actorId) return kOtherCashier;
    const Json* payload = core::member(request, "payload");
    // Each field of `match` must be in the payload with an equal value; the text "1200" does not
    // equal the number 1200. Further payload fields are ignored, and a `match` that is not an
    // object skips this check.
    if (match.is_object()) {
        for (const auto& [field, value] : match.items()) {
            const Json* stored = payload && payload->is_object() ? core::member(*payload, field) : nullptr;
            if (!stored || *stored != value) return kOtherOperation;
        }
    }
    core::TimePoint decided;
    // An unreadable decision time is refused here too, because the age below could not be worked
    // out from it.
    if (text_of(request, "decidedById").empty() || text_of(request, "decidedByName").empty() ||
        !core::parse_iso_utc(text_of(request, "decidedAt"), decided))
        return kNoDecider;
    // Exactly 3,600,000 ms after the decision the approval still holds; one millisecond later it
    // has expired.
    if (now_ms - core::millis_of(decided) > kApprovalValidityMs) return kExpired;
    return std::nullopt;
}

std::string document_number(std::string_view series, std::int64_t correlative) {
    char digits[32];
    // Pads to six digits but never cuts: 42 gives "000042" and 1234567 stays whole.
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(correlative));
    return std::string(series) + "-" + digits;
}

std::string cancel_summary(std::string_view series, std::int64_t correlative, money::Cents total) {
    // Series "B001", correlative 42 and 1250 cents give "Anular B001-000042 por S/ 12.50".
    return "Anular " + document_number(series, correlative) + " por " + soles_text(total);
}

std::string change_payment_summary(std::string_view series, std::int64_t correlative, std::string_view oldMethod,
                                   std::string_view newMethod, money::Cents total) {
    return document_number(series, correlative) + ": " + std::string(oldMethod) + " a " + std::string(newMethod) +
           " por " + soles_text(total);
}

std::string withdrawal_summary(money::Cents amount, std::string_view cashierName) {
    return "Retiro de " + soles_text(amount) + " de la caja de " + std::string(cashierName);
}

std::string opening_summary(money::Cents initialCash, money::Cents difference) {
    // The difference keeps its sign: 10000 and -500 cents give "Abrir turno con S/ 100.00
    // (diferencia S/ -5.00)".
    return "Abrir turno con " + soles_text(initialCash) + " (diferencia " + soles_text(difference) + ")";
}

DeviceDecision device_decision_of(bool ok, int status, bool network_error, const std::string& error) {
    if (ok) return {DeviceDecision::Kind::Decided, ""};
    // Status 0 is treated as no answer at all, so the fixed message is used and `error` is
    // dropped.
    if (network_error || status == 0) return {DeviceDecision::Kind::Failed, kDecisionNotSaved};
    // The cloud answers 404 for a request it does not know (or of another business) and 409
    // for one that is no longer waiting.
    if (status == 404 || status == 409)
        return {DeviceDecision::Kind::Closed, error.empty() ? "La solicitud ya no esta pendiente" : error};
    // Any other status is a failure, told in the cloud's own words when it sent some.
    return {DeviceDecision::Kind::Failed, error.empty() ? kDecisionNotSaved : error};
}

}  // namespace tiquel::approvals
