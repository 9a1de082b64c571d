// Tills of one store selling BOLETAs and FACTURAs against a real tiquel-cloud, online and with
// the cloud out of reach: no fiscal number is ever given twice in the store.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "device/device_rules.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"
#include "store/settings.hpp"
#include "sync/series_refresh.hpp"
#include "sync_fixture.hpp"
#include "tcp_proxy.hpp"

namespace tiquel {
namespace {

using nlohmann::json;
using test::Reply;
using test::TestCloud;
using test::Who;

Who new_device(const std::string& token) {
    const auto bytes = core::secure_random_bytes(32);
    return {token, core::new_uuid(), core::to_base64url(bytes.data(), bytes.size())};
}

// A till activated by the owner from the device itself, its access state kept as the device
// check keeps it, talking to the cloud through `proxy`.
struct SeriesTill {
    SeriesTill(TestCloud& cloud, test::TcpProxy& proxy, const std::string& owner, const std::string& tenant,
               const std::string& name)
        : tenant(tenant), connection{proxy.url(), cloud.key} {
        const Who who = new_device(owner);
        identity = {"", who.device_id, who.device_secret};
        const Reply r =
            cloud.rpc("self_approve_device",
                      {{"p_tenant_id", tenant}, {"p_device_name", name}, {"p_device_info", json::object()}}, who);
        if (r.status != 200) throw std::runtime_error("self_approve_device: " + r.raw);
        row = r.body[0];
        settings.set(device::kStateKey, device::state_from_row(&row, core::now_iso()).to_json().dump());
        store.db->write({"tenants", "products"}, [&](store::Transaction& tx) {
            tx.put("tenants", {{"id", tenant}, {"businessName", "Negocio " + tenant}, {"createdAt", "2026-01-01"}});
            tx.put("products", test::product(tenant, "P", 100, "Pan"));
        });
    }

    sync::CloudClient client() const { return sync::CloudClient(connection, identity, 10); }

    // A sale of one S/ 5.00 line; `live`: its document is sent for real.
    std::string sell(const std::string& type, bool live = true) {
        pos::SaleInput in;
        in.saleId = core::new_uuid();
        in.targetTenantId = tenant;
        in.cashierId = "u1";
        in.cashierName = "Ana";
        in.documentType = type;
        in.method = "CASH";
        in.now = core::now_iso();
        json items = json::array({{{"id", core::new_uuid()},
                                   {"saleId", in.saleId},
                                   {"productId", "P"},
                                   {"productName", "Pan"},
                                   {"quantity", 1},
                                   {"unitPrice", 5.0},
                                   {"subtotal", 5.0}}});
        json sale = pos::buildSale(in, items);
        sale["isSimulation"] = !live;
        pos::SaleSaveInput save;
        save.sale = sale;
        save.items = items;
        save.tenantId = save.storeId = tenant;
        save.userId = "u1";
        save.validateStock = false;
        return recorder.processSaleTransaction(save).receiptNumber;
    }
    sync::PushResult push() {
        return uploader.push({tenant}, false,
                             [this](const std::string& body) { return client().rpc_text("push_sync_records", body); });
    }
    bool refresh() {
        bool ok = false;
        series.refresh([&](bool r) { ok = r; });
        return ok;
    }
    // Every (series, correlative) this till stored.
    std::vector<std::pair<std::string, std::int64_t>> numbers() {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& s : store.db->read({"sales"}, [](store::Transaction& tx) { return tx.find("sales"); }))
            out.emplace_back(s["series"].get<std::string>(), s["correlative"].get<std::int64_t>());
        return out;
    }

