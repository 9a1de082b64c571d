// The synchronisation runner on a clock the test moves, against a real tiquel-cloud.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "sync_fixture.hpp"
#include "tcp_proxy.hpp"

using nlohmann::json;
using namespace tiquel;
using test::Device;
using test::ManualTimers;
using test::product;
using test::TestCloud;

namespace {

// Each TEST_P below gets a fresh cloud, device and runner. The device reaches the cloud through
// the proxy, while the checks ask the cloud object directly and so work in whatever mode the proxy
// is. Member order matters: owner, device and proxy are built from cloud, and runner comes last so
// that it is destroyed first, since its context points into device and its callbacks capture the
// fixture.
class Runner : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    Device device{cloud, "t1", "caja-1"};
    ManualTimers timers;
    test::TcpProxy proxy{cloud.port()};
    // Read through a callback at the time of asking, so a test can flip it after SetUp has built
    // the runner.
    bool approved = false;
    std::unique_ptr<sync::SyncRunner> runner;

    void SetUp() override {
        device.connection.url = proxy.url();
        sync::RunnerContext ctx;
        ctx.db = &device.db();
        ctx.client = [this] { return std::optional(device.client()); };
        ctx.device_approved = [this] { return approved; };
        ctx.app_version = "0.2.11";
        ctx.platform = "LINUX";
        runner = std::make_unique<sync::SyncRunner>(ctx, timers, test::inline_offload());
    }

    // Reads the manual clock in milliseconds, not the wall clock: a test that adds 1000 to
    // timers.now dates the next sale one second later.
    std::string now_iso() const { return core::iso_utc(core::TimePoint(std::chrono::milliseconds(timers.now))); }
    // A sale as recording leaves it: the sale, its stock taken, a marker in the queue.
    void sell(const std::string& id, double stock_after, const std::string& tenant = "t1") {
        // The stock is written as the figure that remains, not the quantity sold: with 10 on hand,
        // sell("s1", 7) is a sale of three. For a tenant other than t1 no product is written and
        // stock_after is ignored. All the rows go in one transaction, so there is no marker
        // without its sale.
        device.db().write({"sales", "products", "syncQueue"}, [&](store::Transaction& tx) {
            tx.put("sales", {{"id", id}, {"tenantId", tenant}, {"total", 1.5}, {"createdAt", now_iso()}});
            if (tenant == "t1") tx.put("products", product("t1", "p1", stock_after));
            tx.put("syncQueue", {{"id", "q-" + id},
                                 {"tenantId", tenant},
                                 {"eventType", "CREATE_SALE"},
                                 {"payload", {{"saleId", id}}},
                                 {"createdAt", now_iso()},
                                 {"retryCount", 0}});
        });
    }
    std::vector<json> queue() {
        return device.db().read({"syncQueue"}, [](store::Transaction& tx) { return tx.find("syncQueue"); });
    }
    sync::BatchResult round(const std::optional<std::string>& tenant = "t1") {
        // The result is read as soon as processBatch returns, so the callback must have run by
        // then. The 99s are a count no test expects: they show through if it was not called.
        sync::BatchResult out{99, 99};
        runner->processBatch(tenant, [&](sync::BatchResult r) { out = r; });
        return out;
    }
    std::size_t cloud_count(const std::string& entity) {
        const auto r =
            cloud.get("/rest/v1/sync_records?select=id&tenant_id=eq.t1&entity=eq." + entity, test::Who(owner));
        return r.body.size();
    }
};

