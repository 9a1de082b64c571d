/*
 * Turns made-up sales and payments into a customer's debt and checks its totals, its overdue
 * status and the store's count of overdue customers. The builders take decimal amounts while the
 * ledger answers in whole cents, so 30.0 goes in and 3000 comes out. The ledger tests pass records
 * straight to the calculation, and the status tests add a fixed time, so no result depends on the
 * machine's clock. The last test sends the same kind of records through a temporary store.
 */
#include "credit/ledger.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"

using namespace tiquel::credit;
using tiquel::store::Transaction;

namespace {

// EXPECT is used because gtest's ASSERT macros need a void function; a text that does not parse is
// reported and the test goes on.
tiquel::core::TimePoint at(const char* iso) {
    tiquel::core::TimePoint t;
    EXPECT_TRUE(tiquel::core::parse_iso_utc(iso, t)) << iso;
    return t;
}

// The credit stands both in paymentMethod and in the payments list, so a test of another mix has
// to change both. 15:00 UTC is 10:00 in Lima, which keeps the sale on the given day in either
// zone.
Json credit_sale(const char* id, const char* day, double total, const char* customer = "c1") {
    return {{"id", id},
            {"customerId", customer},
            {"status", "COMPLETED"},
            {"series", "NV01"},
            {"correlative", 7},
            {"paymentMethod", "CREDIT"},
            {"totalAmount", total},
            {"payments", Json::array({{{"method", "CREDIT"}, {"amount", total}}})},
            {"createdAt", std::string(day) + "T15:00:00.000Z"}};
}

Json payment(double amount, const char* customer = "c1") {
    return {{"customerId", customer}, {"amount", amount}, {"createdAt", "2026-12-10T15:00:00.000Z"}};
}

}  // namespace

TEST(CreditLedger, PaymentsCoverTheOldestDebtsFirst) {
    // The newer sale comes first in the list, so the order must come from createdAt: the 4000 paid
    // clears s1's 3000, and the other 1000 brings s2 from 5000 down to 4000.
    const auto ledger =
        buildLedger("c1", {credit_sale("s2", "2026-12-03", 50.0), credit_sale("s1", "2026-12-01", 30.0)},
                    {payment(40.0)}, std::nullopt);
    ASSERT_EQ(ledger.openCredits.size(), 1u);
    EXPECT_EQ(ledger.openCredits[0].saleId, "s2");
    EXPECT_EQ(ledger.openCredits[0].label, "NV01-000007");
    EXPECT_EQ(ledger.openCredits[0].balance, 4000);
    EXPECT_EQ(ledger.balance, 4000);
    EXPECT_EQ(ledger.creditTotal, 8000);
    EXPECT_EQ(ledger.paidTotal, 4000);
    EXPECT_EQ(ledger.oldestOpenDate, "2026-12-03T15:00:00.000Z");
}

TEST(CreditLedger, WhatCountsAsCredit) {
    Json mixed = credit_sale("m", "2026-12-01", 100.0);
    mixed["paymentMethod"] = "MIXED";
    // Only the CREDIT part is owed: 40.00 of the 100.00 gives 4000.
    mixed["payments"] = Json::array({{{"method", "CASH"}, {"amount", 60.0}}, {{"method", "CREDIT"}, {"amount", 40.0}}});
    Json no_parts = credit_sale("n", "2026-12-01", 25.5);
    // With no payment parts to read, the CREDIT method makes the whole total owed.
    no_parts["payments"] = Json::array();
    Json cancelled = credit_sale("x", "2026-12-01", 10.0);
    cancelled["status"] = "CANCELLED";
    Json anonymous = credit_sale("a", "2026-12-01", 10.0);
    anonymous["customerId"] = nullptr;
    Json cash = credit_sale("c", "2026-12-01", 10.0);
    cash["paymentMethod"] = "CASH";
    cash["payments"] = Json::array({{{"method", "CASH"}, {"amount", 10.0}}});
    EXPECT_EQ(saleCreditAmount(mixed), 4000);
    EXPECT_EQ(saleCreditAmount(no_parts), 2550);
    EXPECT_EQ(saleCreditAmount(cancelled), 0);
    EXPECT_EQ(saleCreditAmount(anonymous), 0);
    EXPECT_EQ(saleCreditAmount(cash), 0);
    Json unnumbered = credit_sale("u", "2026-12-01", 5.0);
    unnumbered.erase("series");
    EXPECT_EQ(buildLedger("c1", {unnumbered}, {}, std::nullopt).openCredits[0].label, "Fiado");
}

TEST(CreditLedger, PaymentsBeyondTheDebtsAreInTheCustomersFavour) {
    // The payment of c2 must be left out: 100.00 less 80.00 leaves 2000 in favour, where counting
    // it would give 2500.
    const auto ledger =
        buildLedger("c1", {credit_sale("s1", "2026-12-01", 80.0)}, {payment(100.0), payment(5.0, "c2")}, std::nullopt);
    EXPECT_EQ(ledger.balance, 0);
    EXPECT_EQ(ledger.favorBalance, 2000);
    EXPECT_FALSE(ledger.oldestOpenDate);
}

