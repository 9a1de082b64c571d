// The device's upload step, as a plain program beside its floors measured in the same run:
//   idle    100,000 synced records and nothing changed: one upload step's comparison, beside
//           the floor of reading the same records and their sync entries;
//   upload  1,000 new sales (3,000 rows with their lines) sent to tiquel-cloud on loopback and
//           applied, beside the floor of posting the same request bodies without the device's
//           work around them. On SQLite, and on PostgreSQL when the benchmark script started one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "records/fingerprint.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using namespace tiquel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <class F>
double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        f();
        best = std::min(best, ms_since(t));
    }
    return best;
}

json product(int i) {
    return {{"id", "p" + std::to_string(i)},
            {"tenantId", "t1"},
            {"name", "Producto de prueba numero " + std::to_string(i)},
            {"price", 3.5},
            {"costPrice", 2.1},
            {"barcode", std::to_string(7750000000000LL + i)},
            {"currentStock", 40},
            {"category", "Abarrotes"},
            {"updatedAt", "2026-12-14T10:00:00.000Z"}};
}

void bench_idle() {
    test::TempStore store;
    constexpr int kRecords = 100'000;
    store.db->write({"products", "syncState", "tenants"}, [&](store::Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"businessName", "Bodega"}});
        tx.put("syncState",
               {{"key", "tenants:t1:t1"},
                {"tenantId", "t1"},
                {"entity", "tenants"},
                {"recordId", "t1"},
                {"hash", store::record_fingerprint("tenants", {{"id", "t1"}, {"businessName", "Bodega"}})}});
        for (int i = 0; i < kRecords; ++i) {
            const json p = product(i);
            tx.put("products", p);
            tx.put("syncState", {{"key", "products:t1:" + p["id"].get<std::string>()},
                                 {"tenantId", "t1"},
                                 {"entity", "products"},
                                 {"recordId", p["id"]},
                                 {"hash", store::record_fingerprint("products", p)},
                                 {"baseStock", 40},
                                 {"cloudUpdatedAt", "2026-12-14T10:00:00.000000+00:00"}});
        }
    });
    std::size_t sent = 1;
    // A new uploader each time: the whole comparison, as after a start or after any write.
    const double step = best_of(5, [&] {
        sync::Uploader uploader(*store.db, core::wall_clock());
        auto plan = uploader.prepare({"t1"}, false);
        sent = std::get<sync::UploadPlan>(plan).rows.size();
    });
    if (sent != 0) throw std::runtime_error("nothing changed, yet rows would be sent");
    sync::Uploader uploader(*store.db, core::wall_clock());
    uploader.prepare({"t1"}, false);
    const double quiet = best_of(5, [&] { uploader.prepare({"t1"}, false); });
    std::size_t seen = 0;
    const double floor = best_of(5, [&] {
        seen = 0;
        store.db->read({"products", "syncState"}, [&](store::Transaction& tx) {
            const std::vector<json> tenant = {"t1"};
            tx.each("syncState", store::Query::where("tenantId").any_of(tenant), [&](json&&) { return ++seen, true; });
            tx.each("products", store::Query::where("tenantId").any_of(tenant), [&](json&&) { return ++seen, true; });
        });
    });
    std::printf("idle upload step, 100,000 synced records: %8.1f ms   floor (read them) %8.1f ms   ratio %.2f\n", step,
                floor, step / floor);
    std::printf("the same step again with nothing written since: %8.3f ms\n", quiet);
}

// 1,000 sales of three lines' worth of rows: the sale and two lines.
void add_sales(test::Device& d, const std::string& tenant) {
    d.db().write({"sales", "saleItems"}, [&](store::Transaction& tx) {
        for (int i = 0; i < 1000; ++i) {
            const std::string id = tenant + "-s" + std::to_string(i);
            tx.put("sales", {{"id", id},
                             {"tenantId", tenant},
                             {"documentType", "BOLETA"},
                             {"series", "B001"},
                             {"correlative", i + 1},
                             {"total", 12.5},
                             {"paymentMethod", "CASH"},
                             {"status", "COMPLETED"},
                             {"createdAt", "2026-12-14T10:00:00.000Z"}});
            for (int l = 0; l < 2; ++l)
                tx.put("saleItems", {{"id", id + "-" + std::to_string(l)},
                                     {"saleId", id},
                                     {"productId", "p" + std::to_string(l)},
                                     {"quantity", 1},
                                     {"price", 6.25}});
        }
    });
}