TEST(SyncStatusIndicator, FirstMatchingStateWins) {
    struct Case {
        bool online, syncing;
        std::size_t queued;
        std::optional<std::string> error;
        std::string text;
        bool pressable;
    };
    // The rows overlap on purpose to fix the precedence. The first has a sync running, three items
    // queued and an error, yet being offline wins; in the second the running sync hides the same
    // error; in the fourth the error hides the queue. Only the two idle online states with
    // something left to do can be pressed.
    const Case cases[] = {
        {false, true, 3, "x", "Guardado Local (Offline)", false},
        {true, true, 3, "x", "Sincronizando 3 pendientes", false},
        {true, true, 0, std::nullopt, "Sincronizando...", false},
        {true, false, 3, "1 registro no subio: x", "Sin sincronizar", true},
        {true, false, 2, std::nullopt, "Sincronizando 2 pendientes", true},
        {true, false, 0, std::nullopt, "Sincronizado", false},
    };
    for (const auto& c : cases) {
        const auto s = sync::status_indicator(c.online, c.syncing, c.queued, c.error);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.pressable, c.pressable) << c.text;
        // The tooltip is checked only where the error is the state on show, which in this table is
        // the fourth row.
        if (c.error && c.online && !c.syncing) {
            EXPECT_EQ(s.tooltip, *c.error);
        }
    }
}

TEST(SyncNetworkErrors, TransportFailuresCountAsTheNetwork) {
    const std::pair<const char*, bool> cases[] = {
        {"TypeError: Failed to fetch", true},
        {"NetworkError when attempting to fetch resource.", true},
        {"load failed", true},
        {"fetch failed: Couldn't connect to server", true},
        {"La tienda t2 no pertenece a los negocios de esta cuenta o equipo", false},
        {"", false},
    };
    for (const auto& [text, network] : cases) EXPECT_EQ(sync::is_network_error(text), network) << text;

    // A port nobody listens on: the client's own failure is recognised as the network.
    const auto answer = sync::CloudClient({"http://127.0.0.1:9", "clave"}, {}, 5).read("tenants?select=id&limit=1");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.network_error) << answer.error;
    // The flag and the text must agree, so code that holds only the error message reaches the same
    // verdict.
    EXPECT_TRUE(sync::is_network_error(answer.error));
}

TEST_P(Runner, ARequestedSyncRunsAtOnce) {
    runner->start("t1");
    EXPECT_EQ(timers.next_delay(), sync::kQuietDelayMs);
    device.put("openOrders", {{"id", "o1"}, {"tenantId", "t1"}, {"storeId", "t1"}, {"status", "OPEN"}});
    // No timer is run in this test, so the order can reach the cloud only through this call, and
    // must be there when it returns.
    runner->requestCloudSync("t1");  // a change with no queue marker that should travel quickly
    EXPECT_EQ(test::cloud_record(cloud, "t1", "openOrders", "o1", owner)["data"]["status"], "OPEN");
    EXPECT_EQ(timers.delays.back(), sync::kQuietDelayMs);  // the wish was served by that round
}

TEST_P(Runner, BacksOffWhileTheCloudRefusesThenResets) {
    sell("s1", 0, "t2");  // a store the cloud does not know yet
    runner->start("t2");
    // Drops the delays that start() scheduled, leaving only those set after a failed round.
    timers.delays.clear();
    // Counts failures, not timers: a health timer may fire between two rounds and leaves the
    // counter as it was, so the loop reads the figure back from the runner.
    for (int failures = 0; failures < 6;) {
        ASSERT_TRUE(timers.run_next());
        failures = runner->getStatus(1).consecutiveFailures;
    }
    // The minute's health timer runs beside the rounds.
    std::erase(timers.delays, sync::kHealthIntervalMs);
    // One delay for each failure, doubling from 2000; the fifth would be 32000 and is held at
    // 30000.
    EXPECT_EQ(timers.delays, (std::vector<std::int64_t>{2000, 4000, 8000, 16000, 30000, 30000}));
    const auto status = runner->getStatus(1);
    EXPECT_EQ(status.consecutiveFailures, 6);
    ASSERT_TRUE(status.lastError);
    EXPECT_EQ(*status.lastError,
              "La tienda activa no está registrada en la nube o este equipo no está autorizado para ella: sus datos "
              "siguen solo en este equipo");
    EXPECT_EQ(sync::status_indicator(status.isOnline, status.isSyncing, 1, status.lastError).text, "Sin sincronizar");
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0]["retryCount"], 6);  // attempts counted, the item kept
    EXPECT_EQ(queue()[0]["lastError"], *status.lastError);

    // The owner registers the store as a branch of the business: the next round goes through.
    ASSERT_EQ(cloud
                  .rpc("register_store",
                       {{"p_tenant_id", "t2"}, {"p_parent_tenant_id", "t1"}, {"p_business_name", "Sucursal"}},
                       test::Who(owner))
                  .status,
              200);
    device.put("tenants", {{"id", "t2"}, {"businessName", "Sucursal"}, {"parentTenantId", "t1"}});
    // One timer is enough to empty the queue, clear the error and bring the wait back from 30
    // seconds to the quiet delay.
    ASSERT_TRUE(timers.run_next());
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(runner->getStatus(0).consecutiveFailures, 0);
    EXPECT_FALSE(runner->getStatus(0).lastError);
    EXPECT_EQ(timers.next_delay(), sync::kQuietDelayMs);
}

