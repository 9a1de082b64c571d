/*
 * Turns a closed shift and its tenant into the lines of the closing report and compares their
 * text. closed() builds the shift with a chosen cash difference, shiftReportLines lays it out, and
 * texts() flattens the lines to plain strings. One test fixes the complete report; the other
 * covers the three cash results, the heading used without a tenant name, and the Lima times.
 */
#include "shifts/shift_report.hpp"

#include <gtest/gtest.h>

using namespace tiquel::shifts;

namespace {

// The difference moves just the counted cash; the expected 150 is 50 + 80 + 20. totalSales is
// deliberately independent of the methods listed, which add up to 105.50: the report must print
// the stored 145.50 and not a sum of its own. The null actualCard leaves the card out of the
// reconciliation, and withdrawals of zero get no line, although card sales of zero do.
Json closed(double difference) {
    return {{"cashierName", "Lucía Torres"},
            {"openedAt", "2026-12-13T13:00:00.000Z"},
            {"closedAt", "2026-12-13T19:05:09.000Z"},
            {"salesCount", 12},
            {"cashSales", 80.0},
            {"yapeSales", 25.5},
            {"cardSales", 0.0},
            {"totalSales", 145.5},
            {"initialCash", 50.0},
            {"cashDeposits", 20.0},
            {"cashWithdrawals", 0.0},
            {"expectedCash", 150.0},
            {"actualCash", 150.0 + difference},
            {"difference", difference},
            {"actualYape", 26.5},
            {"yapeDifference", 1.0},
            {"actualCard", nullptr},
            {"notes", "Se cambio el rollo de papel"}};
}

// Joins text and value with a space, so a two-column line can be compared as one string; a line
// without a value gives its text alone.
std::vector<std::string> texts(const Json& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(l["text"].get<std::string>() + (l.contains("value") ? " " + l["value"].get<std::string>() : ""));
    return out;
}

TEST(ShiftReport, EveryLineInItsOrder) {
    const Json tenant = {
        {"tradeName", "Panadería El Trigal"}, {"taxId", "20100070970"}, {"address", "Av. Grau 123"}, {"city", "Cusco"}};
    // Comparing the full list makes a missing, extra or misplaced line fail. With -3.5 the counted
    // cash is 146.50, and times print five hours behind UTC: 13:00 becomes 8:00 a. m.
    EXPECT_EQ(texts(shiftReportLines(closed(-3.5), tenant)),
              (std::vector<std::string>{"Panadería El Trigal",
                                        "RUC: 20100070970",
                                        "Av. Grau 123, Cusco",
                                        "REPORTE DE CIERRE Y ARQUEO",
                                        "CORTE Z DE CAJA DIARIA",
                                        "Cajero: Lucía Torres",
                                        "Apertura: 13/12/2026, 8:00:00 a. m.",
                                        "Cierre: 13/12/2026, 2:05:09 p. m.",
                                        "Tickets Emitidos: 12",
                                        "VENTAS POR METODO DE PAGO",
                                        "Efectivo: S/ 80.00",
                                        "Yape (Digital): S/ 25.50",
                                        "Tarjeta (POS): S/ 0.00",
                                        "TOTAL VENDIDO: S/ 145.50",
                                        "ARQUEO DE EFECTIVO EN GAVETA",
                                        "(+) Fondo Inicial: S/ 50.00",
                                        "(+) Ventas Efectivo: S/ 80.00",
                                        "(+) Entradas de Efectivo: S/ 20.00",
                                        "(=) Efectivo Esperado: S/ 150.00",
                                        "(~) Dinero Contado: S/ 146.50",
                                        "FALTANTE EFECTIVO: S/ -3.50",
                                        "CONCILIACION DIGITAL",
                                        "Yape (App Celular): S/ 26.50",
                                        "Yape (Sistema): S/ 25.50",
                                        "Discrepancia Yape: + S/ 1.00",
                                        "OBSERVACIONES:",
                                        "Se cambio el rollo de papel",
                                        "Firma del Cajero Lucía Torres",
                                        "Firma del Administrador V B Caja Central"}));
}

TEST(ShiftReport, TheResultAndTheHeaderFallBacks) {
    // Zero, short and over each have their own wording. A shortage keeps its minus sign after the
    // currency, while a surplus puts a plus before it.
    const struct {
        double difference;
        const char* result;
    } cases[] = {
        {0, "CAJA CUADRADA (S/ 0.00)"}, {-3.5, "FALTANTE EFECTIVO: S/ -3.50"}, {2.1, "SOBRANTE EFECTIVO: + S/ 2.10"}};
    for (const auto& c : cases) {
        // An empty tenant has no name to print, so the heading falls back to TIQUEL. The result is
        // searched for by its text, as the order is already fixed by the test above.
        const auto lines = texts(shiftReportLines(closed(c.difference), Json::object()));
        EXPECT_EQ(lines[0], "TIQUEL");
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.result), lines.end()) << c.result;
    }
    EXPECT_EQ(esPeDateTime(""), "-");
    // 05:00 UTC is midnight in Lima and must print as 12 a. m., not 0; the next line checks that
    // the hour after noon is 12 p. m. and not 12 a. m.
    EXPECT_EQ(esPeDateTime("2027-01-02T05:00:00.000Z"), "02/01/2027, 12:00:00 a. m.");
    EXPECT_EQ(esPeDateTime("2027-01-02T17:30:05.000Z"), "02/01/2027, 12:30:05 p. m.");
}

}  // namespace
