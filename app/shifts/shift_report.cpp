/*
 * Turns a closed shift and its store's details into the lines of a printed closing report, without
 * touching the database. shiftReportLines appends in print order, so moving a call moves its place
 * on the paper. Amounts are read from the record in soles, turned to cents for comparing and back
 * to text for printing. No total is recomputed here: sums and differences print as the record
 * holds them.
 */
#include "shifts/shift_report.hpp"

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "money/money.hpp"

namespace tiquel::shifts {

using core::text_of;
using money::Cents;

namespace {

Cents cents_of(const Json& record, const char* field) { return money::safeCents(core::number_of(record, field)); }

std::string soles(Cents c) { return "S/ " + money::toFixedText(money::centsToSoles(c), 2); }

// A difference as the report prints it: "+ S/ 1.50" above, "S/ -1.50" below.
std::string signedSoles(Cents c) { return c > 0 ? "+ " + soles(c) : soles(c); }

// A channel counts as declared when a number is stored, 0 included; null, which a shift holds
// until it closes, does not.
bool declared(const Json& shift, const char* field) {
    const Json* v = core::member(shift, field);
    return v && v->is_number();
}

}  // namespace

// 2026-12-13T19:05:09Z is 14:05:09 in Lima and gives "13/12/2026, 2:05:09 p. m."; text that does
// not parse gives "-", as an empty one does.
std::string esPeDateTime(const std::string& iso) {
    core::TimePoint t;
    if (iso.empty() || !core::parse_iso_utc(iso, t)) return "-";
    const core::LocalInstant at = core::lima_instant(t);
    const long long seconds = core::millis_of(t) / 1000;
    // Lima is a whole number of hours from UTC, so the seconds are the same in both. The second
    // modulo keeps the result from 0 to 59 for times before 1970: -1 gives 59.
    const int second = static_cast<int>(((seconds % 60) + 60) % 60);
    const int hour = at.minutes / 60, minute = at.minutes % 60;
    // Hours 0 and 12 both show as 12, told apart by a. m. and p. m.; 14 shows as 2.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    return at.day.substr(8, 2) + "/" + at.day.substr(5, 2) + "/" + at.day.substr(0, 4) + ", " + std::to_string(twelve) +
           ":" + two(minute) + ":" + two(second) + (hour < 12 ? " a. m." : " p. m.");
}

Json shiftReportLines(const Json& shift, const Json& tenant) {
    Json out = Json::array();
    // An empty value leaves the key out, so a reader must look for "value" before using it.
    const auto add = [&](const char* kind, const std::string& text, const std::string& value = "") {
        Json line = {{"kind", kind}, {"text", text}};
        if (!value.empty()) line["value"] = value;
        out.push_back(std::move(line));
    };
    std::string name = text_of(tenant, "tradeName");
    if (name.empty()) name = text_of(tenant, "businessName");
    add("title", name.empty() ? "TIQUEL" : name);
    if (const std::string ruc = text_of(tenant, "taxId"); !ruc.empty()) add("center", "RUC: " + ruc);
    std::string place = text_of(tenant, "address");
    if (const std::string city = text_of(tenant, "city"); !city.empty()) place += (place.empty() ? "" : ", ") + city;
    if (!place.empty()) add("center", place);
    add("center", "REPORTE DE CIERRE Y ARQUEO");
    add("center", "CORTE Z DE CAJA DIARIA");

    const std::string cashier = text_of(shift, "cashierName");
    add("line", "Cajero:", cashier.empty() ? "Cajero" : cashier);
    add("line", "Apertura:", esPeDateTime(text_of(shift, "openedAt")));
    add("line", "Cierre:", esPeDateTime(text_of(shift, "closedAt")));
    add("line", "Tickets Emitidos:", std::to_string(static_cast<long long>(core::number_of(shift, "salesCount"))));

    add("heading", "VENTAS POR METODO DE PAGO");
    add("line", "Efectivo:", soles(cents_of(shift, "cashSales")));
    add("line", "Yape (Digital):", soles(cents_of(shift, "yapeSales")));
    add("line", "Tarjeta (POS):", soles(cents_of(shift, "cardSales")));
    add("total", "TOTAL VENDIDO:", soles(cents_of(shift, "totalSales")));

    add("heading", "ARQUEO DE EFECTIVO EN GAVETA");
    add("line", "(+) Fondo Inicial:", soles(cents_of(shift, "initialCash")));
    add("line", "(+) Ventas Efectivo:", soles(cents_of(shift, "cashSales")));
    // Movements of 0 get no line, while the sales lines print even at S/ 0.00.
    if (cents_of(shift, "cashDeposits") > 0)
        add("line", "(+) Entradas de Efectivo:", soles(cents_of(shift, "cashDeposits")));
    if (cents_of(shift, "cashWithdrawals") > 0)
        add("line", "(-) Retiros de Caja:", soles(cents_of(shift, "cashWithdrawals")));
    add("total", "(=) Efectivo Esperado:", soles(cents_of(shift, "expectedCash")));
    add("line", "(~) Dinero Contado:", soles(cents_of(shift, "actualCash")));

    // The sign decides the wording: -500 cents prints "FALTANTE EFECTIVO: S/ -5.00", the minus
    // coming from the amount itself, and 500 prints "SOBRANTE EFECTIVO: + S/ 5.00".
    const Cents difference = cents_of(shift, "difference");
    add("result", difference == 0  ? "CAJA CUADRADA (S/ 0.00)"
                  : difference < 0 ? "FALTANTE EFECTIVO: " + soles(difference)
                                   : "SOBRANTE EFECTIVO: + " + soles(difference));

    // The heading needs one declared channel; each channel is then tested again, so one without a
    // figure is left out.
    if (declared(shift, "actualYape") || declared(shift, "actualCard")) {
        add("heading", "CONCILIACION DIGITAL");
        if (declared(shift, "actualYape")) {
            add("line", "Yape (App Celular):", soles(cents_of(shift, "actualYape")));
            add("line", "Yape (Sistema):", soles(cents_of(shift, "yapeSales")));
            if (const Cents d = cents_of(shift, "yapeDifference"); d != 0)
                add("line", "Discrepancia Yape:", signedSoles(d));
        }
        if (declared(shift, "actualCard")) {
            add("line", "Tarjeta (Voucher Lote):", soles(cents_of(shift, "actualCard")));
            add("line", "Tarjeta (Sistema):", soles(cents_of(shift, "cardSales")));
            if (const Cents d = cents_of(shift, "cardDifference"); d != 0)
                add("line", "Discrepancia Tarjeta:", signedSoles(d));
        }
    }
    if (const std::string notes = text_of(shift, "notes"); !notes.empty()) {
        add("heading", "OBSERVACIONES:");
        add("note", notes);
    }
    add("signature", "Firma del Cajero", cashier.empty() ? "Cajero" : cashier);
    add("signature", "Firma del Administrador", "V B Caja Central");
    return out;
}

}  // namespace tiquel::shifts
