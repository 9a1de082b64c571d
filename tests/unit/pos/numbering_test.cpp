/*
 * Checks how a document on one device gets its series and its correlative. The first tests call
 * functions over a plain list of stores, where the rank within a RUC and the till slot make up the
 * series. The later ones use a fixture with a store and a settings file in a temporary directory:
 * a test puts in a series cache, a device state or some sales, then asks for a number inside a
 * read transaction. Asking stores nothing, so the number moves on once a sale that carries it is
 * in the sales table.
 */
#include "pos/numbering.hpp"

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::pos;
using tiquel::store::SettingsStore;
using tiquel::store::Transaction;
using tiquel::test::error_of;
using tiquel::test::TempStore;

namespace {

Json tenant(const std::string& id, const std::string& ruc, const std::string& createdAt) {
    return {{"id", id}, {"taxId", ruc}, {"createdAt", createdAt}};
}

// Three stores of one RUC created in this order, and one store without RUC.
const std::vector<Json> kTenants = {
    tenant("t3", "20100070970", "2026-03-01T00:00:00.000Z"), tenant("t1", " 20100070970 ", "2026-01-01T00:00:00.000Z"),
    tenant("t2", "20100070970", "2026-02-01T00:00:00.000Z"), tenant("solo", "", "2025-01-01T00:00:00.000Z")};

// A store on disk with its settings beside it, as the program keeps them.
struct Numbering {
    // Order matters here: settings takes its path from s and numbering takes settings, and C++
    // builds members in the order of declaration.
    TempStore s;
    SettingsStore settings{s.dir() / "settings.json"};
    DocumentNumbering numbering{settings};

    Numbering() {
        s.db->write({"tenants"}, [&](Transaction& tx) {
            for (const auto& t : kTenants) tx.put("tenants", t);
        });
    }
    // The correlative is a Json and not an int so that a test can also store a text or null.
    void sale(const std::string& id, const std::string& tenantId, const std::string& series, Json correlative,
              const std::string& status = "COMPLETED") {
        s.db->write({"sales"}, [&](Transaction& tx) {
            tx.put("sales", {{"id", id},
                             {"tenantId", tenantId},
                             {"series", series},
                             {"correlative", correlative},
                             {"status", status}});
        });
    }
    // Writes the cache directly as JSON text with camel-case keys, while refreshDeviceSeries takes
    // snake-case rows.
    void cacheSeries(const Json& records) { settings.set(kDeviceSeriesKey, records.dump()); }
    void deviceState(Json state) { settings.set("kadeno_device_state_v1", state.dump()); }
    DocumentNumber allocate(const std::string& tenantId, const std::string& type, bool live) {
        return s.db->read({"sales", "tenants"},
                          [&](Transaction& tx) { return numbering.allocate(tx, tenantId, type, live); });
    }
    // With live left false this asks for a provisional number, which does not need a terminal
    // series.
    std::string number(const std::string& tenantId, const std::string& type, bool live = false) {
        const auto n = allocate(tenantId, type, live);
        return receiptNumber(n.series, n.correlative);
    }
};

// checkedAt has to be there: without it the state is ignored and slot 5 has no effect.
const Json kStateWithSlot5 = {{"status", "APPROVED"},
                              {"tenantId", "t1"},
                              {"deviceName", "Caja 5"},
                              {"checkedAt", "2026-12-01T00:00:00.000Z"},
                              {"seriesSlot", 5}};

}  // namespace

TEST(Numbering, ReceiptNumbersAndLabels) {
    // Zeros pad the correlative to six digits, but a longer one is not cut: 1234567 keeps its
    // seven.
    EXPECT_EQ(receiptNumber("B001", 123), "B001-000123");
    EXPECT_EQ(receiptNumber("F0A1", 1), "F0A1-000001");
    EXPECT_EQ(receiptNumber("N001", 1234567), "N001-1234567");
    EXPECT_EQ(documentLabel({{"documentType", "BOLETA"}, {"series", "B001"}, {"correlative", 1}}),
              "Boleta B001-000001");
    EXPECT_EQ(documentLabel({{"documentType", "NOTA_VENTA"}, {"series", "N002"}, {"correlative", 42}}),
              "Nota de venta N002-000042");
    EXPECT_EQ(documentLabel({{"documentType", "NOTA_VENTA"}, {"paymentMethod", "CREDIT"}}), "Fiado");
    EXPECT_EQ(defaultSeries("FACTURA"), "F001");
    EXPECT_EQ(defaultSeries("NOTA_VENTA"), "N001");
}

