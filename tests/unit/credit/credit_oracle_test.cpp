// Customers' credit against a model that did not come from our code: random credit sales,
// payments and cancelled sales written through the operations, the ledger compared with
// Python's decimal module, and the cached balance checked after every write.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/clock.hpp"
#include "credit/credit_accounts.hpp"
#include "run_tool.hpp"
#include "sale_input.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"

using namespace tiquel::credit;
using tiquel::store::Transaction;

namespace {

// Amounts are compared with Python as text, so its decimals start from the exact digits and not
// from a rounded double.
std::string text_amount(Cents c) { return tiquel::money::centsToText(c); }

}  // namespace

TEST(CreditOracle, TheLedgerAgreesWithPythonsDecimalAfterRandomWrites) {
    tiquel::test::TempStore s;
    tiquel::store::SettingsStore settings{s.dir() / "settings.json"};
    tiquel::pos::DocumentNumbering numbering{settings};
    tiquel::pos::SaleRecorder recorder{*s.db, numbering};
    // A fixed start, later than the customers' createdAt, so an opening balance is older than any
    // sale made here.
    std::int64_t now = 1'790'000'000'000;
    CreditAccounts accounts{*s.db, [&] { return tiquel::core::from_millis(now); }};
    // The fixed seed repeats the same draws from run to run with the same standard library, so a
    // failing step can be reproduced.
    std::mt19937_64 rng(20270102);
    // op shares out the steps: 0 to 4 sell on credit, 5 to 8 pay, 9 cancels. cents runs from 0.01
    // to 300.00.
    std::uniform_int_distribution<int> op(0, 9), cents(1, 30'000), opening_cents(0, 20'000);

    const int customers = 6;
    std::vector<Json> model(customers);
    s.db->write({"tenants", "products", "customers", "cashShifts"}, [&](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}});
        tx.put("products", {{"id", "P"}, {"tenantId", "t1"}, {"name", "Varios"}, {"price", 1.0}});
        tx.put("cashShifts", {{"id", "shift-1"}, {"tenantId", "t1"}, {"status", "OPEN"}, {"initialCash", 0.0}});
        for (int i = 0; i < customers; ++i) {
            // Half of them owed something before the ledger.
            const Cents before = i % 2 ? opening_cents(rng) : 0;
            // The limit is out of reach: 300 sales of at most 300.00 make 90'000.00, plus an
            // opening of at most 200.00. No sale is refused, so each one can go into the model.
            tx.put("customers", {{"id", "c" + std::to_string(i)},
                                 {"tenantId", "t1"},
                                 {"name", "CLIENTE " + std::to_string(i)},
                                 {"creditLimit", 1'000'000.0},
                                 {"currentBalance", tiquel::money::centsToSoles(before)},
                                 {"createdAt", "2026-01-01T00:00:00.000Z"}});
            // The model keeps the raw facts and no balance, so nothing the accounts compute
            // reaches the Python side.
            model[i] = {{"opening", text_amount(before)}, {"credits", Json::array()}, {"payments", Json::array()}};
        }
    });

    std::vector<std::pair<int, std::string>> sales;  // customer, sale id
    for (int step = 0; step < 300; ++step) {
        // A minute per step gives every sale its own date, so the oldest open one is never a tie.
        now += 60'000;
        const int who = static_cast<int>(rng() % customers);
        const std::string id = "c" + std::to_string(who);
        const int kind = op(rng);
        if (kind < 5) {
            const Cents amount = cents(rng);
            const std::string sale_id = "s" + std::to_string(step);
            const std::string at = tiquel::core::iso_utc(tiquel::core::from_millis(now));
            const auto save = tiquel::test::one_line_sale(sale_id, id, tiquel::money::centsToSoles(amount), 1, at,
                                                          std::string("shift-1"));
            accounts.recordCreditSale(recorder, save, std::nullopt);
            model[who]["credits"].push_back(
                {{"id", sale_id}, {"date", at}, {"amount", text_amount(amount)}, {"cancelled", false}});
            sales.emplace_back(who, sale_id);
        } else if (kind < 9) {
            // Halving and adding 1 gives 0.01 to 150.01, so a payment is never zero. It takes no
            // account of what is owed, so a customer can end up with a balance in favour.
            const Cents amount = cents(rng) / 2 + 1;
            // YAPE for 5 and 7, CARD for 6 and 8. Cash is left out because it would need an open
            // shift, and none is passed.
            accounts.recordPayment({"t1", id, "", amount, kind % 2 ? "YAPE" : "CARD", "u1", "Ana", ""}, std::nullopt);
            model[who]["payments"].push_back(text_amount(amount));
        } else if (!sales.empty()) {
            // A cancellation as it leaves the sale, then the recalculation it is followed by.
            const auto [owner, sale_id] = sales[rng() % sales.size()];
            s.db->write({"sales"}, [&](Transaction& tx) {
                auto sale = *tx.get("sales", sale_id);
                sale["status"] = "CANCELLED";
                tx.put("sales", sale);
            });
            for (auto& c : model[owner]["credits"])
                if (c["id"] == sale_id) c["cancelled"] = true;
            accounts.recalculate("t1", "c" + std::to_string(owner));
        }
        const CustomerLedger after = accounts.ledger("t1", id);
        // The stored balance is a decimal number of soles, so it is turned into whole cents before
        // comparing. A customer not yet written to passes too, because the old balance then reads
        // as the opening.
        ASSERT_EQ(tiquel::money::safeCents(after.customer.value("currentBalance", 0.0)), after.ledger.balance)
            << "step " << step;
    }

    const std::string in = (s.dir() / "credit.jsonl").string();
    {
        // The inner block closes the file, which flushes it before Python reads it.
        std::ofstream f(in);
        // Line i belongs to customer i, and the answers are read back in that same order.
        for (const auto& m : model) f << m.dump() << "\n";
    }
    const auto r = tiquel::test::run_tool(std::string("/usr/bin/python3 ") + TIQUEL_SOURCE_DIR +
                                          "/tests/tools/credit_oracle.py < " + in);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    for (int i = 0; i < customers; ++i) {
        // Stops the test at a missing answer, since there would be nothing new to parse for this
        // customer.
        ASSERT_TRUE(std::getline(lines, line));
        const Json want = Json::parse(line);
        const CreditLedger got = accounts.ledger("t1", "c" + std::to_string(i)).ledger;
        EXPECT_EQ(text_amount(got.balance), want["balance"]) << i;
        EXPECT_EQ(text_amount(got.favorBalance), want["favour"]) << i;
        EXPECT_EQ(text_amount(got.creditTotal), want["credit_total"]) << i;
        EXPECT_EQ(text_amount(got.paidTotal), want["paid_total"]) << i;
        // The date is compared only when Python names one. value_or turns a missing date on our
        // side into a plain mismatch instead of reading an empty optional.
        if (want["oldest_open"].is_string() && !want["oldest_open"].get<std::string>().empty()) {
            EXPECT_EQ(got.oldestOpenDate.value_or(""), want["oldest_open"]) << i;
        }
    }
}