TEST(CreditLedger, ABalanceFromBeforeTheLedgerComesFirst) {
    const Json customer = {{"id", "c1"}, {"currentBalance", 120.0}, {"createdAt", "2026-11-01T15:00:00.000Z"}};
    const auto implicit = customerLedger(customer, {}, {});
    ASSERT_EQ(implicit.openCredits.size(), 1u);
    EXPECT_EQ(implicit.openCredits[0].label, "Saldo anterior");
    EXPECT_FALSE(implicit.openCredits[0].saleId);
    EXPECT_EQ(implicit.balance, 12000);

    // With records explaining part of the cached balance, only the rest is carried.
    const auto partly = customerLedger(customer, {credit_sale("s1", "2026-12-01", 20.0)}, {});
    // The cached 12000 less the 2000 explained by s1 leaves 10000 carried; adding the sale on top
    // of the full cache would give 14000.
    EXPECT_EQ(partly.balance, 12000);
    EXPECT_EQ(partly.openCredits[0].total, 10000);

    // A frozen opening balance stands, whatever the cache says.
    Json frozen = customer;
    // Zero is a real opening balance here, not a missing one, so the cached 120.00 is not carried.
    frozen["creditOpeningBalance"] = 0;
    EXPECT_EQ(customerLedger(frozen, {}, {}).balance, 0);
}

TEST(CreditStatus, OverdueAfterTheSettingsDaysInLima) {
    const auto ledger = buildLedger("c1", {credit_sale("s1", "2026-12-01", 10.0)}, {}, std::nullopt);
    struct Case {
        const char* now;
        int days;
        CreditStatus status;
    };
    // Days are counted between Lima dates, five hours behind UTC: 04:59:59Z on the 17th is
    // 23:59:59 on the 16th, 15 days after the sale. A debt is late only past the limit, so 15 days
    // against a setting of 15 stays AL_DIA.
    const Case cases[] = {
        {"2026-12-16T15:00:00.000Z", 15, CreditStatus::AL_DIA},    // 15 days
        {"2026-12-17T04:59:59.000Z", 15, CreditStatus::AL_DIA},    // still the 16th in Lima
        {"2026-12-17T05:00:00.000Z", 15, CreditStatus::ATRASADO},  // 16 days
        {"2026-12-03T15:00:00.000Z", 1, CreditStatus::ATRASADO},
        {"2026-11-30T15:00:00.000Z", 1, CreditStatus::AL_DIA},  // never negative
    };
    for (const auto& c : cases) EXPECT_EQ(creditStatus(ledger, c.days, at(c.now)), c.status) << c.now;
    EXPECT_EQ(creditStatus(buildLedger("c1", {}, {}, std::nullopt), 1, at("2027-01-01T00:00:00.000Z")),
              CreditStatus::SIN_DEUDA);
}

TEST(CreditStatus, TheStoresOverdueSettingIsAWholeNumberOfDaysFrom1To90) {
    const struct {
        std::optional<Json> days;  // absent when none
        int expected;
    } cases[] = {{std::nullopt, 15}, {Json(nullptr), 15}, {5, 5},   {1, 1},    {90, 90}, {0, 15},
                 {91, 15},           {7.5, 15},           {-3, 15}, {"30", 15}};
    for (const auto& c : cases) {
        Json tenant = {{"id", "t1"}};
        if (c.days) tenant["creditOverdueDays"] = *c.days;
        EXPECT_EQ(overdueDaysSetting(tenant), c.expected) << tenant.dump();
    }
}

TEST(CreditStatus, TheStoreCountsItsOverdueCustomers) {
    tiquel::test::TempStore s;
    s.db->write({"tenants", "customers", "sales", "customerPayments"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"creditOverdueDays", 5}});
        tx.put("tenants", {{"id", "t2"}});
        for (const char* id : {"late", "paid", "recent", "carried"}) {
            tx.put("customers",
                   {{"id", id}, {"tenantId", "t1"}, {"currentBalance", 0}, {"createdAt", "2026-12-01T15:00:00.000Z"}});
        }
        // The loop already put "carried" with no balance; the expected count relies on this later
        // record, under the same id, taking its place.
        tx.put("customers", {{"id", "carried"},
                             {"tenantId", "t1"},
                             {"currentBalance", 50.0},
                             {"createdAt", "2026-11-01T15:00:00.000Z"}});
        tx.put("customers", {{"id", "elsewhere"},
                             {"tenantId", "t2"},
                             {"currentBalance", 0},
                             {"createdAt", "2026-12-01T15:00:00.000Z"}});
        // On 14 December a sale of the 1st is 13 days old, over the store's 5, and one of the 12th
        // only 2. The sales have no tenantId, so only the customer record places s4 in the other
        // store.
        tx.put("sales", credit_sale("s1", "2026-12-01", 30.0, "late"));
        tx.put("sales", credit_sale("s2", "2026-12-01", 30.0, "paid"));
        tx.put("sales", credit_sale("s3", "2026-12-12", 30.0, "recent"));
        tx.put("sales", credit_sale("s4", "2026-12-01", 30.0, "elsewhere"));
        Json p = payment(30.0, "paid");
        p["id"] = "p1";
        p["tenantId"] = "t1";
        tx.put("customerPayments", p);
    });
    const int overdue = s.db->read({"tenants", "customers", "sales", "customerPayments"}, [](Transaction& tx) {
        return overdueCustomers(tx, "t1", at("2026-12-14T15:00:00.000Z"));
    });
    EXPECT_EQ(overdue, 2);  // "late" and the balance "carried" from before the ledger
}
