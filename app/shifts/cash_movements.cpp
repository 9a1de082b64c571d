/*
 * Records cash that enters or leaves the drawer outside sales. executeCashMovement runs the
 * checks, obtains consent for a withdrawal, then opens one transaction in which the consent is
 * marked as used and recordCashMovement stores the movement and updates its shift. The reason
 * lists feed both the check and the labels. Amounts are stored in soles and added up in cents.
 */
#include "shifts/cash_movements.hpp"

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "store/database.hpp"

namespace tiquel::shifts {

using core::text_of;
using money::Cents;

namespace {

// Records hold soles, so a field passes through here before it enters a sum.
Cents cents_of(const Json& record, const char* field) { return money::safeCents(core::number_of(record, field)); }

}  // namespace

// A type other than "IN" gets the withdrawal list; checkCashMovement therefore tests the type
// before it looks up the reason.
Json movementReasons(const std::string& type) {
    if (type == "IN")
        return Json::array({{{"code", "CAMBIO_SENCILLO"},
                             {"label", "Ingreso de Sencillo / Cambio"},
                             {"description", "Reposicion de monedas y billetes pequenos para vuelto"}},
                            {{"code", "INGRESO_EXTRA"},
                             {"label", "Fondo Adicional / Aporte Administrativo"},
                             {"description", "Inyeccion de dinero en efectivo de la administracion"}},
                            {{"code", "DEVOLUCION_VUELTO"},
                             {"label", "Devolucion / Reintegro de Vuelto"},
                             {"description", "Sobrante de una compra o gasto devuelto a caja"}},
                            {{"code", "OTRO"},
                             {"label", "Otro Ingreso"},
                             {"description", "Requiere justificacion obligatoria en observaciones"}}});
    return Json::array({{{"code", "PAGO_PROVEEDOR"},
                         {"label", "Pago a Proveedor"},
                         {"description", "Insumos, compras o mercaderia recibida en mostrador"}},
                        {{"code", "GASTO_MENOR"},
                         {"label", "Gasto Menor de Tienda"},
                         {"description", "Bolsas, utiles de aseo, compras menores"}},
                        {{"code", "RETIRO_SEGURIDAD"},
                         {"label", "Retiro por Seguridad (Caja Fuerte / Boveda)"},
                         {"description", "Envio de exceso de efectivo acumulado a custodia segura"}},
                        {{"code", "OTRO"},
                         {"label", "Otro Retiro"},
                         {"description", "Requiere justificacion obligatoria en observaciones"}}});
}

// The type matters because OTRO is in both lists: it reads "Otro Ingreso" for an IN movement and
// "Otro Retiro" otherwise.
std::string movementReasonLabel(const Json& movement) {
    const std::string code = text_of(movement, "reason");
    // This code is in neither list, so checkCashMovement refuses it as input and its label has to
    // come from here.
    if (code == "REPUESTO_SERVICIO") return "Repuesto de servicio tecnico";
    for (const auto& r : movementReasons(text_of(movement, "type")))
        if (r["code"] == code) return r["label"];
    return code;
}

Cents availableCash(const Json& shift) {
    const Json* kept = core::member(shift, "expectedCash");
    // A stored numeric expectedCash wins. Without one the figure is worked out: 100 initial + 250
    // sales + 20 deposits - 50 withdrawals = 320.
    if (kept && kept->is_number()) return cents_of(shift, "expectedCash");
    return money::subtractCents(money::sumCents({cents_of(shift, "initialCash"), cents_of(shift, "cashSales"),
                                                 cents_of(shift, "cashDeposits")}),
                                cents_of(shift, "cashWithdrawals"));
}

// The movement is put before its shift is checked, so a caller must let the exception end the
// transaction and not catch it inside and carry on.
void recordCashMovement(store::Transaction& tx, const Json& movement, bool signal) {
    tx.put("cashMovements", movement);
    const std::string shiftId = text_of(movement, "shiftId");
    if (shiftId != kGeneralShift) {
        auto shift = tx.get("cashShifts", shiftId);
        if (!shift || text_of(*shift, "tenantId") != text_of(movement, "tenantId") ||
            text_of(*shift, "status") != "OPEN")
            throw UserError(kShiftNotOpenHere);
        const Cents amount = cents_of(movement, "amount");
        // The amount stays positive in both directions; the field chosen here gives it its sign in
        // the expected cash.
        const char* field = text_of(movement, "type") == "OUT" ? "cashWithdrawals" : "cashDeposits";
        (*shift)[field] = money::centsToSoles(money::sumCents({cents_of(*shift, field), amount}));
        (*shift)["expectedCash"] = money::centsToSoles(
            money::subtractCents(money::sumCents({cents_of(*shift, "initialCash"), cents_of(*shift, "cashSales"),
                                                  cents_of(*shift, "cashDeposits")}),
                                 cents_of(*shift, "cashWithdrawals")));
        // The expected cash was rebuilt from its four parts, not adjusted. With 100 initial, 50 in
        // sales and a first withdrawal of 30, withdrawals become 30 and expectedCash 120.
        tx.put("cashShifts", *shift);
    }
    if (signal)
        store::enqueue(tx, {text_of(movement, "tenantId"),
                            "ADJUST_STOCK",
                            {{"cashMovement", movement}},
                            text_of(movement, "createdAt")});
}

void checkCashMovement(const CashMovementInput& in) {
    if (in.type != "IN" && in.type != "OUT") throw UserError("Elija retiro o entrada de efectivo.");
    if (in.amount <= 0) throw UserError(kBadMovementAmount);
    // Taking out exactly what is available passes. Without a shift there is no drawer figure to
    // compare with, so this limit does not apply.
    if (in.shift && in.type == "OUT" && in.amount > availableCash(*in.shift))
        throw UserError("No puede retirar mas del efectivo disponible en caja (" +
                        money::formatSoles(availableCash(*in.shift)) + ")");
    bool known = false;
    // The reason must belong to the movement's own type: GASTO_MENOR is known for OUT and refused
    // for IN.
    for (const auto& r : movementReasons(in.type)) known = known || r["code"] == in.reason;
    if (!known) throw UserError("Elija un motivo de la lista.");
    // A note of blanks counts as no note.
    if ((in.reason == "PAGO_PROVEEDOR" || in.reason == "OTRO") && core::trim(in.notes).empty())
        throw UserError(kMovementNeedsNote);
}

Json executeCashMovement(store::Database& db, approvals::Approvals* approvals, const CashMovementInput& in,
                         core::Clock clock) {
    checkCashMovement(in);
    const std::string notes(core::trim(in.notes));
    // With a shift, its own store and id go into the record; in.tenantId serves only when there is
    // none.
    const std::string tenantId = in.shift ? text_of(*in.shift, "tenantId") : in.tenantId;
    const std::string shiftId = in.shift ? text_of(*in.shift, "id") : kGeneralShift;
    const approvals::Actor actor{in.tenantId, text_of(in.user, "id"), text_of(in.user, "name"),
                                 text_of(in.user, "role")};
    std::optional<approvals::Authorizer> consent;
    if (in.type == "OUT") {
        // Without an approvals service a withdrawal stops here, while a deposit goes on and never
        // uses the pointer.
        if (!approvals) throw UserError(approvals::kNeedsConsent);
        // The shift and amount go along with the authorization, so consent is judged for this
        // withdrawal in particular.
        consent = approvals->authorize(tenantId, approvals::Action::CashWithdrawal, actor, in.authorization,
                                       {{"shiftId", shiftId}, {"amount", money::centsToSoles(in.amount)}});
    }
    return db.write({"cashShifts", "cashMovements", "syncQueue", "approvalRequests"}, [&](store::Transaction& tx) {
        // Marking the consent in the same transaction as the movement ties the two together. The
        // pointer is not null here, since an OUT movement without it was refused above.
        if (in.type == "OUT") approvals->mark_applied(tx, in.authorization);
        Json movement = {{"id", core::new_uuid()},
                         {"tenantId", tenantId},
                         {"shiftId", shiftId},
                         {"cashierId", text_of(in.user, "id")},
                         {"cashierName", text_of(in.user, "name")},
                         {"type", in.type},
                         {"amount", money::centsToSoles(in.amount)},
                         {"reason", in.reason},
                         {"authorizedBy", consent ? consent->name : text_of(in.user, "name")},
                         {"createdAt", core::iso_utc(clock())}};
        if (!notes.empty()) movement["notes"] = notes;
        // The signal default applies, which is why the transaction also covers syncQueue.
        recordCashMovement(tx, movement);
        return movement;
    });
}

}  // namespace tiquel::shifts
