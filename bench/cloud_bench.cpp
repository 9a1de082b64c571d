// tiquel-cloud over real HTTP on loopback, on SQLite and (when the benchmark script started
// one) PostgreSQL:
//   push   10,000 rows in uploads of 200, beside the floor of bare multi-row INSERTs of the
//          same rows through the same driver;
//   pull   100,000 rows in pages of 1,000, beside the floor of bare SELECTs of the same pages;
//   load   (--load SECONDS) 50 devices of 10 businesses uploading and downloading at once, on
//          one cloud process and then on two over the same PostgreSQL database;
//          checks that no stock delta is lost or doubled and no row crosses businesses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "cloud_fixture.hpp"

using nlohmann::json;
using tiquel::test::TestCloud;
using tiquel::test::Who;
using Clock = std::chrono::steady_clock;

namespace {

// Times uploads and paged downloads through a TestCloud against hand-written SQL on the same
// engine or, in load mode, runs fifty device threads against one or two clouds and audits the
// result. The phases of a benchmark run build on each other: the pull reads back the rows the push
// stored, topped up to the full count. Under load each thread keeps its own figures and merges
// them once at the end, while failures are counted in shared atomics. A failed check is thrown as
// an exception, which main turns into exit code 1.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Depends only on its arguments, so the uploads and the floor's INSERTs carry the same document
// for the same row. For i = 7 the id is "p7" and the barcode "7750000000007".
json record(const std::string& tenant, int i) {
    const std::string id = "p" + std::to_string(i);
    return {{"id", id},           {"tenantId", tenant},      {"name", "Producto de prueba numero " + std::to_string(i)},
            {"price", 3.5},       {"costPrice", 2.1},        {"barcode", std::to_string(7750000000000LL + i)},
            {"currentStock", 40}, {"category", "Abarrotes"}, {"updatedAt", "2026-12-14T10:00:00.000Z"}};
}

// Runs push, push floor, top-up, pull and pull floor in that order over one database. Each pair
// prints a ratio of cloud time to floor time, and a wrong row count throws.
void bench_engine(const std::string& kind) {
    TestCloud cloud(kind);
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};

    // Push: 10,000 rows in uploads of 200.
    constexpr int kPush = 10'000, kBatch = 200;
    // All the bodies are serialised before the clock starts, so building JSON on the client side
    // does not count as push time.
    std::vector<std::string> bodies;
    // 10,000 / 200 gives 50 uploads; b = 49 covers the ids p9800 to p9999.
    for (int b = 0; b < kPush / kBatch; ++b) {
        json rows = json::array();
        for (int i = b * kBatch; i < (b + 1) * kBatch; ++i)
            rows.push_back({{"tenant_id", "t1"},
                            {"entity", "products"},
                            {"id", "p" + std::to_string(i)},
                            {"data", record("t1", i)}});
        bodies.push_back(json{{"p_rows", rows}}.dump());
    }
    auto t = Clock::now();
    for (const auto& body : bodies)
        if (cloud.post("/rest/v1/rpc/push_sync_records", body, owner).status != 200) throw std::runtime_error("push");
    const double push_s = seconds_since(t);

    // The floor's table is created before its clock starts. Its three-column primary key makes the
    // bare INSERTs pay for keeping a unique index too.
    cloud.engine().transaction([](tiquel::cloud::Tx& tx) {
        tx.script(
            "CREATE TABLE floor_rows (tenant_id TEXT, entity TEXT, id TEXT, data TEXT, updated_at BIGINT, "
            "deleted_at BIGINT, written_by TEXT, PRIMARY KEY (tenant_id, entity, id))");
    });
    t = Clock::now();
    for (int b = 0; b < kPush / kBatch; ++b) {
        // One transaction for each batch of 200 rows, so the floor commits 50 times, once for each
        // upload it is compared with.
        cloud.engine().transaction([&](tiquel::cloud::Tx& tx) {
            // Each batch goes in as two statements of 100 rows, which keeps a statement at 100 × 7
            // = 700 bound values.
            for (int chunk = 0; chunk < kBatch; chunk += 100) {
                std::string sql = "INSERT INTO floor_rows VALUES ";
                std::vector<tiquel::cloud::Value> p;
                for (int i = b * kBatch + chunk; i < b * kBatch + chunk + 100; ++i) {
                    // Only the first row of a statement goes without the leading comma: with b = 1
                    // and chunk = 100 that is i = 300.
                    sql += i == b * kBatch + chunk ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
                    // The seven values must follow the column order of floor_rows, because the
                    // INSERT names no columns. The null is deleted_at: the row is live.
                    p.insert(p.end(), {std::string("t1"), std::string("products"), "p" + std::to_string(i),
                                       record("t1", i).dump(), tiquel::cloud::integer(i), tiquel::cloud::kNull,
                                       std::string("bench")});
                }
                tx.query(sql, p);
            }
        });
    }
    const double push_floor_s = seconds_since(t);
    std::printf("%-8s push 10,000 rows: %8.1f ms   floor %8.1f ms   ratio %.1f\n", kind.c_str(), push_s * 1e3,
                push_floor_s * 1e3, push_s / push_floor_s);