TEST_P(Runner, CloudDownThenBackUploadsEverythingOnce) {
    device.put("products", product("t1", "p1", 10));
    proxy.set_mode(test::TcpProxy::Mode::Refuse);
    sell("s1", 9);
    sell("s2", 8);
    runner->start("t1");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(timers.run_next());
    auto status = runner->getStatus(2);
    EXPECT_FALSE(status.isOnline);
    EXPECT_EQ(sync::status_indicator(status.isOnline, status.isSyncing, 2, status.lastError).text,
              "Guardado Local (Offline)");
    for (const auto& item : queue()) EXPECT_EQ(item["retryCount"], 0);  // never tried: nothing counted

    proxy.set_mode(test::TcpProxy::Mode::Pass);
    // Runs a round itself: no timer fires between this call and the checks on the empty queue.
    runner->reportNetwork(true);
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(runner->getStatus(0).isOnline);
    EXPECT_EQ(cloud_count("sales"), 2u);
    EXPECT_EQ(test::cloud_record(cloud, "t1", "products", "p1", owner)["data"]["currentStock"], 8);
    const json stamped = test::cloud_record(cloud, "t1", "sales", "s1", owner);

    // Later rounds find nothing new to send.
    timers.now += sync::kIdlePushIntervalMs;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(timers.run_next());
    EXPECT_EQ(test::cloud_record(cloud, "t1", "sales", "s1", owner)["updated_at"], stamped["updated_at"]);
    EXPECT_EQ(runner->countPendingChanges({"t1"}), 0u);
}

TEST_P(Runner, ConnectionCutDuringAnUploadLosesNoSaleAndMovesStockOnce) {
    runner->start("t1");  // the store in use; its timers wait for the test
    device.put("products", product("t1", "p1", 10));
    // The product has no queue marker, so processed is 0 even though it is uploaded.
    ASSERT_EQ(round().processed, 0u);  // the idle cycle sends the product: stock 10 agreed
    ASSERT_EQ(test::cloud_record(cloud, "t1", "products", "p1", owner)["data"]["currentStock"], 10);

    proxy.set_mode(test::TcpProxy::Mode::DropAnswer);
    proxy.drop_only("push_sync_records");
    sell("s1", 7);
    const auto cut = round();
    EXPECT_EQ(cut.processed, 0u);
    EXPECT_EQ(cut.failed, 1u);
    EXPECT_GE(proxy.dropped(), 1);
    EXPECT_FALSE(runner->getStatus(1).isOnline);  // a cut connection is the network, not an error
    EXPECT_FALSE(runner->getStatus(1).lastError);
    ASSERT_EQ(queue().size(), 1u);
    // A refused connection leaves this count at 0; an upload cut half way counts as an attempt,
    // and the marker stays for the next round.
    EXPECT_EQ(queue()[0]["retryCount"], 1);

    sell("s2", 6);  // the shop keeps selling
    proxy.set_mode(test::TcpProxy::Mode::Pass);
    runner->reportNetwork(true);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(cloud_count("sales"), 2u);
    // 10 less 3 for s1 and 1 for s2 leaves 6. Taking the 3 of s1 again on the retry would leave 3.
    EXPECT_EQ(test::cloud_record(cloud, "t1", "products", "p1", owner)["data"]["currentStock"], 6);
    EXPECT_EQ((*device.get("products", "p1"))["currentStock"], 6);
}