TEST(Numbering, StoresOfOneRucShareTheSeriesSpaceInTheOrderTheyWereCreated) {
    // kTenants lists t3 first, so these ranks come from createdAt and not from the position. The
    // taxId of t1 has spaces around it, and t2 can be second only if they are trimmed before
    // comparing.
    EXPECT_EQ(storeIndex(kTenants, "t1"), 1);
    EXPECT_EQ(storeIndex(kTenants, "t2"), 2);
    EXPECT_EQ(storeIndex(kTenants, "t3"), 3);
    // An empty taxId groups with nothing, so solo is first in a space of its own. An id that is
    // not in the list also falls back to 1.
    EXPECT_EQ(storeIndex(kTenants, "solo"), 1);
    EXPECT_EQ(storeIndex(kTenants, "unknown"), 1);
    EXPECT_EQ(storeSeries(kTenants, "t2", "BOLETA", std::nullopt), "B002");
    EXPECT_EQ(storeSeries(kTenants, "t3", "FACTURA", std::nullopt), "F003");
    // Same date: the id decides.
    const std::vector<Json> twins = {tenant("b", "", "2026-01-01"), tenant("a", "", "2026-01-01")};
    EXPECT_EQ(storeIndex({tenant("b", "1", "x"), tenant("a", "1", "x")}, "a"), 1);
    EXPECT_EQ(storeIndex(twins, "b"), 1);  // no RUC: each store is its own space
}

TEST(Numbering, TerminalSlotsGiveTheirOwnSeries) {
    const std::string tooMany =
        "Esta caja (numero 37) supera el maximo de 36 cajas con serie propia: no puede emitir boletas ni facturas. "
        "Avise al administrador.";
    // The slot becomes one base-36 character for slot minus 1, placed between the letter and two
    // digits for the store: slot 2 of store 3 gives B103, slot 11 gives A and slot 36 gives Z. No
    // slot, 0 and 1 share the character 0. A NOTA_VENTA ignores the slot, so even 37 passes there.
    struct Case {
        std::string tenant, type;
        std::optional<double> slot;
        std::string expected;
    } cases[] = {
        {"t1", "BOLETA", std::nullopt, "B001"},
        {"t1", "BOLETA", 0, "B001"},
        {"t1", "BOLETA", 1, "B001"},
        {"t1", "BOLETA", 2, "B101"},
        {"t1", "BOLETA", 11, "BA01"},
        {"t1", "FACTURA", 36, "FZ01"},
        {"t3", "BOLETA", 2, "B103"},
        {"t1", "NOTA_VENTA", 5, "N001"},
        {"t2", "NOTA_VENTA", 37, "N002"},
        {"t1", "BOLETA", 37, "error: " + tooMany},
    };
    for (const auto& c : cases) {
        std::string got;
        // got is filled only when storeSeries returns; error_of then answers "(sin error)", which
        // picks the series instead of the message.
        const std::string error = error_of([&] { got = storeSeries(kTenants, c.tenant, c.type, c.slot); });
        EXPECT_EQ(error == "(sin error)" ? got : "error: " + error, c.expected)
            << c.tenant << " " << c.type << " slot " << (c.slot ? *c.slot : -1);
    }
}

TEST(Numbering, AHundredthStoreOfOneRucHasNoElectronicSeries) {
    std::vector<Json> many;
    for (int i = 0; i < 100; ++i) {
        char created[32];
        // i stays below 1000, so the seconds are 00 and i fills the milliseconds. The padded
        // digits keep the dates in the order of i, which the ids would not do: s10 sorts before
        // s2.
        std::snprintf(created, sizeof created, "2026-01-01T00:00:%02d.%03dZ", i / 1000, i);
        many.push_back(tenant("s" + std::to_string(i), "20100070970", created));
    }
    // s98 is the 99th store, the last whose rank fits the two digits left beside the till
    // character.
    EXPECT_EQ(storeSeries(many, "s98", "BOLETA", std::nullopt), "B099");
    EXPECT_EQ(error_of([&] { storeSeries(many, "s99", "BOLETA", std::nullopt); }),
              "Con mas de 99 tiendas con el mismo RUC esta tienda no tiene serie propia: no puede emitir boletas ni "
              "facturas.");
    // Without a till character the rank has three digits, so store 100 still gets N100.
    EXPECT_EQ(storeSeries(many, "s99", "NOTA_VENTA", 4), "N100");
}

