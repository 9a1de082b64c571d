// Recording a sale at the counter of a store with 100,000 products and 1,000,000 past sales:
// a ticket of ten lines, two of them combos, beside the floor of the same inserts and updates
// as bare prepared statements in one transaction (documents prepared beforehand). Both pay
// the same durable commit. The recording also reports its 99th percentile. Cancelling such a
// ticket is measured the same way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "approvals/approvals.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "corrections/sale_corrections.hpp"
#include "money/money.hpp"
#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"
#include "store/sqlite.hpp"

using namespace tiquel;
using store::Json;
namespace fs = std::filesystem;

namespace {

// Times recording and cancelling a ticket through the recorder and the corrections service against
// hand-bound SQL statements for comparable rows. The four benchmarks share one Fixture, built on
// first use, and the sales they record stay in it, so the store grows as they run. Tickets are
// made while the timer is paused, which leaves the writing of the sale or cancellation as the
// timed part. A benchmark and its floor start from the same seed, so both meet the same sequence
// of products and quantities, though the ids are new each time.
long setting(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v ? std::atol(v) : fallback;
}
const long kProducts = setting("TIQUEL_BENCH_PRODUCTS", 100'000L);
const long kPastSales = setting("TIQUEL_BENCH_SALES", 1'000'000L);
constexpr const char* kTenant = "tenant-bench";
constexpr int kCombos = 50;

// Code below gets the number back by cutting five characters from a product id and six from a
// combo id, so a new prefix must change those cuts too.
std::string productId(long i) { return "prod-" + std::to_string(i); }
std::string comboId(long i) { return "combo-" + std::to_string(i); }

// The stock is large because the same products are sold again and again under validateStock; a
// ticket line takes at most six units of a product.
Json product(long i) {
    return {{"id", productId(i)},
            {"tenantId", kTenant},
            {"name", "Producto de prueba " + std::to_string(i)},
            {"category", "Categoría " + std::to_string(i % 40)},
            {"price", 1.5 + double(i % 100)},
            {"costPrice", 0.9 + double(i % 70)},
            {"currentStock", 1'000'000},
            {"barcode", "775" + std::to_string(1000000000 + i)},
            {"unit", "UND"},
            {"createdAt", "2025-01-01T00:00:00.000Z"},
            {"updatedAt", "2025-01-01T00:00:00.000Z"}};
}

// Starts from the product numbered just past the stored ones, so its barcode differs from theirs,
// then replaces id and name. With the default store, combo 3 holds two of prod-21 and one of
// prod-39 and has barcode 7751000100003. Combo 0 names prod-0 in both components.
Json combo(long i) {
    Json c = product(kProducts + i);
    c["id"] = comboId(i);
    c["name"] = "Combo " + std::to_string(i);
    c["combo"] = {{"type", "VIRTUAL"},
                  {"components",
                   {{{"productId", productId(i * 7 % kProducts)}, {"quantity", 2}},
                    {{"productId", productId(i * 13 % kProducts)}, {"quantity", 1}}}}};
    return c;
}

Json pastSale(long i) {
    char created[40];
    // The day stops at 28 so that it exists in each month. Number 100 gives month 05, day 17, at
    // 04:40. The zero padding keeps text order equal to time order.
    std::snprintf(created, sizeof created, "2025-%02ld-%02ldT%02ld:%02ld:00.000Z", 1 + i % 12, 1 + i % 28, i % 24,
                  i % 60);
    return {{"id", "past-" + std::to_string(i)},
            {"tenantId", kTenant},
            {"shiftId", "old-shift"},
            {"cashierId", "u1"},
            {"cashierName", "Ana"},
            {"customerId", nullptr},
            {"documentType", i % 3 ? "NOTA_VENTA" : "BOLETA"},
            {"series", i % 3 ? "N001" : "B001"},
            {"correlative", i / 3 + 1},
            {"totalAmount", 12.5},
            {"subtotalAmount", 10.59},
            {"taxAmount", 1.91},
            {"igvRate", "18"},
            {"paymentMethod", "CASH"},
            {"status", "COMPLETED"},
            {"isOfflineSynced", true},
            {"currency", "PEN"},
            {"exchangeRate", 1},
            {"createdAt", created}};
}

struct Fixture {
    fs::path dir;
    std::unique_ptr<store::Database> db;
    std::unique_ptr<store::SettingsStore> settings;
    std::unique_ptr<pos::DocumentNumbering> numbering;
    std::unique_ptr<pos::SaleRecorder> recorder;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tiquel-bench-sale-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        db = std::make_unique<store::Database>(dir / "Panetro_LocalDB.sqlite");
        db->write({"tenants", "products", "cashShifts"}, [](store::Transaction& tx) {
            tx.put("tenants", {{"id", kTenant}, {"tradeName", "Bodega de prueba"}, {"taxId", "20100070970"}});
            for (long i = 0; i < kProducts; ++i) tx.put("products", product(i));
            for (long i = 0; i < kCombos; ++i) tx.put("products", combo(i));
            tx.put("cashShifts",
                   {{"id", "shift-bench"}, {"tenantId", kTenant}, {"status", "OPEN"}, {"initialCash", 100}});
        });
        // The sales go in by transactions of at most 100,000, which bounds the size of each one;
        // the min cuts the last, so 250,000 sales make two full batches and one of 50,000.
        for (long start = 0; start < kPastSales; start += 100'000) {
            db->write({"sales"}, [&](store::Transaction& tx) {
                for (long i = start; i < std::min(kPastSales, start + 100'000); ++i) tx.put("sales", pastSale(i));
            });
        }
        // The bulk load leaves a large log; a till that has run a while has it folded in.
        db->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        settings = std::make_unique<store::SettingsStore>(dir / "settings.json");
        numbering = std::make_unique<pos::DocumentNumbering>(*settings);
        recorder = std::make_unique<pos::SaleRecorder>(*db, *numbering);
    }
    ~Fixture() {
        // The recorder was built on the database, so it goes first, and the database is closed
        // before its directory is removed.
        recorder.reset();
        db.reset();
        // With an error_code a failed removal is reported instead of thrown, as an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A ticket as checkout hands it over: eight products and two combos.
pos::SaleSaveInput ticket(std::mt19937_64& r) {
    pos::SaleInput in;
    in.saleId = core::new_uuid();
    in.targetTenantId = kTenant;
    in.shiftId = "shift-bench";
    in.cashierId = "u1";
    in.cashierName = "Ana";
    in.documentType = r() % 3 ? "NOTA_VENTA" : "BOLETA";
    in.method = "CASH";
    in.now = "2026-12-13T15:00:00.000Z";
    Json items = Json::array();
    for (int n = 0; n < 10; ++n) {
        // The first two lines are combos. The documents are rebuilt from the drawn number, so
        // making a ticket reads nothing from the store. Each line takes the same number of draws,
        // and adding or moving one changes the tickets that follow from a seed.
        const Json p = n < 2 ? combo(static_cast<long>(r() % kCombos)) : product(static_cast<long>(r() % kProducts));
        const double q = 1 + double(r() % 3);
        items.push_back({{"id", core::new_uuid()},
                         {"saleId", in.saleId},
                         {"productId", p["id"]},
                         {"productName", p["name"]},
                         {"quantity", q},
                         {"unitPrice", p["price"]},
                         {"subtotal", tiquel::money::solesTimesQuantity(p["price"].get<double>(), q)}});
    }
    pos::SaleSaveInput save;
    save.sale = pos::buildSale(in, items);
    save.items = items;
    save.tenantId = kTenant;
    save.shiftId = "shift-bench";
    save.validateStock = true;
    return save;
}

void BM_RecordSale(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937_64 r(11);
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        const auto input = ticket(r);
        state.ResumeTiming();
        // The library reports an average per iteration, so each sale is also timed by hand to have
        // the single values a percentile needs.
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.recorder->processSaleTransaction(input));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // For 400 sales the index is 396, the 397th smallest time, with three slower ones above it.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// The rows the recording writes, as bare statements: the sale, its fourteen lines, twelve
// product stocks, the shift and the queue marker.
struct BareWrites {
    struct Row {
        std::string table;
        Json doc;
    };
    std::vector<Row> inserts;
    std::vector<std::pair<std::string, std::string>> productUpdates;  // id, doc
    std::string shiftDoc;
};

// Builds the insert for a table and leaves in fields the indexed fields in the order of their
// columns, which the caller must follow when binding from parameter 3 on. A field found in several
// indexes is kept once, since a column may not be named twice: indexes on a and on a, b give the
// fields a, b and four marks with k and doc. The table must be in the schema.
std::string insertSql(std::string_view table, std::vector<std::string>& fields) {
    fields.clear();
    for (auto index : store::find_table(table)->indexes) {
        for (auto& f : store::index_fields(index)) {
            if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
        }
    }
    std::string cols = "k, doc", marks = "?, ?";
    for (const auto& f : fields) {
        cols += ", \"" + store::field_column(f) + "\"";
        marks += ", ?";
    }
    return "INSERT INTO \"" + std::string(table) + "\" (" + cols + ") VALUES (" + marks + ")";
}

// A missing field arrives as a null pointer and is stored as NULL, like a JSON null, object or
// array. Booleans become 0 or 1. What remains is a number and is bound as a double, whole numbers
// included.
void bindValue(store::Statement& s, int i, const Json* v) {
    if (!v || v->is_null() || v->is_structured()) {
        s.bind_null(i);
    } else if (v->is_string()) {
        s.bind(i, v->get<std::string>());
    } else if (v->is_boolean()) {
        s.bind(i, std::int64_t(v->get<bool>()));
    } else {
        s.bind(i, v->get<double>());
    }
}

void BM_RecordSale_floor(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937_64 r(11);
    auto& conn = f.db->connection();
    std::map<std::string, std::vector<std::string>> fields;
    std::map<std::string, std::unique_ptr<store::Statement>> insert;
    for (const char* t : {"sales", "saleItems", "syncQueue"}) {
        // Statements are prepared once, outside the loop, so parsing SQL is not part of the
        // measured time. The call also fills fields[t], which the binding loop reads later.
        insert[t] = std::make_unique<store::Statement>(conn.handle(), insertSql(t, fields[t]));
    }
    store::Statement update(conn.handle(), "UPDATE products SET doc = ? WHERE k = ?");
    store::Statement shift(conn.handle(), "UPDATE cashShifts SET doc = ? WHERE k = ?");
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        const auto input = ticket(r);
        BareWrites w;
        Json sale = input.sale;
        // The floor does no numbering, so it puts a fixed series and number on each sale.
        sale["series"] = "N001";
        sale["correlative"] = 1;
        w.inserts.push_back({"sales", sale});
        // The stock of each product sold and of each combo's components, nothing else changed.
        const auto moved = [&](const std::string& id) {
            // For prod-42 the cut leaves 42, from which the document is rebuilt. The update thus
            // needs no read, and it writes the same stock whatever quantity was sold.
            Json p = product(std::stol(id.substr(5)));
            p["currentStock"] = 999'990;
            w.productUpdates.emplace_back(id, p.dump());
        };
        for (const auto& item : input.items) {
            w.inserts.push_back({"saleItems", item});
            const std::string id = item["productId"];
            // An id that does not start with combo- is a plain product: one line, one stock
            // update. A combo adds a line and a stock update for each component but no update of
            // its own, so ten items come to fourteen lines and twelve updates.
            if (id.rfind("combo-", 0) != 0) {
                moved(id);
                continue;
            }
            for (const auto& c : combo(std::stol(id.substr(6)))["combo"]["components"]) {
                w.inserts.push_back({"saleItems", item});
                moved(c["productId"]);
            }
        }
        w.inserts.push_back({"syncQueue",
                             {{"id", core::new_uuid()},
                              {"tenantId", kTenant},
                              {"eventType", "CREATE_SALE"},
                              {"payload", sale},
                              {"createdAt", "2026-12-13T15:00:00.000Z"},
                              {"retryCount", 0}}});
        int serial = 0;
        // The lines added for components are copies of the combo's item and share its id. The
        // running number, 0 to 15 over the sixteen inserts, makes the keys differ. It has to be
        // added before the documents are turned into text below, or key and document would
        // disagree.
        for (auto& row : w.inserts) row.doc["id"] = row.doc["id"].get<std::string>() + std::to_string(serial++);
        std::vector<std::string> docs;
        for (const auto& row : w.inserts) docs.push_back(row.doc.dump());
        // The same record the recorder writes: the shift stays open for the sales that follow.
        w.shiftDoc = Json{{"id", "shift-bench"}, {"tenantId", kTenant}, {"status", "OPEN"}, {"cashSales", 10}}.dump();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        // IMMEDIATE takes SQLite's write lock at the start instead of at the first write.
        conn.exec("BEGIN IMMEDIATE");
        for (std::size_t i = 0; i < w.inserts.size(); ++i) {
            auto& s = *insert[w.inserts[i].table];
            s.bind(1, w.inserts[i].doc["id"].get<std::string>());
            s.bind(2, docs[i]);
            // Parameters 1 and 2 are the key and the document; the indexed fields follow in the
            // order insertSql listed them.
            int col = 3;
            for (const auto& field : fields[w.inserts[i].table]) {
                bindValue(s, col++, core::member(w.inserts[i].doc, field));
            }
            s.run();
        }
        for (const auto& [id, doc] : w.productUpdates) {
            update.bind(1, doc).bind(2, id);
            update.run();
        }
        shift.bind(1, w.shiftDoc).bind(2, "shift-bench");
        shift.run();
        // The commit stays inside the measured time, because making the writes durable is part of
        // the cost on both sides.
        conn.exec("COMMIT");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Cancelling one of those tickets: the sale marked, its cancellation record, its twelve
// product stocks given back, the shift and the queue marker; beside the same writes as bare
// statements.
struct Corrections {
    // Members are built in the order they are declared: approvals takes lockout and corrections
    // takes approvals, so moving one up would hand over an object not yet built.
    store::Lockout lockout;
    approvals::Approvals approvals;
    corrections::SaleCorrections corrections;
    explicit Corrections(Fixture& f)
        : lockout(*f.db), approvals(*f.db, lockout), corrections(*f.db, *f.numbering, approvals) {}
};

corrections::CorrectionInput cancelling(Fixture& f, const std::string& saleId) {
    corrections::CorrectionInput in;
    in.saleId = saleId;
    in.reason = "Cliente canceló el pedido / desistió";
    in.user = {{"id", "a1"}, {"name", "Ana"}, {"role", "ADMIN"}};
    in.tenantId = kTenant;
    // The shift is read again for each cancellation, because the sale recorded just before may
    // have changed it. The callers do this while the timer is paused.
    in.currentShift =
        f.db->read({"cashShifts"}, [](store::Transaction& tx) { return tx.get("cashShifts", "shift-bench"); });
    return in;
}

// A nota de venta: no credit note to number, so both sides write the same rows.
pos::SaleSaveInput noteTicket(std::mt19937_64& r) {
    pos::SaleSaveInput in = ticket(r);
    // The type is replaced after ticket() has drawn one, so the generator advances exactly as it
    // does for an ordinary ticket.
    in.sale["documentType"] = "NOTA_VENTA";
    return in;
}

void BM_CancelSale(benchmark::State& state) {
    auto& f = fixture();
    // Being a static created after fixture() has returned, it is destroyed before the fixture at
    // exit, while the database it refers to still exists.
    static Corrections c(f);
    std::mt19937_64 r(23);
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration cancels a sale recorded for it alone, so no sale is cancelled twice.
        const std::string id = f.recorder->processSaleTransaction(noteTicket(r)).saleId;
        const auto input = cancelling(f, id);
        state.ResumeTiming();
        benchmark::DoNotOptimize(c.corrections.cancelSale(input));
    }
}

void BM_CancelSale_floor(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937_64 r(23);
    auto& conn = f.db->connection();
    std::map<std::string, std::vector<std::string>> fields;
    std::map<std::string, std::unique_ptr<store::Statement>> insert;
    for (const char* t : {"saleCancellations", "syncQueue"})
        insert[t] = std::make_unique<store::Statement>(conn.handle(), insertSql(t, fields[t]));
    store::Statement sale(conn.handle(), "UPDATE sales SET doc = ? WHERE k = ?");
    store::Statement update(conn.handle(), "UPDATE products SET doc = ? WHERE k = ?");
    store::Statement shift(conn.handle(), "UPDATE cashShifts SET doc = ? WHERE k = ?");
    for (auto _ : state) {
        state.PauseTiming();
        // The sale comes from the real recorder, so the update by key below finds a stored row,
        // and the cancelled document differs from it in status only.
        const auto recorded = f.recorder->processSaleTransaction(noteTicket(r));
        Json cancelled = recorded.sale;
        cancelled["status"] = "CANCELLED";
        const std::string saleDoc = cancelled.dump();
        std::vector<std::pair<std::string, std::string>> products;
        for (const auto& item : recorded.sale["items"]) {
            // What passes this test must have an id of the form prod- and a number, because the
            // cut at five characters below reads that number. Each such line writes back the
            // product as first stored, with its stock of 1,000,000, rather than adding up
            // quantities.
            if (!pos::lineMovesStock(item)) continue;
            const std::string pid = item["productId"];
            products.emplace_back(pid, product(std::stol(pid.substr(5))).dump());
        }
        const Json record = {{"id", core::new_uuid()},
                             {"saleId", recorded.saleId},
                             {"tenantId", kTenant},
                             {"shiftId", "shift-bench"},
                             {"reason", "Cliente canceló el pedido / desistió"},
                             {"cancelledAt", "2026-12-13T15:00:00.000Z"}};
        const Json marker = {{"id", core::new_uuid()},
                             {"tenantId", kTenant},
                             {"eventType", "CANCEL_SALE"},
                             {"payload", {{"saleId", recorded.saleId}}},
                             {"createdAt", "2026-12-13T15:00:00.000Z"},
                             {"retryCount", 0}};
        const std::string shiftDoc =
            Json{{"id", "shift-bench"}, {"tenantId", kTenant}, {"status", "OPEN"}, {"cashSales", 10}}.dump();
        state.ResumeTiming();

        conn.exec("BEGIN IMMEDIATE");
        sale.bind(1, saleDoc).bind(2, recorded.saleId);
        sale.run();
        // The list holds pointers, so the two documents are not copied within the measured time.
        for (const auto& [table, doc] : {std::pair<const char*, const Json*>{"saleCancellations", &record},
                                         std::pair<const char*, const Json*>{"syncQueue", &marker}}) {
            auto& st = *insert[table];
            st.bind(1, (*doc)["id"].get<std::string>());
            st.bind(2, doc->dump());
            int col = 3;
            for (const auto& field : fields[table]) bindValue(st, col++, core::member(*doc, field));
            st.run();
        }
        for (const auto& [pid, doc] : products) {
            update.bind(1, doc).bind(2, pid);
            update.run();
        }
        shift.bind(1, shiftDoc).bind(2, "shift-bench");
        shift.run();
        conn.exec("COMMIT");
    }
}

}  // namespace

// Each iteration leaves rows behind, so fixed counts keep the growth of the store known: one pass
// adds 400 bare sales and 400 recorded ones, then 200 for each side of the cancellation. The floor
// stands first in each pair.
BENCHMARK(BM_RecordSale_floor)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_RecordSale)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_CancelSale_floor)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CancelSale)->Unit(benchmark::kMillisecond)->Iterations(200);
