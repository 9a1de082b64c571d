/*
 * Runs the credit pages of a store: who owes, one customer's movements, payments on a debt, and
 * new credit sales. Each command starts with allowed() and takes the store, user and terminal from
 * the session. Debts come from the credit accounts as ledgers, and payments and sales are recorded
 * through them, while this code checks the input and words the answers. A new sale goes through
 * read_draft twice: summary() shows the result without recording anything, then confirm() builds
 * it again from the form and records it. Payments likewise have a preview that only calculates and
 * a pay() that checks and records.
 */
#include "credit/fiados_commands.hpp"

#include <algorithm>
#include <map>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "pos/cart.hpp"
#include "pos/catalogue.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_builder.hpp"
#include "shell/modules.hpp"
#include "shifts/active_shift.hpp"
#include "store/business.hpp"
#include "store/database.hpp"
#include "store/product_search.hpp"

namespace tiquel::credit {

using core::ArgType;
using core::Runs;
using core::text_of;

namespace {

// Record amounts are in soles; all sums and comparisons here are made in céntimos.
Cents cents_of(const Json& record, const char* field) { return money::safeCents(core::number_of(record, field)); }

// A refusal of the payment dialog: the sentence, and the hint under the amount.
[[noreturn]] void refuse(const std::string& text, const std::string& hint) {
    // The hint travels in the same message after a line break, so the hint and the sentence must
    // be kept apart by that break alone.
    throw UserError(hint.empty() ? text : text + "\n" + hint);
}

// Anything that is not CASH or YAPE reads as a card, so a new payment method needs its own line
// here.
std::string method_text(std::string_view method) {
    if (method == "CASH") return "efectivo";
    if (method == "YAPE") return "Yape";
    return "tarjeta";
}

}  // namespace

// Throws unless this user, on this class of device, may open the "FIADOS" module. Being allowed in
// does not cover everything: the overdue days ask for an administrator's role as well.
shell::Session FiadosCommands::allowed() {
    shell::Session e = session_();
    if (!shell::may_render(shell::user_access_from(e.user), e.deviceClass, "FIADOS"))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

// Also the answer of pay() and saveOverdueDays(), so the page gets fresh figures after a change
// without asking again.
Json FiadosCommands::view() {
    const shell::Session e = allowed();
    const auto now = clock_();
    // A store without a record still gets a number of days, worked out from an empty object.
    const auto [overdue_days, business] = db_.read({"tenants"}, [&](store::Transaction& tx) {
        const auto tenant = tx.get("tenants", e.tenantId);
        return std::pair{tenant ? overdueDaysSetting(*tenant) : overdueDaysSetting(Json::object()),
                         store::store_name(tx, e.tenantId)};
    });
    const Receivables r = receivables(accounts_.ledgers(e.tenantId), overdue_days, now);
    Json rows = Json::array();
    // The rows keep the order receivables() gives them.
    for (const auto& d : r.debtors) {
        const std::string name = text_of(d.customer, "name");
        // No link is possible for some debtors, for example those without a mobile; their row then
        // carries null.
        const auto link = reminderLink(name, text_of(d.customer, "phone"), business, d.ledger);
        rows.push_back({{"id", text_of(d.customer, "id")},
                        {"name", name},
                        {"phone", text_of(d.customer, "phone")},
                        {"balance", money::formatSoles(d.ledger.balance)},
                        {"days", daysText(d.days)},
                        {"status", d.status == CreditStatus::ATRASADO ? "ATRASADO" : "AL_DIA"},
                        {"statusLabel", statusLabel(d.status)},
                        {"whatsapp", link ? Json(*link) : Json(nullptr)}});
    }
    // The number of days is sent only to administrators, the same role that may change it; others
    // get null here, though the indicator text below still names the days.
    return {{"overdueDays", shell::is_admin_role(e.role()) ? Json(overdue_days) : Json(nullptr)},
            {"indicators",
             {{"receivable", money::formatSoles(r.totalReceivable)},
              {"debtors", r.debtorsCount},
              {"overdue", r.overdueCount},
              {"overdueText", "Más de " + std::to_string(overdue_days) + " días sin pagar"}}},
            {"rows", rows},
            {"empty", rows.empty() ? Json("Nadie te debe") : Json(nullptr)}};
}

// The list of customers to choose from is returned whoever is asked for. An id that is blank,
// unknown or without credit history leaves "customer" null and is not an error.
Json FiadosCommands::history(const std::string& customerId) {
    const shell::Session e = allowed();
    const auto ledgers = accounts_.ledgers(e.tenantId);
    Json customers = Json::array();
    // Points into `ledgers`, so that vector must stay alive and unchanged until the answer is
    // built.
    const CustomerLedger* chosen = nullptr;
    for (const auto& c : ledgers) {
        // Someone who paid everything stays in the list, since the totals are looked at and not
        // the balance.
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
            // A cancelled sale is measured on a copy marked COMPLETED, so its line can show the
            // amount it was for. The copy is used for nothing else; the line itself is marked as
            // cancelled.
            Json credit_view = s;
            credit_view["status"] = "COMPLETED";
            const Cents amount = cancelled ? saleCreditAmount(credit_view) : saleCreditAmount(s);
            // Sales to this customer with no part on credit are not movements of the debt.
            if (amount <= 0) return true;
            const std::string number =
                text_of(s, "series").empty()
                    ? std::string("Fiado")
                    : "Fiado " + pos::receiptNumber(text_of(s, "series"),
                                                    static_cast<std::int64_t>(core::number_of(s, "correlative")));
            moves.push_back({{"at", text_of(s, "createdAt")},
                             {"label", cancelled ? number + " · anulado" : number},
                             {"amount", "+" + money::formatSoles(amount)},
                             {"cancelled", cancelled}});
            return true;
        });
        tx.each("customerPayments", store::Query::where("customerId").equals(customerId), [&](Json&& p) {
            moves.push_back({{"at", text_of(p, "createdAt")},
                             {"label", "Abono en " + method_text(text_of(p, "paymentMethod"))},
                             {"amount", "-" + money::formatSoles(cents_of(p, "amount"))},
                             {"cancelled", false}});
            return true;
        });
    });
    // Sales and payments were added as two separate runs; sorting by their stamp mixes them into
    // one history, newest first. Those of the same instant stay in the order they were added.
    std::stable_sort(moves.begin(), moves.end(),
                     [](const Json& a, const Json& b) { return text_of(a, "at") > text_of(b, "at"); });
    const CreditLedger& l = chosen->ledger;
    // Credit with no movement behind it can only have come from the opening balance, so the page
    // says so instead of showing an unexplained debt.
    const bool only_opening = moves.empty() && l.creditTotal > 0;
    out["customer"] = {
        {"id", customerId},
        {"name", text_of(chosen->customer, "name")},
        {"creditTotal", money::formatSoles(l.creditTotal)},
        {"paidTotal", money::formatSoles(l.paidTotal)},
        {"balance", money::formatSoles(l.balance)},
        {"favour",
         l.favorBalance > 0 ? Json("Tiene " + money::formatSoles(l.favorBalance) + " a su favor.") : Json(nullptr)},
        {"movements", moves},
        {"onlyOpening", only_opening ? Json("Solo tiene saldo anterior al módulo de fiados.") : Json(nullptr)}};
    return out;
}

