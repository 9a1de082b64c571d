/*
 * Checks customer credit on a temporary store: payments on account, credit sales against a limit,
 * what is left when a sale fails, and the wall between two stores. Each test builds its own Shop,
 * acts through CreditAccounts, then reads tables back, because a correct return value says nothing
 * about what was written. Payment amounts and ledger balances are whole cents, while stored rows
 * hold soles as decimals, so 12000 in one place is 120.0 in the other. A credit sale can be
 * checked ahead by prepareCreditSale, but recordCreditSale checks the limit again before it keeps
 * anything.
 */
#include "credit/credit_accounts.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "money/money.hpp"
#include "sale_input.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::credit;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

// A store with a product, an open shift and two customers: Rosa with a limit of S/ 200 who owed
// S/ 120 before the ledger, and Beto with no limit; a customer of another store beside them.
struct Shop {
    // Members are built in this order and lean on the ones above: settings needs the store's
    // folder, numbering needs settings, and recorder needs the database and numbering. Reordering
    // them would use objects that are not built yet.
    tiquel::test::TempStore s;
    tiquel::store::SettingsStore settings{s.dir() / "settings.json"};
    tiquel::pos::DocumentNumbering numbering{settings};
    tiquel::pos::SaleRecorder recorder{*s.db, numbering};
    // Read once from the wall clock, then still until a test moves it. The lambda given to
    // accounts captures this and looks at the field at each call, so adding 60'000 moves the time
    // on by a minute. A Shop must therefore stay where it was built.
    std::int64_t now_ms = tiquel::core::millis_of(tiquel::core::wall_clock()());
    CreditAccounts accounts{*s.db, [this] { return tiquel::core::from_millis(now_ms); }};
    // Feeds the sale ids, sale-1, sale-2 and so on, so that two sales of one Shop never share an
    // id.
    int sales = 0;

    Shop() {
        s.db->write({"tenants", "products", "cashShifts", "customers"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega Sol"}});
            tx.put("tenants", {{"id", "t2"}, {"tradeName", "Otra"}});
            tx.put("products",
                   {{"id", "P"}, {"tenantId", "t1"}, {"name", "Arroz"}, {"price", 10.0}, {"currentStock", 50}});
            // initialCash and expectedCash both start at 100.00, so whatever a payment adds to the
            // drawer shows as the difference.
            tx.put("cashShifts", {{"id", "shift-1"},
                                  {"tenantId", "t1"},
                                  {"status", "OPEN"},
                                  {"initialCash", 100.0},
                                  {"expectedCash", 100.0},
                                  {"cashDeposits", 0.0}});
            tx.put("cashShifts", {{"id", "shift-old"}, {"tenantId", "t1"}, {"status", "CLOSED"}});
            // createdAt matters here: it becomes the date of the opening balance once that is
            // frozen.
            tx.put("customers", {{"id", "rosa"},
                                 {"tenantId", "t1"},
                                 {"name", "ROSA DIAZ"},
                                 {"creditLimit", 200.0},
                                 {"currentBalance", 120.0},
                                 {"createdAt", "2026-11-01T15:00:00.000Z"}});
            tx.put("customers", {{"id", "beto"}, {"tenantId", "t1"}, {"name", "BETO"}, {"creditLimit", 0.0}});
            tx.put("customers", {{"id", "ajeno"}, {"tenantId", "t2"}, {"name", "AJENO"}});
        });
    }
    // Dereferences the result without a check, so the id must exist; a test that expects no
    // customer reads the table itself.
    Json customer(const std::string& id) {
        return *s.db->read({"customers"}, [&](Transaction& tx) { return tx.get("customers", id); });
    }
    std::size_t count(const std::string& table) {
        return s.db->read({table}, [&](Transaction& tx) { return tx.find(table).size(); });
    }
    // Every unit costs 10.00, so the quantity sets the debt: 6 means 60.00. The name is looked up
    // in the store, so the customer must already be there. That is why the test with a newcomer
    // builds the sale for Rosa and swaps the id afterwards.
    tiquel::pos::SaleSaveInput credit_sale(const std::string& customerId, int quantity) {
        auto save = tiquel::test::one_line_sale("sale-" + std::to_string(++sales), customerId, 10.0, quantity,
                                                tiquel::core::iso_utc(tiquel::core::from_millis(now_ms)),
                                                std::string("shift-1"));
        save.sale["customerName"] = customer(customerId).value("name", "");
        return save;
    }
    // The amount is in cents: 2000 is S/ 20.00.
    PaymentInput payment(const std::string& customerId, Cents amount, const std::string& method) {
        return {"t1", customerId, "", amount, method, "u1", "Ana", ""};
    }
};

}  // namespace

