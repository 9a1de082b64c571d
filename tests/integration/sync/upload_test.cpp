// The upload step against a real tiquel-cloud, on the SQLite and PostgreSQL engines.
#include <gtest/gtest.h>

#include "records/fingerprint.hpp"
#include "sync_fixture.hpp"
#include "tcp_proxy.hpp"

using nlohmann::json;
using namespace tiquel;
using test::Device;
using test::product;
using test::TestCloud;

namespace {

class Upload : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");

    json cloud_data(const std::string& entity, const std::string& id) {
        return test::cloud_record(cloud, "t1", entity, id, owner)["data"];
    }
};

TEST_P(Upload, OnlyChangedRecordsGoUp) {
    Device d(cloud, "t1", "caja-1");
    for (const char* id : {"p1", "p2", "p3"}) d.put("products", product("t1", id, 10));

    auto first = d.push({"t1"});
    ASSERT_TRUE(first.success) << first.error.value_or("");
    EXPECT_EQ(first.uploaded, 4);  // the store and its three products
    EXPECT_EQ(d.push({"t1"}).uploaded, 0);

    // The same record with its fields written in another order is the same record.
    json reordered = json::object();
    for (const char* f : {"price", "name", "currentStock", "tenantId", "id"}) reordered[f] = product("t1", "p2", 10)[f];
    d.put("products", reordered);
    EXPECT_EQ(d.push({"t1"}).uploaded, 0);

    auto edited = product("t1", "p2", 10, "Pan de yema");
    d.put("products", edited);
    EXPECT_EQ(d.uploader.countPendingChanges({"t1"}, false), 1u);
    EXPECT_EQ(d.push({"t1"}).uploaded, 1);
    EXPECT_EQ(cloud_data("products", "p2")["name"], "Pan de yema");
    EXPECT_EQ(d.state("products:t1:p2")->value("hash", ""), store::record_fingerprint("products", edited));
    EXPECT_EQ(d.uploader.countPendingChanges({"t1"}, false), 0u);
}

TEST_P(Upload, AQuietStepStillSeesEveryLaterWrite) {
    Device d(cloud, "t1", "caja-1");
    d.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa"}});
    ASSERT_EQ(d.push({"t1"}).uploaded, 2);
    ASSERT_EQ(d.push({"t1"}).uploaded, 0);  // nothing to do, and remembered as such
    EXPECT_EQ(d.uploader.countPendingChanges({"t1"}, false), 0u);

    // A record gone without a notice (its entry kept) is seen at once.
    d.db().write({"customers", "syncState"}, [](store::Transaction& tx) { tx.remove("customers", "c1"); });
    EXPECT_EQ(d.push({"t1"}).lost.size(), 1u);
    // So is a write that leaves a record as it was, then an edit.
    d.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa"}});
    EXPECT_EQ(d.push({"t1"}).uploaded, 0);
    d.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa Quispe"}});
    EXPECT_EQ(d.uploader.countPendingChanges({"t1"}, false), 1u);
    EXPECT_EQ(d.push({"t1"}).uploaded, 1);
}

TEST_P(Upload, StockTravelsAsDeltasAndMergesWithOtherTills) {
    Device a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b");
    a.put("products", product("t1", "p1", 10));
    b.put("products", product("t1", "p1", 10));
    ASSERT_TRUE(a.push({"t1"}).success);
    ASSERT_TRUE(b.push({"t1"}).success);
    EXPECT_EQ(b.state("products:t1:p1")->value("baseStock", 0.0), 10);

    a.put("products", product("t1", "p1", 7));    // A sold 3
    b.put("products", product("t1", "p1", 8.5));  // B sold 1.5
    ASSERT_TRUE(a.push({"t1"}).success);
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 7);
    ASSERT_TRUE(b.push({"t1"}).success);
    // B learns of A's sale: 8.5 + (5.5 - 8.5).
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 5.5);
    EXPECT_EQ((*b.get("products", "p1"))["currentStock"], 5.5);
    EXPECT_EQ(b.state("products:t1:p1")->value("baseStock", 0.0), 5.5);
    EXPECT_FALSE(b.state("products:t1:p1")->contains("stockOpId"));
    EXPECT_EQ(b.push({"t1"}).uploaded, 0);
}