// Gives the payment dialog its starting values; pay() checks everything again, since the debt or
// the shift may change while the dialog is open.
Json FiadosCommands::paymentForm(const std::string& customerId) {
    const shell::Session e = allowed();
    const CustomerLedger c = accounts_.ledger(e.tenantId, customerId);
    // Cash needs an open shift for this user and terminal; without one the CASH option is sent
    // disabled, together with the sentence that explains it.
    const bool shift = db_.read({"cashShifts"}, [&](store::Transaction& tx) {
        return shifts::getActiveShift(tx, e.tenantId, e.user, e.terminalId).has_value();
    });
    // "owes" is for display, while "all" and "twenty" are plain amounts. The S/ 20 shortcut never
    // goes above the debt: with S/ 13.50 owed, min(2000, 1350) offers 13.50.
    return {{"title", "Abono de " + text_of(c.customer, "name")},
            {"owes", money::formatSoles(c.ledger.balance)},
            {"all", money::centsToText(c.ledger.balance)},
            {"twenty", money::centsToText(std::min<Cents>(2000, c.ledger.balance))},
            {"methods", Json::array({{{"value", "CASH"}, {"label", "Efectivo"}, {"enabled", shift}},
                                     {{"value", "YAPE"}, {"label", "Yape / Plin"}, {"enabled", true}},
                                     {{"value", "CARD"}, {"label", "Tarjeta"}, {"enabled", true}}})},
            {"noShift", shift ? Json(nullptr) : Json("Sin turno abierto solo se puede cobrar con Yape o tarjeta.")}};
}

