// Customers' credit in a store with 5,000 customers, 300,000 past sales (60,000 of them on
// credit) and 40,000 payments: the receivables the Fiados tab and the home badge read, and one
// customer's ledger, each beside the floor of the same credit sales and payments read by bare
// indexed SELECTs and summed in int64 céntimos; and a credit sale recorded beside the same sale
// recorded as a plain one.
#include <benchmark/benchmark.h>

#include <map>

#include "core/clock.hpp"
#include "credit/credit_accounts.hpp"
#include "sale_input.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store/sqlite.hpp"
#include "store_fixture.hpp"

using namespace tiquel;
using store::Json;

namespace {

// Fills one temporary store and times the credit queries and the recording of a sale against
// plainer ways of getting the same work done. A single fixture, built on first use and outside the
// timed loops, serves every benchmark. The credit side goes through CreditAccounts, while the
// reading floors go through one helper that runs raw SQL. The recording benchmarks add sales to
// that shared store, so the reading ones are registered ahead of them.
constexpr int kCustomers = 5'000;
constexpr int kSales = 300'000;
// 300,000 / 5 = 60,000 credit sales, which is 12 for each of the 5,000 customers.
constexpr int kCreditEvery = 5;  // one sale in five is on credit
// Eight payments for each customer; at 3.5 apiece that is 28.00 paid.
constexpr int kPayments = 40'000;

std::string customer_id(int i) { return "cust-" + std::to_string(i); }

// Everything follows from i, so each run seeds the same sales. Totals go from 5.0 to 154.5 in
// steps of 0.5, which a double holds exactly.
Json sale(int i) {
    const bool credit = i % kCreditEvery == 0;
    const double total = 5.0 + (i % 300) * 0.5;
    Json s = {{"id", "sale-" + std::to_string(i)},
              {"tenantId", "t1"},
              {"status", "COMPLETED"},
              {"series", "N001"},
              {"correlative", i + 1},
              {"documentType", "NOTA_VENTA"},
              {"paymentMethod", credit ? "CREDIT" : "CASH"},
              {"totalAmount", total},
              {"payments", {{{"id", "p"}, {"method", credit ? "CREDIT" : "CASH"}, {"amount", total}}}},
              {"createdAt", core::iso_utc(core::from_millis(1'760'000'000'000 + std::int64_t(i) * 60'000))}};
    // i / 5 numbers the credit sales one after another, so they spread evenly: i = 25,005 is
    // credit sale 5,001 and falls to customer 1. Cash sales carry no customer, which is what lets
    // the floor pick credit sales by customer alone.
    if (credit) s["customerId"] = customer_id((i / kCreditEvery) % kCustomers);
    return s;
}

// Members are initialised in the order they are declared, and later ones use earlier ones: the
// recorder needs db and numbering, and numbering needs settings. Keep that order.
struct Fixture {
    test::TempStore s;
    store::Database* db = s.db.get();
    store::SettingsStore settings{s.dir() / "settings.json"};
    pos::DocumentNumbering numbering{settings};
    pos::SaleRecorder recorder{*db, numbering};
    credit::CreditAccounts accounts{*db};
    // Shared by both recording benchmarks, so neither reuses a sale id of the other.
    int next = 0;

    Fixture() {
        // The whole seed goes in as one write, which names up front every table it fills.
        db->write({"tenants", "customers", "sales", "customerPayments", "products", "cashShifts"},
                  [&](store::Transaction& tx) {
                      tx.put("tenants", {{"id", "t1"}});
                      tx.put("products", {{"id", "P"}, {"tenantId", "t1"}, {"name", "Arroz"}, {"price", 10.0}});
                      // The open shift that new_sale names in each sale it builds.
                      tx.put("cashShifts", {{"id", "shift-1"}, {"tenantId", "t1"}, {"status", "OPEN"}});
                      for (int i = 0; i < kCustomers; ++i)
                          tx.put("customers", {{"id", customer_id(i)},
                                               {"tenantId", "t1"},
                                               {"name", "CLIENTE " + std::to_string(i)},
                                               {"creditLimit", 1'000'000.0},
                                               {"creditOpeningBalance", 0.0},
                                               {"createdAt", "2025-01-01T00:00:00.000Z"}});
                      for (int i = 0; i < kSales; ++i) tx.put("sales", sale(i));
                      for (int i = 0; i < kPayments; ++i)
                          tx.put("customerPayments",
                                 {{"id", "pay-" + std::to_string(i)},
                                  {"tenantId", "t1"},
                                  {"customerId", customer_id(i % kCustomers)},
                                  {"amount", 3.5},
                                  {"paymentMethod", "YAPE"},
                                  {"createdAt", core::iso_utc(core::from_millis(1'770'000'000'000 + i * 1000LL))}});
                  });
        // Moves the seeded rows from the write-ahead log into the database file and empties the
        // log, so the timed reads do not have to look through a huge log.
        db->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // Credit and cash inputs differ only in the payment method; both are one line at 10.0 with a
    // customer and a shift. The first call gives "bench-1" for cust-1, and after 5,000 calls the
    // customers repeat.
    pos::SaleSaveInput new_sale(bool credit) {
        ++next;
        return test::one_line_sale("bench-" + std::to_string(next), customer_id(next % kCustomers), 10.0, 1,
                                   core::now_iso(), std::string("shift-1"), credit ? "CREDIT" : "CASH");
    }
};

// The static is built by the first benchmark that calls this, before its timing loop begins, and
// then lives until the program ends.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The credit sales and the payments of the store, summed per customer in céntimos.
std::int64_t sum_floor(Fixture& f, const char* sales_sql, const char* payments_sql, const std::string& key) {
    // Sales add and payments subtract under the customer's id. Both statements must return the id
    // in column 0 and céntimos in column 1, and take the key, a tenant or a customer, as parameter
    // 1.
    std::map<std::string, std::int64_t> owed;
    store::Statement sales(f.db->connection().handle(), sales_sql);
    sales.bind(1, key);
    while (sales.step()) owed[std::string(sales.text(0))] += sales.integer(1);
    store::Statement payments(f.db->connection().handle(), payments_sql);
    payments.bind(1, key);
    while (payments.step()) owed[std::string(payments.text(0))] -= payments.integer(1);
    std::int64_t total = 0;
    // Only customers who owe are added up: one owing 500 céntimos and another 200 ahead give 500,
    // not 300.
    for (const auto& [c, v] : owed) total += v > 0 ? v : 0;
    return total;
}

void BM_Receivables(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // The ledgers are loaded again in each iteration, so reading them is part of the measured
        // time. wall_clock() yields a clock, and the second pair of parentheses reads it.
        const auto r = credit::receivables(f.accounts.ledgers("t1"), 15, core::wall_clock()());
        benchmark::DoNotOptimize(r.totalReceivable);
    }
    state.counters["sales"] = kSales;
}
// The SQL rounds before casting because CAST cuts off the fraction: 1.15 * 100 comes out just
// under 115 in floating point and would become 114.
void BM_Receivables_floor(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(sum_floor(f,
                                           "SELECT c_customerId, CAST(round(json_extract(doc, '$.totalAmount') * 100) "
                                           "AS INTEGER) FROM sales WHERE c_customerId IS NOT NULL AND "
                                           "c_tenantId = ?",
                                           "SELECT c_customerId, CAST(round(json_extract(doc, '$.amount') * 100) AS "
                                           "INTEGER) FROM customerPayments WHERE c_tenantId = ?",
                                           "t1"));
}

// Always the same customer as in the floor below, so both read the same 12 seeded sales and 8
// payments.
void BM_CustomerLedger(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.accounts.ledger("t1", customer_id(42)).ledger.balance);
}
// Here the key is a customer id, not a tenant, in both statements.
void BM_CustomerLedger_floor(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(sum_floor(f,
                                           "SELECT c_customerId, CAST(round(json_extract(doc, '$.totalAmount') * 100) "
                                           "AS INTEGER) FROM sales WHERE c_customerId = ?",
                                           "SELECT c_customerId, CAST(round(json_extract(doc, '$.amount') * 100) AS "
                                           "INTEGER) FROM customerPayments WHERE c_customerId = ?",
                                           customer_id(42)));
}

// Building the input is kept out of the timing. Each iteration needs a new one, since the id must
// be fresh and the input is moved into the call.
void BM_RecordCreditSale(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto input = f.new_sale(true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.accounts.recordCreditSale(f.recorder, std::move(input), std::nullopt).balance);
    }
}
// Hands the sale straight to the recorder that the credit path is also given, so the gap between
// the two figures is the cost of the credit handling.
void BM_RecordCreditSale_floor(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto input = f.new_sale(false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.recorder.processSaleTransaction(input).saleId);
    }
}

}  // namespace

// Benchmarks run in the order they are registered, so the four reading ones see the seeded store
// before the recording ones make it grow.
BENCHMARK(BM_Receivables_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receivables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CustomerLedger_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CustomerLedger)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordCreditSale_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordCreditSale)->Unit(benchmark::kMicrosecond);