// An administrator renames the product on another device while this till uploads a sale of it
// and sells it once more before the answer comes: the cloud's name wins, no sale is lost.
TEST_P(Upload, ARejectedStockRowKeepsTheSalesMadeDuringTheUpload) {
    Device a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b");
    a.put("products", product("t1", "p1", 10));
    ASSERT_TRUE(a.push({"t1"}).success);
    b.put("products", product("t1", "p1", 10));
    ASSERT_TRUE(b.push({"t1"}).success);
    b.put("products", product("t1", "p1", 10, "Pan de yema"));
    ASSERT_TRUE(b.push({"t1"}).success);

    a.put("products", product("t1", "p1", 7));  // sold 3
    const auto pushed = a.uploader.push({"t1"}, false, [&](const std::string& body) {
        const auto answer = a.client().rpc_text("push_sync_records", body);
        a.put("products", product("t1", "p1", 6));  // one more sale while the answer travels
        return answer;
    });
    ASSERT_TRUE(pushed.success) << pushed.error.value_or("");
    const json local = *a.get("products", "p1");
    EXPECT_EQ(local["name"], "Pan de yema");
    EXPECT_EQ(local["currentStock"], 6);
    ASSERT_TRUE(a.push({"t1"}).success);
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 6);  // 10 minus every sale
    EXPECT_EQ(cloud_data("products", "p1")["name"], "Pan de yema");
}

TEST_P(Upload, LostAnswerRetriesTheSameOperationAndMovesStockOnce) {
    Device d(cloud, "t1", "caja-1");
    d.put("products", product("t1", "p1", 10));
    ASSERT_TRUE(d.push({"t1"}).success);

    test::TcpProxy proxy(cloud.port());
    proxy.set_mode(test::TcpProxy::Mode::DropAnswer);
    const auto direct = d.connection;
    d.connection.url = proxy.url();
    d.put("products", product("t1", "p1", 7));
    auto cut = d.push({"t1"});
    EXPECT_FALSE(cut.success);
    EXPECT_TRUE(cut.isNetworkError) << cut.error.value_or("");
    EXPECT_GE(proxy.dropped(), 1);
    const std::string op = d.state("products:t1:p1")->value("stockOpId", "");
    ASSERT_FALSE(op.empty());
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 7);  // the cloud did the work

    // One more sale before the network comes back.
    d.put("products", product("t1", "p1", 6));
    d.connection = direct;
    auto retried = d.push({"t1"});
    ASSERT_TRUE(retried.success) << retried.error.value_or("");
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 6);
    EXPECT_EQ((*d.get("products", "p1"))["currentStock"], 6);
    EXPECT_FALSE(d.state("products:t1:p1")->contains("stockOpId"));
    EXPECT_EQ(d.push({"t1"}).uploaded, 0);
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 6);
}

