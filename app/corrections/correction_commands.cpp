#include "corrections/correction_commands.hpp"

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "shifts/active_shift.hpp"
#include "store/database.hpp"

namespace tiquel::corrections {

using core::text_of;

namespace {

constexpr const char* kWarning =
    "Esta accion devuelve el stock, resta el dinero del turno y queda en la auditoria con el motivo y quien la "
    "autorizo.";
constexpr const char* kRequestSent = "Solicitud enviada al administrador. Se aplicara cuando la apruebe.";

std::string soles(const Json& sale) { return "S/ " + money::toFixedText(core::number_of(sale, "totalAmount"), 2); }

std::string receipt(const Json& sale) {
    return pos::receiptNumber(text_of(sale, "series"), static_cast<std::int64_t>(core::number_of(sale, "correlative")));
}

approvals::Actor actorOf(const shell::Session& s) { return {s.tenantId, s.userId(), s.userName(), s.role()}; }

}  // namespace

std::string methodLabel(const std::string& method) {
    if (method == "CASH") return "Efectivo";
    if (method == "YAPE") return "Yape";
    if (method == "CARD") return "Tarjeta (POS)";
    if (method == "TRANSFER") return "Transferencia";
    if (method == "CREDIT") return "Fiado";
    if (method == "MIXED") return "Mixto";
    return method;
}

std::string cancelSummary(const Json& sale) { return "Anular " + receipt(sale) + " por " + soles(sale); }

std::string changeSummary(const Json& sale, const std::string& newMethod) {
    return receipt(sale) + ": " + methodLabel(text_of(sale, "paymentMethod")) + " a " + methodLabel(newMethod) +
           " por " + soles(sale);
}

std::string changeEffect(const Json& sale, const std::string& newMethod) {
    return "Se restarán " + soles(sale) + " de " + methodLabel(text_of(sale, "paymentMethod")) + " y se sumarán a " +
           methodLabel(newMethod) + ", cuadrando la gaveta y los canales digitales.";
}

Json CorrectionCommands::saleOf(const shell::Session& s, const std::string& saleId) {
    return db_.read({"sales", "saleItems"}, [&](store::Transaction& tx) {
        return pos::withItems(tx, readActiveSale(tx, saleId, s.role() == "SUPERADMIN" ? "" : s.tenantId));
    });
}

std::optional<Json> CorrectionCommands::currentShift(const shell::Session& s) {
    return db_.read({"cashShifts"}, [&](store::Transaction& tx) {
        return shifts::getActiveShift(tx, s.tenantId, s.user, s.terminalId);
    });
}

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

Json CorrectionCommands::cancelDialog(const std::string& saleId) {
    const shell::Session s = session_();
    const Json sale = saleOf(s, saleId);
    Json lines = Json::array();
    for (const auto& item : sale["items"]) {
        if (!text_of(item, "comboParentId").empty()) continue;  // a combo returns as the combo
        lines.push_back({{"quantity", money::numberText(core::number_of(item, "quantity"))},
                         {"name", text_of(item, "productName")},
                         {"subtotal", "S/ " + money::toFixedText(core::number_of(item, "subtotal"), 2)}});
    }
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

Json CorrectionCommands::cancel(const std::string& saleId, const std::string& chosen, const std::string& details,
                                const Json& authorization, bool request) {
    const shell::Session s = session_();
    const std::string reason = cancellationReason(chosen, details);
    if (reason.empty()) throw UserError(kNoCancelReason);
    if (request) {
        const Json sale = saleOf(s, saleId);
        approvals::RequestInput in;
        in.tenantId = s.tenantId;
        in.action = approvals::Action::CancelSale;
        in.payload = {{"saleId", saleId}};
        in.summary = cancelSummary(sale);
        in.reason = reason;
        in.requestedById = s.userId();
        in.requestedByName = s.userName();
        in.terminalId = s.terminalId;
        approvals_.submit(in, s.terminalId.value_or(""));
        return {{"message", kRequestSent}, {"requested", true}};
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
    for (auto& m : methods) m["effect"] = changeEffect(sale, m["method"]);
    return {{"title", "Corregir Método de Pago"},
            {"ticket", "Ticket: " + receipt(sale) + " · " + soles(sale)},
            {"current", methodLabel(text_of(sale, "paymentMethod"))},
            {"currentMethod", text_of(sale, "paymentMethod")},
            {"methods", methods},
            {"selected", "YAPE"},
            {"reason", "Cliente pagó con Yape pero se marcó Efectivo por error"},
            {"needsApproval", request},
            {"button", request ? "Enviar solicitud" : "Confirmar Corrección"}};
}

Json CorrectionCommands::changePayment(const std::string& saleId, const std::string& newMethod,
                                       const std::string& reason, const Json& authorization, bool request) {
    const shell::Session s = session_();
    const std::string why(core::trim(reason));
    if (request) {
        const Json sale = saleOf(s, saleId);
        if (newMethod == "CREDIT") throw UserError(kCreditRefused);
        if (text_of(sale, "paymentMethod") == newMethod) throw UserError(kSameMethod);
        if (why.empty()) throw UserError(kNoChangeReason);
        approvals::RequestInput in;
        in.tenantId = s.tenantId;
        in.action = approvals::Action::ChangePayment;
        in.payload = {{"saleId", saleId}, {"newMethod", newMethod}};
        in.summary = changeSummary(sale, newMethod);
        in.reason = why;
        in.requestedById = s.userId();
        in.requestedByName = s.userName();
        in.terminalId = s.terminalId;
        approvals_.submit(in, s.terminalId.value_or(""));
        return {{"message", kRequestSent}, {"requested", true}};
    }
    PaymentChangeInput in;
    static_cast<CorrectionInput&>(in) = inputFor(s, saleId, why, approvals::authorization_from(authorization));
    in.newMethod = newMethod;
    const Json record = corrections_.changePaymentMethod(in);
    return {{"message", "Metodo de pago corregido: " + methodLabel(newMethod)}, {"change", record}};
}

void CorrectionCommands::register_appliers() {
    // Applied as the requester, without a shift of this till: the sale's own shift takes it.
    const auto apply = [this](const Json& request, const approvals::Actor& requester,
                              const approvals::Authorization& authorization,
                              bool cancel) -> std::optional<std::string> {
        const Json& payload = request.contains("payload") ? request["payload"] : Json::object();
        const std::string saleId = text_of(payload, "saleId");
        const bool arrived =
            db_.read({"sales"}, [&](store::Transaction& tx) { return tx.get("sales", saleId); }).has_value();
        if (!arrived) return std::string("La venta aun no llega a esta caja.");
        CorrectionInput in;
        in.saleId = saleId;
        in.reason = text_of(request, "reason");
        in.authorization = authorization;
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
        return std::nullopt;
    };
    approvals_.set_applier(approvals::Action::CancelSale,
                           [apply](const Json& r, const approvals::Actor& a, const approvals::Authorization& auth) {
                               return apply(r, a, auth, true);
                           });
    approvals_.set_applier(approvals::Action::ChangePayment,
                           [apply](const Json& r, const approvals::Actor& a, const approvals::Authorization& auth) {
                               return apply(r, a, auth, false);
                           });
}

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
    table.add("sales.changeDialog", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return changeDialog(a["saleId"]); });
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