TEST(Numbering, NextNumberFollowsTheLocalHistoryAndNeverGoesBelowTheCloud) {
    Numbering n;
    EXPECT_EQ(n.number("t1", "BOLETA"), "B001-000001");  // first sale of a new store
    // The cached code replaces the three characters after the letter. Each document type continues
    // from its own last number: 57 gives 58 and 3 gives 4.
    n.cacheSeries(Json::array({{{"tenantId", "t1"}, {"code", "001"}, {"lastBoleta", 57}, {"lastFactura", 3}}}));
    EXPECT_EQ(n.number("t1", "BOLETA", true), "B001-000058");
    EXPECT_EQ(n.number("t1", "FACTURA", true), "F001-000004");
    // The next number is one above the larger of the cloud's last and the highest local one, here
    // max(57, 80) + 1.
    n.sale("a", "t1", "B001", 80);
    EXPECT_EQ(n.number("t1", "BOLETA", true), "B001-000081");  // local history ahead of the cloud
    n.sale("b", "t1", "B001", 90, "CANCELLED");
    EXPECT_EQ(n.number("t1", "BOLETA", true), "B001-000091");  // a cancelled sale keeps its number
    // Gaps are not filled, other stores and other series do not count, texts are not numbers.
    n.sale("c", "t2", "B001", 500);
    n.sale("d", "t1", "B002", 700);
    n.sale("e", "t1", "B001", "999");
    n.sale("f", "t1", "B001", nullptr);
    // 500, 700 and the text 999 are above 90, so counting one of them would show here as 501, 701
    // or 1000.
    EXPECT_EQ(n.number("t1", "BOLETA", true), "B001-000091");
}

TEST(Numbering, NotaDeVentaUsesThePlainStoreSeriesWhateverTheSlot) {
    Numbering n;
    // Slot 5 gives the character 4 and t2 is store 2, hence B402 below, although the state itself
    // names t1.
    n.deviceState(kStateWithSlot5);
    n.cacheSeries(Json::array({{{"tenantId", "t1"}, {"code", "A1B"}, {"lastBoleta", 57}}}));
    EXPECT_EQ(n.number("t1", "NOTA_VENTA", true), "N001-000001");
    EXPECT_EQ(n.number("t2", "NOTA_VENTA"), "N002-000001");
    // Provisional BOLETA of a store without terminal series: the slot form, never a failure.
    EXPECT_EQ(n.number("t2", "BOLETA"), "B402-000001");
    // t2 has no cached record, so the BOLETA request raised the flag. Reading the flag also clears
    // it.
    EXPECT_TRUE(n.numbering.consumeSeriesMissFlag());
    EXPECT_FALSE(n.numbering.consumeSeriesMissFlag());
    // A state the device check did not write (no time of check) is not read.
    n.deviceState({{"status", "APPROVED"}, {"seriesSlot", 5}});
    EXPECT_EQ(n.number("t2", "BOLETA"), "B002-000001");
}

TEST(Numbering, ALiveDocumentNeedsTheTerminalSeries) {
    Numbering n;
    EXPECT_EQ(
        error_of([&] { n.allocate("t1", "BOLETA", true); }),
        "Esta caja aun no tiene serie SUNAT registrada para esta tienda: conectela a internet un momento y vuelva "
        "a cobrar. La nota de venta sigue disponible.");
    // The flag is raised even though allocate threw, so a caller can still learn that a series is
    // wanted.
    EXPECT_TRUE(n.numbering.consumeSeriesMissFlag());
    EXPECT_EQ(n.number("t1", "NOTA_VENTA", true), "N001-000001");
    EXPECT_FALSE(n.numbering.consumeSeriesMissFlag());  // NOTA_VENTA never looks
    // A till past the last slot the cloud gives hears why it has no series.
    Json state = kStateWithSlot5;
    // 37 is one past the last single character. With no cached series either, the message about
    // the slot replaces the one that asks for a connection.
    state["seriesSlot"] = 37;
    n.deviceState(state);
    EXPECT_EQ(error_of([&] { n.allocate("t1", "FACTURA", true); }),
              "Esta caja (numero 37) supera el maximo de 36 cajas con serie propia: no puede emitir boletas ni "
              "facturas. Avise al administrador.");
    EXPECT_EQ(n.number("t1", "NOTA_VENTA", true), "N001-000001");
}

