/*
 * Checks the label and help text that a sale's tax document gets, and the banner that sums up a
 * list of sales. Both tests build sales as JSON with the same two helpers and pass today as a
 * string, so results don't depend on the clock. Texts are compared whole, so wording changes must
 * be repeated here.
 */
#include "einvoice/sale_status.hpp"

#include <gtest/gtest.h>

using namespace tiquel::einvoice;
using nlohmann::json;

namespace {

// 15:00 UTC is 10:00 in Lima, so the default sale falls on 2 January in both zones.
json sale(const char* status, const char* type = "BOLETA", const char* created = "2027-01-02T15:00:00.000Z") {
    return {{"sunatStatus", status},
            {"documentType", type},
            {"createdAt", created},
            {"isSimulation", false},
            {"status", "COMPLETED"}};
}

// Works on a copy; update replaces the top-level keys it is given and adds new ones.
json with(json s, const json& changes) {
    s.update(changes);
    return s;
}

// A boleta of 2 January can be sent until the 7th, so the rows step through the 2nd, 6th, 7th and
// 8th.
TEST(DocumentStatus, LabelsHelpAndTheDaysLeftToSend) {
    const struct {
        json sale;
        const char* today;
        const char* label;
        const char* help;
    } table[] = {
        {sale("ACEPTADO"), "2027-01-02", "Aceptado", "SUNAT aceptó el comprobante."},
        {with(sale("ACEPTADO"), {{"isSimulation", true}}), "2027-01-02", "Demo", "Sin validez tributaria."},
        {with(sale("RECHAZADO"), {{"sunatCdrDescription", "El RUC no existe"}}), "2027-01-02", "Rechazado",
         "El RUC no existe"},
        {sale("EXCEPCION"), "2027-01-02", "Revisar", "El servicio de facturación no pudo emitirlo."},
        {sale("PENDIENTE_ENVIO"), "2027-01-02", "Pendiente de envio", "Quedan 5 dias para el envio."},
        {sale("ENVIADO"), "2027-01-06", "Enviado, sin respuesta", "El plazo de envio vence manana."},
        {sale("PENDIENTE_ENVIO"), "2027-01-07", "Pendiente de envio", "El plazo de envio vence hoy."},
        {sale("PENDIENTE_ENVIO"), "2027-01-08", "Pendiente de envio", "Plazo de envio vencido. Avise al contador."},
        // A factura has 3 days; 23:30 in Lima on the 2nd is the 2nd, not the 3rd.
        {sale("PENDIENTE_ENVIO", "FACTURA", "2027-01-03T04:30:00.000Z"), "2027-01-05", "Pendiente de envio",
         "El plazo de envio vence hoy."},
        {with(sale("PENDIENTE_ENVIO"), {{"status", "CANCELLED"}}), "2027-01-20", "Anulada", "Sin envío pendiente."},
    };
    for (const auto& row : table) {
        const auto s = documentStatus(row.sale, row.today);
        EXPECT_EQ(s.label, row.label) << row.sale.dump();
        EXPECT_EQ(s.help, row.help) << row.sale.dump();
    }
    EXPECT_TRUE(documentStatus({{"documentType", "NOTA_VENTA"}}, "2027-01-02").label.empty());
}

TEST(DocumentStatus, TheBannerCountsWhatNeedsTheAccountant) {
    // On 2 January the boleta of 20 December is late, as its 5 days ended on the 25th, and the
    // factura of 31 December ends tomorrow, the 3rd. RECHAZADO and EXCEPCION share one count; the
    // cancelled sale adds to none.
    const std::vector<json> sales = {
        sale("PENDIENTE_ENVIO"),
        sale("PENDIENTE_ENVIO", "BOLETA", "2026-12-20T15:00:00.000Z"),
        sale("ENVIADO", "FACTURA", "2026-12-31T15:00:00.000Z"),
        sale("RECHAZADO"),
        sale("EXCEPCION"),
        with(sale("PENDIENTE_ENVIO", "BOLETA", "2026-12-01T15:00:00.000Z"), {{"status", "CANCELLED"}})};
    EXPECT_EQ(statusBanner(sales, "2027-01-02"),
              (std::vector<std::string>{"1 comprobante con plazo de envio vencido",
                                        "1 comprobante vence hoy o manana sin enviarse",
                                        "2 comprobantes rechazados por revisar"}));
    EXPECT_TRUE(statusBanner({sale("ACEPTADO")}, "2027-01-02").empty());
}

}  // namespace
