// Several tills of one business against one real tiquel-cloud: whatever the order in which
// they synchronise, they end with the same data, and the stock is the start minus every sale.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sync/download.hpp"
#include "sync_fixture.hpp"
#include "tcp_proxy.hpp"

using nlohmann::json;
using namespace tiquel;
using test::product;
using test::TestCloud;
using test::Till;

namespace {

class Convergence : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");

    static std::optional<json> local(Till& t, const std::string& table, const std::string& id) {
        return t.device.get(table, id);
    }
    json cloud_data(const std::string& entity, const std::string& id) {
        return test::cloud_record(cloud, "t1", entity, id, owner)["data"];
    }
};

TEST_P(Convergence, TillsSellingOfflineEndWithTheSameStock) {
    Till a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b", false), c(cloud, "t1", "caja-c", false);
    a.device.put("products", product("t1", "p1", 100));
    ASSERT_TRUE(a.cycle("t1").success);
    for (Till* t : {&b, &c}) {
        const auto r = t->cycle("t1");
        ASSERT_TRUE(r.success) << r.error.value_or("");
        EXPECT_TRUE(r.dataChanged);
        EXPECT_EQ((*local(*t, "products", "p1"))["currentStock"], 100);
        EXPECT_TRUE(local(*t, "tenants", "t1"));  // the store came with the business
    }

    // Each till sells while offline: 3 + 1.5 on A, 7 on B, 0.25 + 4 on C.
    const std::vector<std::pair<Till*, std::vector<double>>> sales = {{&a, {3, 1.5}}, {&b, {7}}, {&c, {0.25, 4}}};
    double sold = 0;
    int n = 0;
    for (const auto& [till, amounts] : sales) {
        for (double q : amounts) {
            auto p = *local(*till, "products", "p1");
            p["currentStock"] = sync::exact_difference(p["currentStock"].get<double>(), q);
            till->device.db().write({"products", "sales"}, [&](store::Transaction& tx) {
                tx.put("products", p);
                tx.put("sales", {{"id", "s" + std::to_string(n++)}, {"tenantId", "t1"}, {"quantity", q}});
            });
            sold += q;
        }
    }
    // They come back in a random order, twice round.
    std::vector<Till*> order = {&a, &b, &c, &a, &b, &c};
    std::shuffle(order.begin(), order.end(), std::mt19937(20261214));
    for (Till* t : order) ASSERT_TRUE(t->cycle("t1").success);
    for (Till* t : {&a, &b, &c}) ASSERT_TRUE(t->cycle("t1").success);

    EXPECT_EQ(sold, 15.75);
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 100 - 15.75);
    for (Till* t : {&a, &b, &c}) {
        EXPECT_EQ((*local(*t, "products", "p1"))["currentStock"], 100 - 15.75);
        const auto count = t->device.db().read({"sales"}, [](store::Transaction& tx) { return tx.count("sales"); });
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(t->runner->countPendingChanges({"t1"}), 0u);
    }
}

TEST_P(Convergence, EditsOnBothSidesSettleOnTheLaterUpload) {
    Till a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b", false);
    a.device.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa"}});
    ASSERT_TRUE(a.cycle("t1").success);
    ASSERT_TRUE(b.cycle("t1").success);

    // Both edit the customer; A goes first. B keeps its own version through the download and
    // its upload, based on the old version, is refused: B takes A's.
    a.device.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa Quispe"}});
    b.device.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa Q."}, {"phone", "999"}});
    ASSERT_TRUE(a.cycle("t1").success);
    ASSERT_TRUE(b.cycle("t1").success);
    EXPECT_EQ((*local(b, "customers", "c1"))["name"], "Rosa Quispe");
    EXPECT_EQ(cloud_data("customers", "c1")["name"], "Rosa Quispe");
    ASSERT_TRUE(a.cycle("t1").success);
    EXPECT_EQ(*local(a, "customers", "c1"), *local(b, "customers", "c1"));
}

