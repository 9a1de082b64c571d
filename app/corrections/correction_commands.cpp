/*
 * Serves the screens that cancel a sale, change its payment method and audit the open shift. The
 * dialog methods only read and return texts to show; cancel and changePayment then either submit
 * an approval request or run the correction at once, as the caller's request flag says. A
 * submitted request carries a payload, which the appliers set by register_appliers read back to
 * run the same correction for the requester. The audit methods look up the active shift in each
 * read and refuse without one. Commands reach these methods through the table filled by
 * register_commands.
 */
#include "corrections/correction_commands.hpp"

#include <map>

#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "corrections/shift_audit.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "shifts/active_shift.hpp"
#include "shifts/shift_service.hpp"
#include "store/business.hpp"
#include "store/database.hpp"

namespace tiquel::corrections {

using core::text_of;

namespace {

constexpr const char* kWarning =
    "Esta accion devuelve el stock, resta el dinero del turno y queda en la auditoria con el motivo y quien la "
    "autorizo.";
// Reads the sale's total unless another field is named; the dialog's lines pass "subtotal".
std::string soles(const Json& record, const char* field = "totalAmount") {
    return money::formatSoles(money::safeCents(core::number_of(record, field)));
}

std::string receipt(const Json& sale) {
    return pos::receiptNumber(text_of(sale, "series"), static_cast<std::int64_t>(core::number_of(sale, "correlative")));
}

// "Mostrar más" asks for the next page; a limit that is not a positive count shows the first.
std::size_t auditLimit(const Json& args) {
    const std::int64_t limit = args.value("limit", std::int64_t{0});
    return limit > 0 ? static_cast<std::size_t>(limit) : kAuditPage;
}

// The values go in by position: tenant, user id, name, role. Swapping two of the strings would
// still compile.
approvals::Actor actorOf(const shell::Session& s) { return {s.tenantId, s.userId(), s.userName(), s.role()}; }

}  // namespace

std::string methodLabel(const std::string& method) {
    if (method == "CASH") return "Efectivo";
    if (method == "YAPE") return "Yape";
    if (method == "CARD") return "Tarjeta (POS)";
    if (method == "TRANSFER") return "Transferencia";
    if (method == "CREDIT") return "Fiado";
    if (method == "MIXED") return "Mixto";
    // An unknown code is shown as it is, so a new method still appears on screen, only without a
    // Spanish label.
    return method;
}

std::string cancelSummary(const Json& sale) { return "Anular " + receipt(sale) + " por " + soles(sale); }

// For a 10-sol sale moved from cash to Yape this reads as the receipt number, then "Efectivo a
// Yape por" and the amount.
std::string changeSummary(const Json& sale, const std::string& newMethod) {
    return receipt(sale) + ": " + methodLabel(text_of(sale, "paymentMethod")) + " a " + methodLabel(newMethod) +
           " por " + soles(sale);
}

// Only words the effect for the dialog; the money moves later, in changePaymentMethod.
std::string changeEffect(const Json& sale, const std::string& newMethod) {
    return "Se restarán " + soles(sale) + " de " + methodLabel(text_of(sale, "paymentMethod")) + " y se sumarán a " +
           methodLabel(newMethod) + ", cuadrando la gaveta y los canales digitales.";
}

Json CorrectionCommands::saleOf(const shell::Session& s, const std::string& saleId) {
    return db_.read({"sales", "saleItems"}, [&](store::Transaction& tx) {
        // A SUPERADMIN passes an empty tenant instead of the session's own. The sale and its items
        // are read in one transaction, so they belong together.
        return pos::withItems(tx, readActiveSale(tx, saleId, s.role() == "SUPERADMIN" ? "" : s.tenantId));
    });
}

std::optional<Json> CorrectionCommands::currentShift(const shell::Session& s) {
    return db_.read({"cashShifts"}, [&](store::Transaction& tx) {
        return shifts::getActiveShift(tx, s.tenantId, s.user, s.terminalId);
    });
}

// Gathers what both corrections need from the session. The active shift is looked up here, at the
// moment of the correction and not when the dialog was opened, and may be absent: the optional is
// passed on as it is.
CorrectionInput CorrectionCommands::inputFor(const shell::Session& s, const std::string& saleId,
                                             const std::string& reason, const approvals::Authorization& authorization) {
    CorrectionInput in;
    in.saleId = saleId;
    in.reason = reason;
    in.authorization = authorization;
    in.currentShift = currentShift(s);
    in.user = s.user;
    in.tenantId = s.tenantId;
    return in;
}

// Reads and describes the sale without changing anything. The dialog sends its answer back through
// cancel, which checks the reason again on its own.
Json CorrectionCommands::cancelDialog(const std::string& saleId) {
    const shell::Session s = session_();
    const Json sale = saleOf(s, saleId);
    Json lines = Json::array();
    for (const auto& item : sale["items"]) {
        if (!text_of(item, "comboParentId").empty()) continue;  // a combo returns as the combo
        lines.push_back({{"quantity", money::numberText(core::number_of(item, "quantity"))},
                         {"name", text_of(item, "productName")},
                         {"subtotal", soles(item, "subtotal")}});
    }
    // Asked for the tenant of the sale, which need not be the session's, while the actor comes
    // from the session. The answer also picks the button's text, so the user sees beforehand
    // whether this sends a request or cancels at once.
    const bool request = approvals_.needs(text_of(sale, "tenantId"), approvals::Action::CancelSale, actorOf(s));
    return {{"title", "Anular Venta & Devolver Stock"},
            {"ticket", "Ticket: " + receipt(sale)},
            {"total", soles(sale)},
            {"method", methodLabel(text_of(sale, "paymentMethod"))},
            {"lines", lines},
            {"warning", kWarning},
            {"reasons", cancellationReasons()},
            {"needsApproval", request},
            {"button", request ? "Enviar solicitud" : "Confirmar Anulación"}};
}

// With `request` set, nothing is cancelled here: the request is stored with its summary and
// reason, and the applier cancels later. Otherwise the sale is cancelled now, with whatever
// authorization came along.
Json CorrectionCommands::cancel(const std::string& saleId, const std::string& chosen, const std::string& details,
                                const Json& authorization, bool request) {
    const shell::Session s = session_();
    const std::string reason = cancellationReason(chosen, details);
    // Checked before the two paths part, so neither a request nor a direct cancellation goes on
    // without a reason.
    if (reason.empty()) throw UserError(kNoCancelReason);
    if (request) {
        const Json sale = saleOf(s, saleId);
        // The key "saleId" in the payload is the one the applier reads back; rename it in both
        // places or pending requests lose their sale. The summary is fixed now, from the sale as
        // it stands. A session without a terminal sends an empty id.
        approvals_.submit(approvals::request_from(s, approvals::Action::CancelSale, {{"saleId", saleId}},
                                                  cancelSummary(sale), reason),
                          s.terminalId.value_or(""));
        return {{"message", approvals::kRequestSent}, {"requested", true}};
    }
    const Json record =
        corrections_.cancelSale(inputFor(s, saleId, reason, approvals::authorization_from(authorization)));
    return {{"message", "Venta anulada: el stock volvio al inventario"}, {"cancellation", record}};
}

Json CorrectionCommands::changeDialog(const std::string& saleId) {
    const shell::Session s = session_();
    const Json sale = saleOf(s, saleId);
    const bool request = approvals_.needs(text_of(sale, "tenantId"), approvals::Action::ChangePayment, actorOf(s));
    Json methods = correctionMethods();
    // Each method carries its own effect text, so the dialog can change the sentence as the user
    // picks, without asking again.
    for (auto& m : methods) m["effect"] = changeEffect(sale, m["method"]);
    // "selected" and "reason" are only what the form starts with; changePayment uses the values
    // sent back to it.
    return {{"title", "Corregir Método de Pago"},
            {"ticket", "Ticket: " + receipt(sale) + " · " + soles(sale)},
            {"current", methodLabel(text_of(sale, "paymentMethod"))},
            {"methods", methods},
            {"selected", "YAPE"},
            {"reason", "Cliente pagó con Yape pero se marcó Efectivo por error"},
            {"needsApproval", request},
            {"button", request ? "Enviar solicitud" : "Confirmar Corrección"}};
}

Json CorrectionCommands::changePayment(const std::string& saleId, const std::string& newMethod,
                                       const std::string& reason, const Json& authorization, bool request) {
    const shell::Session s = session_();
    // Trimmed once for both paths, so a reason made of blanks reaches the checks as an empty text.
    const std::string why(core::trim(reason));
    if (request) {
        // The change's own refusals, before asking anybody.
        checkPaymentChange(newMethod, why);
        const Json sale = saleOf(s, saleId);
        // Needs the stored sale, so it comes after the checks on the input alone. It spares an
        // approver a request that would change nothing.
        if (text_of(sale, "paymentMethod") == newMethod) throw UserError(kSameMethod);
        // The payload holds the new method besides the sale, since the applier has nothing else to
        // tell it what to change to.
        approvals_.submit(
            approvals::request_from(s, approvals::Action::ChangePayment, {{"saleId", saleId}, {"newMethod", newMethod}},
                                    changeSummary(sale, newMethod), why),
            s.terminalId.value_or(""));
        return {{"message", approvals::kRequestSent}, {"requested", true}};
    }
    PaymentChangeInput in;
    // Fills only the base part of the input through a reference to it; newMethod lies outside that
    // part and is set on the next line.
    static_cast<CorrectionInput&>(in) = inputFor(s, saleId, why, approvals::authorization_from(authorization));
    in.newMethod = newMethod;
    const Json record = corrections_.changePaymentMethod(in);
    return {{"message", "Metodo de pago corregido: " + methodLabel(newMethod)}, {"change", record}};
}

// Builds the whole audit screen in one read, so that the shift's totals, the customers' payments
// and the list of sales all describe the same state. auditRows serves later searches and pages
// without computing the totals again.
Json CorrectionCommands::audit(const std::string& filter, const std::string& search, std::size_t limit) {
    const shell::Session s = session_();
    // Names the collections this read works on; auditRows and auditDeclared name fewer because
    // they need less. A new lookup in the body belongs in this list too.
    return db_.read(
        {"cashShifts", "sales", "saleItems", "cashMovements", "saleCancellations", "paymentMethodChanges", "tenants",
         "customerPayments"},
        [&](store::Transaction& tx) {
            const auto shift = shifts::getActiveShift(tx, s.tenantId, s.user, s.terminalId);
            if (!shift) throw UserError("No hay un turno de caja abierto.");
            const shifts::ShiftTotals t = shifts::getShiftTotals(tx, *shift);
            // A tenant without a record becomes an empty object, so the lookups below give empty
            // texts rather than fail.
            const auto tenant = tx.get("tenants", s.tenantId).value_or(Json::object());
            std::string store = text_of(tenant, "tradeName");
            // The trade name comes first; the business name stands in when it is empty.
            if (store.empty()) store = text_of(tenant, "businessName");
            const auto money_text = [](money::Cents c) { return money::formatSoles(c); };
            Json expected = Json::array();
            // A row marked `always` is shown even at zero; the others appear only with a positive
            // amount. A shift without withdrawals has no row for them, but still shows its opening
            // cash, cash sales and expected total.
            const auto line = [&](const char* label, money::Cents amount, bool always = false) {
                if (always || amount > 0) expected.push_back({{"label", label}, {"value", money_text(amount)}});
            };
            line("Fondo inicial", money::safeCents(core::number_of(*shift, "initialCash")), true);
            line("Ventas en efectivo", t.cashSales, true);
            line("Entradas de efectivo", t.cashDeposits);
            line("Retiros de efectivo", t.cashWithdrawals);
            line("Total esperado", t.expectedCash, true);
            // Customers' payments taken in this shift, by method.
            std::map<std::string, money::Cents> paid;
            int payments = 0;
            // Payments are matched by the shift that took them, not by date. Returning true goes
            // on to the next one.
            tx.each("customerPayments", store::Query::where("shiftId").equals(text_of(*shift, "id")), [&](Json&& p) {
                paid[text_of(p, "paymentMethod")] += money::safeCents(core::number_of(p, "amount"));
                ++payments;
                return true;
            });
            Json credit = Json::array();
            // Credit sales get a row here and none among the expected cash, as no money has come
            // in for them yet.
            if (t.creditSales > 0)
                credit.push_back(
                    {{"label", "Fiado (por cobrar, no entra a caja)"}, {"value", money_text(t.creditSales)}});
            money::Cents paidTotal = 0;
            for (const auto& [method, amount] : paid) {
                const char* label = method == "CASH"   ? "Abonos Efectivo (ya está en Entradas)"
                                    : method == "YAPE" ? "Abonos Yape / Plin"
                                                       : "Abonos Tarjeta";
                credit.push_back({{"label", label}, {"value", money_text(amount)}});
                paidTotal += amount;
            }
            // The closing row gives the number of payments and their sum over all methods. Two
            // payments of 10 and 15 soles show as "Abonos de clientes (2)" with 25 soles; without
            // payments the row is left out.
            if (payments > 0)
                credit.push_back({{"label", "Abonos de clientes (" + std::to_string(payments) + ")"},
                                  {"value", money_text(paidTotal)}});
            const auto& listed = list_.entries(tx, *shift, db_.generation());
            Json page = auditPage(listed, filter, search, limit);
            // "count" is every listed sale of the shift while "matched" comes from the filtered
            // page, so the two differ during a search. "total" adds cash, Yape and card sales and
            // leaves credit out. "declared" starts from the system's own Yape and card sums.
            // "readOnly" needs both the role and a different business root: a SUPERADMIN within
            // their own business keeps the close.
            return Json{
                {"title", "Arqueo y cuadre de caja"},
                {"badge", "Turno abierto"},
                {"store", store},
                {"cashier", text_of(*shift, "cashierName")},
                {"openedAt", core::lima_date_time_text(text_of(*shift, "openedAt"), false)},
                {"declared",
                 {{"yape", money::toFixedText(money::centsToSoles(t.yapeSales), 2)},
                  {"card", money::toFixedText(money::centsToSoles(t.cardSales), 2)}}},
                {"expected", expected},
                {"credit", credit},
                {"filters", auditFilters()},
                {"sales",
                 {{"title", "Ventas Registradas en este Turno"},
                  {"count", listed.size()},
                  {"total", money_text(money::sumCents({t.cashSales, t.yapeSales, t.cardSales}))},
                  {"matched", page["matched"]},
                  {"rows", std::move(page["rows"])}}},
                // A SUPERADMIN in a client's business is there to help: the close is not theirs.
                {"readOnly", s.role() == "SUPERADMIN" && store::business_root(tx, s.tenantId) !=
                                                             store::business_root(tx, text_of(s.user, "tenantId"))}};
        });
}

// Uses the same list and paging as audit, so both give the same rows for the same filter, search
// and limit. The shift is looked up again because it may have been closed since the screen opened.
Json CorrectionCommands::auditRows(const std::string& filter, const std::string& search, std::size_t limit) {
    const shell::Session s = session_();
    return db_.read({"cashShifts", "sales", "saleItems"}, [&](store::Transaction& tx) {
        const auto shift = shifts::getActiveShift(tx, s.tenantId, s.user, s.terminalId);
        if (!shift) throw UserError("No hay un turno de caja abierto.");
        return auditPage(list_.entries(tx, *shift, db_.generation()), filter, search, limit);
    });
}

// Compares the amounts typed for Yape and card with the shift's sales by those methods, and stores
// nothing.
Json CorrectionCommands::auditDeclared(const Json& yape, const Json& card) {
    const shell::Session s = session_();
    return db_.read({"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"},
                    [&](store::Transaction& tx) {
                        const auto shift = shifts::getActiveShift(tx, s.tenantId, s.user, s.terminalId);
                        if (!shift) throw UserError("No hay un turno de caja abierto.");
                        const shifts::ShiftTotals t = shifts::getShiftTotals(tx, *shift);
                        const auto text = [](const Json& typed, money::Cents system) {
                            const auto declared = shifts::declaredAmount(typed);
                            // Null tells the screen that there is no difference to show, because
                            // what was typed gave no amount; a difference of zero is a text
                            // instead.
                            if (!declared) return Json(nullptr);
                            // Declared minus system: 50 soles typed against 45 recorded is 5 over,
                            // and 40 would be 5 short.
                            return shifts::differenceText(money::subtractCents(*declared, system));
                        };
                        return Json{{"yape", text(yape, t.yapeSales)}, {"card", text(card, t.cardSales)}};
                    });
}

// Must run before an approved request can be applied here. Both actions share one body and differ
// in the flag and in the new method, which only a payment change reads.
void CorrectionCommands::register_appliers() {
    // Applied as the requester, without a shift of this till: the sale's own shift takes it.
    const auto apply = [this](const Json& request, const approvals::Actor& requester,
                              const approvals::Authorization& authorization,
                              bool cancel) -> std::optional<std::string> {
        // A request without a payload gets an empty object, so its sale id is empty and the lookup
        // below decides what happens.
        const Json& payload = request.contains("payload") ? request["payload"] : Json::object();
        const std::string saleId = text_of(payload, "saleId");
        const bool arrived =
            db_.read({"sales"}, [&](store::Transaction& tx) { return tx.get("sales", saleId); }).has_value();
        // Returning a text instead of nullopt says why the request was not applied. This comes
        // before any correction is tried, so nothing has changed by then.
        if (!arrived) return std::string("La venta aun no llega a esta caja.");
        CorrectionInput in;
        in.saleId = saleId;
        in.reason = text_of(request, "reason");
        in.authorization = authorization;
        // Rebuilt from the requester, with only id, name and role: unlike the session's user in
        // inputFor, it has no other fields. Code reached from here must not count on more.
        in.user = {{"id", requester.id}, {"name", requester.name}, {"role", requester.role}};
        in.tenantId = requester.tenantId;
        if (cancel) {
            corrections_.cancelSale(in);
        } else {
            PaymentChangeInput change;
            static_cast<CorrectionInput&>(change) = in;
            change.newMethod = text_of(payload, "newMethod");
            corrections_.changePaymentMethod(change);
        }
        // Reached only when the correction returned normally; an exception from it goes on to
        // whoever called the applier.
        return std::nullopt;
    };
    // The handler copies `apply`, which is a local and gone once this method returns. The copy
    // still holds `this`, so this object must outlive the approvals' use of it.
    approvals_.set_applier(approvals::Action::CancelSale,
                           [apply](const Json& r, const approvals::Actor& a, const approvals::Authorization& auth) {
                               return apply(r, a, auth, true);
                           });
    approvals_.set_applier(approvals::Action::ChangePayment,
                           [apply](const Json& r, const approvals::Actor& a, const approvals::Authorization& auth) {
                               return apply(r, a, auth, false);
                           });
}

// The handlers keep `this`, so the object must outlive the table. An argument marked false may be
// missing, and its handler then supplies the default; the others are read directly. All of them
// run on the loop.
void CorrectionCommands::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("sales.cancelDialog", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return cancelDialog(a["saleId"]); });
    table.add("sales.cancel",
              {{"saleId", ArgType::Text},
               {"reason", ArgType::Text},
               {"details", ArgType::Text, false},
               {"authorization", ArgType::Any, false},
               {"request", ArgType::Boolean, false}},
              Runs::OnLoop, [this](const Json& a) {
                  return cancel(a["saleId"], a["reason"], a.value("details", ""), a.value("authorization", Json()),
                                a.value("request", false));
              });
    // Without arguments this shows the first page with the filter "ALL" and no search.
    table.add("shiftAudit.view",
              {{"filter", ArgType::Text, false}, {"search", ArgType::Text, false}, {"limit", ArgType::Integer, false}},
              Runs::OnLoop,
              [this](const Json& a) { return audit(a.value("filter", "ALL"), a.value("search", ""), auditLimit(a)); });
    table.add("shiftAudit.sales",
              {{"filter", ArgType::Text, false}, {"search", ArgType::Text, false}, {"limit", ArgType::Integer, false}},
              Runs::OnLoop, [this](const Json& a) {
                  return auditRows(a.value("filter", "ALL"), a.value("search", ""), auditLimit(a));
              });
    // Both amounts are taken as any type and handed over as typed, since declaredAmount does the
    // reading; a missing one arrives as null.
    table.add("shiftAudit.declared", {{"yape", ArgType::Any, false}, {"card", ArgType::Any, false}}, Runs::OnLoop,
              [this](const Json& a) { return auditDeclared(a.value("yape", Json()), a.value("card", Json())); });
    table.add("sales.changeDialog", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return changeDialog(a["saleId"]); });
    // Unlike in sales.cancel, the reason is a single free text, with no separate details.
    table.add("sales.changePayment",
              {{"saleId", ArgType::Text},
               {"newMethod", ArgType::Text},
               {"reason", ArgType::Text},
               {"authorization", ArgType::Any, false},
               {"request", ArgType::Boolean, false}},
              Runs::OnLoop, [this](const Json& a) {
                  return changePayment(a["saleId"], a["newMethod"], a["reason"], a.value("authorization", Json()),
                                       a.value("request", false));
              });
}

}  // namespace tiquel::corrections
