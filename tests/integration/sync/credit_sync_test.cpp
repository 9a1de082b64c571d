// One customer's credit on two tills of a store through a real tiquel-cloud, on both engines:
// a credit sale on one and a payment on the other while they were apart; after both
// synchronise their ledgers agree, and the cached balance follows at the next write.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "credit/credit_accounts.hpp"
#include "sale_input.hpp"
#include "store/settings.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using tiquel::test::TestCloud;
namespace credit = tiquel::credit;

namespace {

struct CreditTill {
    CreditTill(TestCloud& cloud, bool creates_store) : till(cloud, "t1", tiquel::core::new_uuid(), creates_store) {}
    bool sync() { return till.cycle("t1").success; }
    tiquel::pos::SaleSaveInput credit_sale(const std::string& customer, double amount) {
        return tiquel::test::one_line_sale(tiquel::core::new_uuid(), customer, amount, 1, tiquel::core::now_iso());
    }
    json customer() { return till.device.get("customers", "rosa").value_or(json()); }

    tiquel::test::Till till;
    tiquel::store::SettingsStore settings{till.device.store.dir() / "settings.json"};
    tiquel::pos::DocumentNumbering numbering{settings};
    tiquel::pos::SaleRecorder recorder{till.device.db(), numbering};
    credit::CreditAccounts accounts{till.device.db()};
};

class CreditAcrossTills : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
};

TEST_P(CreditAcrossTills, ACreditSaleAndAPaymentMadeApartAgreeAfterSynchronising) {
    CreditTill front(cloud, true), back(cloud, false);
    front.till.device.put("products", {{"id", "P"}, {"tenantId", "t1"}, {"name", "Arroz"}, {"price", 10.0}});
    front.till.device.put("customers", {{"id", "rosa"},
                                        {"tenantId", "t1"},
                                        {"name", "ROSA DIAZ"},
                                        {"creditLimit", 500.0},
                                        {"currentBalance", 0.0},
                                        {"creditOpeningBalance", 0.0},
                                        {"creditOpeningAt", "2026-12-01T15:00:00.000Z"},
                                        {"createdAt", "2026-12-01T15:00:00.000Z"}});
    front.accounts.recordCreditSale(front.recorder, front.credit_sale("rosa", 80.0), std::nullopt);
    ASSERT_TRUE(front.sync());
    ASSERT_TRUE(back.sync());
    EXPECT_EQ(back.accounts.ledger("t1", "rosa").ledger.balance, 8000);

    // Apart: another credit of 50.00 at the front, a payment of 30.00 at the back.
    front.accounts.recordCreditSale(front.recorder, front.credit_sale("rosa", 50.0), std::nullopt);
    back.accounts.recordPayment({"t1", "rosa", "", 3000, "YAPE", "u2", "Beto", ""}, std::nullopt);
    EXPECT_EQ(front.accounts.ledger("t1", "rosa").ledger.balance, 13000);
    EXPECT_EQ(back.accounts.ledger("t1", "rosa").ledger.balance, 5000);

    ASSERT_TRUE(front.sync());
    ASSERT_TRUE(back.sync());
    ASSERT_TRUE(front.sync());
    const auto a = front.accounts.ledger("t1", "rosa").ledger;
    const auto b = back.accounts.ledger("t1", "rosa").ledger;
    EXPECT_EQ(a.balance, 10000);
    EXPECT_EQ(b.balance, 10000);
    EXPECT_EQ(a.creditTotal, b.creditTotal);
    EXPECT_EQ(a.paidTotal, b.paidTotal);
    // The cached balance is each till's last write until the next one brings it in line.
    EXPECT_EQ(back.accounts.recalculate("t1", "rosa"), 10000);
    EXPECT_EQ(back.customer()["currentBalance"], 100.0);
}

INSTANTIATE_TEST_SUITE_P(Engines, CreditAcrossTills, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
