// The on-device database at shop scale (100,000 products, 1,000,000 sales): each operation
// beside its floor, the same rows written and read with bare prepared SQLite statements on
// plain tables with one column per field.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/clock.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"

using namespace tiquel::store;
namespace fs = std::filesystem;

namespace {

// Fills two databases with the same generated rows, one through the document store and one as
// plain tables, and runs each operation against both. The document builders and the bind_plain_*
// helpers describe the same records twice, so a changed value or field has to be changed in both.
// fixture() loads everything on first use, and later benchmarks work on whatever earlier ones
// left. Keys come from one shared generator, so the two sides draw from the same range but not the
// same sequence.
long env_count(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v ? std::atol(v) : fallback;
}

const long kProducts = env_count("TIQUEL_BENCH_PRODUCTS", 100'000);
// random_window() divides by this count less 200, so it has to be above 200.
const long kSales = env_count("TIQUEL_BENCH_SALES", 1'000'000);
constexpr const char* kTenant = "tenant-bench";

std::string product_id(long i) { return "prod-" + std::to_string(i); }
// Sale 2,880 falls exactly one day after the start. The default million covers about 347 days, so
// the loaded sales and the query windows end before the 2026 date given to sales recorded by the
// benchmarks.
std::string sale_time(long i) {
    // One sale every 30 seconds from the first of January 2025.
    using namespace std::chrono;
    return tiquel::core::iso_utc(sys_days(year(2025) / January / 1) + seconds(i * 30));
}

// The fields stand in the column order of the plain products table. The caller passes the stock so
// that a rewrite (99) differs from the loaded record (100).
Json product_doc(long i, double stock) {
    return {{"id", product_id(i)},
            {"tenantId", kTenant},
            {"name", "Producto de prueba numero " + std::to_string(i)},
            {"category", "Categoria " + std::to_string(i % 40)},
            {"price", 1.5 + double(i % 100)},
            {"costPrice", 0.9 + double(i % 70)},
            {"currentStock", stock},
            {"barcode", "775" + std::to_string(1000000000 + i)},
            {"isProducedInHouse", i % 3 == 0},
            {"unit", "UND"},
            {"allowFractionalSale", false},
            {"brand", "Marca " + std::to_string(i % 25)},
            {"supplierId", "sup-" + std::to_string(i % 50)},
            {"createdAt", "2025-01-01T00:00:00.000Z"},
            {"updatedAt", "2025-01-01T00:00:00.000Z"}};
}

// The lines are embedded in the sale, so one read of the document brings them along. Line k is
// named after the sale and sells product 7 * k; the load uses two lines and a recorded sale ten.
Json sale_doc(const std::string& id, const std::string& at, int lines) {
    Json items = Json::array();
    for (int k = 0; k < lines; ++k) {
        items.push_back({{"id", id + "-" + std::to_string(k)},
                         {"saleId", id},
                         {"productId", product_id(k * 7)},
                         {"productName", "Producto de prueba"},
                         {"quantity", 2},
                         {"unitPrice", 3.5},
                         {"subtotal", 7}});
    }
    return {{"id", id},
            {"tenantId", kTenant},
            {"shiftId", "shift-1"},
            {"cashierId", "u1"},
            {"cashierName", "Cajera"},
            {"customerId", nullptr},
            {"documentType", "BOLETA"},
            {"series", "B001"},
            {"correlative", 1},
            {"subtotalAmount", 5.93},
            {"taxAmount", 1.07},
            {"totalAmount", 7},
            {"igvRate", "18"},
            {"paymentMethod", "CASH"},
            {"status", "COMPLETED"},
            {"isOfflineSynced", false},
            {"currency", "PEN"},
            {"exchangeRate", 1},
            {"items", items},
            {"createdAt", at}};
}

// The plain tables of the floor: one column per field, the lines in their own table.
const char* kPlainSchema = R"(
CREATE TABLE products (id TEXT PRIMARY KEY, tenantId, name, category, price, costPrice, currentStock, barcode,
  isProducedInHouse, unit, allowFractionalSale, brand, supplierId, createdAt, updatedAt);
CREATE INDEX p1 ON products(tenantId, id); CREATE INDEX p2 ON products(category, id); CREATE INDEX p3 ON products(name, id);
CREATE INDEX p4 ON products(barcode, id); CREATE INDEX p5 ON products(tenantId, brand, id);
CREATE INDEX p6 ON products(tenantId, supplierId, id);
CREATE TABLE sales (id TEXT PRIMARY KEY, tenantId, shiftId, cashierId, cashierName, customerId, documentType, series,
  correlative, subtotalAmount, taxAmount, totalAmount, igvRate, paymentMethod, status, isOfflineSynced, currency,
  exchangeRate, createdAt);
CREATE INDEX s1 ON sales(tenantId, id); CREATE INDEX s2 ON sales(shiftId, id); CREATE INDEX s3 ON sales(cashierId, id);
CREATE INDEX s4 ON sales(customerId, id); CREATE INDEX s5 ON sales(documentType, id);
CREATE INDEX s6 ON sales(paymentMethod, id); CREATE INDEX s7 ON sales(status, id);
CREATE INDEX s8 ON sales(isOfflineSynced, id); CREATE INDEX s9 ON sales(createdAt, id);
CREATE INDEX s10 ON sales(tenantId, createdAt, id);
CREATE TABLE saleItems (id TEXT PRIMARY KEY, saleId, productId, productName, quantity, unitPrice, subtotal);
CREATE INDEX i1 ON saleItems(saleId, id); CREATE INDEX i2 ON saleItems(productId, id);
)";

struct Fixture {
    fs::path dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<Connection> plain;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tiquel-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        db = std::make_unique<Database>(dir / "store.sqlite");
        plain = std::make_unique<Connection>(dir / "plain.sqlite");
        // Under WAL, FULL makes SQLite sync the log at each commit, so a floor that commits pays
        // for durability. Both settings are in place before a table is created.
        for (const char* p : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) plain->exec(p);
        plain->exec(kPlainSchema);
        // Goes to stderr, which keeps the results on stdout readable by other tools.
        std::fprintf(stderr, "[bench] cargando %ld productos y %ld ventas...\n", kProducts, kSales);
        db->write({"products", "sales"}, [&](Transaction& tx) {
            for (long i = 0; i < kProducts; ++i) tx.put("products", product_doc(i, 100));
            for (long i = 0; i < kSales; ++i) tx.put("sales", sale_doc("sale-" + std::to_string(i), sale_time(i), 2));
        });
        // One transaction for the whole load; otherwise each INSERT would commit, and sync, on its
        // own.
        plain->exec("BEGIN");
        // With no column list, parameter n is the nth column of kPlainSchema, here 15 of them.
        Statement p(plain->handle(), "INSERT INTO products VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // The comma operator makes binding and running one loop body.
        for (long i = 0; i < kProducts; ++i) bind_plain_product(p, i, 100), p.run();
        Statement s(plain->handle(), "INSERT INTO sales VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        Statement it(plain->handle(), "INSERT INTO saleItems VALUES (?,?,?,?,?,?,?)");
        for (long i = 0; i < kSales; ++i) {
            const std::string id = "sale-" + std::to_string(i);
            bind_plain_sale(s, id, sale_time(i));
            s.run();
            for (int k = 0; k < 2; ++k) bind_plain_item(it, id, k), it.run();
        }
        plain->exec("COMMIT");
        std::fprintf(stderr, "[bench] listo\n");
    }
    ~Fixture() {
        // Both connections are closed before the directory holding their files is removed.
        db.reset();
        plain.reset();
        fs::remove_all(dir);
    }

    // Builds the whole JSON document first and binds from it. The floor therefore pays for
    // generating the record just as the document side does, and the difference left is the
    // storage.
    static void bind_plain_product(Statement& p, long i, double stock) {
        const Json d = product_doc(i, stock);
        const auto text = [&](int c, const char* f) {
            // get_ref reads the string in place, so the field must exist and hold text.
            p.bind(c, std::string_view(d[f].get_ref<const std::string&>()));
        };
        text(1, "id");
        text(2, "tenantId");
        text(3, "name");
        text(4, "category");
        p.bind(5, d["price"].get<double>());
        p.bind(6, d["costPrice"].get<double>());
        p.bind(7, stock);
        text(8, "barcode");
        // SQLite has no boolean type, so the flag is stored as 0 or 1.
        p.bind(9, std::int64_t(d["isProducedInHouse"].get<bool>()));
        // Unit and the fractional flag are the same in each product_doc, so they are bound as
        // constants.
        p.bind(10, std::string_view("UND"));
        p.bind(11, std::int64_t(0));
        text(12, "brand");
        text(13, "supplierId");
        text(14, "createdAt");
        text(15, "updatedAt");
    }
    // Mirrors sale_doc without the lines, which go through bind_plain_item. Just the id and the
    // time vary; the other 17 columns repeat the constants of the document.
    static void bind_plain_sale(Statement& s, const std::string& id, const std::string& at) {
        const std::string_view texts[] = {id, kTenant, "shift-1", "u1", "Cajera"};
        // Parameters count from 1, so texts[0] to texts[4] fill columns 1 to 5.
        for (int c = 0; c < 5; ++c) s.bind(c + 1, texts[c]);
        s.bind_null(6);
        s.bind(7, std::string_view("BOLETA"));
        s.bind(8, std::string_view("B001"));
        s.bind(9, std::int64_t(1));
        s.bind(10, 5.93);
        s.bind(11, 1.07);
        s.bind(12, 7.0);
        s.bind(13, std::string_view("18"));
        s.bind(14, std::string_view("CASH"));
        s.bind(15, std::string_view("COMPLETED"));
        s.bind(16, std::int64_t(0));
        s.bind(17, std::string_view("PEN"));
        s.bind(18, 1.0);
        s.bind(19, std::string_view(at));
    }
    static void bind_plain_item(Statement& it, const std::string& sale, int k) {
        it.bind(1, std::string_view(sale + "-" + std::to_string(k))).bind(2, std::string_view(sale));
        it.bind(3, std::string_view(product_id(k * 7))).bind(4, std::string_view("Producto de prueba"));
        it.bind(5, 2.0).bind(6, 3.5).bind(7, 7.0);
    }
};

// Each benchmark calls this ahead of its loop, so whichever runs first waits for the load outside
// its timing.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// One generator for all the benchmarks, and it is not restarted between them. The keys a benchmark
// draws therefore depend on which ones ran before it and for how long.
std::mt19937_64& rng() {
    static std::mt19937_64 r(42);
    return r;
}

// A plain row read back into a struct, as a program without documents would.
struct PlainSale {
    std::string id, tenantId, cashierName, documentType, createdAt;
    double totalAmount;
};

// ---- put one record (inside an open transaction: the layer's own cost) ----

void BM_PutProduct(benchmark::State& state) {
    auto& f = fixture();
    // The timed loop runs inside a single write, so the commit comes after the last iteration and
    // is not measured.
    f.db->write({"products"}, [&](Transaction& tx) {
        for (auto _ : state) tx.put("products", product_doc(long(rng()() % kProducts), 99));
    });
}
BENCHMARK(BM_PutProduct);

void BM_PutProduct_floor(benchmark::State& state) {
    auto& f = fixture();
    // The keys drawn already exist, so a plain INSERT would break the primary key. REPLACE deletes
    // the old row with its index entries and inserts the new one.
    Statement p(f.plain->handle(), "INSERT OR REPLACE INTO products VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Opened outside the loop to match the single transaction of the document side.
    f.plain->exec("BEGIN");
    for (auto _ : state) {
        Fixture::bind_plain_product(p, long(rng()() % kProducts), 99);
        p.run();
    }
    f.plain->exec("COMMIT");
}
BENCHMARK(BM_PutProduct_floor);

// ---- get by key ----

void BM_GetProduct(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // A transaction for each look-up; the floor opens and commits one in each round for the
        // same reason.
        auto p = f.db->read({"products"},
                            [&](Transaction& tx) { return tx.get("products", product_id(long(rng()() % kProducts))); });
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_GetProduct);

void BM_GetProduct_floor(benchmark::State& state) {
    auto& f = fixture();
    Statement s(f.plain->handle(), "SELECT * FROM products WHERE id = ?");
    for (auto _ : state) {
        f.plain->exec("BEGIN");
        s.bind(1, std::string_view(product_id(long(rng()() % kProducts))));
        s.step();
        // Result columns count from 0 where parameters count from 1: 2 is name and 4 is price. The
        // text is copied because SQLite may release it at the reset.
        std::string name(s.text(2));
        double price = s.real(4);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(price);
        // Comes before COMMIT so that no statement is still reading when the transaction ends.
        s.reset();
        f.plain->exec("COMMIT");
    }
}
BENCHMARK(BM_GetProduct_floor);

// ---- an indexed range of 100 sales of a store ----

std::pair<std::string, std::string> random_window() {
    // The latest start is kSales - 201, which leaves 201 sales from there to the end, enough for
    // 100 rows. The upper bound lies 5,000 sales later, so it is the limit and not the window that
    // ends the result.
    const long start = long(rng()() % (kSales - 200));
    return {sale_time(start), sale_time(start + 5000)};
}

void BM_RangeQuery100(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto [from, to] = random_window();
        auto rows = f.db->read({"sales"}, [&](Transaction& tx) {
            return tx.find("sales", Query::where("tenantId+createdAt")
                                        .between(Json::array({kTenant, from}), Json::array({kTenant, to}))
                                        .limit(100));
        });
        // A short result marks the benchmark as failed instead of reporting the speed of a smaller
        // query.
        if (rows.size() != 100) state.SkipWithError("no hay 100 filas");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RangeQuery100);

void BM_RangeQuery100_floor(benchmark::State& state) {
    auto& f = fixture();
    // The order is that of index s10, so SQLite can walk the index, skip a sort and stop at the
    // hundredth row.
    Statement s(f.plain->handle(),
                "SELECT id, tenantId, cashierName, documentType, createdAt, totalAmount FROM sales "
                "WHERE tenantId = ? AND createdAt BETWEEN ? AND ? ORDER BY tenantId, createdAt, id LIMIT 100");
    Statement items(f.plain->handle(), "SELECT id, productId, quantity, subtotal FROM saleItems WHERE saleId = ?");
    for (auto _ : state) {
        const auto [from, to] = random_window();
        f.plain->exec("BEGIN");
        std::vector<PlainSale> rows;
        s.bind(1, std::string_view(kTenant)).bind(2, std::string_view(from)).bind(3, std::string_view(to));
        while (s.step()) {
            // Each text is copied out because the next step() invalidates what SQLite returned for
            // this row.
            rows.push_back({std::string(s.text(0)), std::string(s.text(1)), std::string(s.text(2)),
                            std::string(s.text(3)), std::string(s.text(4)), s.real(5)});
            // The lines travel with the sale in a document; here they are a second look-up.
            items.bind(1, std::string_view(rows.back().id));
            while (items.step()) benchmark::DoNotOptimize(items.real(3));
            // The statement is reused for the next sale, and it takes a new id just after a reset.
            items.reset();
        }
        s.reset();
        f.plain->exec("COMMIT");
        if (rows.size() != 100) state.SkipWithError("no hay 100 filas");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RangeQuery100_floor);

// ---- recording a sale: the sale, 10 lines, 10 product stock updates, committed ----

// Sale ids stay unique across the repeated runs Google Benchmark makes of each function.
long next_sale_number() {
    // Shared by both sale benchmarks. The floor uses a plain INSERT, which would fail on a
    // repeated id.
    static long n = 0;
    return n++;
}

void BM_SaleTransaction(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const std::string id = "bench-sale-" + std::to_string(next_sale_number());
        // One write for each sale, so the commit is part of every iteration, unlike in
        // BM_PutProduct.
        f.db->write({"sales", "saleItems", "products"}, [&](Transaction& tx) {
            const Json sale = sale_doc(id, "2026-01-01T10:00:00.000Z", 10);
            // The lines are stored twice, as records of their own here and inside the sale
            // document below.
            for (const auto& item : sale["items"]) tx.put("saleItems", item);
            tx.put("sales", sale);
            for (int k = 0; k < 10; ++k) {
                // The stock lives inside the document, so changing it means reading, parsing and
                // writing back the whole product. The number drawn is below kProducts, so the
                // product exists.
                auto product = tx.get("products", product_id(long(rng()() % kProducts)));
                (*product)["currentStock"] = (*product)["currentStock"].get<double>() - 2;
                tx.put("products", *product);
            }
        });
    }
}
BENCHMARK(BM_SaleTransaction);

void BM_SaleTransaction_floor(benchmark::State& state) {
    auto& f = fixture();
    Statement s(f.plain->handle(), "INSERT INTO sales VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Statement it(f.plain->handle(), "INSERT INTO saleItems VALUES (?,?,?,?,?,?,?)");
    // Subtracts inside SQLite, so the floor needs no read first. A product drawn twice for one
    // sale loses 4.
    Statement stock(f.plain->handle(), "UPDATE products SET currentStock = currentStock - 2 WHERE id = ?");
    for (auto _ : state) {
        const std::string id = "bench-sale-" + std::to_string(next_sale_number());
        // Takes the write lock at the start, before the first row is inserted.
        f.plain->exec("BEGIN IMMEDIATE");
        for (int k = 0; k < 10; ++k) Fixture::bind_plain_item(it, id, k), it.run();
        Fixture::bind_plain_sale(s, id, "2026-01-01T10:00:00.000Z");
        s.run();
        for (int k = 0; k < 10; ++k) {
            stock.bind(1, std::string_view(product_id(long(rng()() % kProducts))));
            stock.run();
        }
        // Inside the loop, so each recorded sale pays for its own synced commit.
        f.plain->exec("COMMIT");
    }
}
BENCHMARK(BM_SaleTransaction_floor);

}  // namespace