    std::string tenant;
    json row;
    test::TempStore store;
    store::SettingsStore settings{store.dir() / "settings.json"};
    pos::DocumentNumbering numbering{settings};
    pos::SaleRecorder recorder{*store.db, numbering};
    sync::CloudConnection connection;
    sync::CloudIdentity identity;
    sync::Uploader uploader{*store.db, core::wall_clock()};
    test::ManualTimers timers;
    int received = 0;
    sync::SeriesRefresh series{timers, test::inline_offload(), [this] { return std::optional(client()); },
                               sync::SeriesRefresh::Hooks{[this] { return numbering.consumeSeriesMissFlag(); },
                                                          [this](const json& rows) {
                                                              ++received;
                                                              numbering.refreshDeviceSeries([&] { return rows; });
                                                          }}};
};

class Series : public ::testing::TestWithParam<std::string> {};

TEST_P(Series, TillsOfOneStoreNeverShareANumberOnlineOrOffline) {
    TestCloud cloud(GetParam());
    test::TcpProxy proxy(cloud.port());
    const std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    SeriesTill a(cloud, proxy, owner, "t1", "Caja 1"), b(cloud, proxy, owner, "t1", "Caja 2");
    EXPECT_EQ(a.row["series_slot"], 1);
    EXPECT_EQ(b.row["series_slot"], 2);
    ASSERT_TRUE(a.refresh());
    ASSERT_TRUE(b.refresh());

    const auto round = [&] {
        for (int i = 0; i < 3; ++i) {
            a.sell("BOLETA");
            b.sell("BOLETA");
            b.sell("FACTURA");
            a.sell("FACTURA");
        }
    };
    round();
    EXPECT_TRUE(a.push().success);
    // The cloud out of reach: the series each till holds carries on.
    proxy.set_mode(test::TcpProxy::Mode::Refuse);
    EXPECT_FALSE(a.refresh());
    round();
    EXPECT_EQ(a.sell("BOLETA"), "B001-000007");
    EXPECT_EQ(b.sell("FACTURA"), "F101-000007");
    proxy.set_mode(test::TcpProxy::Mode::Pass);
    EXPECT_TRUE(a.push().success);
    EXPECT_TRUE(b.push().success);
    ASSERT_TRUE(a.refresh());
    EXPECT_EQ(a.numbering.readDeviceSeries("t1")->lastBoleta, 7);

    // A till approved later gets a slot of its own; a revoked till's slot is never given again.
    SeriesTill c(cloud, proxy, owner, "t1", "Caja 3");
    EXPECT_EQ(c.row["series_slot"], 3);
    ASSERT_TRUE(c.refresh());
    EXPECT_EQ(c.sell("BOLETA"), "B201-000001");
    ASSERT_EQ(
        cloud.rpc("set_device_status", {{"p_terminal_id", c.identity.device_id}, {"p_status", "REVOKED"}}, Who(owner))
            .status,
        200);
    SeriesTill d(cloud, proxy, owner, "t1", "Caja 4");
    EXPECT_EQ(d.row["series_slot"], 4);

    std::set<std::pair<std::string, std::int64_t>> seen;
    for (SeriesTill* till : {&a, &b, &c}) {
        std::map<std::string, std::set<std::int64_t>> bySeries;
        for (const auto& n : till->numbers()) {
            EXPECT_TRUE(seen.insert(n).second) << n.first << "-" << n.second << " dos veces";
            bySeries[n.first].insert(n.second);
        }
        for (const auto& [series, numbers] : bySeries) {
            EXPECT_EQ(*numbers.begin(), 1) << series;
            EXPECT_EQ(static_cast<std::int64_t>(numbers.size()), *numbers.rbegin()) << series << " tiene huecos";
        }
    }
    EXPECT_EQ(seen.size(), 13u + 13u + 1u);
}

// A till that never received its series and is out of reach refuses a document sent for real
// and numbers a simulated one in the series the cloud then gives it.
TEST_P(Series, ATillWithoutItsSeriesNumbersOfflineInTheSeriesItWillGet) {
    TestCloud cloud(GetParam());
    test::TcpProxy proxy(cloud.port());
    const std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    SeriesTill a(cloud, proxy, owner, "t1", "Caja 1"), b(cloud, proxy, owner, "t1", "Caja 2");
    proxy.set_mode(test::TcpProxy::Mode::Refuse);
    EXPECT_EQ(test::error_of([&] { b.sell("BOLETA"); }),
              "Esta caja aun no tiene serie SUNAT registrada para esta tienda: conectela a internet un momento y "
              "vuelva a cobrar. La nota de venta sigue disponible.");
    EXPECT_EQ(b.sell("BOLETA", false), "B101-000001");
    EXPECT_EQ(b.sell("NOTA_VENTA"), "N001-000001");
    proxy.set_mode(test::TcpProxy::Mode::Pass);
    ASSERT_TRUE(b.refresh());
    EXPECT_EQ(b.numbering.readDeviceSeries("t1")->code, "101");
    EXPECT_EQ(b.sell("BOLETA"), "B101-000002");
}

// The refresh asks at start, then each minute looks: a sale that found no series, or ten
// minutes since the last answer, make it ask again.
TEST_P(Series, TheRefreshAsksAtStartOnAMissAndEveryTenMinutes) {
    TestCloud cloud(GetParam());
    test::TcpProxy proxy(cloud.port());
    const std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    SeriesTill a(cloud, proxy, owner, "t1", "Caja 1");
    a.series.start();
    EXPECT_EQ(a.received, 1);
    for (int minute = 1; minute < 10; ++minute) ASSERT_TRUE(a.timers.run_next());
    EXPECT_EQ(a.received, 1);
    ASSERT_TRUE(a.timers.run_next());
    EXPECT_EQ(a.received, 2);
    a.numbering.readDeviceSeries("t2");  // a store without series: the next look asks
    ASSERT_TRUE(a.timers.run_next());
    EXPECT_EQ(a.received, 3);
    EXPECT_EQ(a.timers.next_delay(), sync::kSeriesLookMs);
    a.series.stop();
    EXPECT_EQ(a.timers.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, Series, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tiquel