// Refuses no amount, because it answers while someone is still typing. A negative amount counts as
// 0 and one above the debt leaves 0: owing 50.00, a typed 20 leaves 30.00 and a typed 60 leaves
// 0.00.
Json FiadosCommands::paymentPreview(const std::string& customerId, const std::string& typed) {
    const shell::Session e = allowed();
    const CustomerLedger c = accounts_.ledger(e.tenantId, customerId);
    const Cents amount = std::max<Cents>(0, money::safeCents(money::solesFromEnteredAmount(typed)));
    return {{"remaining", money::formatSoles(std::max<Cents>(0, money::subtractCents(c.ledger.balance, amount)))}};
}

// The amount and method are checked before anything is read, and the debt and shift before
// anything is written, so a refusal records nothing.
Json FiadosCommands::pay(const std::string& customerId, const std::string& typed, const std::string& method,
                         const std::string& notes) {
    const shell::Session e = allowed();
    const Cents amount = money::safeCents(money::solesFromEnteredAmount(typed));
    if (amount <= 0) throw UserError("El abono debe ser mayor a cero.");
    if (auto problem = paymentMethodProblem(method)) throw UserError(*problem);
    const CustomerLedger c = accounts_.ledger(e.tenantId, customerId);
    // Paying the exact balance is accepted; one céntimo more is refused, so a payment made here
    // does not become a balance in the customer's favour.
    if (amount > c.ledger.balance)
        refuse("El abono no puede pasar lo que debe (" + money::formatSoles(c.ledger.balance) + ").",
               "El monto pasa lo que debe. Usa Pagar todo para cancelar la deuda.");
    // Looked up for every method: a Yape or card payment made during an open shift is tied to it
    // too, while without a shift it is recorded with none.
    const auto shift = db_.read({"cashShifts"}, [&](store::Transaction& tx) {
        return shifts::getActiveShift(tx, e.tenantId, e.user, e.terminalId);
    });
    if (method == "CASH" && !shift)
        refuse(kCashNeedsShift, "Sin turno abierto solo se puede cobrar con Yape o tarjeta.");
    accounts_.recordPayment(
        {e.tenantId, customerId, text_of(c.customer, "name"), amount, method, e.userId(), e.userName(), notes},
        shift ? std::optional(text_of(*shift, "id")) : std::nullopt);
    // The ledger is read again after the payment, so the message tells what the accounts now say
    // and not a subtraction made here.
    const CustomerLedger after = accounts_.ledger(e.tenantId, customerId);
    Json out = view();
    out["message"] = "Abono de " + money::formatSoles(amount) + " registrado. " +
                     (after.ledger.balance > 0 ? "Queda debiendo " + money::formatSoles(after.ledger.balance) + "."
                                               : std::string("Ya no debe nada."));
    return out;
}

