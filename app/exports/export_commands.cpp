/*
 * Builds the Excel exports of sales, closed shifts, cash movements and customers, and offers them
 * as commands. A command fills in missing days and calls a workbook method, which checks the
 * user's access, reads the store's records and returns a JSON description of sheets, columns and
 * rows. The file method turns that description into bytes and wraps them for the reply. Access is
 * checked before any record is read, and the session that passed the check also supplies the
 * tenant that limits the queries.
 */
#include "exports/export_commands.hpp"

#include <algorithm>
#include <map>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "documents/receipt.hpp"
#include "exports/saving.hpp"
#include "exports/sheet_text.hpp"
#include "exports/workbook.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "shell/modules.hpp"
#include "store/business.hpp"
#include "store/database.hpp"

namespace tiquel::exports {

using core::text_of;
using nlohmann::json;

namespace {

// Two Lima days, the first not after the second.
void check_days(const std::string& from, const std::string& to) {
    // The length check refuses a day followed by a time or other text. It matters beyond form: the
    // comparison below and the one in within are plain text comparisons, which follow the calendar
    // only when both sides have the same year-month-day shape.
    if (!date_serial(from) || !date_serial(to) || from.size() != 10 || to.size() != 10)
        throw UserError("Elija las fechas del reporte (desde y hasta).");
    // The same day at both ends is accepted and gives a report of one day.
    if (from > to) throw UserError("La fecha inicial no puede ser posterior a la final.");
}

bool within(const std::string& iso, const std::string& from, const std::string& to) {
    // The moment is turned into its Lima day before comparing, so a sale at 03:00 UTC counts for
    // the previous day. Both ends are included, and a record whose moment gives no day is left out
    // of the report.
    const std::string day = core::lima_day_of(iso);
    return !day.empty() && day >= from && day <= to;
}

// The key must be the one used in the row objects, since it is what ties a column to its values.
json column(const char* key, const char* header, const char* kind) {
    return {{"key", key}, {"header", header}, {"kind", kind}};
}

std::string method_label(const std::string& method) {
    // A method without a ticket label is shown under its stored name, so its amounts still appear
    // in the report and the chart.
    const std::string label = documents::ticketPaymentLabel(method);
    return label.empty() ? method : label;
}

// The issued sales' amounts by payment method, for the owner's glance at how the day was paid.
json methods_chart(const json& rows) {
    // A vector rather than a map, so that methods keep the order in which they first appear in the
    // rows. The linear search is enough for the few methods a store uses.
    std::vector<std::pair<std::string, money::Cents>> sums;
    for (const auto& r : rows) {
        // This is the display text that salesWorkbook writes into the rows, not the stored status.
        // If that wording changes there, it must change here too, or the chart comes out empty.
        if (text_of(r, "status") != "Emitida") continue;
        const std::string method = text_of(r, "method");
        auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == method; });
        if (it == sums.end()) it = sums.insert(sums.end(), {method, 0});
        // Sums stay in whole céntimos and are converted to soles only at the end: 10.10 and 5.20
        // become 1010 + 520 = 1530, then 15.30, with no rounding error building up over many
        // sales.
        it->second = money::sumCents({it->second, money::safeCents(r.value("total", 0.0))});
    }
    json categories = json::array(), values = json::array();
    for (const auto& [method, cents] : sums) {
        categories.push_back(method);
        values.push_back(money::centsToSoles(cents));
    }
    // The extra braces around the series make a list with one object in it. Without them the JSON
    // library would read the name and values pairs as a single object, which read_charts refuses.
    return {{"kind", "doughnut"},
            {"title", "Ventas por forma de pago"},
            {"categoryHeader", "Forma de pago"},
            {"categories", categories},
            {"series", {{{"name", "Total"}, {"values", values}}}}};
}

std::string document_label(std::string_view type) {
    if (type == "BOLETA") return "Boleta";
    if (type == "FACTURA") return "Factura";
    if (type == "NOTA_VENTA") return "Nota de venta";
    // An unknown type is shown as stored rather than left blank.
    return std::string(type);
}

}  // namespace