void bench_upload(const std::string& kind) {
    test::TestCloud cloud(kind);
    cloud.owner_of("t1", "duena@bodega.pe");
    cloud.owner_of("t2", "otra@bodega.pe");
    test::Device a(cloud, "t1", "caja-a"), b(cloud, "t2", "caja-b");
    a.push({"t1"});
    b.push({"t2"});
    add_sales(a, "t1");
    add_sales(b, "t2");

    auto t = Clock::now();
    const auto pushed = a.push({"t1"});
    const double upload = ms_since(t);
    if (!pushed.success || pushed.uploaded != 3000) throw std::runtime_error("upload failed");

    auto prepared = b.uploader.prepare({"t2"}, false);
    const auto& plan = std::get<sync::UploadPlan>(prepared);
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < plan.batches.size(); ++i) bodies.push_back(sync::Uploader::batch_body(plan, i));
    const auto client = b.client();
    t = Clock::now();
    for (const auto& body : bodies)
        if (!client.rpc_text("push_sync_records", body).ok) throw std::runtime_error("floor upload failed");
    const double floor = ms_since(t);
    std::printf("%-8s upload 1,000 new sales (3,000 rows): %8.1f ms   floor (post the bodies) %8.1f ms   ratio %.2f\n",
                kind.c_str(), upload, floor, upload / floor);
}

// First download of a business of 200,000 records beside the floor of the same rows read
// from the cloud's database and bulk-inserted into a fresh device store; then a cycle with
// nothing new.
void bench_first_download(const std::string& kind) {
    constexpr int kRecords = 200'000;
    test::TestCloud cloud(kind);
    const std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    // Written an hour ago, as a business's records are: outside the download's two-minute overlap.
    cloud.offset_us = -3'600'000'000LL;
    for (int b = 0; b < kRecords / 1000; ++b) {
        json rows = json::array();
        for (int i = b * 1000; i < (b + 1) * 1000; ++i) {
            json p = product(i);
            rows.push_back({{"tenant_id", "t1"}, {"entity", "products"}, {"id", p["id"]}, {"data", p}});
        }
        if (cloud.rpc("push_sync_records", {{"p_rows", rows}}, test::Who(owner)).status != 200)
            throw std::runtime_error("seeding failed");
    }
    // And one change now: the business is alive, its cursor will stand here.
    cloud.offset_us = 0;
    json late = product(kRecords);
    cloud.rpc(
        "push_sync_records",
        {{"p_rows", json::array({{{"tenant_id", "t1"}, {"entity", "products"}, {"id", late["id"]}, {"data", late}}})}},
        test::Who(owner));

    test::Till till(cloud, "t1", "caja-nueva", false);
    auto t = Clock::now();
    const auto r = till.hydrate("t1");
    const double hydrate = ms_since(t);
    if (!r.success) throw std::runtime_error("first download failed: " + r.error.value_or(""));

    std::vector<json> records;
    t = Clock::now();
    cloud.engine().transaction(
        [&](cloud::Tx& tx) {
            for (auto& row : tx.query("SELECT data FROM sync_records WHERE tenant_id = ? AND entity = ?",
                                      {std::string("t1"), std::string("products")}))
                records.push_back(json::parse(*row[0]));
        },
        false);
    test::TempStore floor_store;
    floor_store.db->write({"products"}, [&](store::Transaction& tx) { tx.put_all("products", records); });
    const double floor = ms_since(t);
    std::printf("%-8s first download, 200,001 records: %8.0f ms (%6.0f records/s)   floor %6.0f ms   ratio %.2f\n",
                kind.c_str(), hydrate, kRecords / hydrate * 1000, floor, hydrate / floor);

    // The first cycle after the download looks at every record once; later ones know that
    // nothing was written since.
    const double first_cycle = best_of(1, [&] {
        if (!till.cycle("t1").success) throw std::runtime_error("cycle failed");
    });
    const double steady = best_of(5, [&] {
        if (!till.cycle("t1").success) throw std::runtime_error("steady cycle failed");
    });
    std::printf("%-8s cycle after the download, 200,000 records: %8.1f ms   steady cycle, nothing new: %6.1f ms\n",
                kind.c_str(), first_cycle, steady);
}

}  // namespace

int main() {
    try {
        bench_idle();
        bench_upload("sqlite");
        if (std::getenv("TIQUEL_TEST_PG_DIR")) bench_upload("postgres");
        bench_first_download("sqlite");
        if (std::getenv("TIQUEL_TEST_PG_DIR")) bench_first_download("postgres");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sync: %s\n", e.what());
        return 1;
    }
    return 0;
}