// A credit sale worked out from the form and the store but not recorded. It is what summary() and
// confirm() share, so both apply the same prices, discounts and limit.
struct FiadosCommands::Draft {
    std::vector<pos::CartLine> lines;
    // In céntimos, after the line discounts.
    Cents total = 0;
    Json customer;
    // True when the customer was made from the form and is not in the store yet; confirm() then
    // sends the record along with the sale.
    bool isNew = false;
    // Filled in for an existing customer only; a new one has no history to read.
    CreditLedger ledger;
    // Empty when no shift is open: summary() mentions it, confirm() refuses.
    std::optional<Json> shift;
    Json tenant;
    LimitCheck check;
};

// Throws a UserError at the first thing wrong and writes nothing. The form supplies ids,
// quantities, discounts and a new customer's details; prices and existing customers come from the
// store, all within one read.
FiadosCommands::Draft FiadosCommands::read_draft(const shell::Session& e, const Json& form) {
    Draft d;
    db_.read(
        {"products", "customers", "sales", "customerPayments", "cashShifts", "tenants"}, [&](store::Transaction& tx) {
            d.tenant = tx.get("tenants", e.tenantId).value_or(Json::object());
            const Json* lines = core::member(form, "lines");
            if (!lines || !lines->is_array() || lines->empty())
                throw UserError("Agrega al menos un producto al fiado.");
            std::map<std::string, Cents> discounts;
            for (const auto& l : *lines) {
                const auto product = tx.get("products", text_of(l, "productId"));
                // A product that is gone, one of another store and a combo get the same answer.
                if (!product || text_of(*product, "tenantId") != e.tenantId || core::member(*product, "combo"))
                    throw UserError("Ese producto ya no está en la tienda.");
                const Json* q = core::member(l, "quantity");
                // The range is checked on the 64-bit value before it is narrowed to int below, so
                // a huge number cannot wrap into a valid quantity. A decimal such as 1.5 is
                // refused and not rounded.
                if (!q || !q->is_number_integer() || q->get<std::int64_t>() < 1 || q->get<std::int64_t>() > 999)
                    throw UserError("La cantidad debe ser un número entero de 1 a 999.");
                pos::CartLine line;
                line.product = *product;
                line.quantity = money::Quantity(q->get<int>());
                // Taken once product and quantity are set; the same key ties a typed discount to
                // its line further down.
                line.key = pos::cartLineKey(line);
                // A discount is in soles for the whole line; more than the line takes the line.
                if (const std::string typed = text_of(l, "discount"); !core::trim(typed).empty()) {
                    const Cents off = money::safeCents(money::solesFromEnteredAmount(typed));
                    if (off < 0) throw UserError("El descuento no puede ser negativo.");
                    discounts[line.key] = off;
                }
                d.lines.push_back(std::move(line));
            }
            // The discounts go on after all the lines are read, and the total is then added up
            // from the resulting subtotals. Adding while reading would give the price before
            // discounts.
            d.lines = pos::applyLineDiscounts(std::move(d.lines), discounts);
            for (const auto& line : d.lines) d.total = money::sumCents({d.total, line.subtotal});
            // Discounts may bring every line down to nothing, and a sale of zero leaves no debt to
            // record.
            if (d.total <= 0) throw UserError("El monto del fiado debe ser mayor a cero");
            // An id wins over the details of a new customer when the form carries both.
            if (const std::string id = text_of(form, "customerId"); !id.empty()) {
                const auto c = tx.get("customers", id);
                if (!c) throw UserError(kNoCustomer);
                if (text_of(*c, "tenantId") != e.tenantId) throw UserError(kOtherStoresCustomer);
                d.customer = *c;
                d.ledger = ledgerOf(tx, d.customer);
            } else if (const Json* n = core::member(form, "newCustomer"); n && n->is_object()) {
                const std::string limit_text = text_of(*n, "limit");
                // A blank limit gives 20000 céntimos, S/ 200.00. A typed 0 is not blank: it goes
                // to the rules as 0, and they want a limit above zero.
                NewCustomer c{
                    text_of(*n, "name"), text_of(*n, "document"), text_of(*n, "phone"), text_of(*n, "notes"),
                    limit_text.empty() ? Cents{20000} : money::safeCents(money::solesFromEnteredAmount(limit_text))};
                if (auto problem = newCustomerProblem(c)) throw UserError(*problem);
                const std::string doc(core::trim(c.document));
                const std::string now = core::iso_utc(clock_());
                // The customer exists only in the draft. Each call makes another id, so the one
                // made for summary() is not the one confirm() records.
                d.customer = {{"id", core::new_uuid()},
                              {"tenantId", e.tenantId},
                              {"name", core::upper_case(core::trim(c.name))},
                              {"customerType", doc.size() == 11 ? "WHOLESALE" : "RETAIL"},
                              {"creditLimit", money::centsToSoles(c.creditLimit)},
                              {"currentBalance", 0},
                              {"creditOpeningBalance", 0},
                              {"creditOpeningAt", now},
                              {"createdAt", now},
                              {"updatedAt", now}};
                // Optional details are added only when there is something to store, so an absent
                // field and not an empty text means "none".
                if (!doc.empty()) d.customer["documentNumber"] = doc;
                if (const auto mobile = mobileNumber(c.phone)) d.customer["phone"] = *mobile;
                if (const std::string notes(core::trim(c.notes)); !notes.empty()) d.customer["notes"] = notes;
                d.isNew = true;
            } else {
                throw UserError("Elige un cliente o registra uno nuevo.");
            }
            // A missing shift is noted and not refused here, so that the summary can still be
            // shown.
            d.shift = shifts::getActiveShift(tx, e.tenantId, e.user, e.terminalId);
        });
    // Done last because it needs the finished total and the customer, stored or new. The limit is
    // brought from soles to céntimos to match the other three amounts.
    d.check = creditLimitCheck(money::safeCents(core::number_of(d.customer, "creditLimit")), d.ledger.balance, d.total,
                               d.ledger.favorBalance);
    return d;
}