TEST(Numbering, LiveSalesOfASimulatedStoreShareOneSimulationSeriesFromOne) {
    Numbering n;
    n.cacheSeries(Json::array({{{"tenantId", "t1"}, {"code", "A1B"}, {"lastBoleta", 57}, {"lastFactura", 9}}}));
    // The setting is one JSON object that maps store ids to environments.
    n.settings.set(kSunatEnvironmentKey, R"({"t1":"SIMULACION"})");
    // S goes before the cached code and counting starts from local sales alone: the cloud's 57 and
    // 9 do not raise it. The FACTURA below gets 2 because BOLETA 1 already used the shared series.
    EXPECT_EQ(n.number("t1", "BOLETA", true), "SA1B-000001");
    n.sale("a", "t1", "SA1B", 1);
    EXPECT_EQ(n.number("t1", "FACTURA", true), "SA1B-000002");
    EXPECT_EQ(n.number("t1", "BOLETA", false), "BA1B-000058");  // provisional: the real series
}

TEST(Numbering, TheDeviceSettingOfTheEnvironmentWinsOverTheStoreRecord) {
    Numbering n;
    const Json simulated = {{"sunatEnvironment", "SIMULACION"}};
    EXPECT_EQ(n.numbering.environment("t1", &simulated), "SIMULACION");
    n.settings.set(kSunatEnvironmentKey, R"({"t1":"PRODUCCION","t2":"OTRO"})");
    EXPECT_EQ(n.numbering.environment("t1", &simulated), "PRODUCCION");
    EXPECT_EQ(n.numbering.environment("t2", &simulated), "SIMULACION");  // a value outside the three is ignored
    EXPECT_EQ(n.numbering.environment("t3", nullptr), "");
}

TEST(Numbering, RefreshKeepsTheValidRowsAndAFailureKeepsTheCache) {
    Numbering n;
    // Numbers may arrive as text: "7" is read as 7, while "mucho" gives 0 and does not drop its
    // row. A code that is too short or in lower case does drop it.
    const Json rows = Json::array({{{"tenant_id", "t1"}, {"code", "0A9"}, {"last_boleta", 12}, {"last_factura", "7"}},
                                   {{"tenant_id", "t2"}, {"code", "a1b"}, {"last_boleta", 1}},
                                   {{"tenant_id", "t3"}, {"code", "AB"}},
                                   {{"tenant_id", "t4"}, {"code", "XYZ"}, {"last_boleta", "mucho"}}});
    EXPECT_TRUE(n.numbering.refreshDeviceSeries([&] { return rows; }));
    EXPECT_TRUE(n.numbering.lastRefresh().has_value());
    ASSERT_TRUE(n.numbering.readDeviceSeries("t1"));
    EXPECT_EQ(n.numbering.readDeviceSeries("t1")->lastFactura, 7);
    EXPECT_FALSE(n.numbering.readDeviceSeries("t2"));  // lower-case code
    EXPECT_FALSE(n.numbering.readDeviceSeries("t3"));
    EXPECT_EQ(n.numbering.readDeviceSeries("t4")->lastBoleta, 0);

    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception becomes a false result and does not reach the caller.
    EXPECT_FALSE(n.numbering.refreshDeviceSeries([]() -> Json { throw std::runtime_error("sin red"); }));
    EXPECT_TRUE(n.numbering.readDeviceSeries("t1"));

    // The cache survives a restart; a damaged one counts as empty.
    SettingsStore again(n.s.dir() / "settings.json");
    // again opens the file that n.settings wrote, so the record found here must have been saved to
    // disk by the refresh.
    DocumentNumbering reopened(again);
    ASSERT_TRUE(reopened.readDeviceSeries("t1"));
    EXPECT_EQ(reopened.readDeviceSeries("t1")->code, "0A9");
    again.set(kDeviceSeriesKey, "{no es json");
    DocumentNumbering damaged(again);
    EXPECT_FALSE(damaged.readDeviceSeries("t1"));
}