TEST_P(Convergence, DeletionsTravelAndLostRecordsComeBack) {
    Till a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b", false);
    for (const char* id : {"c1", "c2"}) a.device.put("customers", {{"id", id}, {"tenantId", "t1"}, {"name", id}});
    ASSERT_TRUE(a.cycle("t1").success);
    ASSERT_TRUE(b.cycle("t1").success);

    a.device.remove("customers", "c1");  // deleted: the cloud and B must learn it
    // Vanished from B without a deletion notice (a damaged store): it must come back.
    b.device.db().write({"customers", "syncState"}, [](store::Transaction& tx) { tx.remove("customers", "c2"); });
    ASSERT_TRUE(a.cycle("t1").success);
    const auto r = b.cycle("t1");
    ASSERT_TRUE(r.success);
    EXPECT_TRUE(r.dataChanged);
    EXPECT_FALSE(local(b, "customers", "c1"));
    EXPECT_TRUE(local(b, "customers", "c2"));
    EXPECT_EQ(b.runner->countPendingChanges({"t1"}), 0u);
}

TEST_P(Convergence, AWaiterDeviceKeepsOnlyItsPart) {
    Till a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b", false);
    json menu = product("t1", "p1", 10);
    menu["costPrice"] = 0.3;
    menu["supplierId"] = "prov-1";
    a.device.put("products", menu);
    a.device.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Ana"}});
    a.device.put("sales", {{"id", "s1"}, {"tenantId", "t1"}, {"total", 5}});
    a.device.put("saleItems", {{"id", "si1"}, {"saleId", "s1"}, {"productId", "p1"}, {"quantity", 1}});
    a.device.put("users", test::staff_account("u-caja", "Rosa", "rosa@bodega.pe"));
    ASSERT_TRUE(a.cycle("t1").success);
    ASSERT_TRUE(b.cycle("t1").success);
    ASSERT_TRUE(local(b, "sales", "s1"));
    // B's own approval request and a customer it created but never uploaded.
    b.device.put("approvalRequests", {{"id", "ar-b"},
                                      {"tenantId", "t1"},
                                      {"deviceId", b.device.identity.device_id},
                                      {"action", "CANCEL_SALE"},
                                      {"status", "PENDING"}});
    ASSERT_TRUE(b.cycle("t1").success);
    b.device.put("customers", {{"id", "c2"}, {"tenantId", "t1"}, {"name", "Beto"}});

    // B becomes a waiter's phone.
    const auto set_class = [&](const char* device_class) {
        cloud.engine().transaction([&](cloud::Tx& tx) {
            tx.query("UPDATE terminals SET device_class = ? WHERE id = ?", {device_class, b.device.identity.device_id});
        });
    };
    set_class("WAITER");
    b.waiter = true;
    ASSERT_TRUE(b.cycle("t1").success);
    EXPECT_FALSE(local(b, "sales", "s1"));
    EXPECT_FALSE(local(b, "saleItems", "si1"));
    EXPECT_FALSE(local(b, "customers", "c1"));
    EXPECT_TRUE(local(b, "customers", "c2"));  // its own change waits to go up
    EXPECT_TRUE(local(b, "approvalRequests", "ar-b"));
    const auto p1 = local(b, "products", "p1");
    ASSERT_TRUE(p1);
    EXPECT_FALSE(p1->contains("costPrice"));
    EXPECT_FALSE(p1->contains("supplierId"));
    const auto rosa = local(b, "users", "u-caja");
    ASSERT_TRUE(rosa);
    EXPECT_FALSE(rosa->contains("passwordHash"));
    EXPECT_EQ((*rosa)["email"], "rosa@bodega.pe");
    EXPECT_TRUE(b.device.db().read(
        {"appMeta"}, [](store::Transaction& tx) { return tx.get("appMeta", "sync:waiter-scope:t1").has_value(); }));
    // Reducing is local: nothing of it goes up, and the cloud keeps everything.
    ASSERT_TRUE(b.cycle("t1").success);
    EXPECT_FALSE(cloud_data("sales", "s1").is_null());
    EXPECT_EQ(cloud_data("products", "p1")["costPrice"], 0.3);
    EXPECT_FALSE(cloud_data("users", "u-caja")["passwordHash"].is_null());

    // A till again: the next cycle brings the whole business back.
    set_class("POS");
    b.waiter = false;
    ASSERT_TRUE(b.cycle("t1").success);
    EXPECT_TRUE(local(b, "sales", "s1"));
    EXPECT_TRUE(local(b, "customers", "c1"));
    EXPECT_EQ((*local(b, "products", "p1"))["costPrice"], 0.3);
}

