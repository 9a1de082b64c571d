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

#include "store/fingerprint.hpp"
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
    sync::Uploader uploader(*store.db, [] { return core::now_millis(); });
    std::size_t sent = 1;
    const double step = best_of(5, [&] {
        auto plan = uploader.prepare({"t1"}, false);
        sent = std::get<sync::UploadPlan>(plan).rows.size();
    });
    if (sent != 0) throw std::runtime_error("nothing changed, yet rows would be sent");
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

}  // namespace

int main() {
    try {
        bench_idle();
        bench_upload("sqlite");
        if (std::getenv("TIQUEL_TEST_PG_DIR")) bench_upload("postgres");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sync: %s\n", e.what());
        return 1;
    }
    return 0;
}
