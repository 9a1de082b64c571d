#pragma once
// The two corrections of a stored sale, which is never edited or deleted otherwise: cancelling
// it ("anular": its stock back, its money out of a shift, its credit released, a credit note
// for a live electronic document) and changing its payment method (the money moved between the
// shift's channels). Each is one transaction with its audit record and its queue marker; the
// queue and outbox listeners hear of it after the commit.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "core/clock.hpp"
#include "shifts/shift_service.hpp"
#include "store/sync_queue.hpp"

namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::pos {
class DocumentNumbering;
}

namespace tiquel::corrections {

using Json = nlohmann::json;

inline constexpr const char* kSaleMissing = "La venta no existe";
inline constexpr const char* kSaleCancelled = "La venta ya fue anulada";
inline constexpr const char* kNoPerformer = "No se pudo identificar al cajero que realiza la operacion";
inline constexpr const char* kCreditRefused = "Para fiar una venta use el modulo Fiados.";
inline constexpr const char* kSameMethod = "Debes seleccionar un método de pago distinto al actual.";
inline constexpr const char* kNoCancelReason = "El motivo de anulación es estrictamente obligatorio para auditoría.";
inline constexpr const char* kNoChangeReason = "El motivo de corrección es estrictamente obligatorio para auditoría.";
inline constexpr const char* kUnknownMethod = "Elija Efectivo, Yape o Tarjeta como nuevo metodo de pago.";
using shifts::kShiftNoLongerOpen;

// The sale, when it exists in `tenantId` (empty: any store) and is not cancelled; throws
// "La venta no existe" or "La venta ya fue anulada".
Json readActiveSale(store::Transaction& tx, const std::string& saleId, const std::string& tenantId = "");

// What both corrections are given. `currentShift` is the open shift of this till (none when an
// approved request is applied); `user` the session's user ({id, name, role}); `tenantId` the
// store the user works in.
struct CorrectionInput {
    std::string saleId, reason;
    approvals::Authorization authorization;
    std::optional<Json> currentShift;
    Json user = Json::object();
    std::string tenantId;
};

struct PaymentChangeInput : CorrectionInput {
    std::string newMethod;
};

// The reason a cancellation records: the chosen reason with " — " and the typed details, or
// the trimmed details alone for "Otro motivo (especificar)"; empty when there is none.
std::string cancellationReason(const std::string& chosen, const std::string& details);

// The refusals of a payment change known before its sale is read: the new method (CREDIT
// first) and the reason.
void checkPaymentChange(const std::string& newMethod, const std::string& reason);

// The cancellation reasons offered, the first preselected; the correction's methods with
// their descriptions.
Json cancellationReasons();
Json correctionMethods();

class SaleCorrections {
public:
    SaleCorrections(store::Database& db, pos::DocumentNumbering& numbering, approvals::Approvals& approvals,
                    core::Clock clock = core::wall_clock())
        : db_(db), numbering_(numbering), approvals_(approvals), clock_(std::move(clock)) {}
    void set_queue_listener(store::QueueListener listener) { queue_changed_ = std::move(listener); }
    // Told with the store after a cancellation queued a credit note.
    void set_outbox_listener(std::function<void(const std::string& tenantId)> listener) {
        outbox_changed_ = std::move(listener);
    }

    // The cancellation record as stored.
    Json cancelSale(const CorrectionInput& input);
    // The payment-method change record as stored.
    Json changePaymentMethod(const PaymentChangeInput& input);

private:
    struct Checked {
        Json sale;
        std::optional<approvals::Authorizer> authorizer;
        std::string cashierId, cashierName;
    };
    // Steps before the transaction: the sale, the store, the consent and who performs it.
    Checked check(const CorrectionInput& input, approvals::Action action, const Json& match, const char* otherStore);

    store::Database& db_;
    pos::DocumentNumbering& numbering_;
    approvals::Approvals& approvals_;
    core::Clock clock_;
    store::QueueListener queue_changed_;
    std::function<void(const std::string&)> outbox_changed_;
};

}  // namespace tiquel::corrections