namespace {

// Who confirms a credit sale above the limit without a code.
bool approves_own(const shell::Session& e) {
    const std::string role = e.role();
    return role == "SUPERADMIN" || role == "ADMIN" || role == "SUPERVISOR";
}

}  // namespace

// Takes the value as it was sent and leaves it to overdueDaysFrom to judge; anything it gives no
// number for gets the range message.
Json FiadosCommands::saveOverdueDays(const Json& typed) {
    const shell::Session e = allowed();
    if (!shell::is_admin_role(e.role())) throw UserError("Solo un administrador cambia los días de mora.");
    const auto days = overdueDaysFrom(typed);
    if (!days) throw UserError(kOverdueDaysRange);
    // The record is read again inside the write and put back whole with two fields changed, so the
    // store's other settings are kept.
    db_.write({"tenants"}, [&](store::Transaction& tx) {
        auto tenant = tx.get("tenants", e.tenantId);
        if (!tenant) throw UserError("No se encontro la tienda para guardar los días de mora.");
        (*tenant)["creditOverdueDays"] = *days;
        (*tenant)["updatedAt"] = core::iso_utc(clock_());
        tx.put("tenants", *tenant);
    });
    return view();
}

// Looks first for a packaging's code and only then searches by text; a packaging found ends the
// search with a notice and no products.
Json FiadosCommands::products(const std::string& text) {
    const shell::Session e = allowed();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = e.tenantId;
        q.text = text;
        // Twice the 40 shown, because combos are dropped after the search and would otherwise
        // shorten the list. With more than 40 combos among the 80, fewer than 40 products come
        // back.
        q.limit = 80;
        Json out = Json::array();
        // A packaging's code finds nothing to add: credit goes by the unit.
        const std::string code(core::trim(text));
        // An empty search skips the code lookup and goes straight to the list.
        const auto packaged =
            code.empty() ? std::vector<Json>{} : store::products_with_packaging_code(tx, e.tenantId, code);
        if (!packaged.empty())
            return Json{
                {"products", out},
                {"notice", text_of(packaged.front(), "name") + ": el fiado va por unidad, agrégalo de la lista"}};
        for (const auto& p : store::find_products(tx, q).products) {
            if (core::member(p, "combo")) continue;
            out.push_back({{"id", text_of(p, "id")},
                           {"name", text_of(p, "name")},
                           {"price", money::formatSoles(money::safeCents(core::number_of(p, "price")))}});
            if (out.size() == 40) break;
        }
        return Json{{"products", out}, {"notice", nullptr}};
    });
}