    // Pull: 100,000 rows (the 10,000 above plus 90,000 more) in pages of 1,000.
    for (int b = kPush / kBatch; b < 100'000 / kBatch; ++b) {
        // b carries on from 50 up to 499, so these uploads add p10000 to p99999 and leave the rows
        // already pushed alone.
        json rows = json::array();
        for (int i = b * kBatch; i < (b + 1) * kBatch; ++i)
            rows.push_back({{"tenant_id", "t1"},
                            {"entity", "products"},
                            {"id", "p" + std::to_string(i)},
                            {"data", record("t1", i)}});
        // The status is not looked at here; rows that did not get in show up as a wrong total in
        // the check that ends this function.
        cloud.post("/rest/v1/rpc/push_sync_records", json{{"p_rows", rows}}.dump(), owner);
    }
    // A server that has been running has its statistics; a freshly filled one gets them now.
    if (kind == "postgres")
        cloud.engine().transaction([](tiquel::cloud::Tx& tx) { tx.script("ANALYZE sync_records"); });
    // The time bound stays at the epoch and only the offset moves. Ordering by entity and id after
    // updated_at settles ties, so pages neither overlap nor skip rows while nobody writes.
    const std::string page =
        "/rest/v1/sync_records?select=tenant_id,entity,id,data,updated_at,deleted_at&tenant_id=eq.t1&updated_at=gt."
        "1970-01-01T00:00:00.000Z&order=updated_at.asc,entity.asc,id.asc&limit=1000&offset=";
    std::size_t pulled = 0;
    t = Clock::now();
    for (int offset = 0;; offset += 1000) {
        auto r = cloud.get(page + std::to_string(offset), owner);
        pulled += r.body.size();
        // A short page ends the loop. With exactly 100,000 rows the first hundred pages are full,
        // so it takes a 101st, empty page to stop.
        if (r.body.size() < 1000) break;
    }
    const double pull_s = seconds_since(t);
    std::size_t floor_rows = 0;
    t = Clock::now();
    for (int offset = 0;; offset += 1000) {
        std::size_t n = 0;
        cloud.engine().transaction(
            [&](tiquel::cloud::Tx& tx) {
                // Same filter, order and page size as the request above, with the epoch written as
                // the integer 0.
                n = tx.query(
                          "SELECT tenant_id, entity, id, data, updated_at, deleted_at FROM sync_records WHERE "
                          "tenant_id = ? AND updated_at > ? ORDER BY updated_at, entity, id LIMIT 1000 OFFSET ?",
                          {std::string("t1"), tiquel::cloud::integer(0), tiquel::cloud::integer(offset)})
                        .size();
            },
            false);
        floor_rows += n;
        if (n < 1000) break;
    }
    const double pull_floor_s = seconds_since(t);
    std::printf("%-8s pull %zu rows:  %8.1f ms   floor %8.1f ms   ratio %.1f   (%zu rows/s)\n", kind.c_str(), pulled,
                pull_s * 1e3, pull_floor_s * 1e3, pull_s / pull_floor_s, std::size_t(double(pulled) / pull_s));
    // Checked after printing, so the timings are visible even when the count is wrong. It also
    // catches a pull cut short by an answer that was not a page of rows.
    if (pulled != 100'000 || floor_rows != 100'000) throw std::runtime_error("pull incompleto");
}