TEST_P(Runner, TakesTheOldestTwentyFiveItemsFirst) {
    for (int i = 0; i < 30; ++i) {
        // Gives each sale its own createdAt, one second after the last, so that the oldest is well
        // defined.
        timers.now += 1000;
        sell("s" + std::to_string(100 + i), 50 - i);
    }
    EXPECT_EQ(round().processed, 25u);
    const auto left = queue();
    ASSERT_EQ(left.size(), 5u);
    // Ids run from s100 to s129, all three digits, so comparing them as text follows the order of
    // sale. The first batch takes s100 to s124.
    for (const auto& item : left) EXPECT_GE(item["id"].get<std::string>(), "q-s125");
    EXPECT_EQ(round().processed, 5u);
    EXPECT_EQ(cloud_count("sales"), 30u);
}

TEST_P(Runner, IdleCycleAtMostEveryThirtySeconds) {
    int cycles = 0;
    bool was_syncing = false;
    auto unsubscribe = runner->subscribe([&] {
        const bool syncing = runner->getStatus(0).isSyncing;
        // Listeners may be called several times in a cycle, so only the change from idle to
        // syncing counts.
        if (syncing && !was_syncing) ++cycles;
        was_syncing = syncing;
    });
    device.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa"}});
    round();
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(cloud_count("customers"), 1u);

    device.put("customers", {{"id", "c2"}, {"tenantId", "t1"}, {"name", "Luis"}});
    timers.now += 10'000;
    round();
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(cloud_count("customers"), 1u);
    // 10 and 20 seconds make exactly 30 since the first cycle, and that is already enough.
    timers.now += 20'000;
    round();
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(cloud_count("customers"), 2u);
    // The listener refers to locals of this test, while the runner belongs to the fixture and
    // outlives them.
    unsubscribe();
}

TEST_P(Runner, HealthReportWhileApproved) {
    runner->reportHealth();  // not approved: nothing sent
    approved = true;
    sell("s1", 5);
    device.put("sunatOutbox", {{"id", "o1"}, {"tenantId", "t1"}, {"status", "PENDING"}, {"createdAt", now_iso()}});
    bool accepted = false;
    runner->reportHealth([&](bool ok) { accepted = ok; });
    EXPECT_TRUE(accepted);
    std::vector<std::vector<cloud::Value>> rows;
    cloud.engine().transaction(
        [&](cloud::Tx& tx) {
            rows = tx.query("SELECT health, app_version, platform FROM terminals WHERE id = ?", {"caja-1"});
        },
        false);
    ASSERT_EQ(rows.size(), 1u);
    const json health = json::parse(*rows[0][0]);
    EXPECT_EQ(health["p_pending_sales"], 1);
    // Equal to the sale's createdAt only because the clock has not moved since sell().
    EXPECT_EQ(health["p_oldest_pending_sale_at"], now_iso());
    EXPECT_EQ(health["p_pending_queue"], 1);
    EXPECT_EQ(health["p_sunat_pending"], 1);
    // The queue marker and the sunatOutbox row have their own figures above and are not among
    // these three.
    EXPECT_EQ(health["p_pending_changes"], 3);  // the store, the product and the sale
    EXPECT_TRUE(health["p_last_error"].is_null());
    EXPECT_EQ(*rows[0][1], "0.2.11");
    EXPECT_EQ(*rows[0][2], "LINUX");
}

// Runs every Runner test once on each engine, with the engine's name as the suffix of the test's
// name; the plain TESTs above run once.
INSTANTIATE_TEST_SUITE_P(Engines, Runner, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