TEST(CreditAccounts, APaymentFreezesTheOldBalanceOnceAndCashEntersTheDrawer) {
    Shop shop;
    // Before any write the old balance reads as the opening entry.
    CustomerLedger before = shop.accounts.ledger("t1", "rosa");
    // The 120.00 comes from currentBalance alone, as no credit sale has been recorded.
    ASSERT_EQ(before.ledger.openCredits.size(), 1u);
    EXPECT_EQ(before.ledger.openCredits[0].label, "Saldo anterior");
    EXPECT_EQ(before.ledger.balance, 12000);

    // This first write turns the old balance into creditOpeningBalance, dated with the customer's
    // createdAt, and brings currentBalance to 120.00 - 20.00 = 100.00.
    const Json paid = shop.accounts.recordPayment(shop.payment("rosa", 2000, "CASH"), std::string("shift-1"));
    EXPECT_EQ(paid["customerName"], "ROSA DIAZ");
    EXPECT_EQ(paid["shiftId"], "shift-1");
    const Json rosa = shop.customer("rosa");
    EXPECT_EQ(rosa["creditOpeningBalance"], 120.0);
    EXPECT_EQ(rosa["creditOpeningAt"], "2026-11-01T15:00:00.000Z");
    EXPECT_EQ(rosa["currentBalance"], 100.0);
    const auto shift =
        shop.s.db->read({"cashShifts"}, [](Transaction& tx) { return *tx.get("cashShifts", "shift-1"); });
    // Cash taken on account raises the deposits and the expected cash alike: 100.00 + 20.00 =
    // 120.00.
    EXPECT_EQ(shift["cashDeposits"], 20.0);
    EXPECT_EQ(shift["expectedCash"], 120.0);
    const auto moves = shop.s.db->read({"cashMovements"}, [](Transaction& tx) { return tx.find("cashMovements"); });
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0]["type"], "IN");
    EXPECT_EQ(moves[0]["reason"], "OTRO");
    EXPECT_EQ(moves[0]["notes"], "Abono de cliente: ROSA DIAZ");
    const auto queue = shop.s.db->read({"syncQueue"}, [](Transaction& tx) { return tx.find("syncQueue"); });
    ASSERT_EQ(queue.size(), 1u);
    // The payment is queued under the same event type as a sale; the type inside the payload is
    // what tells them apart.
    EXPECT_EQ(queue[0]["eventType"], "CREATE_SALE");
    EXPECT_EQ(queue[0]["payload"]["type"], "CUSTOMER_PAYMENT");

    // A later cached balance cannot change the frozen opening.
    shop.s.db->write({"customers"}, [](Transaction& tx) {
        auto c = *tx.get("customers", "rosa");
        c["currentBalance"] = 500.0;
        tx.put("customers", c);
    });
    // Worked out from the frozen 120.00 less the 20.00 paid, then written over the 500.00 in the
    // cache.
    EXPECT_EQ(shop.accounts.recalculate("t1", "rosa"), 10000);
    EXPECT_EQ(shop.customer("rosa")["creditOpeningBalance"], 120.0);
    EXPECT_EQ(shop.customer("rosa")["currentBalance"], 100.0);

    // A Yape payment a minute later needs no shift; a closed one does not take it.
    shop.now_ms += 60'000;
    const Json yape = shop.accounts.recordPayment(shop.payment("rosa", 500, "YAPE"), std::string("shift-old"));
    EXPECT_TRUE(yape["shiftId"].is_null());
    // Still the cash payment alone, since the Yape one was stored without a shift.
    EXPECT_EQ(shop.accounts.shiftPayments("t1", "shift-1").size(), 1u);
    // Payments come newest first; the minute added to the clock is what puts Yape ahead of cash.
    EXPECT_EQ(shop.accounts.payments("t1").front()["paymentMethod"], "YAPE");
}