TEST_P(Convergence, APageOfExactlyAThousandAsksForTheNext) {
    Till a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b", false);
    for (int i = 0; i < 999; ++i) a.device.put("customers", {{"id", "c" + std::to_string(i)}, {"tenantId", "t1"}});
    ASSERT_TRUE(a.cycle("t1").success);  // with the store record: 1,000 rows
    std::vector<std::size_t> pages;
    const auto r = b.cycle("t1", [&](std::size_t rows) { pages.push_back(rows); });
    ASSERT_TRUE(r.success);
    EXPECT_EQ(pages, (std::vector<std::size_t>{1000, 0}));
    EXPECT_EQ(r.downloaded, 1000);

    // The cursor stands at the last row: the next cycle asks only for the last two minutes.
    pages.clear();
    ASSERT_TRUE(b.cycle("t1", [&](std::size_t rows) { pages.push_back(rows); }).success);
    // All were written just now: inside the overlap, read again, and harmless.
    EXPECT_EQ(pages, (std::vector<std::size_t>{1000, 0}));
    EXPECT_EQ(b.runner->countPendingChanges({"t1"}), 0u);
}

TEST_P(Convergence, StoresNewGoneAndCreatedOffline) {
    ASSERT_EQ(cloud
                  .rpc("register_store",
                       {{"p_tenant_id", "b1"}, {"p_parent_tenant_id", "t1"}, {"p_business_name", "Sucursal 1"}},
                       test::Who(owner))
                  .status,
              200);
    Till a(cloud, "t1", "caja-a");
    a.device.identity.access_token = owner;  // the owner is signed in on this till
    auto r = a.cycle("t1");
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_TRUE(r.tenantsChanged);
    ASSERT_TRUE(local(a, "tenants", "b1"));
    EXPECT_EQ((*local(a, "tenants", "b1"))["parentTenantId"], "t1");
    a.device.put("customers", {{"id", "k1"}, {"tenantId", "b1"}, {"name", "De la sucursal"}});
    // A branch created on this till while offline.
    a.device.put("tenants", {{"id", "b2"}, {"businessName", "Sucursal 2"}, {"parentTenantId", "t1"}});
    ASSERT_TRUE(a.cycle("t1").success);
    EXPECT_EQ(test::cloud_record(cloud, "b1", "customers", "k1", owner)["data"]["name"], "De la sucursal");
    const auto registered = cloud.get("/rest/v1/tenants?select=id&id=eq.b2", test::Who(owner));
    EXPECT_EQ(registered.body.size(), 1u);

    // The owner closes branch 1 in the cloud: its data leaves this till.
    cloud.engine().transaction([](cloud::Tx& tx) { tx.query("DELETE FROM tenants WHERE id = ?", {"b1"}); });
    r = a.cycle("t1");
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_FALSE(local(a, "tenants", "b1"));
    EXPECT_FALSE(local(a, "customers", "k1"));
    EXPECT_TRUE(local(a, "tenants", "b2"));
}

TEST_P(Convergence, AStoreTheCloudDoesNotKnowStaysHere) {
    Till a(cloud, "t1", "caja-a");
    a.device.put("tenants", {{"id", "b9"}, {"businessName", "Sin registrar"}, {"parentTenantId", "t1"}});
    a.device.put("customers", {{"id", "k9"}, {"tenantId", "b9"}});
    const auto r = a.cycle("b9");  // no account signed in: it cannot be registered
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error,
              "La tienda activa no está registrada en la nube o este equipo no está autorizado para ella: "
              "sus datos siguen solo en este equipo");
    EXPECT_TRUE(local(a, "customers", "k9"));
}

