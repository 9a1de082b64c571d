/*
 * Checks the sales screen's day list and its document actions on a small store with four sales and
 * a fixed clock. Screen seeds the store and gives the list a session, the time and a wake
 * callback; the tests then call the list and compare the JSON it returns or the error it raises.
 * The dates are stored in UTC and shown in Lima's time, five hours behind, so which day a sale
 * falls on is part of what is tested.
 */
#include "pos/sales_list.hpp"

#include <gtest/gtest.h>

#include "core/random.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::pos;
using nlohmann::json;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

// A demo bakery's sales around Lima's midnight, and one live factura still to send.
struct Screen {
    tiquel::test::TempStore s;
    // 17:00 UTC is noon of 2 January in Lima.
    tiquel::core::TimePoint now = [] {
        tiquel::core::TimePoint t;
        tiquel::core::parse_iso_utc("2027-01-02T17:00:00.000Z", t);
        return t;
    }();
    json user = {
        {"id", "u1"}, {"tenantId", "t1"}, {"name", "Lucía"}, {"role", "CASHIER"}, {"allowedModules", {"POS", "SALES"}}};
    // Session and time are fetched through callbacks that read this object's fields, so a test can
    // change user or now and the next call sees it. It also means a Screen must not be moved.
    SalesList list{*s.db, [this] { return tiquel::shell::Session{"t1", user, "POS"}; }, [this] { return now; }};
    std::vector<std::string> woken;
    Screen() {
        list.set_outbox_wake([this](const std::string& t) { woken.push_back(t); });
        s.db->write({"tenants", "sales", "saleItems"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"taxId", "20131312955"}, {"tradeName", "El Trigal"}});
            // Writes a sale together with its single line. The extra fields are merged last and
            // can replace the defaults.
            const auto sale = [&](const char* id, const char* at, const char* type, int n, json extra) {
                json s = {{"id", id},
                          {"tenantId", "t1"},
                          {"documentType", type},
                          {"series", type == std::string("FACTURA")  ? "F001"
                                     : type == std::string("BOLETA") ? "B001"
                                                                     : "N001"},
                          {"correlative", n},
                          {"totalAmount", 11.8},
                          {"igvRate", "18"},
                          {"paymentMethod", "CASH"},
                          {"status", "COMPLETED"},
                          {"createdAt", at}};
                s.update(extra);
                tx.put("sales", s);
                tx.put("saleItems", {{"id", std::string(id) + "-1"},
                                     {"saleId", id},
                                     {"productId", "pan"},
                                     {"productName", "Pan"},
                                     {"quantity", 1},
                                     {"unitPrice", 11.8},
                                     {"subtotal", 11.8}});
            };
            sale("s1", "2027-01-02T04:59:00.000Z", "BOLETA", 1,
                 {{"sunatStatus", "ACEPTADO"}, {"isSimulation", true}});  // the 1st in Lima
            // 00:01 in Lima, two minutes after the sale before it but already on the 2nd. Together
            // the two fix the edge of the day at Lima's midnight and not at that of UTC.
            sale("s2", "2027-01-02T05:01:00.000Z", "BOLETA", 2, {{"sunatStatus", "ACEPTADO"}, {"isSimulation", true}});
            // The only live electronic document; it has no XML yet and is the one a resend can act
            // on.
            sale(
                "s3", "2027-01-02T16:00:00.000Z", "FACTURA", 1,
                {{"sunatStatus", "PENDIENTE_ENVIO"}, {"isSimulation", false}, {"customerBusinessName", "EMPRESA SAC"}});
            sale("s4", "2027-01-02T16:30:00.000Z", "NOTA_VENTA", 9, json::object());
        });
    }
};

TEST(SalesList, TheDaysSalesNewestFirstWithTheirDocuments) {
    Screen sc;
    // An empty day means today by the injected clock.
    const json today = sc.list.day("");
    EXPECT_EQ(today["day"], "2027-01-02");
    ASSERT_EQ(today["rows"].size(), 3u);  // not the sale of 23:59 on the 1st
    EXPECT_EQ(today["rows"][0]["number"], "Nota de venta N001-000009");
    EXPECT_TRUE(today["rows"][0]["status"].is_null());
    EXPECT_EQ(today["rows"][1]["customer"], "EMPRESA SAC");
    // 16:00 UTC less five hours.
    EXPECT_EQ(today["rows"][1]["time"], "11:00");
    EXPECT_EQ(today["rows"][1]["status"]["label"], "Pendiente de envio");
    EXPECT_EQ(today["rows"][1]["status"]["help"], "Quedan 3 dias para el envio.");
    EXPECT_EQ(today["rows"][2]["status"]["label"], "Demo");
    EXPECT_EQ(today["rows"][2]["method"], "Efectivo");
    EXPECT_EQ(sc.list.day("2027-01-01")["rows"].size(), 1u);
    EXPECT_EQ(sc.list.day("2027-01-05")["empty"], "No hay ventas este dia.");
    EXPECT_EQ(error_of([&] { sc.list.day("ayer"); }), "Elija un dia valido (AAAA-MM-DD).");
    // The session is read again on the next call, so losing the SALES module takes effect at once.
    sc.user["allowedModules"] = {"POS"};
    EXPECT_NE(error_of([&] { sc.list.day(""); }).find("No tienes permisos"), std::string::npos);
}

TEST(SalesList, TheXmlOfADemoSaleIsMadeWhenMissingAndAResendWakesTheOutbox) {
    Screen sc;
    // The sale was stored without XML. This call makes it and has to come before the cdr call
    // below, which reads what was kept.
    const json file = sc.list.xml("s2");
    EXPECT_EQ(file["fileName"], "20131312955-03-B001-2.xml");
    const auto xml = tiquel::core::from_base64(file["data"].get<std::string>());
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<cbc:ID>B001-2</cbc:ID>"), std::string::npos);
    // The simulation was kept on the sale, with its CDR.
    EXPECT_EQ(sc.list.cdr("s2")["fileName"], "R-20131312955-03-B001-2.xml");
    // A live document is never simulated: with no XML from the billing service the request is
    // refused.
    EXPECT_EQ(error_of([&] { sc.list.xml("s3"); }),
              "El comprobante aun no tiene XML: lo emite el servicio de facturacion.");
    EXPECT_EQ(error_of([&] { sc.list.xml("s4"); }), "Una nota de venta no tiene comprobante electronico.");
    // This sale is already accepted, so the resend only reports that and wakes nothing.
    EXPECT_EQ(sc.list.resend("s2")["message"], "Comprobante UBL 2.1 sincronizado con SUNAT");
    EXPECT_TRUE(sc.woken.empty());
    EXPECT_EQ(sc.list.resend("s3")["message"], "Se pidio a la cola que reintente el envio");
    // The wake callback gets the tenant's id, not the sale's.
    EXPECT_EQ(sc.woken, std::vector<std::string>{"t1"});
    EXPECT_EQ(error_of([&] { sc.list.xml("nada"); }), "La venta no existe en esta tienda");
}

}  // namespace