// Returns the session it has just checked, so that callers use that one for the tenant instead of
// asking for the session again.
shell::Session ExportCommands::allowed(std::string_view view) {
    shell::Session e = session_();
    if (!shell::may_render(shell::user_access_from(e.user), e.deviceClass, view))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

json ExportCommands::available() {
    const shell::Session e = session_();
    const auto may = [&](std::string_view view) {
        return shell::may_render(shell::user_access_from(e.user), e.deviceClass, view);
    };
    // Each flag must ask for the same view as the matching workbook method. These flags only tell
    // the screens what to offer; the methods make their own check through allowed.
    return {{"sales", may("SALES")},
            {"shifts", may("SHIFT_AUDIT")},
            {"cashMovements", may("SHIFT_AUDIT")},
            {"customers", may("CRM")}};
}

json ExportCommands::title(const shell::Session& e, const std::string& report, const std::string& from,
                           const std::string& to) {
    // Both names come from one read: the business is the name of the root store, the other is the
    // name of the store in the session.
    const auto names = db_.read({"tenants"}, [&](store::Transaction& tx) {
        const std::string root = store::business_root(tx, e.tenantId);
        return std::pair{store::store_name(tx, root), store::store_name(tx, e.tenantId)};
    });
    return {{"business", names.first},
            {"report", report},
            {"store", names.second},
            {"period", core::day_text(from) + " al " + core::day_text(to)},
            {"generatedAt", core::iso_utc(clock_())}};
}

// Access and days are checked first, so a refused request does no reading. The query narrows by
// tenant only, and the days are applied row by row because they depend on the Lima day of each
// sale.
json ExportCommands::salesWorkbook(const std::string& from, const std::string& to) {
    const shell::Session e = allowed("SALES");
    check_days(from, to);
    json rows = json::array();
    db_.read({"sales"}, [&](store::Transaction& tx) {
        tx.each("sales", store::Query::where("tenantId").equals(e.tenantId), [&](json&& s) {
            if (!within(text_of(s, "createdAt"), from, to)) return true;
            const std::string series = text_of(s, "series");
            // A receipt number needs both its parts. When the series or the correlative is missing
            // the cell is null rather than half a number.
            const auto correlative = core::optional_number_of(s, "correlative");
            // The business name wins over the personal name, and a sale with neither is shown as
            // the general public.
            std::string customer = text_of(s, "customerBusinessName");
            if (customer.empty()) customer = text_of(s, "customerName");
            // The moment stays as its stored text because the sort below compares it. Cancelled
            // sales are kept and marked "Anulada"; any other status counts as "Emitida", which is
            // the value methods_chart looks for.
            rows.push_back({{"at", text_of(s, "createdAt")},
                            {"document", document_label(text_of(s, "documentType"))},
                            {"number", series.empty() || !correlative
                                           ? json(nullptr)
                                           : json(pos::receiptNumber(series, static_cast<std::int64_t>(*correlative)))},
                            {"customer", customer.empty() ? json("Público general") : json(customer)},
                            {"method", method_label(text_of(s, "paymentMethod"))},
                            {"base", s.value("subtotalAmount", 0.0)},
                            {"igv", s.value("taxAmount", 0.0)},
                            {"total", s.value("totalAmount", 0.0)},
                            {"status", text_of(s, "status") == "CANCELLED" ? "Anulada" : "Emitida"},
                            {"sunat", text_of(s, "sunatStatus")}});
            return true;
        });
    });
    // Sorting comes before the description is built, because the order of the rows also decides
    // the order of the methods in the chart. Sales with exactly the same time may come out in
    // either order.
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return text_of(a, "at") < text_of(b, "at"); });
    return {{"sheets",
             {{{"name", "Ventas"},
               {"title", title(e, "Ventas", from, to)},
               {"columns",
                {column("at", "Fecha", "datetime"), column("document", "Comprobante", "text"),
                 column("number", "Número", "text"), column("customer", "Cliente", "text"),
                 column("method", "Forma de pago", "text"), column("base", "Base imponible", "money"),
                 column("igv", "IGV", "money"), column("total", "Total", "money"), column("status", "Estado", "text"),
                 column("sunat", "Estado SUNAT", "text")}},
               {"rows", rows}}}},
            {"charts", {methods_chart(rows)}}};
}