TEST_P(Convergence, FirstDownloadInterruptedResumesAndVerifies) {
    constexpr int kRecords = 6'000;
    {
        // Sold over six hours: each slice of 1,000 customers carries its own hour.
        Till seller(cloud, "t1", "caja-a");
        for (int slice = 0; slice < 6; ++slice) {
            seller.device.db().write({"customers"}, [&](store::Transaction& tx) {
                for (int i = slice * 1000; i < (slice + 1) * 1000; ++i)
                    tx.put("customers", {{"id", "c" + std::to_string(i)}, {"tenantId", "t1"}, {"name", "Cliente"}});
            });
            cloud.offset_us = -(6 - slice) * 3'600'000'000LL;
            ASSERT_TRUE(seller.cycle("t1").success);
        }
        cloud.offset_us = 0;
    }
    Till fresh(cloud, "t1", "caja-nueva", false);
    EXPECT_TRUE(sync::needsHydration(fresh.device.db(), "t1"));
    test::TcpProxy proxy(cloud.port());
    fresh.device.connection.url = proxy.url();

    // The network goes half way through.
    int pages = 0;
    auto unsubscribe = fresh.runner->subscribe([&] {
        const auto& s = fresh.runner->firstDownload();
        if (s.phase == "DOWNLOADING" && s.done >= kRecords / 2 && ++pages == 1)
            proxy.set_mode(test::TcpProxy::Mode::Refuse);
    });
    auto first = fresh.hydrate("t1");
    EXPECT_FALSE(first.success);
    EXPECT_TRUE(first.isNetworkError);
    EXPECT_EQ(first.error, sync::kFirstDownloadNetworkError);
    EXPECT_EQ(fresh.runner->firstDownload().status, "ERROR");
    EXPECT_TRUE(sync::needsHydration(fresh.device.db(), "t1"));
    const auto have =
        fresh.device.db().read({"customers"}, [](store::Transaction& tx) { return tx.count("customers"); });
    EXPECT_GE(have, static_cast<std::size_t>(kRecords / 3));
    EXPECT_LT(have, static_cast<std::size_t>(kRecords));
    unsubscribe();

    // Back: the download goes on from its cursor, not from the start.
    proxy.set_mode(test::TcpProxy::Mode::Pass);
    std::int64_t downloaded = 0;
    auto watch = fresh.runner->subscribe([&] {
        if (fresh.runner->firstDownload().phase == "DOWNLOADING") downloaded = fresh.runner->firstDownload().done;
    });
    auto second = fresh.hydrate("t1");
    watch();
    EXPECT_LE(downloaded, static_cast<std::int64_t>(kRecords - have + sync::kPageRows));
    ASSERT_TRUE(second.success) << second.error.value_or("");
    EXPECT_TRUE(second.mismatches.empty());
    EXPECT_EQ(fresh.runner->firstDownload().status, "DONE");
    EXPECT_EQ(fresh.device.db().read({"customers"}, [](store::Transaction& tx) { return tx.count("customers"); }),
              static_cast<std::size_t>(kRecords));
    EXPECT_FALSE(sync::needsHydration(fresh.device.db(), "t1"));
    EXPECT_TRUE(fresh.hydrate("t1").alreadyHydrated);

    // The download's merges went unnoted (the journal stays small); the full comparison due
    // after it runs with the next cycle and finds nothing the device must send.
    EXPECT_TRUE(fresh.runner->uploader().comparison_due());
    std::size_t notes = 0;
    fresh.device.db().read({}, [&](store::Transaction& tx) {
        tx.each_change([&](std::int64_t, std::string_view, std::string_view) { ++notes; });
    });
    EXPECT_LT(notes, 10u);
    ASSERT_TRUE(fresh.cycle("t1").success);
    EXPECT_FALSE(fresh.runner->uploader().comparison_due());
    EXPECT_EQ(fresh.runner->countPendingChanges({"t1"}), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, Convergence, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