// `processes`: 2 puts a second cloud over the same PostgreSQL database (its own connections
// and memory, as behind a load balancer) and spreads each device's requests over both.
void load(const std::string& kind, int seconds, int processes) {
    // Fifty tills of ten shops, here all from one loopback address: the count per client
    // address (meant for one shop's public address) does not apply.
    tiquel::cloud::ConnectionLimits limits;
    limits.per_client = 1000;
    TestCloud cloud(kind, limits);
    std::unique_ptr<TestCloud> second;
    // Built only when processes is exactly 2. It is declared after cloud and so destroyed before
    // it, which matters because it is constructed from it.
    if (processes == 2) second = std::make_unique<TestCloud>(TestCloud::SameDatabase{}, cloud, limits);
    // Odd numbers go to the second cloud if there is one, everything else to the first. Device 3
    // in round 0 pushes to number 3, the second, and pulls from number 4, the first, so it reads
    // through one process what it wrote through the other.
    const auto server = [&](int n) -> TestCloud& { return second && n % 2 ? *second : cloud; };
    constexpr int kBusinesses = 10, kDevices = 50;
    // Indexed by business number; the stock check at the end reads each business with its own
    // owner.
    std::vector<Who> owners;
    for (int b = 0; b < kBusinesses; ++b) {
        const std::string t = "negocio" + std::to_string(b);
        owners.emplace_back(cloud.owner_of(t, "duena" + std::to_string(b) + "@bodega.pe"));
        // Every business must have its "pan" row before a device starts, since the final check
        // counts down from exactly this 1,000,000.
        cloud.rpc(
            "push_sync_records",
            {{"p_rows", json::array({{{"tenant_id", t},
                                      {"entity", "products"},
                                      {"id", "pan"},
                                      {"data", {{"id", "pan"}, {"tenantId", t}, {"currentStock", 1'000'000}}}}})}},
            owners.back());
    }
    std::mutex m;
    std::vector<double> latencies;
    // Units of "pan" confirmed as sold, by business. Threads write it under m, and it is read
    // without the lock only after they have joined.
    std::vector<int> acknowledged(kBusinesses, 0);
    std::atomic<int> errors{0}, leaks{0};
    std::atomic<long> rows_moved{0};
    // One deadline for all the devices. A round begun just before it still runs to its end, so the
    // real duration can slightly exceed the seconds asked for.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> devices;
    for (int d = 0; d < kDevices; ++d) {
        // d is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before this function returns.
        devices.emplace_back([&, d] {
            // An exception leaving a thread would terminate the whole process, so it is caught
            // here and counted as an error, which fails the run at the end.
            try {
                // Five devices share each business: 3, 13, 23, 33 and 43 all work for business 3
                // and compete for the same stock row.
                const int b = d % kBusinesses;
                const std::string t = "negocio" + std::to_string(b);
                const Who who = cloud.till(t, "caja-" + std::to_string(d));
                std::string cursor = "1970-01-01T00:00:00.000000+00:00";
                std::vector<double> mine;
                int acks = 0;
                for (int n = 0; Clock::now() < end; ++n) {
                    json rows = json::array();
                    for (int r = 0; r < 10; ++r) {
                        // Device, round and row together make the id unique, as in "s7-12-3", so
                        // no sale ever overwrites another.
                        const std::string id =
                            "s" + std::to_string(d) + "-" + std::to_string(n) + "-" + std::to_string(r);
                        rows.push_back({{"tenant_id", t},
                                        {"entity", "sales"},
                                        {"id", id},
                                        {"data", {{"id", id}, {"tenantId", t}, {"total", 4.5}}}});
                    }
                    // The document claims a stock of 0 while the delta takes one unit. A cloud
                    // that stored the plain 0, or applied the delta twice, would fail the final
                    // stock check. The op_id is different for every device and round.
                    rows.push_back(
                        {{"tenant_id", t},
                         {"entity", "products"},
                         {"id", "pan"},
                         {"data", {{"id", "pan"}, {"tenantId", t}, {"currentStock", 0}}},
                         {"stock_deltas",
                          {{"currentStock", -1}, {"op_id", "op-" + std::to_string(d) + "-" + std::to_string(n)}}}});
                    auto t0 = Clock::now();
                    auto r = server(d + n).rpc("push_sync_records", {{"p_rows", rows}}, who);
                    mine.push_back(seconds_since(t0) * 1e3);
                    // A refused push is not counted as a sale and skips the pull, though its
                    // latency has already been recorded.
                    if (r.status != 200) {
                        ++errors;
                        continue;
                    }
                    ++acks;
                    t0 = Clock::now();
                    auto p = server(d + n + 1).get(
                        "/rest/v1/sync_records?select=tenant_id,id,updated_at&tenant_id=eq." + t +
                            "&order=updated_at.asc,entity.asc,id.asc&limit=1000&updated_at=gt." + cursor,
                        who);
                    mine.push_back(seconds_since(t0) * 1e3);
                    if (p.status != 200) {
                        ++errors;
                        continue;
                    }
                    // Another business's rows must never show, even asked for directly.
                    auto other = server(d + n).get("/rest/v1/sync_records?select=id&limit=1&tenant_id=eq.negocio" +
                                                       std::to_string((b + 1) % kBusinesses),
                                                   who);
                    // The neighbour is (b + 1) % 10, so business 9 asks for business 0. Anything
                    // but an empty answer counts as a leak.
                    if (!other.body.empty()) ++leaks;
                    for (const auto& row : p.body) {
                        if (row["tenant_id"] != t) ++leaks;
                        // Rows arrive oldest first, so the last assignment leaves the newest time
                        // and the next pull asks only for what is later. An empty page leaves the
                        // cursor where it was.
                        cursor = row["updated_at"];
                    }
                    // Eleven rows went up (ten sales and the stock row), plus whatever came down.
                    rows_moved += 11 + static_cast<long>(p.body.size());
                }
                // Taken once for each device, after its last round, so waiting for the lock never
                // shows in the latencies.
                std::lock_guard lock(m);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                acknowledged[b] += acks;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "equipo %d: %s\n", d, e.what());
                ++errors;
            }
        });
    }
    // Everything below reads what the threads wrote without locking, so it has to wait for all of
    // them.
    for (auto& th : devices) th.join();
    int wrong_stock = 0;
    for (int b = 0; b < kBusinesses; ++b) {
        const std::string t = "negocio" + std::to_string(b);
        auto r = cloud.get("/rest/v1/sync_records?select=data&tenant_id=eq." + t + "&entity=eq.products&id=eq.pan",
                           owners[b]);
        // If the five devices of a business had 400 pushes acknowledged in total, its stock must
        // be 999,600. A lost delta leaves more, a doubled one less.
        if (r.body[0]["data"]["currentStock"] != 1'000'000 - acknowledged[b]) ++wrong_stock;
    }
    std::sort(latencies.begin(), latencies.end());
    // Multiplying before dividing keeps the integer index exact: 1,000 samples give index 990. For
    // a non-empty list the index stays below the size.
    const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    const double p50 = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    std::printf(
        "%-8s load %d s, %d process(es), %d devices of %d businesses: %zu requests (%.0f/s), %ld rows (%.0f/s), "
        "p50 %.1f ms, p99 %.1f ms, errors %d, stock wrong in %d businesses, rows of another business %d\n",
        kind.c_str(), seconds, processes, kDevices, kBusinesses, latencies.size(), double(latencies.size()) / seconds,
        rows_moved.load(), double(rows_moved.load()) / seconds, p50, p99, errors.load(), wrong_stock, leaks.load());
    // Thrown only after the summary is printed, so a failed run still shows its counts.
    if (errors || wrong_stock || leaks) throw std::runtime_error("la prueba de carga encontro fallas");
}

}  // namespace

int main(int argc, char** argv) {
    int load_seconds = 0;
    // A trailing --load without a value is ignored, and a value atoi cannot read gives 0, which
    // runs the ordinary benchmarks instead of the load test.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) load_seconds = std::atoi(argv[++i]);
    std::vector<std::string> engines = {"sqlite"};
    // Only the variable's presence is tested, not its content.
    if (std::getenv("TIQUEL_TEST_PG_DIR")) engines.push_back("postgres");
    try {
        if (load_seconds > 0) {
            if (!std::getenv("TIQUEL_TEST_PG_DIR")) {
                load("sqlite", load_seconds, 1);  // a SQLite cloud is a single process
                return 0;
            }
            // One process first, as the baseline for two. If the first run throws, the second is
            // not started.
            load("postgres", load_seconds, 1);
            load("postgres", load_seconds, 2);
            return 0;
        }
        for (const auto& e : engines) bench_engine(e);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud: %s\n", e.what());
        return 1;
    }
    return 0;
}
