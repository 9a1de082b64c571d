/*
 * Answers the till's shift commands: opening and closing a cash shift, moving cash in or out of
 * its drawer, and asking an administrator to consent to a withdrawal or an opening that does not
 * match. The dialogs gather what a form shows, the checks preview a count without storing it, and
 * open, close and movement hand their input to openShift, closeShift and executeCashMovement. The
 * shift is looked up from the session by getActiveShift, not named by the interface. use_approvals
 * has to run before requests can be sent. Differences are worked out in cents, while records and
 * payloads hold soles.
 */
#include "shifts/shift_commands.hpp"

#include <chrono>
#include <cmath>

#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "money/money.hpp"
#include "shifts/active_shift.hpp"
#include "shifts/cash_movements.hpp"
#include "shifts/shift_report.hpp"
#include "shifts/shift_service.hpp"
#include "store/database.hpp"

namespace tiquel::shifts {

using namespace money;

namespace {

using core::number_of;
using core::text_of;
using money::safeCents;

// The argument's type decides its unit: Cents are formatted as they are, a double is taken as
// soles and converted first. Passing a cent amount as a double would show it a hundred times too
// large.
std::string money(Cents c) { return money::formatSoles(c); }
std::string money(double soles) { return money::formatSoles(safeCents(soles)); }

// Serves opening times as well as closing times; both are shown in Lima time, whatever zone the
// device is set to.
std::string closedAtText(const std::string& iso) { return core::lima_date_time_text(iso, false); }

// The form in which the interface receives a shift: texts ready to show instead of raw amounts. A
// record without salesCount shows 0.
Json shiftView(const Json& shift) {
    return {{"id", text_of(shift, "id")},
            {"cashierId", text_of(shift, "cashierId")},
            {"cashierName", text_of(shift, "cashierName")},
            {"terminalName", text_of(shift, "terminalName")},
            {"openedAt", text_of(shift, "openedAt")},
            {"openedAtText", closedAtText(text_of(shift, "openedAt"))},
            {"initialCashText", money(number_of(shift, "initialCash"))},
            {"expectedCashText", money(number_of(shift, "expectedCash"))},
            {"salesCount", shift.value("salesCount", 0)},
            {"totalSalesText", money(number_of(shift, "totalSales"))}};
}

// A declared total of the closing; not sent: the system's own figure (the channel had no field).
double declared(const Json& args, const char* name, const char* label, double fallback) {
    const auto it = args.find(name);
    // An explicit null counts as not sent, so both lead to the fallback.
    if (it == args.end() || it->is_null()) return fallback;
    // A value that was sent but cannot be read is refused and never replaced by the fallback;
    // otherwise a typing mistake would close the shift as if the totals agreed.
    const auto cents = declaredAmount(*it);
    if (!cents)
        throw UserError(std::string("El total de ") + label + " no es un monto válido: escríbalo como 85,50 o 85.50.");
    return money::centsToSoles(*cents);
}

}  // namespace

// The common start of the commands that need the module: the session is taken first, then the
// module guard gets its chance to throw. held and shifts.today call session_ directly and so do
// not pass that guard.
shell::Session ShiftCommands::acting() {
    shell::Session a = session_();
    module_guard_();
    return a;
}

// Looks the shift up as the other commands do but without the module guard, so it can answer where
// acting would throw.
std::optional<Json> ShiftCommands::held() {
    const shell::Session a = session_();
    const auto shift = db_.read(
        {"cashShifts"}, [&](store::Transaction& tx) { return getActiveShift(tx, a.tenantId, a.user, a.terminalId); });
    if (!shift) return std::nullopt;
    return shiftView(*shift);
}

void ShiftCommands::use_approvals(approvals::Approvals& approvals) {
    // Only the address is kept, and the applier below captures this object. Both must stay alive
    // for as long as approvals may be applied.
    approvals_ = &approvals;
    // An approved withdrawal leaves the drawer of the shift it was asked for, if still open.
    approvals.set_applier(approvals::Action::CashWithdrawal, [this](const Json& r, const approvals::Actor& requester,
                                                                    const approvals::Authorization& authorization) {
        const Json payload = r.value("payload", Json::object());
        const auto shift = db_.read({"cashShifts"}, [&](store::Transaction& tx) {
            return tx.get("cashShifts", core::text_of(payload, "shiftId"));
        });
        // Time passes between request and approval, so the shift is read again: it may have been
        // closed meanwhile. A shift of a store other than the requester's gets the same refusal.
        if (!shift || core::text_of(*shift, "status") != "OPEN" ||
            core::text_of(*shift, "tenantId") != requester.tenantId)
            throw UserError(kWithdrawalShiftClosed);
        CashMovementInput in;
        in.shift = shift;
        in.tenantId = requester.tenantId;
        // The movement is recorded under the cashier who asked for it; the approver comes in
        // through the authorization.
        in.user = {{"id", requester.id}, {"name", requester.name}, {"role", requester.role}};
        in.type = "OUT";
        in.amount = money::safeCents(core::number_of(payload, "amount"));
        // The payload keys are those that movement wrote when it sent the request. A key renamed
        // there must be renamed here too, or the reason arrives empty and is refused.
        in.reason = core::text_of(payload, "movementReason");
        in.notes = core::text_of(payload, "notes");
        in.authorization = authorization;
        // The checks run again against the drawer as it is now: a withdrawal of 200 approved while
        // 300 was there is refused if only 150 remains.
        executeCashMovement(db_, approvals_, in, clock_);
        return std::optional<std::string>();
    });
}

Json ShiftCommands::movementDialog(const std::string& type) {
    const shell::Session a = acting();
    // A type other than "IN" opens the withdrawal dialog, and the answer carries the type settled
    // here, not the text received.
    const bool out = type != "IN";
    const auto shift = db_.read(
        {"cashShifts"}, [&](store::Transaction& tx) { return getActiveShift(tx, a.tenantId, a.user, a.terminalId); });
    const approvals::Actor actor{a.tenantId, a.userId(), a.userName(), a.role()};
    // The order of the tests keeps deposits from asking about consent and protects against a null
    // approvals pointer. The result also picks the button, which then sends a request and does not
    // withdraw at once.
    const bool consent = out && approvals_ && approvals_->needs(a.tenantId, approvals::Action::CashWithdrawal, actor);
    return {{"type", out ? "OUT" : "IN"},
            {"title", out ? "Retiro de Efectivo (Salida de Caja)" : "Ingreso de Efectivo (Entrada a Caja)"},
            {"subtitle", "Cajero: " + a.userName() + " · Movimiento Auditado"},
            {"available", shift ? Json("Disponible en caja: " + money(availableCash(*shift))) : Json(nullptr)},
            {"reasons", movementReasons(out ? "OUT" : "IN")},
            {"needsApproval", consent},
            {"button", consent ? "Enviar solicitud"
                       : out   ? "Confirmar Retiro"
                               : "Confirmar Ingreso"}};
}

// Either records the movement at once or, for a withdrawal with `request`, only asks for consent;
// in that case the applier set in use_approvals records it after approval.
Json ShiftCommands::movement(const std::string& type, const std::string& amount, const std::string& reason,
                             const std::string& notes, const Json& authorization, bool request) {
    const shell::Session a = acting();
    const double typed = money::parseUserNumber(amount);
    // Text that is not a number, infinity, zero and negatives stop here, before the conversion to
    // cents. A positive amount that comes to zero cents is refused later by checkCashMovement.
    if (!std::isfinite(typed) || typed <= 0) throw UserError(kBadMovementAmount);
    const Cents cents = money::safeCents(typed);
    const auto shift = db_.read(
        {"cashShifts"}, [&](store::Transaction& tx) { return getActiveShift(tx, a.tenantId, a.user, a.terminalId); });
    CashMovementInput in;
    // May be empty: a movement recorded directly then goes to the GENERAL shift.
    in.shift = shift;
    in.tenantId = a.tenantId;
    in.user = a.user;
    in.type = type;
    in.amount = cents;
    in.reason = reason;
    in.notes = notes;
    in.authorization = approvals::authorization_from(authorization);
    // A deposit ignores `request` and is recorded straight away, since only withdrawals take
    // consent.
    if (request && type == "OUT") {
        // Checked before the service is used below; executeCashMovement has its own check for the
        // direct path.
        if (!approvals_) throw UserError("Esta caja no puede pedir aprobaciones.");
        // The withdrawal's own checks, before asking anybody.
        checkCashMovement(in);
        // A request needs a shift although a direct withdrawal does not: the applier finds the
        // drawer again by the shiftId in the payload.
        if (!shift) throw UserError("Abra un turno para pedir la aprobacion del retiro.");
        const std::string note(core::trim(notes));
        // The payload holds all that the applier needs to rebuild the movement, with the amount in
        // soles. The justification shown to the administrator is the note, or the reason code when
        // the note is blank.
        approvals_->submit(approvals::request_from(a, approvals::Action::CashWithdrawal,
                                                   {{"shiftId", core::text_of(*shift, "id")},
                                                    {"amount", money::centsToSoles(cents)},
                                                    {"movementReason", reason},
                                                    {"notes", note}},
                                                   "Retiro de " + money(cents) + " de la caja de " + a.userName(),
                                                   note.empty() ? reason : note),
                           a.terminalId.value_or(""));
        return {{"message", approvals::kRequestSent}, {"requested", true}};
    }
    const Json stored = executeCashMovement(db_, approvals_, in, clock_);
    return {{"message", std::string(type == "OUT" ? "Retiro" : "Ingreso") + " registrado: " + money(cents)},
            {"movement", stored}};
}

Json ShiftCommands::current() {
    const shell::Session a = acting();
    const auto shift = db_.read(
        {"cashShifts"}, [&](store::Transaction& tx) { return getActiveShift(tx, a.tenantId, a.user, a.terminalId); });
    // No open shift is a normal answer here, given as null and not as an error.
    return {{"shift", shift ? shiftView(*shift) : Json(nullptr)}};
}

Json ShiftCommands::openDialog() {
    const shell::Session a = acting();
    // Reads the reference and the store's record in one transaction, so the form shows both as of
    // the same moment.
    const auto [reference, tenant] = db_.read({"cashShifts", "cashMovements", "tenants"}, [&](store::Transaction& tx) {
        return std::pair(getOpeningReference(tx, a.tenantId, a.userId()), tx.get("tenants", a.tenantId));
    });
    Json view = {{"title", "Control de Efectivo - Apertura de Turno"},
                 {"denominations", denominationTable()},
                 {"reasons", openingReasons()},
                 {"reference", nullptr},
                 {"cashRounding",
                  {{"on", tenant && core::flag_of(*tenant, "cashRoundingInFavour")}, {"editable", isAdmin(a.user)}}}};
    // A cashier without an earlier closing has no reference, and the form then gets null.
    // `preloaded` is true only when that reference kept its count by denomination, which the form
    // can start from; a bare total cannot fill it.
    if (reference) {
        view["reference"] = {{"countedCashText", money(reference->countedCash)},
                             {"denominations", reference->denominations},
                             {"preloaded", reference->denominations.is_object()}};
    }
    return view;
}

Json ShiftCommands::setCashRounding(bool on) {
    const shell::Session a = acting();
    // The qualifier is needed: inside this method the plain name finds the member itself, which
    // hides the function of the namespace.
    const Json tenant = shifts::setCashRounding(db_, a.tenantId, a.user, on);
    return {{"cashRounding", {{"on", core::flag_of(tenant, "cashRoundingInFavour")}, {"editable", true}}}};
}

// Previews an opening while the cashier counts. It stores nothing; open takes the count again when
// the cashier confirms.
Json ShiftCommands::openingCheck(const Json& denominations) {
    const shell::Session a = acting();
    const auto reference = db_.read({"cashShifts", "cashMovements"}, [&](store::Transaction& tx) {
        return getOpeningReference(tx, a.tenantId, a.userId());
    });
    const Cents counted = denominationsTotal(denominations);
    const Cents expected = reference ? reference->countedCash : 0;
    Json out = {{"countedText", money(counted)},
                {"expectedText", money(expected)},
                {"mismatch", nullptr},
                {"button", "Confirmar Apertura de Caja"}};
    // Without a reference the expected text shows zero, but a count above it is no mismatch: there
    // is nothing to compare a first opening with.
    if (!reference) return out;
    // Positive means more cash than expected. If the last closing left 200 and 50 was withdrawn
    // afterwards without a shift, 150 is expected; a count of 140 gives -10 and the text says 10
    // is missing.
    const Cents difference = money::subtractCents(counted, expected);
    if (difference == 0) return out;
    std::string text = "Esperado para abrir: " + money(expected) + ". Cierre anterior de su cuenta (" +
                       reference->cashierName + ", " + closedAtText(reference->closedAt) + ": " +
                       money(reference->closingCash) + ")";
    // The two figures differ when cash moved after the closing without a shift. Saying so explains
    // why the expected amount is not the closing amount quoted just before.
    if (reference->closingCash != reference->countedCash) text += ", con retiros o ingresos hechos despues sin turno";
    text += ". ";
    // The words carry the direction, so a shortage is turned positive before it is formatted.
    text += difference > 0 ? "Hay " + money(difference) + " de mas" : "Faltan " + money(money::negateCents(difference));
    text += " respecto al cierre anterior.";
    out["mismatch"] = {{"text", text}, {"ask", "Explica el motivo; quedara registrado en Auditoria."}};
    out["button"] = "Confirmar apertura con diferencia";
    // Added only on a mismatch; an opening that agrees returned earlier and its answer has no
    // consent field.
    out["consent"] = openingConsent(a, counted);
    return out;
}

// Whether this opening needs an administrator's consent, and the last request this cashier
// sent from this till for the same float (the form picks it up again after a restart).
Json ShiftCommands::openingConsent(const shell::Session& a, money::Cents counted) {
    // Without an approvals service the answer has no `request` key at all, unlike the null it
    // holds when no request matches.
    if (!approvals_) return {{"needed", false}};
    const approvals::Actor actor{a.tenantId, a.userId(), a.userName(), a.role()};
    Json out = {{"needed", approvals_->needs(a.tenantId, approvals::Action::OpeningMismatch, actor)},
                {"request", nullptr}};
    // The list covers the whole till, so other actions and other cashiers are skipped. The float
    // must match to the cent: a request for 140.00 is not picked up once the count is 141.00. When
    // several match, the last in the list stays, as each one overwrites the one before.
    for (const auto& r : approvals_->open_of_device(a.tenantId, a.terminalId.value_or(""))) {
        const Json* payload = core::member(r, "payload");
        if (core::text_of(r, "action") != "OPENING_MISMATCH" || core::text_of(r, "requestedById") != a.userId() ||
            !payload || money::safeCents(core::number_of(*payload, "initialCash")) != counted)
            continue;
        out["request"] = {{"id", r["id"]}, {"status", r["status"]}};
    }
    return out;
}

Json ShiftCommands::openingRequest(const Json& denominations, const std::string& reason, const std::string& notes) {
    const shell::Session a = acting();
    if (!approvals_) throw UserError("Esta caja no puede pedir aprobaciones.");
    // The reference is read again and not taken from the form, because cash may have moved since
    // openingCheck answered.
    const auto reference = db_.read({"cashShifts", "cashMovements"}, [&](store::Transaction& tx) {
        return getOpeningReference(tx, a.tenantId, a.userId());
    });
    const Cents counted = denominationsTotal(denominations);
    // Refuses a request that has no purpose: either there is no earlier closing to differ from, or
    // the count equals the expected float.
    if (!reference || counted == reference->countedCash)
        throw UserError("El fondo coincide con el cierre anterior: puede abrir sin aprobacion.");
    const std::string code(core::trim(reason)), note(core::trim(notes));
    const Cents difference = money::subtractCents(counted, reference->countedCash);
    // initialCash in the payload is what openingConsent later compares with the count to find this
    // request again. The difference keeps its sign, so a shortage is stored as a negative amount.
    const Json request = approvals_->submit(
        approvals::request_from(
            a, approvals::Action::OpeningMismatch,
            {{"initialCash", money::centsToSoles(counted)}, {"difference", money::centsToSoles(difference)}},
            approvals::opening_summary(counted, difference), note.empty() ? code : code + ": " + note),
        a.terminalId.value_or(""));
    return {{"request", {{"id", request["id"]}, {"status", request["status"]}}}};
}

Json ShiftCommands::openingRequestStatus(const std::string& requestId) {
    const shell::Session a = acting();
    // Without an approvals service the request counts as missing.
    const auto r = approvals_ ? approvals_->request(requestId) : std::nullopt;
    // A request by another user or from another store gets the same answer as one that does not
    // exist.
    if (!r || core::text_of(*r, "requestedById") != a.userId() || core::text_of(*r, "tenantId") != a.tenantId)
        throw UserError("La solicitud ya no existe.");
    Json out = {{"id", requestId}, {"status", (*r)["status"]}};
    // Only a rejection brings a text; for other statuses the form has the status alone. The
    // administrator's note is added when there is one.
    if (core::text_of(*r, "status") == "REJECTED") {
        const std::string note = core::text_of(*r, "decisionNote");
        out["text"] = "El administrador rechazo la apertura" + (note.empty() ? std::string(".") : ": " + note);
    }
    return out;
}

Json ShiftCommands::open(const Json& denominations, const std::string& reason, const std::string& notes,
                         const Json& authorization) {
    // Runs before the session is even read, so when it throws, its refusal is the one the user
    // sees.
    open_guard_();
    const shell::Session a = acting();
    OpenShiftInput in;
    in.tenantId = a.tenantId;
    in.user = a.user;
    in.terminalId = a.terminalId;
    in.terminalName = a.terminalName;
    // A count that is not an object is passed on as an empty one, so openShift receives an object
    // in either case.
    in.denominations = denominations.is_object() ? denominations : Json::object();
    in.reason = reason;
    // The limit counts characters, not bytes, so an accented letter is one. Blanks at the ends do
    // not count towards it, though the note is passed on as typed.
    if (core::utf8_length(core::trim(notes)) > 200) throw UserError("La nota puede tener hasta 200 caracteres.");
    in.notes = notes;
    in.authorization = approvals::authorization_from(authorization);
    // approvals_ may be null here; it is handed over as it is, together with the authorization
    // read above.
    const Json shift = openShift(db_, in, approvals_);
    return {{"shift", shiftView(shift)}};
}

Json ShiftCommands::closeDialog() {
    const shell::Session a = acting();
    // The shift, its totals and the store's settings come from one transaction, so a sale stored
    // meanwhile cannot make the lines of the form disagree.
    return db_.read(
        {"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges", "tenants"},
        [&](store::Transaction& tx) {
            const auto shift = getActiveShift(tx, a.tenantId, a.user, a.terminalId);
            if (!shift) throw UserError("No hay un turno de caja abierto.");
            const ShiftTotals t = getShiftTotals(tx, *shift);
            const auto tenant = tx.get("tenants", a.tenantId);
            // Dollars are shown when the store uses them and also when this shift already has
            // some, so they still get counted after the setting is switched off.
            const bool dollars = (tenant && core::flag_of(*tenant, "enableDualCurrency")) || t.expectedCashUSD > 0 ||
                                 number_of(*shift, "initialCashUSD") > 0;
            Json summary = Json::array();
            // Lines at zero are left out to keep the summary short. The expected cash is the
            // exception and shows even at zero, because the count is compared with it.
            const auto line = [&](const char* label, Cents amount, bool always = false) {
                if (always || amount > 0) summary.push_back({{"label", label}, {"value", money(amount)}});
            };
            line("Fondo inicial", safeCents(number_of(*shift, "initialCash")));
            line("Ventas en efectivo", t.cashSales);
            line("Redondeo a favor de clientes (ya descontado)", t.cashRounding);
            line("Entradas", t.cashDeposits);
            line("Retiros", t.cashWithdrawals);
            line("Debe haber", t.expectedCash, true);
            Json digital = Json::array();
            // Yape and cards are asked for only if the shift took such payments. When a field is
            // not offered and nothing is sent, close falls back on the shift's own figure.
            if (t.yapeSales > 0)
                digital.push_back({{"key", "yape"},
                                   {"label", "Yape / Plin"},
                                   {"system", money::centsToSoles(t.yapeSales)},
                                   {"systemText", money(t.yapeSales)},
                                   {"help",
                                    "Abre tu app Yape o Plin, suma los cobros recibidos desde la apertura del turno y "
                                    "escribe el total."}});
            if (t.cardSales > 0)
                digital.push_back({{"key", "card"},
                                   {"label", "Tarjetas"},
                                   {"system", money::centsToSoles(t.cardSales)},
                                   {"systemText", money(t.cardSales)},
                                   {"help",
                                    "Imprime el cierre de lote en tu terminal de tarjetas (Izipay, Niubiz u otro) y "
                                    "escribe el total del voucher."}});
            // Credit sales stay out of the summary and travel in their own field: they are still
            // owed and bring no cash into the drawer, so listing them there would suggest a higher
            // expected amount.
            Json view = {{"title", "Cierre de caja"},
                         {"shift", shiftView(*shift)},
                         {"totals", totalsJson(t)},
                         {"expectedCash", money::centsToSoles(t.expectedCash)},
                         {"expectedCashText", money(t.expectedCash)},
                         {"denominations", denominationTable()},
                         {"showDollars", dollars},
                         {"dollarDenominations", dollarDenominationTable()},
                         {"expectedCashUSDText", money::formatSoles(t.expectedCashUSD, "$")},
                         {"digital", digital},
                         {"summary", summary},
                         {"credit", t.creditSales > 0 ? Json({{"label", "Fiado (por cobrar, no entra a caja)"},
                                                              {"value", money(t.creditSales)}})
                                                      : Json(nullptr)}};
            return view;
        });
}

// The running comparison while the cashier counts. It reads the totals anew on each call, so a
// sale made with the form open is taken in, and it writes nothing.
Json ShiftCommands::closingCount(const Json& args) {
    const shell::Session a = acting();
    return db_.read(
        {"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"},
        [&](store::Transaction& tx) {
            const auto shift = getActiveShift(tx, a.tenantId, a.user, a.terminalId);
            if (!shift) throw UserError("No hay un turno de caja abierto.");
            const ShiftTotals t = getShiftTotals(tx, *shift);
            // A missing count is taken as an empty one, so the whole expected cash then shows as
            // the difference.
            const Cents counted = denominationsTotal(args.value("denominations", Json::object()));
            Json out = {{"countedText", money(counted)},
                        {"difference", differenceText(money::subtractCents(counted, t.expectedCash))}};
            // The dollar texts appear only when a dollar count was sent; without it the keys are
            // absent, not zero.
            if (const auto d = args.find("dollars"); d != args.end() && d->is_object()) {
                const Cents usd = dollarCountTotal(*d);
                out["dollarsCountedText"] = money::formatSoles(usd, "$");
                out["dollarsDifference"] = differenceText(money::subtractCents(usd, t.expectedCashUSD), "$");
            }
            // A declared total that cannot be read yet shows no difference (closing refuses it).
            for (const auto& [key, system] : {std::pair{"yape", t.yapeSales}, std::pair{"card", t.cardSales}}) {
                const auto it = args.find(key);
                // A total not sent leaves its key out, while one that cannot be read gives null. A
                // readable 85.50 against 80.00 in the system shows a difference of 5.50 over.
                if (it == args.end() || it->is_null()) continue;
                const auto cents = declaredAmount(*it);
                out[key] = cents ? differenceText(money::subtractCents(*cents, system)) : Json(nullptr);
            }
            return out;
        });
}

Json ShiftCommands::close(const Json& args) {
    const shell::Session a = acting();
    // The shift comes from the session and not from the arguments, so a call cannot name a
    // different one to close.
    const auto shift = db_.read(
        {"cashShifts"}, [&](store::Transaction& tx) { return getActiveShift(tx, a.tenantId, a.user, a.terminalId); });
    if (!shift) throw UserError("No hay un turno de caja abierto.");
    CloseShiftInput in;
    in.tenantId = a.tenantId;
    in.shiftId = text_of(*shift, "id");
    in.user = a.user;
    in.denominations = args.value("denominations", Json::object());
    // The keys differ from those of closingCount, which reads `yape` and `card`. A total left out
    // takes the figure stored in the shift and so shows no difference.
    in.actualYape = declared(args, "actualYape", "Yape / Plin", number_of(*shift, "yapeSales"));
    in.actualCard = declared(args, "actualCard", "tarjetas", number_of(*shift, "cardSales"));
    // Stays unset when nothing was sent, which keeps "not counted" apart from a count of zero
    // dollars.
    if (args.contains("actualCashUSD") && !args["actualCashUSD"].is_null())
        in.actualCashUSD = declared(args, "actualCashUSD", "efectivo en dólares", 0);
    // Comes second on purpose: a count by denomination replaces a typed dollar total when both are
    // sent.
    if (const auto d = args.find("dollars"); d != args.end() && d->is_object())
        in.actualCashUSD = money::centsToSoles(dollarCountTotal(*d));
    if (args.contains("notes") && args["notes"].is_string()) {
        const std::string notes(core::trim(args["notes"].get<std::string>()));
        // Here the trimmed text is both measured and stored, and a note of blanks is left unset.
        if (core::utf8_length(notes) > 500) throw UserError("Las observaciones pueden tener hasta 500 caracteres.");
        if (!notes.empty()) in.notes = notes;
    }
    const Json closed = closeShift(db_, in);
    const Cents difference = safeCents(number_of(closed, "difference"));
    // The texts are built from the record closeShift returned, so they show what was stored and
    // not what was sent. `closed` is const, so reading differenceUSD with [] needs that key to be
    // there, null when there is no dollar difference.
    Json result = {{"shift", shiftView(closed)},
                   {"expectedText", money(number_of(closed, "expectedCash"))},
                   {"countedText", money(number_of(closed, "actualCash"))},
                   {"difference", differenceText(difference)},
                   {"yape", differenceText(safeCents(number_of(closed, "yapeDifference")))},
                   {"card", differenceText(safeCents(number_of(closed, "cardDifference")))},
                   {"dollars", closed["differenceUSD"].is_number()
                                   ? differenceText(safeCents(number_of(closed, "differenceUSD")), "$")
                                   : Json(nullptr)},
                   {"salesCount", closed.value("salesCount", 0)},
                   {"totalSalesText", money(number_of(closed, "totalSales"))}};
    // Read after the closing, only for the printed report. A store record that is missing becomes
    // an empty object and does not stop the answer.
    const auto tenant = db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", a.tenantId); });
    result["report"] = {{"title", "Arqueo de caja (Corte Z)"},
                        {"paper", "Papel 80mm"},
                        {"lines", shiftReportLines(closed, tenant.value_or(Json::object()))}};
    return result;
}

// Ties each command name to its method. The handlers capture this object, so it must outlive the
// table's use of them. Arguments marked false may be left out, and their handlers read them with a
// default, whereas the others are read directly.
void ShiftCommands::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("shifts.current", {}, Runs::OnLoop, [this](const Json&) { return current(); });
    // The owner's glance at the store in use: today's sales and the drawers open now.
    table.add("shifts.today", {}, Runs::OnLoop, [this](const Json&) {
        // Uses the session without the module guard, so an owner can look at the day where the
        // shift commands themselves would be refused.
        const shell::Session a = session_();
        const auto today = db_.read({"sales", "cashShifts"},
                                    [&](store::Transaction& tx) { return storeToday(tx, a.tenantId, clock_()); });
        Json open = Json::array();
        // Lists the store's open drawers as found, not just the one getActiveShift would pick for
        // this user.
        for (const auto& s : today.openShifts) open.push_back(shiftView(s));
        return Json{{"salesCount", today.salesCount},
                    {"salesTotalText", money::formatSoles(today.salesTotal)},
                    {"openShifts", open}};
    });
    table.add("shifts.openDialog", {}, Runs::OnLoop, [this](const Json&) { return openDialog(); });
    table.add("shifts.openingCheck", {{"denominations", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return openingCheck(a["denominations"]); });
    table.add("shifts.open",
              {{"denominations", ArgType::Object},
               {"reason", ArgType::Text, false},
               {"notes", ArgType::Text, false},
               {"authorization", ArgType::Any, false}},
              Runs::OnLoop, [this](const Json& a) {
                  // A missing authorization becomes a null value, which authorization_from
                  // receives in place of an object.
                  return open(a["denominations"], a.value("reason", ""), a.value("notes", ""),
                              a.value("authorization", Json()));
              });
    table.add("shifts.openingRequest",
              {{"denominations", ArgType::Object}, {"reason", ArgType::Text, false}, {"notes", ArgType::Text, false}},
              Runs::OnLoop, [this](const Json& a) {
                  return openingRequest(a["denominations"], a.value("reason", ""), a.value("notes", ""));
              });
    table.add("shifts.openingRequestStatus", {{"id", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return openingRequestStatus(a["id"]); });
    table.add("shifts.cashRounding", {{"on", ArgType::Boolean}}, Runs::OnLoop,
              [this](const Json& a) { return setCashRounding(a["on"].get<bool>()); });
    table.add("shifts.closeDialog", {}, Runs::OnLoop, [this](const Json&) { return closeDialog(); });
    table.add("shifts.movementDialog", {{"type", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return movementDialog(a["type"]); });
    // The amount travels as text so that parseUserNumber can read it the way people type it.
    // `request` defaults to false, so a call without it records the movement directly.
    table.add("shifts.movement",
              {{"type", ArgType::Text},
               {"amount", ArgType::Text},
               {"reason", ArgType::Text},
               {"notes", ArgType::Text, false},
               {"authorization", ArgType::Any, false},
               {"request", ArgType::Boolean, false}},
              Runs::OnLoop, [this](const Json& a) {
                  return movement(a["type"], a["amount"], a["reason"], a.value("notes", ""),
                                  a.value("authorization", Json()), a.value("request", false));
              });
    // The declared totals accept any type because half-typed values arrive here; declaredAmount
    // decides, and one it cannot read gives null instead of an error.
    table.add("shifts.closingCount",
              {{"denominations", ArgType::Object},
               {"dollars", ArgType::Object, false},
               {"yape", ArgType::Any, false},
               {"card", ArgType::Any, false}},
              Runs::OnLoop, [this](const Json& a) { return closingCount(a); });
    // The totals are open to any type here too, but declared refuses an unreadable one with a
    // message that names the field. The whole argument object is passed on, since close tells
    // absent from null by itself.
    table.add("shifts.close",
              {{"denominations", ArgType::Object},
               {"dollars", ArgType::Object, false},
               {"actualYape", ArgType::Any, false},
               {"actualCard", ArgType::Any, false},
               {"actualCashUSD", ArgType::Any, false},
               {"notes", ArgType::Text, false}},
              Runs::OnLoop, [this](const Json& a) { return close(a); });
}

}  // namespace tiquel::shifts
