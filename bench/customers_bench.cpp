// "Clientes" searched per keystroke in a store of 50,000 customers: the first page for what
// is typed so far, beside the floor of a bare scan of the same rows (their stored text read
// by an indexed SELECT, nothing parsed).
#include <benchmark/benchmark.h>

#include "credit/customer_directory.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"
#include "store_fixture.hpp"

using namespace tiquel;
using store::Json;

namespace {

// Seeds one temporary store with customers under varied names and times the directory's listing
// for a text that grows key by key, beside a scan that only fetches the stored documents. The
// benchmark's argument picks the typed text. The store is built once, on first use, and is only
// read after that.
constexpr int kCustomers = 50'000;
const char* kFirst[] = {"MARÍA", "JOSÉ", "ROSA", "JUAN", "ÁNGEL", "CARMEN", "LUIS", "ROCÍO", "PEDRO", "ANA"};
const char* kLast[] = {"QUISPE", "MAMANI", "FLORES", "ÑAHUI", "GARCÍA", "HUAMÁN", "ROJAS", "CASTILLO", "TORRES"};

// The directory keeps a callback that reads user through this, so a fixture must stay where it was
// built; fixture() hands out a reference to a static. s comes first because the members below are
// built on its database.
struct Fixture {
    test::TempStore s;
    credit::CreditAccounts accounts{*s.db};
    Json user = {{"id", "a1"}, {"tenantId", "t1"}, {"role", "ADMIN"}};
    credit::CustomerDirectory directory{*s.db, accounts, [this] { return shell::Session{"t1", user, "POS"}; }};
    Fixture() {
        s.db->write({"tenants", "customers"}, [](store::Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"activeModules", {"CRM"}}});
            for (int i = 0; i < kCustomers; ++i) {
                // The last digit picks the first name and the digits above it the surname: i = 17
                // gives "ROCÍO MAMANI 17".
                Json c = {{"id", "cust-" + std::to_string(i)},
                          {"tenantId", "t1"},
                          {"name", std::string(kFirst[i % 10]) + " " + kLast[(i / 10) % 9] + " " + std::to_string(i)},
                          {"customerType", "RETAIL"},
                          {"creditLimit", 200.0},
                          {"currentBalance", 0.0},
                          {"createdAt", "2025-01-01T00:00:00.000Z"}};
                // Every third customer has a document and every second a phone, so the rows are
                // mixed: i = 6 has both, i = 1 neither.
                if (i % 3 == 0) c["documentNumber"] = std::to_string(40'000'000 + i);
                if (i % 2 == 0) c["phone"] = std::to_string(900'000'000 + i);
                tx.put("customers", c);
            }
        });
        s.db->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The positions are the arguments registered below. Adding or removing a text means changing both
// DenseRange calls, or the index runs past the end.
const char* kTyped[] = {"r", "ro", "roc", "roci", "rocio", "rocio q"};

void BM_CustomerSearch(benchmark::State& state) {
    auto& f = fixture();
    const char* typed = kTyped[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(f.directory.list(typed, 0)["total"].get<std::size_t>());
    // Searches once more after the timed loop, only to report how many customers match.
    state.counters["found"] = static_cast<double>(f.directory.list(typed, 0)["total"].get<std::size_t>());
}
void BM_CustomerSearch_floor(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Prepared inside the loop, so preparing the statement is part of the floor. Adding up the
        // lengths makes each document's text actually be fetched.
        store::Statement scan(f.s.db->connection().handle(), "SELECT k, doc FROM customers WHERE c_tenantId = ?");
        scan.bind(1, "t1");
        std::size_t bytes = 0;
        while (scan.step()) bytes += scan.text(1).size();
        benchmark::DoNotOptimize(bytes);
    }
}

}  // namespace

// The floor takes the argument but does not use it, so its six runs repeat the same scan, one for
// each typed text.
BENCHMARK(BM_CustomerSearch_floor)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CustomerSearch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