// The runner notes a step's new operations from the sender's thread, on a connection of its
// own: only over the entries the step read, and on disk before the request carries them.
TEST_P(Upload, NewOperationsAreNotedOnlyOverTheEntriesTheStepRead) {
    Device d(cloud, "t1", "caja-1");
    d.put("products", product("t1", "p1", 10));
    ASSERT_TRUE(d.push({"t1"}).success);
    d.put("products", product("t1", "p1", 7));

    auto prepared = d.uploader.prepare({"t1"}, false);
    auto& plan = std::get<sync::UploadPlan>(prepared);
    ASSERT_EQ(plan.new_ops.size(), 1u);
    const std::string op = plan.new_ops[0].op;
    EXPECT_NE(sync::Uploader::batch_body(plan, 0).find(op), std::string::npos);
    EXPECT_FALSE(d.state("products:t1:p1")->contains("stockOpId"));  // the loop wrote nothing

    // The entry moved on meanwhile (another exchange): the operation is refused, nothing written.
    store::Database sender(d.db().file(), store::Database::Companion{});
    json moved = *d.state("products:t1:p1");
    moved["baseStock"] = 12;
    d.db().write({"syncState"}, [&](store::Transaction& tx) { tx.put("syncState", moved); });
    EXPECT_THROW(sync::Uploader::record_operations(sender, plan.new_ops), std::runtime_error);
    EXPECT_FALSE(d.state("products:t1:p1")->contains("stockOpId"));

    moved["baseStock"] = 10;
    d.db().write({"syncState"}, [&](store::Transaction& tx) { tx.put("syncState", moved); });
    sync::Uploader::record_operations(sender, plan.new_ops);
    // On disk: a connection opened afterwards reads it.
    store::Database later(d.db().file(), store::Database::Companion{});
    EXPECT_EQ(later.read({"syncState"}, [](store::Transaction& tx) { return tx.get("syncState", "products:t1:p1"); })
                  ->value("stockOpId", ""),
              op);
    const auto answer = d.client().rpc_text("push_sync_records", sync::Uploader::batch_body(plan, 0));
    ASSERT_TRUE(answer.ok) << answer.error;
    d.uploader.apply(plan, 0, answer.body);
    ASSERT_TRUE(d.uploader.finish(plan).success);
    EXPECT_EQ(cloud_data("products", "p1")["currentStock"], 7);
    EXPECT_FALSE(d.state("products:t1:p1")->contains("stockOpId"));
}

TEST_P(Upload, DeletionNoticesAndLostRecords) {
    Device d(cloud, "t1", "caja-1");
    for (const char* id : {"gone", "vanished", "kept"}) d.put("products", product("t1", id, 1));
    d.put("sales", {{"id", "s1"}, {"tenantId", "t1"}, {"total", 5}, {"createdAt", "2026-12-14T10:00:00.000Z"}});
    d.put("saleItems", {{"id", "i1"}, {"saleId", "s1"}, {"productId", "kept"}, {"quantity", 1}});
    ASSERT_EQ(d.push({"t1"}).uploaded, 6);
    EXPECT_EQ(cloud_data("saleItems", "i1")["saleId"], "s1");  // a line travels under its sale's store

    d.remove("products", "gone");  // an ordinary deletion: the cloud must learn it
    d.remove("saleItems", "i1");   // a line has no store of its own
    d.db().write({"products", "syncState"}, [](store::Transaction& tx) { tx.remove("products", "vanished"); });

    auto r = d.push({"t1"});
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.uploaded, 2);
    ASSERT_EQ(r.lost.size(), 1u);
    EXPECT_EQ(r.lost[0]["recordId"], "vanished");
    const json gone = test::cloud_record(cloud, "t1", "products", "gone", owner);
    EXPECT_TRUE(gone["deleted_at"].is_string());
    EXPECT_TRUE(test::cloud_record(cloud, "t1", "saleItems", "i1", owner)["deleted_at"].is_string());
    EXPECT_TRUE(test::cloud_record(cloud, "t1", "products", "vanished", owner)["deleted_at"].is_null());
    EXPECT_FALSE(d.state("products:t1:gone"));
    const auto deletes = [&] {
        return d.db().read({"syncDeletes"}, [](store::Transaction& tx) { return tx.count("syncDeletes"); });
    };
    EXPECT_EQ(deletes(), 2u);  // cleared by the next upload step, once confirmed
    // Nothing more to say; the lost record is reported again until it is restored.
    auto again = d.push({"t1"});
    EXPECT_EQ(again.uploaded, 0);
    EXPECT_EQ(again.lost.size(), 1u);
    // The product's entry is done; the line's (no store of its own) is kept for a week.
    EXPECT_EQ(deletes(), 1u);
    d.now += 8LL * 24 * 3'600'000;
    d.push({"t1"});
    EXPECT_EQ(deletes(), 0u);
}

