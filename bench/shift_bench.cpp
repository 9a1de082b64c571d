// Closing a cash shift of 2,000 sales: the close recomputes the totals from the stored sales
// (each with its lines inside) and writes the closed shift, beside the floor of a bare indexed
// scan of the same rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "approvals/approvals.hpp"
#include "corrections/correction_commands.hpp"
#include "pos/numbering.hpp"
#include "shifts/shift_service.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store/settings.hpp"
#include "store/sqlite.hpp"

using namespace tiquel;
using store::Json;
namespace fs = std::filesystem;

namespace {

// Times closing a cash shift and browsing its audit screen, with an indexed read of the shift's
// sales as the floor. One Fixture stores the generated sales and the open shift, and keeps that
// shift's document in memory. Closing changes the stored shift, so the close benchmark puts the
// open document back before each iteration with the timer paused. The audit benchmarks also write
// it before they measure, so they do not depend on what ran earlier.
constexpr int kSales = 2000;
constexpr const char* kShift = "shift-bench";

Json sale(int i) {
    Json items = Json::array();
    for (int l = 0; l < 4; ++l) {
        items.push_back({{"id", "line-" + std::to_string(i) + "-" + std::to_string(l)},
                         {"saleId", "sale-" + std::to_string(i)},
                         {"productId", "prod-" + std::to_string((i * 7 + l) % 5000)},
                         {"productName", "Pan francés"},
                         {"quantity", 2},
                         {"unitPrice", 0.5},
                         {"subtotal", 1.0}});
    }
    const char* methods[] = {"CASH", "YAPE", "CARD"};
    return {{"id", "sale-" + std::to_string(i)},
            {"tenantId", "t1"},
            {"shiftId", kShift},
            {"cashierId", "u1"},
            {"cashierName", "Ana"},
            {"documentType", "BOLETA"},
            {"series", "B001"},
            {"correlative", i + 1},
            {"subtotalAmount", 3.39},
            {"taxAmount", 0.61},
            {"totalAmount", 4.0},
            {"igvRate", "18"},
            {"paymentMethod", methods[i % 3]},
            {"payments", {{{"id", "p"}, {"method", methods[i % 3]}, {"amount", i % 3 ? 4.0 : 5.0}}}},
            {"changePEN", i % 3 ? 0.0 : 1.0},
            {"status", i % 50 ? "COMPLETED" : "CANCELLED"},
            {"isOfflineSynced", false},
            {"currency", "PEN"},
            {"exchangeRate", 1},
            {"createdAt", "2026-12-13T15:00:00.000Z"},
            {"items", items}};
}

struct Fixture {
    fs::path dir;
    std::unique_ptr<store::Database> db;
    Json open;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tiquel-bench-shift-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        db = std::make_unique<store::Database>(dir / "Panetro_LocalDB.sqlite");
        open = {{"id", kShift},
                {"tenantId", "t1"},
                {"cashierId", "u1"},
                {"status", "OPEN"},
                {"initialCash", 100.0},
                {"initialCashUSD", 0},
                {"openedAt", "2026-12-13T13:00:00.000Z"}};
        db->write({"sales", "cashShifts"}, [&](store::Transaction& tx) {
            for (int i = 0; i < kSales; ++i) tx.put("sales", sale(i));
            // Other shifts' sales share the table, as in a store that has sold for a while.
            for (int i = 0; i < 20 * kSales; ++i) {
                Json other = sale(i);
                // sale() numbers from zero here too, so without a new id the first 2,000 would
                // repeat the ids of the measured shift's sales.
                other["id"] = "old-" + std::to_string(i);
                other["shiftId"] = "old-shift-" + std::to_string(i / kSales);
                const int day = 1 + i / kSales;  // the month before, one shift a day
                other["createdAt"] =
                    std::string("2026-11-") + (day < 10 ? "0" : "") + std::to_string(day) + "T15:00:00.000Z";
                tx.put("sales", other);
            }
            tx.put("cashShifts", open);
        });
        // Folds the write-ahead log into the database file and empties it, so the benchmarks do
        // not read through the log of the bulk load.
        db->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ~Fixture() {
        // The database must be closed before its files are removed.
        db.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CloseShift(benchmark::State& state) {
    auto& f = fixture();
    shifts::CloseShiftInput in;
    in.tenantId = "t1";
    in.shiftId = kShift;
    in.user = {{"id", "u1"}, {"role", "CASHIER"}};
    in.actualCash = 100;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration left the shift closed; this makes it open again so that each
        // iteration does a full close.
        f.db->write({"cashShifts"}, [&](store::Transaction& tx) { tx.put("cashShifts", f.open); });
        state.ResumeTiming();
        benchmark::DoNotOptimize(shifts::closeShift(*f.db, in));
    }
    state.counters["sales"] = kSales;
}

void BM_CloseShift_floor(benchmark::State& state) {
    auto& f = fixture();
    store::Statement scan(f.db->connection().handle(), "SELECT doc FROM sales WHERE c_shiftId = ?");
    for (auto _ : state) {
        std::size_t bytes = 0;
        scan.bind(1, std::string(kShift));
        while (scan.step()) bytes += scan.text(0).size();
        // The reset lets the next iteration bind the shift id again.
        scan.reset();
        benchmark::DoNotOptimize(bytes);
    }
}

// The floor of the audit: the same indexed scan of the shift's rows.
void BM_AuditKeystroke_floor(benchmark::State& state) { BM_CloseShift_floor(state); }

// Holds the services behind the audit screen. They are built in the order declared, and each takes
// references to earlier ones: approvals needs lockout, sales needs numbering and approvals,
// commands needs sales. Moving a member can break that. The session handed to commands is the
// cashier who opened the shift.
struct Audit {
    store::Lockout lockout;
    approvals::Approvals approvals;
    store::SettingsStore settings;
    pos::DocumentNumbering numbering;
    corrections::SaleCorrections sales;
    corrections::CorrectionCommands commands;
    explicit Audit(Fixture& f)
        : lockout(*f.db),
          approvals(*f.db, lockout),
          settings(f.dir / "settings.json"),
          numbering(settings),
          sales(*f.db, numbering, approvals),
          commands(*f.db, sales, approvals, [] {
              shell::Session s;
              s.tenantId = "t1";
              s.user = {{"id", "u1"}, {"name", "Ana"}, {"role", "CASHIER"}, {"tenantId", "t1"}};
              return s;
          }) {
        f.db->write({"cashShifts"}, [&](store::Transaction& tx) { tx.put("cashShifts", f.open); });
    }
};

// The first six texts are the typing of pan fr, the start of the product name on each generated
// line; the last has the form of a series and number.
const char* const kTyped[] = {"p", "pa", "pan", "pan ", "pan f", "pan fr", "b001-0001"};

// The audit screen of the same shift at each keystroke of a search: the shift's sales with the
// cashier's since the opening, filtered and searched, the first page of rows answered.
void BM_AuditKeystroke(benchmark::State& state) {
    auto& f = fixture();
    Audit audit(f);
    audit.commands.audit("ALL", "");  // the screen opened
    std::size_t n = 0, matched = 0;
    for (auto _ : state) {
        // The texts are taken in turn, and after the seventh the first comes again.
        const Json rows = audit.commands.auditRows("ALL", kTyped[n++ % std::size(kTyped)], corrections::kAuditPage);
        matched = rows["matched"];
        benchmark::DoNotOptimize(matched);
    }
    // The counter holds the result of the last iteration alone, so it depends on the text the run
    // ended on: after eight iterations that is p.
    state.counters["matched"] = static_cast<double>(matched);
}

// Opening the screen after the store changed: the recomputed totals and the list read again.
void BM_AuditOpen(benchmark::State& state) {
    auto& f = fixture();
    Audit audit(f);
    for (auto _ : state) {
        state.PauseTiming();
        // This write is the change to the store; without it, later iterations would open the
        // screen over unchanged data.
        f.db->write({"cashShifts"}, [&](store::Transaction& tx) { tx.put("cashShifts", f.open); });
        state.ResumeTiming();
        benchmark::DoNotOptimize(audit.commands.audit("ALL", ""));
    }
}

}  // namespace

// No iteration counts are fixed here, since the loops either only read or restore the shift, and
// the store does not gain sales.
BENCHMARK(BM_CloseShift_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditKeystroke_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseShift)->Unit(benchmark::kMillisecond);
