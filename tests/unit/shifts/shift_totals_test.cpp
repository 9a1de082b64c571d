/*
 * Checks how a shift's totals follow its sales: a sale is split into cents per payment method, and
 * that split is added to the shift record or taken away from it. The splits are counted in cents,
 * while the sale and shift records hold decimal amounts.
 */
#include "shifts/shift_totals.hpp"

#include <gtest/gtest.h>

using namespace tiquel::shifts;

namespace {

// The extra fields are merged last, so a case can replace the default CASH method with MIXED.
Json sale(Json payments, double total, Json extra = Json::object()) {
    Json s = {{"totalAmount", total}, {"paymentMethod", "CASH"}, {"payments", std::move(payments)}};
    s.update(extra);
    return s;
}
Json part(const char* method, double amount) { return {{"method", method}, {"amount", amount}}; }

}  // namespace

// Change larger than the cash, 5.00 against 3, is not subtracted at all, so the 300 stays whole
// instead of dropping to zero.
TEST(ShiftTotals, ASaleSplitsByMethodWithTheChangeTakenFromCash) {
    struct Case {
        const char* what;
        Json sale;
        // In a dollar sale this is in dollar cents: 12 in cash less 200 leaves the 1000 expected
        // in cashUSD.
        Cents change;
        PaymentSplit expected;
    } cases[] = {
        {"efectivo con vuelto", sale({part("CASH", 50)}, 25), 2500, {2500, 0, 0, 0, 0, 0}},
        {"mixto", sale({part("CASH", 10), part("YAPE", 20)}, 25, {{"paymentMethod", "MIXED"}}), 500, {500, 2000}},
        {"vuelto mayor que el efectivo", sale({part("CASH", 3), part("CARD", 30)}, 30), 500, {300, 0, 3000}},
        {"partes del mismo medio", sale({part("YAPE", 10.1), part("YAPE", 0.2)}, 10.3), 0, {0, 1030}},
        {"sin partes", sale(Json::array(), 12.5, {{"paymentMethod", "TRANSFER"}}), 0, {0, 0, 0, 1250}},
        {"sin partes y mixto", sale(Json::array(), 12.5, {{"paymentMethod", "MIXED"}}), 0, {}},
        {"fiado", sale({part("CREDIT", 40)}, 40), 0, {0, 0, 0, 0, 4000}},
        // $10 cash and $10 card at 3.75 for S/ 75: the card takes what the cash leaves.
        {"dolares",
         sale({part("CASH", 12), part("CARD", 10)}, 75, {{"currency", "USD"}, {"exchangeRate", 3.75}}),
         200,
         {0, 0, 3750, 0, 0, 1000}},
        // Rounding: three parts of $3.33 at 3.7 for S/ 36.97: 12.32 each, the last one 12.33.
        {"redondeo en dolares",
         sale({part("YAPE", 3.33), part("CARD", 3.33), part("TRANSFER", 3.33)}, 36.97,
              {{"currency", "USD"}, {"exchangeRate", 3.7}}),
         0,
         {0, 1232, 1232, 1233}},
    };
    for (const auto& c : cases) {
        const PaymentSplit got = salePaymentSplit(c.sale, c.change);
        EXPECT_EQ(got.cash, c.expected.cash) << c.what;
        EXPECT_EQ(got.yape, c.expected.yape) << c.what;
        EXPECT_EQ(got.card, c.expected.card) << c.what;
        EXPECT_EQ(got.transfer, c.expected.transfer) << c.what;
        EXPECT_EQ(got.credit, c.expected.credit) << c.what;
        EXPECT_EQ(got.cashUSD, c.expected.cashUSD) << c.what;
    }
}

TEST(ShiftTotals, ASaleRaisesTheRunningTotalsAndTheExpectedCash) {
    const Json opened = {{"id", "s1"}, {"initialCash", 100.0}, {"initialCashUSD", 20.0}, {"status", "OPEN"}};
    // 50 in cash less 24.60 of change is 25.40, and that net amount raises both cashSales and
    // expectedCash.
    Json shift = addSaleToShift(opened, sale({part("CASH", 50)}, 25.4), 2460);
    EXPECT_EQ(shift["cashSales"], 25.4);
    EXPECT_EQ(shift["expectedCash"], 125.4);  // from the float when nothing was expected yet
    EXPECT_EQ(shift["expectedCashUSD"], 20.0);
    EXPECT_EQ(shift["totalSales"], 25.4);
    EXPECT_EQ(shift["salesCount"], 1);
    // The record returned above goes back in, so expectedCash grows from 125.40 and not from the
    // float again; the YAPE part leaves it alone.
    shift = addSaleToShift(shift, sale({part("CASH", 0.1), part("YAPE", 0.2)}, 0.3), 0);
    EXPECT_EQ(shift["cashSales"], 25.5);  // céntimos, not binary fractions
    EXPECT_EQ(shift["yapeSales"], 0.2);
    EXPECT_EQ(shift["expectedCash"], 125.5);
    EXPECT_EQ(shift["totalSales"], 25.7);
    EXPECT_EQ(shift["salesCount"], 2);
    EXPECT_EQ(shift["status"], "OPEN");  // the rest of the record is kept
}

TEST(ShiftTotals, TakingASplitAwayNeverLeavesATotalBelowZero) {
    const Json shift = {{"cashSales", 10.0}, {"cardSales", 5.0}, {"expectedCash", 60.0}, {"initialCash", 50.0}};
    // The -1 subtracts the split. Cash has only 10.00 of the 25.00 asked, so cashSales stops at 0
    // and expectedCash falls by 10.00; the card goes from 5.00 to 2.00.
    const Json out = applySplit(shift, {2500, 0, 300}, -1);
    EXPECT_EQ(out["cashSales"], 0.0);
    EXPECT_EQ(out["cardSales"], 2.0);
    EXPECT_EQ(out["expectedCash"], 50.0);  // only what really left the cash total
}