// Lists customers with or without a debt, 30 at most, in the order the accounts give them.
Json FiadosCommands::customers(const std::string& text) {
    const shell::Session e = allowed();
    const std::string wanted = core::search_fold(core::trim(text));
    Json out = Json::array();
    for (const auto& c : accounts_.ledgers(e.tenantId)) {
        // The three fields are joined with spaces before folding, so one search can run from the
        // name into the document: "quispe 4" finds a name ending in Quispe whose document starts
        // with 4.
        const std::string seen =
            core::search_fold(text_of(c.customer, "name") + " " + text_of(c.customer, "documentNumber") + " " +
                              text_of(c.customer, "phone"));
        if (!wanted.empty() && seen.find(wanted) == std::string::npos) continue;
        const std::string doc = text_of(c.customer, "documentNumber");
        out.push_back({{"id", text_of(c.customer, "id")},
                       {"name", text_of(c.customer, "name")},
                       {"document", doc.empty() ? std::string("Sin documento") : doc},
                       {"limit", "Límite " + money::formatSoles(cents_of(c.customer, "creditLimit"))},
                       {"owes", "Debe " + money::formatSoles(c.ledger.balance)}});
        if (out.size() == 30) break;
    }
    return out;
}

// Records nothing. Going over the limit or having no shift is told in the answer so the form can
// react, while a faulty line or customer still throws from read_draft.
Json FiadosCommands::summary(const Json& form) {
    const shell::Session e = allowed();
    const Draft d = read_draft(e, form);
    const bool over = !d.check.withinLimit;
    return {{"customer", text_of(d.customer, "name")},
            {"document", "Nota de venta"},
            {"total", money::formatSoles(d.total)},
            {"owes", money::formatSoles(d.ledger.balance)},
            {"limit", money::formatSoles(cents_of(d.customer, "creditLimit"))},
            {"after", money::formatSoles(d.check.newBalance)},
            {"over", over ? Json("Pasa el límite por " + money::formatSoles(d.check.overBy) + ".") : Json(nullptr)},
            {"approval", !over             ? Json(nullptr)
                         : approves_own(e) ? Json("Como administrador o jefe de tienda puedes confirmarlo.")
                                           : Json("Pide a un administrador el código de 4 dígitos para continuar.")},
            {"needsCode", over && !approves_own(e)},
            {"noShift",
             d.shift ? Json(nullptr) : Json("El fiado entra al turno de caja: abre un turno para registrarlo.")}};
}

