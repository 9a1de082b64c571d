#pragma once
// Cash that enters or leaves the drawer for a reason other than a sale: change brought in, a
// supplier paid at the counter, money taken to the safe. Each movement is recorded against the
// open shift, or against no shift (GENERAL, which moves the cashier's next opening float);
// withdrawals need an administrator's consent unless the store leaves them free.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "core/clock.hpp"
#include "money/money.hpp"
#include "store/sync_queue.hpp"

namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::shifts {

using Json = nlohmann::json;

inline constexpr const char* kGeneralShift = "GENERAL";
inline constexpr const char* kShiftNotOpenHere = "El turno no esta abierto en esta empresa.";
inline constexpr const char* kBadMovementAmount = "Ingrese un monto valido mayor a S/ 0.00";
inline constexpr const char* kMovementNeedsNote = "Por favor indique el detalle o comprobante en las observaciones.";
inline constexpr const char* kWithdrawalShiftClosed = "El turno del retiro ya no esta abierto.";

// The reasons of a type ("IN" or "OUT"): [{code, label, description}], the default first.
Json movementReasons(const std::string& type);
// REPUESTO_SERVICIO's own label, else the label of the code in its type's list, else the code.
std::string movementReasonLabel(const Json& movement);
// The cash a shift holds now, from its stored fields.
money::Cents availableCash(const Json& shift);

// Adds the movement inside the caller's transaction (which covers `cashMovements`,
// `cashShifts` and, with `signal`, `syncQueue`): a movement of a shift counts in that shift's
// deposits or withdrawals and expected cash; throws "El turno no esta abierto en esta
// empresa." when that shift is missing, of another store or closed. `signal` adds the
// ADJUST_STOCK marker that asks for a synchronisation.
void recordCashMovement(store::Transaction& tx, const Json& movement, bool signal = true);

struct CashMovementInput {
    std::optional<Json> shift;   // the open shift, if any
    std::string tenantId;        // the store in use
    Json user = Json::object();  // {id, name, role}
    std::string type;            // IN or OUT
    money::Cents amount = 0;
    std::string reason, notes;
    approvals::Authorization authorization;
};

// The checks of the dialog, in its order: the type, the amount, the cash available for a
// withdrawal, the reason and the note it needs. Throws the first refusal.
void checkCashMovement(const CashMovementInput& in);
// Those checks, then the consent for a withdrawal, then one transaction: the stored movement.
Json executeCashMovement(store::Database& db, approvals::Approvals* approvals, const CashMovementInput& in,
                         core::Clock clock = core::wall_clock());

}  // namespace tiquel::shifts
