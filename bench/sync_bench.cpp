// The device's upload step, as a plain program beside its floors measured in the same run:
//   sale    a store of 100,000 products and 1,000,000 sales sells once: the upload step that
//           follows, beside the floor of reading the sale's records and their sync entries,
//           and the longest task of the round on the loop;
//   upload  1,000 new sales (3,000 rows with their lines) sent to tiquel-cloud on loopback and
//           applied, beside the floor of posting the same request bodies without the device's
//           work around them. On SQLite, and on PostgreSQL when the benchmark script started one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <limits>

#include "core/links.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "records/fingerprint.hpp"
#include "sale_input.hpp"
#include "store/product_search.hpp"
#include "store/settings.hpp"
#include "store/sqlite.hpp"
#include "sync/download.hpp"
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

json synced_state(const std::string& table, const json& record, bool stock) {
    json entry = {{"key", table + ":t1:" + record["id"].get<std::string>()},
                  {"tenantId", "t1"},
                  {"entity", table},
                  {"recordId", record["id"]},
                  {"hash", store::record_fingerprint(table, record)},
                  {"cloudUpdatedAt", "2026-12-14T10:00:00.000000+00:00"}};
    if (stock) entry["baseStock"] = 40;
    return entry;
}

// A store of 100,000 products and 1,000,000 sales, all exchanged with the cloud, sells once:
// the upload step that follows reads the journal's few records, beside the floor of reading
// those records and their entries; every task of the round that runs on the loop is timed.
void bench_after_sale() {
    test::TestCloud cloud("sqlite");
    cloud.owner_of("t1", "duena@bodega.pe");
    test::Device d(cloud, "t1", "caja-1");
    constexpr int kProducts = 100'000, kSales = 1'000'000;
    const auto built = Clock::now();
    d.db().write({"products", "sales", "syncState", "tenants"}, [&](store::Transaction& tx) {
        const json tenant = *tx.get("tenants", "t1");
        tx.put("syncState", synced_state("tenants", tenant, false));
        for (int i = 0; i < kProducts; ++i) {
            json p = product(i);
            if (i == 0) p["id"] = "P";  // the product the counter sells
            tx.put("products", p);
            tx.put("syncState", synced_state("products", p, true));
        }
        for (int i = 0; i < kSales; ++i) {
            const json sale = {{"id", "old-" + std::to_string(i)},
                               {"tenantId", "t1"},
                               {"series", "B001"},
                               {"correlative", i + 1},
                               {"totalAmount", 12.5},
                               {"paymentMethod", "CASH"},
                               {"status", "COMPLETED"},
                               {"createdAt", "2026-11-14T10:00:00.000Z"}};
            tx.put("sales", sale);
            tx.put("syncState", synced_state("sales", sale, false));
        }
    });
    // All of it is in the cloud already: nothing is left for an upload step to look at.
    d.db().write({}, [](store::Transaction& tx) { tx.forget_changes(std::numeric_limits<std::int64_t>::max()); });
    d.db().connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("store of %d products and %d sales built in %.1f s\n", kProducts, kSales, ms_since(built) / 1000);

    store::SettingsStore settings(d.store.dir() / "settings.json");
    pos::DocumentNumbering numbering(settings);
    pos::SaleRecorder counter(d.db(), numbering);
    // The sender's own connection: the runner notes new stock operations there, on the
    // worker that sends the request, before it leaves.
    store::Database sender(d.db().file(), store::Database::Companion{});
    std::vector<double> steps, floors, notes;
    double longest = 0;
    std::string longest_task;
    const auto timed = [&](const char* task, auto&& f) {
        const auto t = Clock::now();
        f();
        const double ms = ms_since(t);
        if (ms > longest) longest = ms, longest_task = task;
        return ms;
    };
    for (int round = 0; round < 25; ++round) {
        const std::string id = "new-" + std::to_string(round);
        timed("registrar la venta", [&] {
            counter.processSaleTransaction(test::one_line_sale(id, "", 2.5, 1, core::now_iso(), std::nullopt, "CASH"));
        });
        std::variant<sync::UploadPlan, sync::PushResult> prepared;
        steps.push_back(timed("preparar la subida", [&] { prepared = d.uploader.prepare({"t1"}, false); }));
        auto& plan = std::get<sync::UploadPlan>(prepared);
        if (plan.rows.size() != 3) throw std::runtime_error("a sale sends its record, its line and the stock");
        if (plan.new_ops.size() != 1) throw std::runtime_error("the sale's stock movement is a new operation");
        floors.push_back(best_of(1, [&] {
            d.db().read({"sales", "saleItems", "products", "syncState"}, [&](store::Transaction& tx) {
                std::size_t bytes = 0;
                for (const auto& [table, key] :
                     {std::pair<const char*, std::string>{"sales", id}, {"saleItems", id + "-1"}, {"products", "P"}}) {
                    if (auto r = tx.get(table, key)) bytes += r->size();
                    if (auto e = tx.get("syncState", std::string(table) + ":t1:" + key)) bytes += e->size();
                }
                return bytes;
            });
        }));
        notes.push_back(best_of(1, [&] { sync::Uploader::record_operations(sender, plan.new_ops); }));
        for (std::size_t b = 0; b < plan.batches.size(); ++b) {
            const auto answer = d.client().rpc_text("push_sync_records", sync::Uploader::batch_body(plan, b));
            if (!answer.ok) throw std::runtime_error(answer.error);
            timed("aplicar la respuesta", [&] { d.uploader.apply(plan, b, answer.body); });
        }
        timed("cerrar la subida", [&] { d.uploader.finish(plan); });
    }
    std::sort(steps.begin(), steps.end());
    std::sort(floors.begin(), floors.end());
    std::sort(notes.begin(), notes.end());
    const double step = steps[steps.size() / 2], floor = floors[floors.size() / 2];
    std::printf(
        "upload step after one sale, 100,000 products and 1,000,000 sales: %8.3f ms   floor (read the sale's "
        "records and entries) %8.3f ms   ratio %.2f\n",
        step, floor, step / floor);
    std::printf("longest loop task of a sale -> upload round: %8.3f ms (%s)\n", longest, longest_task.c_str());
    std::printf("noting the sale's stock operation on the sender's thread before the request: %8.3f ms\n",
                notes[notes.size() / 2]);
    sync::Uploader uploader(d.db(), core::wall_clock());
    uploader.prepare({"t1"}, false);
    const double quiet = best_of(5, [&] { uploader.prepare({"t1"}, false); });
    std::printf("the same step again with nothing written since: %8.3f ms\n", quiet);
    const double full = best_of(1, [&] { sync::Uploader::compare_all(d.db(), {"t1"}, false, {}, d.now); });
    std::printf("the full comparison (a worker, its own connection; at start and hourly): %8.1f ms\n", full);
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

    // Ready to sell: the products a cashier types are found (the search is built by then).
    const bool searchable = till.device.db().read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = "t1";
        q.text = "numero 199999";
        return !store::find_products(tx, q).products.empty();
    });
    if (!searchable) throw std::runtime_error("the downloaded products are not searchable");

    // Floor: the same pages fetched over HTTP by the same client, and their rows inserted bare
    // (key, JSON, three indexed columns) in one transaction into a fresh SQLite file, without
    // the product search.
    t = Clock::now();
    std::vector<json> rows;
    for (std::size_t offset = 0;; offset += sync::kPageRows) {
        const auto page = till.device.client().read(
            "sync_records?select=tenant_id,entity,id,data,updated_at&tenant_id=eq.t1&updated_at=gt." +
            core::percent_encode(sync::kEpoch) + "&order=updated_at.asc,entity.asc,id.asc&limit=" +
            std::to_string(sync::kPageRows) + "&offset=" + std::to_string(offset));
        if (!page.ok || !page.body.is_array()) throw std::runtime_error("floor page failed: " + page.error);
        for (const auto& r : page.body) rows.push_back(r);
        if (page.body.size() < sync::kPageRows) break;
    }
    test::ScratchDir bare_dir;
    store::Connection bare((bare_dir.path() / "bare.sqlite").string());
    bare.exec("PRAGMA journal_mode = WAL");
    bare.exec("PRAGMA synchronous = FULL");
    bare.exec(
        "CREATE TABLE products (k TEXT PRIMARY KEY NOT NULL, doc TEXT NOT NULL, c_tenantId, c_category, c_barcode)");
    for (const char* c : {"c_tenantId", "c_category", "c_barcode"})
        bare.exec(std::string("CREATE INDEX products_") + c + " ON products (" + c + ", k)");
    {
        store::ImmediateTransaction tx(bare);
        store::Statement insert(bare.handle(), "INSERT INTO products VALUES (?, ?, ?, ?, ?)");
        for (const auto& r : rows) {
            const json& data = r["data"];
            insert.bind(1, r["id"].get<std::string>());
            insert.bind(2, data.dump());
            insert.bind(3, data.value("tenantId", ""));
            insert.bind(4, data.value("category", ""));
            insert.bind(5, data.value("barcode", ""));
            insert.run();
        }
        tx.commit();
    }
    const double floor = ms_since(t);
    if (rows.size() != kRecords + 1) throw std::runtime_error("the floor did not fetch every record");
    std::printf(
        "%-8s first download, 200,001 records: %8.0f ms (%6.0f records/s; first sale possible then, the "
        "search built)   floor (pages over HTTP + bare insert) %6.0f ms   ratio %.2f\n",
        kind.c_str(), hydrate, (kRecords + 1) / hydrate * 1000, floor, hydrate / floor);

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
        bench_after_sale();
        if (std::getenv("TIQUEL_BENCH_SALE_ONLY")) return 0;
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
