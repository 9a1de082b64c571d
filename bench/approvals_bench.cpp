// Consent over a long history: 200,000 past requests of the business (applied, rejected,
// failed) and a handful waiting. The bell's refresh (an administrator's pending list) and an
// idle pass of the approved requests of this till, each beside the floor of a bare indexed
// SELECT of the same rows: neither may read the history.
#include <benchmark/benchmark.h>

#include "approvals/approvals.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store/sqlite.hpp"
#include "store_fixture.hpp"

using namespace tiquel;
using store::Json;

namespace {

constexpr int kPast = 200'000;
constexpr int kPending = 12;

// Even numbers belong to the branch and odd ones to the root. Apart from the id, tenant, sale,
// status and device the requests are identical, so their documents are of nearly equal size.
Json request(int i, const char* status, const char* device) {
    return {{"id", "req-" + std::to_string(i)},
            {"tenantId", i % 2 ? "root" : "branch"},
            {"action", "CANCEL_SALE"},
            {"payload", {{"saleId", "sale-" + std::to_string(i)}}},
            {"summary", "Anular B001-000042 por S/ 12.50"},
            {"reason", "Cliente se arrepintio"},
            {"requestedById", "u-caja"},
            {"requestedByName", "Rosa"},
            {"status", status},
            {"deviceId", device},
            {"requestedAt", "2026-06-01T15:00:00.000Z"},
            {"decidedAt", "2026-06-01T15:05:00.000Z"},
            {"decidedById", "u-admin"},
            {"decidedByName", "Marta"}};
}

// Members are destroyed in reverse order: `approvals` goes before the lockout and database it was
// built on, and the temporary store goes last.
struct Fixture {
    test::TempStore s;
    store::Database* db = s.db.get();
    std::unique_ptr<store::Lockout> lockout;
    std::unique_ptr<approvals::Approvals> approvals;

    Fixture() {
        db->write({"tenants", "approvalRequests"}, [&](store::Transaction& tx) {
            tx.put("tenants", {{"id", "root"}, {"parentTenantId", nullptr}});
            tx.put("tenants", {{"id", "branch"}, {"parentTenantId", "root"}});
            const char* past[] = {"APPLIED", "REJECTED", "FAILED"};
            for (int i = 0; i < kPast; ++i) tx.put("approvalRequests", request(i, past[i % 3], "device-old"));
            // Ids continue at req-200000, so no past request is overwritten. The twelve split six
            // and six between branch and root.
            for (int i = 0; i < kPending; ++i) tx.put("approvalRequests", request(kPast + i, "PENDING", "device-1"));
        });
        // Moves the bulk insert out of the write-ahead log into the database file and empties the
        // log, so that the timed reads don't have to go through it.
        db->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        lockout = std::make_unique<store::Lockout>(*db);
        approvals = std::make_unique<approvals::Approvals>(*db, *lockout);
    }
};

// Built on the first call and shared by the benchmarks, which fetch it before their timed loop;
// the inserts are therefore not measured.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void bare_select(benchmark::State& state, const char* status) {
    auto& f = fixture();
    // Prepared once, outside the loop: the floor holds only binding, stepping and reading the
    // text, with no JSON parsing.
    store::Statement select(f.db->connection().handle(), "SELECT doc FROM approvalRequests WHERE c_status = ?");
    for (auto _ : state) {
        std::size_t bytes = 0;
        select.bind(1, std::string(status));
        while (select.step()) bytes += select.text(0).size();
        // SQLite refuses a new binding on a statement that has been stepped and not reset.
        select.reset();
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_BellRefresh(benchmark::State& state) {
    auto& f = fixture();
    // Both tenants are asked for, so the list covers the same twelve pending rows as the floor.
    for (auto _ : state) benchmark::DoNotOptimize(f.approvals->pending({"root", "branch"}));
    state.counters["past"] = kPast;
}
void BM_BellRefresh_floor(benchmark::State& state) { bare_select(state, "PENDING"); }

void BM_ApplyIdle(benchmark::State& state) {
    auto& f = fixture();
    // The fixture holds no APPROVED request, so a pass finds nothing to apply and each iteration
    // meets the same data.
    for (auto _ : state) benchmark::DoNotOptimize(f.approvals->apply_approved("device-1"));
}
void BM_ApplyIdle_floor(benchmark::State& state) { bare_select(state, "APPROVED"); }

}  // namespace

// The reporter in bench_main pairs a name with the same name plus `_floor`; rename both together
// or the ratio is no longer printed.
BENCHMARK(BM_BellRefresh_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BellRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyIdle_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyIdle)->Unit(benchmark::kMicrosecond);