// Works from the form again and not from the summary shown before, so prices, debt and limit are
// those of this moment. All refusals made here come before the sale is handed to the accounts.
Json FiadosCommands::confirm(const Json& form) {
    const shell::Session e = allowed();
    // Both are pointers that may be null, and both are used further down.
    if (!recorder_ || !approvals_) throw UserError("No se pudo registrar el fiado.");
    const Draft d = read_draft(e, form);
    if (!d.shift) throw UserError("Abre un turno de caja para registrar el fiado.");
    std::optional<LimitApprover> approver;
    // Within the limit the approver stays empty and a code in the form is not looked at.
    if (!d.check.withinLimit) {
        if (approves_own(e)) {
            approver = LimitApprover{e.userId(), e.userName()};
        } else {
            const std::string code(core::trim(text_of(form, "code")));
            // Only a code of exactly four digits reaches check_code; anything else is refused here
            // first.
            if (code.size() != 4 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw UserError("Pide el código de 4 dígitos a un administrador.");
            // The approver recorded is whoever issued the code, not the cashier who typed it.
            const auto issuer = approvals_->check_code(e.tenantId, code);
            approver = LimitApprover{issuer.id, issuer.name};
        }
    }
    pos::SaleInput in;
    // Made before the items, which carry it to point back at their sale.
    in.saleId = core::new_uuid();
    in.targetTenantId = e.tenantId;
    in.shiftId = text_of(*d.shift, "id");
    in.cashierId = e.userId();
    in.cashierName = e.userName();
    in.customerId = text_of(d.customer, "id");
    in.customerName = text_of(d.customer, "name");
    if (const std::string doc = text_of(d.customer, "documentNumber"); !doc.empty()) {
        in.customerDoc = doc;
        // The identity document types of SUNAT: "6" is a RUC, told by its 11 digits, and "1" a
        // DNI.
        in.customerDocType = doc.size() == 11 ? "6" : "1";
    }
    in.documentType = "NOTA_VENTA";
    // This number only fills in the sale before it is recorded; the receipt number reported at the
    // end is the one the recording returns.
    const pos::DocumentNumber provisional = recorder_->getNextCorrelative(e.tenantId, "NOTA_VENTA");
    in.series = provisional.series;
    in.correlative = static_cast<double>(provisional.correlative);
    in.method = "CREDIT";
    // One payment on credit for the full total: no part of the sale is paid now.
    in.payments = {{{"id", core::new_uuid()}, {"method", "CREDIT"}, {"amount", money::centsToSoles(d.total)}}};
    in.now = core::iso_utc(clock_());
    pos::SaleSaveInput save;
    // Items first, since buildSale takes them as input.
    save.items = pos::buildSaleItems(in.saleId, d.lines);
    save.sale = pos::buildSale(in, save.items);
    save.tenantId = e.tenantId;
    save.storeId = e.tenantId;
    save.userId = e.userId();
    save.shiftId = text_of(*d.shift, "id");
    // Stock is checked only where the store's policy is to block; under any other policy the sale
    // is not stopped for lack of it.
    save.validateStock = pos::stockPolicyOf(d.tenant) == pos::StockPolicy::Block;
    // A new customer goes in the same call as the sale, so giving up before this point leaves no
    // customer behind.
    const CreditSaleResult r =
        accounts_.recordCreditSale(*recorder_, save, approver, d.isNew ? std::optional(d.customer) : std::nullopt);
    return {{"saleId", r.saleId},
            {"receiptNumber", r.receiptNumber},
            {"message", "Fiado registrado a " + text_of(d.customer, "name") + ". Ahora debe " +
                            money::formatSoles(r.balance) + "."}};
}

// The handlers hold `this`, so this object must outlive their use. Optional arguments are read
// with value() and a default, because indexing a const Json with a missing key is undefined;
// required ones are indexed directly.
void FiadosCommands::register_commands(core::CommandTable& table) {
    // Declared as Any so that text or a decimal reaches overdueDaysFrom and gets its own message
    // about the range.
    table.add("fiados.saveOverdueDays", {{"days", ArgType::Any}}, Runs::OnLoop,
              [this](const Json& a) { return saveOverdueDays(a["days"]); });
    table.add("fiados.products", {{"text", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return products(a.value("text", "")); });
    table.add("fiados.customers", {{"text", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return customers(a.value("text", "")); });
    table.add("fiados.summary", {{"draft", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return summary(a["draft"]); });
    table.add("fiados.confirm", {{"draft", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return confirm(a["draft"]); });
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
