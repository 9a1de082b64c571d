#include "pos/printing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::pos;
using std::chrono::milliseconds;
using tiquel::store::Transaction;
using tiquel::test::error_of;

TEST(Printing, SettingsAreNormalised) {
    struct Case {
        const char* stored;
        const char* expected;  // the normalised record, or "" for none
    } cases[] = {
        {R"({"printerId":"tcp:192.168.1.50:9100"})",
         R"({"brand":"generic","codepage":"cp850","openDrawer":false,"paper":80,"printerId":"tcp:192.168.1.50:9100","printerName":"tcp:192.168.1.50:9100"})"},
        {R"({"printerId":"spool:T","printerName":"Ticketera","brand":"epson","paper":58,"codepage":"cp858","openDrawer":true})",
         R"({"brand":"epson","codepage":"cp858","openDrawer":true,"paper":58,"printerId":"spool:T","printerName":"Ticketera"})"},
        {R"({"printerId":"spool:T","brand":"hp","paper":76,"codepage":"utf8","openDrawer":"si"})",
         R"({"brand":"generic","codepage":"cp850","openDrawer":false,"paper":80,"printerId":"spool:T","printerName":"spool:T"})"},
        {R"({"printerId":""})", ""},
        {R"({"brand":"epson"})", ""},
        {"{roto", ""},
    };
    for (const auto& c : cases) {
        const auto s = printerSettingsFrom(c.stored);
        EXPECT_EQ(s ? printerSettingsJson(*s).dump() : "", c.expected) << c.stored;
    }
}

TEST(Printing, TheQueueRetriesAndRunsOneJobAtATime) {
    PrintQueue queue({milliseconds(10), milliseconds(30), milliseconds(80)});
    int tries = 0;
    const PrintResult fourth = queue.run([&] {
        if (++tries < 4) throw tiquel::UserError("La impresora 192.168.1.50:9100 no responde");
    });
    EXPECT_EQ(fourth.status, "printed");
    EXPECT_EQ(fourth.attempts, 4);
    const PrintResult failed = queue.run([] { throw tiquel::UserError("Se corto la impresion en 10.0.0.9:9100"); });
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.attempts, 4);
    EXPECT_EQ(failed.error, "Se corto la impresion en 10.0.0.9:9100");

    // A job that arrives while another is retrying waits for all its attempts.
    std::vector<std::string> log;
    std::mutex m;
    const auto note = [&](std::string s) {
        std::lock_guard lock(m);
        log.push_back(std::move(s));
    };
    std::atomic<bool> firstStarted{false};
    std::thread first([&] {
        int n = 0;
        queue.run([&] {
            firstStarted = true;
            note("A" + std::to_string(++n));
            if (n < 3) throw tiquel::UserError("x");
        });
    });
    while (!firstStarted) std::this_thread::yield();
    std::thread second([&] { queue.run([&] { note("B"); }); });
    first.join();
    second.join();
    EXPECT_EQ(log, (std::vector<std::string>{"A1", "A2", "A3", "B"}));
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(Printing, TheDrawerOpensOnlyWithTheFirstPrintOfACashSale) {
    tiquel::test::TempStore store;
    tiquel::store::SettingsStore settings;
    store.db->write({"tenants", "sales"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}});
        const Json item = {{"productName", "Pan"}, {"quantity", 1}, {"unitPrice", 1.0}, {"subtotal", 1.0}};
        tx.put("sales", {{"id", "cash"},
                         {"tenantId", "t1"},
                         {"documentType", "NOTA_VENTA"},
                         {"totalAmount", 1.0},
                         {"paymentMethod", "CASH"},
                         {"items", {item}}});
        tx.put("sales", {{"id", "card"},
                         {"tenantId", "t1"},
                         {"documentType", "NOTA_VENTA"},
                         {"totalAmount", 1.0},
                         {"paymentMethod", "CARD"},
                         {"items", {item}}});
        tx.put("sales", {{"id", "mixed"},
                         {"tenantId", "t1"},
                         {"documentType", "NOTA_VENTA"},
                         {"totalAmount", 1.0},
                         {"paymentMethod", "MIXED"},
                         {"payments", {{{"method", "YAPE"}, {"amount", 0.5}}, {{"method", "CASH"}, {"amount", 0.5}}}},
                         {"items", {item}}});
        tx.put("sales", {{"id", "other"}, {"tenantId", "t2"}, {"documentType", "NOTA_VENTA"}, {"totalAmount", 1.0}});
    });
    std::vector<std::vector<std::uint8_t>> sent;
    PrinterAccess access{[] { return Json::array(); },
                         [&](const std::string&, const std::vector<std::uint8_t>& b) { sent.push_back(b); }};
    Printing printing(
        *store.db, settings, [] { return std::string("t1"); }, access);
    EXPECT_EQ(printing.receiptJob("cash", true), nullptr);  // no printer chosen: the system dialog prints
    printing.saveSettings(
        {{"printerId", "tcp:192.168.1.50:9100"}, {"printerName", "Caja"}, {"brand", "epson"}, {"openDrawer", true}});
    const std::vector<std::uint8_t> pulse = {27, 112, 0, 25, 250};
    const auto endsWithPulse = [&](const Json& job) {
        const auto bytes = job["data"].get<std::vector<std::uint8_t>>();
        return bytes.size() > 5 && std::equal(pulse.begin(), pulse.end(), bytes.end() - 5);
    };
    const Json first = printing.receiptJob("cash", true);
    EXPECT_TRUE(first["openDrawer"]);
    EXPECT_TRUE(endsWithPulse(first));
    EXPECT_EQ(printing.receiptJob("cash", true), nullptr);           // printed by itself once per sale
    EXPECT_FALSE(printing.receiptJob("cash", false)["openDrawer"]);  // a reprint never opens it
    EXPECT_FALSE(endsWithPulse(printing.receiptJob("cash", false)));
    EXPECT_FALSE(printing.receiptJob("card", true)["openDrawer"]);
    EXPECT_TRUE(printing.receiptJob("mixed", true)["openDrawer"]);
    EXPECT_EQ(error_of([&] { printing.receiptJob("other", false); }), "La venta no pertenece a esta empresa");
    EXPECT_EQ(printing.send("tcp:192.168.1.50:9100", first["data"].get<std::vector<std::uint8_t>>())["status"],
              "printed");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(printing.drawerJob()["data"], Json(pulse));
    printing.saveSettings(nullptr);
    EXPECT_EQ(printing.status()["settings"], nullptr);

    Printing browserOnly(*store.db, settings, [] { return std::string("t1"); }, {});
    EXPECT_EQ(browserOnly.send("tcp:192.168.1.50:9100", {1})["error"], "Impresion directa no disponible");
}