TEST_P(Upload, RefusedRowIsHeldTenMinutesWhileOthersGoThrough) {
    Device d(cloud, "t1", "caja-1");
    d.put("products", product("t1", "p1", 1));
    ASSERT_TRUE(d.push({"t1"}).success);

    // A store record cannot be deleted from a till: the cloud refuses that one row.
    d.remove("tenants", "t1");
    d.put("products", product("t1", "p1", 1, "Pan integral"));
    auto r = d.push({"t1"});
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.uploaded, 1);
    EXPECT_EQ(r.rowError, "1 registro no subio: Una tienda no se borra desde un equipo");
    EXPECT_EQ(cloud_data("products", "p1")["name"], "Pan integral");

    d.now += 9 * 60'000;
    auto held = d.push({"t1"});
    EXPECT_EQ(held.uploaded, 0);
    EXPECT_EQ(held.rowError, r.rowError);
    EXPECT_EQ(d.uploader.countPendingChanges({"t1"}, false), 1u);  // the held row still counts

    d.now += 2 * 60'000;  // past ten minutes: tried again, refused again
    auto retried = d.push({"t1"});
    EXPECT_EQ(retried.uploaded, 0);
    EXPECT_EQ(retried.rowError, r.rowError);
    EXPECT_EQ(d.uploader.held().at("tenants:t1:t1").at, d.now);
}

TEST_P(Upload, EditOfARecordDeletedElsewhereIsDroppedHere) {
    Device a(cloud, "t1", "caja-a"), b(cloud, "t1", "caja-b");
    a.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa"}});
    b.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa"}});
    ASSERT_TRUE(a.push({"t1"}).success);
    ASSERT_TRUE(b.push({"t1"}).success);
    b.remove("customers", "c1");
    ASSERT_TRUE(b.push({"t1"}).success);

    a.put("customers", {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa Quispe"}});
    ASSERT_TRUE(a.push({"t1"}).success);
    EXPECT_FALSE(a.get("customers", "c1"));
    EXPECT_FALSE(a.state("customers:t1:c1"));
    EXPECT_TRUE(test::cloud_record(cloud, "t1", "customers", "c1", owner)["deleted_at"].is_string());
    // Its removal here is the cloud's, not news for the cloud.
    EXPECT_EQ(a.db().read({"syncDeletes"}, [](store::Transaction& tx) { return tx.count("syncDeletes"); }), 0u);
}

struct GuardCase {
    int deleted;
    bool sent;
};

TEST_P(Upload, MassDeletionGuard) {
    for (const GuardCase c : {GuardCase{25, true}, GuardCase{31, false}}) {
        Device d(cloud, "t1", "caja-guard-" + std::to_string(c.deleted));
        const std::string prefix = "g" + std::to_string(c.deleted) + "-";
        for (int i = 0; i < 99; ++i) d.put("products", product("t1", prefix + std::to_string(i), 1));
        ASSERT_TRUE(d.push({"t1"}).success);  // 100 synced records with the store
        for (int i = 0; i < c.deleted; ++i) d.remove("products", prefix + std::to_string(i));
        auto r = d.push({"t1"});
        EXPECT_EQ(r.success, c.sent) << c.deleted;
        EXPECT_EQ(r.uploaded, c.sent ? c.deleted : 0) << c.deleted;
        if (!c.sent) {
            EXPECT_EQ(r.error, sync::kMassDeletionMessage);
            EXPECT_TRUE(test::cloud_record(cloud, "t1", "products", prefix + "0", owner)["deleted_at"].is_null());
        }
    }
}

TEST_P(Upload, BatchesCloseAtTwoHundredRowsOrHalfAMillionCharacters) {
    Device d(cloud, "t1", "caja-1");
    for (int i = 0; i < 449; ++i) d.put("customers", {{"id", "c" + std::to_string(i)}, {"tenantId", "t1"}});
    d.put("products", {{"id", "big"}, {"tenantId", "t1"}, {"notes", std::string(500'001, 'x')}});
    auto prepared = d.uploader.prepare({"t1"}, false);
    auto& plan = std::get<sync::UploadPlan>(prepared);
    ASSERT_EQ(plan.rows.size(), 451u);  // products first in upload order, the store last
    std::vector<std::size_t> sizes;
    for (auto [b, e] : plan.batches) sizes.push_back(e - b);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 200, 200, 50}));
    EXPECT_EQ(plan.rows[0].id, "big");
}

INSTANTIATE_TEST_SUITE_P(Engines, Upload, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