TEST(CreditAccounts, RefusedPaymentsChangeNothing) {
    Shop shop;
    const struct {
        PaymentInput input;
        std::optional<std::string> shift;
        std::string error;
    } table[] = {
        {shop.payment("rosa", 2000, "CASH"), std::nullopt, kCashNeedsShift},
        {shop.payment("rosa", 2000, "CASH"), std::string("shift-old"), kCashNeedsShift},
        {shop.payment("rosa", 0, "YAPE"), std::nullopt, "El monto del abono debe ser mayor a 0."},
        {shop.payment("rosa", -100, "YAPE"), std::nullopt, "El monto del abono debe ser mayor a 0."},
        {shop.payment("rosa", 100, "TRANSFER"), std::nullopt, "Un abono se cobra en efectivo, Yape o tarjeta."},
        {shop.payment("rosa", 100, "CREDIT"), std::nullopt, "Un abono se cobra en efectivo, Yape o tarjeta."},
        {shop.payment("nadie", 100, "YAPE"), std::nullopt, kNoCustomer},
        {shop.payment("ajeno", 100, "YAPE"), std::nullopt, kOtherStoresCustomer},
        {{"", "rosa", "", 100, "YAPE", "u1", "Ana", ""}, std::nullopt, kNoTenant},
    };
    // All rows run against the same Shop, so the counts after the loop cover the whole table: a
    // single refusal that wrote something would show there.
    for (const auto& r : table) EXPECT_EQ(error_of([&] { shop.accounts.recordPayment(r.input, r.shift); }), r.error);
    EXPECT_EQ(shop.count("customerPayments"), 0u);
    EXPECT_EQ(shop.count("cashMovements"), 0u);
    EXPECT_EQ(shop.count("syncQueue"), 0u);
    // A refused payment must not freeze the old balance either.
    EXPECT_FALSE(shop.customer("rosa").contains("creditOpeningBalance"));
}

TEST(CreditAccounts, ACreditSaleWithinTheLimitOrAllowedAboveIt) {
    Shop shop;
    // Rosa owes 120.00 of 200.00: 6.00 more fits...
    auto small = shop.credit_sale("rosa", 6);
    // Six units add 60.00, and 120.00 + 60.00 = 180.00 stays under the 200.00 limit.
    EXPECT_TRUE(shop.accounts.prepareCreditSale(small).withinLimit);
    const CreditSaleResult first = shop.accounts.recordCreditSale(shop.recorder, small, std::nullopt);
    EXPECT_EQ(first.balance, 18000);
    EXPECT_EQ(first.receiptNumber.substr(0, 2), "N0");  // a note of sale
    EXPECT_FALSE(first.limitApprovedBy);
    EXPECT_EQ(shop.customer("rosa")["currentBalance"], 180.0);
    const auto shift =
        shop.s.db->read({"cashShifts"}, [](Transaction& tx) { return *tx.get("cashShifts", "shift-1"); });
    EXPECT_EQ(shift["creditSales"], 60.0);

    // ...3.00 more passes it by 10.00: refused without someone to allow it, and nothing is kept.
    auto big = shop.credit_sale("rosa", 3);
    // 180.00 + 30.00 = 210.00 against 200.00, so overBy is 1000 cents. Here the excess comes back
    // as a value; recordCreditSale is the one that throws.
    const LimitCheck over = shop.accounts.prepareCreditSale(big);
    EXPECT_FALSE(over.withinLimit);
    EXPECT_EQ(over.overBy, 1000);
    EXPECT_EQ(error_of([&] { shop.accounts.recordCreditSale(shop.recorder, big, std::nullopt); }), kOverLimit);
    EXPECT_EQ(shop.count("sales"), 1u);
    // The same sale goes through on the second try, its id still free because the refusal kept
    // nothing. The approver lets it pass the limit and is stored in the sale by id and name.
    const CreditSaleResult allowed =
        shop.accounts.recordCreditSale(shop.recorder, big, LimitApprover{"a1", "Carmen Dueña"});
    EXPECT_EQ(allowed.balance, 21000);
    EXPECT_EQ(allowed.limitApprovedBy, "Carmen Dueña");
    const auto sale = shop.s.db->read({"sales"}, [&](Transaction& tx) { return *tx.get("sales", allowed.saleId); });
    EXPECT_EQ(sale["creditLimitApprovedById"], "a1");
    EXPECT_EQ(sale["creditLimitApprovedByName"], "Carmen Dueña");
}

