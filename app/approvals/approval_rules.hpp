#pragma once
// The till operations that need an administrator's consent when a cashier does them: the
// actions, their labels, the store's policy and the texts of the consent. Pure rules; the
// operations over the store are in approvals.hpp.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "money/money.hpp"

namespace tiquel::approvals {

using Json = nlohmann::json;

enum class Action { CancelSale, ChangePayment, CashWithdrawal, OpeningMismatch, DeviceAccess, KioskExit };

// As records store them ("CANCEL_SALE") and as the screens name them ("Anular venta").
std::string_view action_code(Action a);
std::string_view action_label(Action a);
std::optional<Action> action_of(std::string_view code);
// "Pendiente", "Aprobada", ...; the code itself for an unknown status.
std::string_view status_label(std::string_view status);

// The actions a store's policy sets, in the order the staff screen lists them.
inline constexpr std::array<Action, 4> kPolicyActions = {Action::CancelSale, Action::ChangePayment,
                                                         Action::CashWithdrawal, Action::OpeningMismatch};
enum class Policy { Approval, Free };
// The store's policy of each of the four: the defaults (only a payment change is free)
// overlaid with its `cashierPermissions`, where "APPROVAL" or "FREE" count and anything else
// leaves the default.
std::map<Action, Policy> store_policy(const Json& tenant);
// Administrators never need consent; anyone else for an action whose policy is APPROVAL.
// KIOSK_EXIT always needs it; DEVICE_ACCESS is not a till operation.
bool needs_approval(const Json& tenant, Action action, std::string_view role);

// An approval may be used within an hour of its decision.
inline constexpr std::int64_t kApprovalValidityMs = 3'600'000;

inline constexpr const char* kNeedsConsent =
    "Esta accion requiere la aprobacion de un administrador o el codigo de 4 digitos.";
inline constexpr const char* kNotApproved = "La solicitud no esta aprobada para esta accion.";
inline constexpr const char* kOtherCashier = "La aprobacion pertenece a otro cajero.";
inline constexpr const char* kOtherOperation = "La aprobacion corresponde a otra operacion.";
inline constexpr const char* kNoDecider = "La aprobacion no indica que administrador la dio.";
inline constexpr const char* kExpired = "La aprobacion vencio. Pida una nueva.";
inline constexpr const char* kAlreadyApplied = "La solicitud ya fue aplicada o no esta aprobada.";
inline constexpr const char* kNoSeed = "El administrador aun no genero el codigo de anulacion. Pidaselo en Personal.";

// Why an approved request cannot be used by this actor for this operation, else nothing:
// the checks in their order (status and action, requester, the values to match, the deciding
// administrator, its age).
std::optional<std::string> approval_refusal(const Json& request, std::string_view tenantId, Action action,
                                            std::string_view actorId, const Json& match, std::int64_t now_ms);

// The cloud's answer to an administrator's decision on a device's access request: taken; the
// request was already closed (answered, cancelled, run out or unknown: it is kept here as
// rejected with the cloud's words); or not saved at all.
struct DeviceDecision {
    enum class Kind { Decided, Closed, Failed };
    Kind kind = Kind::Failed;
    std::string message;
};
inline constexpr const char* kDecisionNotSaved = "No se pudo guardar la respuesta.";
DeviceDecision device_decision_of(bool ok, int status, bool network_error, const std::string& error);

// The summaries a requesting form writes.
std::string document_number(std::string_view series, std::int64_t correlative);  // "B001-000042"
std::string cancel_summary(std::string_view series, std::int64_t correlative, money::Cents total);
std::string change_payment_summary(std::string_view series, std::int64_t correlative, std::string_view oldMethod,
                                   std::string_view newMethod, money::Cents total);
std::string withdrawal_summary(money::Cents amount, std::string_view cashierName);
std::string opening_summary(money::Cents initialCash, money::Cents difference);

}  // namespace tiquel::approvals
