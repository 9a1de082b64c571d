#include "credit/fiados_commands.hpp"

#include <algorithm>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "pos/numbering.hpp"
#include "shell/modules.hpp"
#include "shifts/active_shift.hpp"
#include "store/business.hpp"
#include "store/database.hpp"

namespace tiquel::credit {

using core::ArgType;
using core::Runs;
using core::text_of;

namespace {

std::string soles_text(Cents c) { return "S/ " + money::centsToText(c); }

Cents cents_of(const Json& record, const char* field) { return money::safeCents(core::number_of(record, field)); }

// A refusal of the payment dialog: the sentence, and the hint under the amount.
[[noreturn]] void refuse(const std::string& text, const std::string& hint) {
    throw UserError(hint.empty() ? text : text + "\n" + hint);
}

std::string method_text(std::string_view method) {
    if (method == "CASH") return "efectivo";
    if (method == "YAPE") return "Yape";
    return "tarjeta";
}

}  // namespace

shell::Session FiadosCommands::allowed() {
    shell::Session e = session_();
    if (!shell::may_render(shell::user_access_from(e.user), e.deviceClass, "FIADOS"))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

Json FiadosCommands::view() {
    const shell::Session e = allowed();
    const auto now = clock_();
    const auto [overdue_days, business] = db_.read({"tenants"}, [&](store::Transaction& tx) {
        const auto tenant = tx.get("tenants", e.tenantId);
        return std::pair{tenant ? overdueDaysSetting(*tenant) : overdueDaysSetting(Json::object()),
                         store::store_name(tx, e.tenantId)};
    });
    const Receivables r = receivables(accounts_.ledgers(e.tenantId), overdue_days, now);
    Json rows = Json::array();
    for (const auto& d : r.debtors) {
        const std::string name = text_of(d.customer, "name");
        const auto link = reminderLink(name, text_of(d.customer, "phone"), business, d.ledger);
        rows.push_back({{"id", text_of(d.customer, "id")},
                        {"name", name},
                        {"phone", text_of(d.customer, "phone")},
                        {"balance", soles_text(d.ledger.balance)},
                        {"days", daysText(d.days)},
                        {"status", d.status == CreditStatus::ATRASADO ? "ATRASADO" : "AL_DIA"},
                        {"statusLabel", statusLabel(d.status)},
                        {"whatsapp", link ? Json(*link) : Json(nullptr)}});
    }
    return {{"indicators",
             {{"receivable", soles_text(r.totalReceivable)},
              {"debtors", r.debtorsCount},
              {"overdue", r.overdueCount},
              {"overdueText", "Más de " + std::to_string(overdue_days) + " días sin pagar"}}},
            {"rows", rows},
            {"empty", rows.empty() ? Json("Nadie te debe") : Json(nullptr)}};
}

Json FiadosCommands::history(const std::string& customerId) {
    const shell::Session e = allowed();
    const auto ledgers = accounts_.ledgers(e.tenantId);
    Json customers = Json::array();
    const CustomerLedger* chosen = nullptr;
    for (const auto& c : ledgers) {
        if (c.ledger.creditTotal <= 0 && c.ledger.paidTotal <= 0) continue;
        customers.push_back({{"id", text_of(c.customer, "id")}, {"name", text_of(c.customer, "name")}});
        if (text_of(c.customer, "id") == customerId) chosen = &c;
    }
    Json out = {{"customers", customers}, {"customer", nullptr}};
    if (!chosen) return out;
    // The movements as the records have them: credit sales (cancelled ones too) and payments.
    Json moves = Json::array();
    db_.read({"sales", "customerPayments"}, [&](store::Transaction& tx) {
        tx.each("sales", store::Query::where("customerId").equals(customerId), [&](Json&& s) {
            if (text_of(s, "tenantId") != e.tenantId) return true;
            const bool cancelled = text_of(s, "status") == "CANCELLED";
            Json credit_view = s;
            credit_view["status"] = "COMPLETED";
            const Cents amount = cancelled ? saleCreditAmount(credit_view) : saleCreditAmount(s);
            if (amount <= 0) return true;
            const std::string number =
                text_of(s, "series").empty()
                    ? std::string("Fiado")
                    : "Fiado " + pos::receiptNumber(text_of(s, "series"),
                                                    static_cast<std::int64_t>(core::number_of(s, "correlative")));
            moves.push_back({{"at", text_of(s, "createdAt")},
                             {"label", cancelled ? number + " · anulado" : number},
                             {"amount", "+" + soles_text(amount)},
                             {"cancelled", cancelled}});
            return true;
        });
        tx.each("customerPayments", store::Query::where("customerId").equals(customerId), [&](Json&& p) {
            moves.push_back({{"at", text_of(p, "createdAt")},
                             {"label", "Abono en " + method_text(text_of(p, "paymentMethod"))},
                             {"amount", "-" + soles_text(cents_of(p, "amount"))},
                             {"cancelled", false}});
            return true;
        });
    });
    std::stable_sort(moves.begin(), moves.end(),
                     [](const Json& a, const Json& b) { return text_of(a, "at") > text_of(b, "at"); });
    const CreditLedger& l = chosen->ledger;
    const bool only_opening = moves.empty() && l.creditTotal > 0;
    out["customer"] = {
        {"id", customerId},
        {"name", text_of(chosen->customer, "name")},
        {"creditTotal", soles_text(l.creditTotal)},
        {"paidTotal", soles_text(l.paidTotal)},
        {"balance", soles_text(l.balance)},
        {"favour", l.favorBalance > 0 ? Json("Tiene " + soles_text(l.favorBalance) + " a su favor.") : Json(nullptr)},
        {"movements", moves},
        {"onlyOpening", only_opening ? Json("Solo tiene saldo anterior al módulo de fiados.") : Json(nullptr)}};
    return out;
}

Json FiadosCommands::paymentForm(const std::string& customerId) {
    const shell::Session e = allowed();
    const CustomerLedger c = accounts_.ledger(e.tenantId, customerId);
    const bool shift = db_.read({"cashShifts"}, [&](store::Transaction& tx) {
        return shifts::getActiveShift(tx, e.tenantId, e.user, e.terminalId).has_value();
    });
    return {{"title", "Abono de " + text_of(c.customer, "name")},
            {"owes", soles_text(c.ledger.balance)},
            {"all", money::centsToText(c.ledger.balance)},
            {"twenty", money::centsToText(std::min<Cents>(2000, c.ledger.balance))},
            {"methods", Json::array({{{"value", "CASH"}, {"label", "Efectivo"}, {"enabled", shift}},
                                     {{"value", "YAPE"}, {"label", "Yape / Plin"}, {"enabled", true}},
                                     {{"value", "CARD"}, {"label", "Tarjeta"}, {"enabled", true}}})},
            {"noShift", shift ? Json(nullptr) : Json("Sin turno abierto solo se puede cobrar con Yape o tarjeta.")}};
}

Json FiadosCommands::paymentPreview(const std::string& customerId, const std::string& typed) {
    const shell::Session e = allowed();
    const CustomerLedger c = accounts_.ledger(e.tenantId, customerId);
    const Cents amount = std::max<Cents>(0, money::safeCents(money::solesFromEnteredAmount(typed)));
    return {{"remaining", soles_text(std::max<Cents>(0, money::subtractCents(c.ledger.balance, amount)))}};
}

Json FiadosCommands::pay(const std::string& customerId, const std::string& typed, const std::string& method,
                         const std::string& notes) {
    const shell::Session e = allowed();
    const Cents amount = money::safeCents(money::solesFromEnteredAmount(typed));
    if (amount <= 0) throw UserError("El abono debe ser mayor a cero.");
    if (auto problem = paymentMethodProblem(method)) throw UserError(*problem);
    const CustomerLedger c = accounts_.ledger(e.tenantId, customerId);
    if (amount > c.ledger.balance)
        refuse("El abono no puede pasar lo que debe (" + soles_text(c.ledger.balance) + ").",
               "El monto pasa lo que debe. Usa Pagar todo para cancelar la deuda.");
    const auto shift = db_.read({"cashShifts"}, [&](store::Transaction& tx) {
        return shifts::getActiveShift(tx, e.tenantId, e.user, e.terminalId);
    });
    if (method == "CASH" && !shift)
        refuse(kCashNeedsShift, "Sin turno abierto solo se puede cobrar con Yape o tarjeta.");
    accounts_.recordPayment(
        {e.tenantId, customerId, text_of(c.customer, "name"), amount, method, e.userId(), e.userName(), notes},
        shift ? std::optional(text_of(*shift, "id")) : std::nullopt);
    const CustomerLedger after = accounts_.ledger(e.tenantId, customerId);
    Json out = view();
    out["message"] = "Abono de " + soles_text(amount) + " registrado. " +
                     (after.ledger.balance > 0 ? "Queda debiendo " + soles_text(after.ledger.balance) + "."
                                               : std::string("Ya no debe nada."));
    return out;
}

void FiadosCommands::register_commands(core::CommandTable& table) {
    table.add("fiados.view", {}, Runs::OnLoop, [this](const Json&) { return view(); });
    table.add("fiados.history", {{"customerId", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return history(a.value("customerId", "")); });
    table.add("fiados.paymentForm", {{"customerId", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return paymentForm(a["customerId"]); });
    table.add("fiados.paymentPreview", {{"customerId", ArgType::Text}, {"amount", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return paymentPreview(a["customerId"], a["amount"]); });
    table.add("fiados.pay",
              {{"customerId", ArgType::Text},
               {"amount", ArgType::Text},
               {"method", ArgType::Text},
               {"notes", ArgType::Text, false}},
              Runs::OnLoop,
              [this](const Json& a) { return pay(a["customerId"], a["amount"], a["method"], a.value("notes", "")); });
}

}  // namespace tiquel::credit