TEST(CreditAccounts, ABalanceThatGrewAfterTheCheckIsCaughtInside) {
    Shop shop;
    auto sale = shop.credit_sale("rosa", 8);  // 80.00 on 120.00: exactly the limit
    ASSERT_TRUE(shop.accounts.prepareCreditSale(sale).withinLimit);
    // Another till's credit sale of the same customer arrives meanwhile.
    shop.accounts.recordCreditSale(shop.recorder, shop.credit_sale("rosa", 1), std::nullopt);
    // Counted after the other till's sale, so the comparison below is about the refused one alone.
    const std::size_t sales = shop.count("sales");
    // The balance is now 130.00, and 130.00 + 80.00 = 210.00 passes the limit. The earlier answer
    // no longer holds, which is why recordCreditSale has to compare again with the balance it
    // finds.
    EXPECT_EQ(error_of([&] { shop.accounts.recordCreditSale(shop.recorder, sale, std::nullopt); }), kOverLimit);
    EXPECT_EQ(shop.count("sales"), sales);
    EXPECT_EQ(shop.customer("rosa")["currentBalance"], 130.0);
    // A customer with a limit of 0 always needs someone to allow it; a bad sale is refused first.
    auto beto = shop.credit_sale("beto", 1);
    EXPECT_FALSE(shop.accounts.prepareCreditSale(beto).withinLimit);
    // A wrong document type throws, whereas a passed limit only returns withinLimit as false.
    beto.sale["documentType"] = "BOLETA";
    EXPECT_EQ(error_of([&] { shop.accounts.prepareCreditSale(beto); }), "Un fiado solo se emite con nota de venta");
}

TEST(CreditAccounts, ASaleThatFailsInsideLeavesTheCustomerAsItWas) {
    Shop shop;
    // The store forbids selling below zero: 60 bags of rice are more than the 50 there are.
    auto input = shop.credit_sale("rosa", 60);
    input.validateStock = true;
    input.sale["totalAmount"] = 6.0;  // within the limit, so the sale itself is what fails
    // The payment is cut to 6.00 along with the total, so the two still agree.
    input.sale["payments"] = {{{"id", "p1"}, {"method", "CREDIT"}, {"amount", 6.0}}};
    // Given as the last argument, this customer is to be created together with the sale. When the
    // sale fails the creation must be undone too, or a customer without any sale would stay
    // behind.
    const Json newcomer = {{"id", "nuevo"}, {"tenantId", "t1"}, {"name", "NUEVO"}, {"creditLimit", 500.0}};
    input.sale["customerId"] = "nuevo";
    const std::string refused =
        error_of([&] { shop.accounts.recordCreditSale(shop.recorder, input, std::nullopt, newcomer); });
    // Looking for the stock message proves that the sale itself failed, not the limit or the
    // customer.
    EXPECT_NE(refused.find("Stock insuficiente"), std::string::npos) << refused;
    EXPECT_EQ(shop.count("sales"), 0u);
    EXPECT_EQ(shop.count("syncQueue"), 0u);
    EXPECT_EQ(shop.s.db->read({"customers"}, [](Transaction& tx) { return tx.get("customers", "nuevo"); }),
              std::nullopt);
    // The same for a known customer: no opening frozen, no balance written.
    input.sale["customerId"] = "rosa";
    EXPECT_NE(error_of([&] { shop.accounts.recordCreditSale(shop.recorder, input, std::nullopt); }), "");
    EXPECT_FALSE(shop.customer("rosa").contains("creditOpeningBalance"));
    EXPECT_EQ(shop.customer("rosa")["currentBalance"], 120.0);
}

TEST(CreditAccounts, CustomersStayInTheirStore) {
    Shop shop;
    // The tenant of the stored row decides, not the one in the incoming object: ajeno belongs to
    // t2, so naming t1 must not take it over.
    EXPECT_EQ(error_of([&] {
                  shop.accounts.saveCustomer({{"id", "ajeno"}, {"tenantId", "t1"}, {"name", "X"}});
              }),
              "Violacion de seguridad multi-tenant: no se puede sobrescribir cliente de otra tienda");
    EXPECT_EQ(error_of([&] { shop.accounts.ledger("t1", "ajeno"); }), kOtherStoresCustomer);
    EXPECT_EQ(error_of([&] { shop.accounts.customers(""); }), kNoTenant);
    // Rosa and Beto; ajeno is left out. Beto owes nothing and still gets a ledger.
    EXPECT_EQ(shop.accounts.customers("t1").size(), 2u);
    EXPECT_EQ(shop.accounts.ledgers("t1").size(), 2u);
    EXPECT_TRUE(shop.accounts.shiftPayments("t1", "").empty());
}