json ExportCommands::shiftsWorkbook(const std::string& from, const std::string& to) {
    const shell::Session e = allowed("SHIFT_AUDIT");
    check_days(from, to);
    json rows = json::array();
    db_.read({"cashShifts"}, [&](store::Transaction& tx) {
        tx.each("cashShifts", store::Query::where("tenantId").equals(e.tenantId), [&](json&& s) {
            // A shift belongs to the day it was closed, so one opened before the range and closed
            // within it is included. Shifts in any status other than CLOSED are skipped.
            if (text_of(s, "status") != "CLOSED" || !within(text_of(s, "closedAt"), from, to)) return true;
            rows.push_back({{"cashier", text_of(s, "cashierName")},
                            {"terminal", text_of(s, "terminalName")},
                            {"opened", text_of(s, "openedAt")},
                            {"closed", text_of(s, "closedAt")},
                            {"expected", s.value("expectedCash", 0.0)},
                            {"counted", s.value("actualCash", 0.0)},
                            {"difference", s.value("difference", 0.0)},
                            {"yapeDifference", s.value("yapeDifference", 0.0)},
                            {"cardDifference", s.value("cardDifference", 0.0)}});
            return true;
        });
    });
    // Ordered by closing time, the same field that decides whether a shift is in the range.
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return text_of(a, "closed") < text_of(b, "closed"); });
    json difference = column("difference", "Diferencia efectivo", "money");
    return {{"sheets",
             {{{"name", "Cierres de caja"},
               {"title", title(e, "Cierres de caja", from, to)},
               {"columns",
                {column("cashier", "Cajero", "text"), column("terminal", "Caja", "text"),
                 column("opened", "Apertura", "datetime"), column("closed", "Cierre", "datetime"),
                 column("expected", "Esperado", "money"), column("counted", "Contado", "money"), difference,
                 column("yapeDifference", "Diferencia Yape", "money"),
                 column("cardDifference", "Diferencia tarjeta", "money")}},
               {"rows", rows}}}}};
}

json ExportCommands::movementsWorkbook(const std::string& from, const std::string& to) {
    // The drawer's movements are read by whoever audits the drawer.
    const shell::Session e = allowed("SHIFT_AUDIT");
    check_days(from, to);
    json rows = json::array();
    db_.read({"cashMovements"}, [&](store::Transaction& tx) {
        tx.each("cashMovements", store::Query::where("tenantId").equals(e.tenantId), [&](json&& m) {
            if (!within(text_of(m, "createdAt"), from, to)) return true;
            const std::string shift = text_of(m, "shiftId");
            // The shift id "GENERAL" marks a movement made outside any shift, so no cashier is
            // shown for it. A type other than IN is shown as a withdrawal.
            rows.push_back({{"at", text_of(m, "createdAt")},
                            {"shift", shift == "GENERAL" ? std::string("Fuera de turno") : text_of(m, "cashierName")},
                            {"type", text_of(m, "type") == "IN" ? "Entrada" : "Salida"},
                            {"reason", text_of(m, "reason")},
                            {"amount", m.value("amount", 0.0)},
                            {"notes", text_of(m, "notes")},
                            {"by", text_of(m, "authorizedBy")}});
            return true;
        });
    });
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return text_of(a, "at") < text_of(b, "at"); });
    // Kept in a variable so that its total can be switched off before it joins the columns.
    json amount = column("amount", "Monto", "money");
    amount["total"] = "none";  // entries and withdrawals are not one sum
    return {{"sheets",
             {{{"name", "Movimientos de caja"},
               {"title", title(e, "Movimientos de caja", from, to)},
               {"columns",
                {column("at", "Fecha", "datetime"), column("shift", "Turno", "text"), column("type", "Tipo", "text"),
                 column("reason", "Motivo", "text"), amount, column("notes", "Nota", "text"),
                 column("by", "Autorizado por", "text")}},
               {"rows", rows}}}}};
}

json ExportCommands::customersWorkbook() {
    const shell::Session e = allowed("CRM");
    json rows = json::array();
    // Sales and customers are read in the same transaction, so the last purchase and the customer
    // list come from one state of the data.
    db_.read({"customers", "sales"}, [&](store::Transaction& tx) {
        std::map<std::string, std::string> last;
        tx.each("sales", store::Query::where("tenantId").equals(e.tenantId), [&](json&& s) {
            // A customer seen for the first time gets an empty text, which any stored time
            // exceeds, so the first sale needs no special case. Sales without a customer gather
            // under the empty id.
            std::string& at = last[text_of(s, "customerId")];
            if (text_of(s, "createdAt") > at) at = text_of(s, "createdAt");
            return true;
        });
        tx.each("customers", store::Query::where("tenantId").equals(e.tenantId), [&](json&& c) {
            // Uses find rather than the index operator, so a customer with no sales gets a null
            // cell and no entry is added to the map.
            const auto bought = last.find(text_of(c, "id"));
            rows.push_back({{"name", text_of(c, "name")},
                            {"document", text_of(c, "documentNumber")},
                            {"phone", text_of(c, "phone")},
                            {"email", text_of(c, "email")},
                            {"limit", c.value("creditLimit", 0.0)},
                            {"balance", c.value("currentBalance", 0.0)},
                            {"last", bought == last.end() ? json(nullptr) : json(bought->second)}});
            return true;
        });
    });
    // Both names are folded before comparing, so the order follows the folded text rather than the
    // raw bytes. Folding only one side would break the consistent ordering that the sort requires.
    std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
        return core::search_fold(text_of(a, "name")) < core::search_fold(text_of(b, "name"));
    });
    json limit = column("limit", "Límite de crédito", "money");
    limit["total"] = "none";  // limits are not one sum
    // The customer list has no range of days, so its title gives today as both ends of the period.
    const std::string today = today_text(clock_());
    return {{"sheets",
             {{{"name", "Clientes"},
               {"title", title(e, "Clientes", today, today)},
               {"columns",
                {column("name", "Cliente", "text"), column("document", "Documento", "text"),
                 column("phone", "Celular", "text"), column("email", "Correo", "text"), limit,
                 column("balance", "Saldo por cobrar", "money"), column("last", "Última compra", "date")}},
               {"rows", rows}}}}};
}

// Each end falls back on its own. With only "from" given, the report runs up to today; with only
// "to" given, it starts today, so an earlier "to" is refused by check_days.
std::string ExportCommands::day_or_today(const json& args, const char* name) const {
    const std::string day = text_of(args, name);
    return day.empty() ? today_text(clock_()) : day;
}

json ExportCommands::file(const json& workbook, const std::string& prefix) {
    // The clock is read once, so the workbook and its file name agree even when the call runs
    // across midnight. The name carries the day of the export, not the days of the report.
    const auto now = clock_();
    const std::string bytes = build_bytes(workbook, now);
    // The workbook is binary and JSON carries only text, hence the base64. The cast only lets the
    // encoder see the same bytes as unsigned.
    return {{"fileName", safe_file_name(prefix + "_" + today_text(now) + ".xlsx")},
            {"mediaType", kSpreadsheetMediaType},
            {"data", core::to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())}};
}

// The handlers capture this object by pointer, so it must live at least as long as the table can
// call them. An error thrown by an access or day check leaves the handler before any file is
// built.
void ExportCommands::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    // Without days, today in Lima.
    const std::vector<core::Arg> range = {{"from", ArgType::Text, false}, {"to", ArgType::Text, false}};
    // Which of them the signed-in user may take, for the screens to offer only those.
    table.add("exports.available", {}, Runs::OnLoop, [this](const json&) { return available(); });
    table.add("exports.sales", range, Runs::OnLoop, [this](const json& a) {
        return file(salesWorkbook(day_or_today(a, "from"), day_or_today(a, "to")), "Ventas");
    });
    table.add("exports.shifts", range, Runs::OnLoop, [this](const json& a) {
        return file(shiftsWorkbook(day_or_today(a, "from"), day_or_today(a, "to")), "Cierres_de_caja");
    });
    // Takes no days, because it lists the customers as they stand now.
    table.add("exports.customers", {}, Runs::OnLoop,
              [this](const json&) { return file(customersWorkbook(), "Clientes"); });
    table.add("exports.cashMovements", range, Runs::OnLoop, [this](const json& a) {
        return file(movementsWorkbook(day_or_today(a, "from"), day_or_today(a, "to")), "Movimientos_de_caja");
    });
}

}  // namespace tiquel::exports
