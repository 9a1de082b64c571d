/*
 * Checks how a recorded sale is cancelled or moved to another payment method, against a temporary
 * store. Shop seeds the data, sells through the sale recorder and builds the correction inputs;
 * the tests then compare stock, shift totals, customer balance, audit records and queued events.
 * An input holds a copy of the current shift, so the moment it is built matters. Later tests
 * compare running totals with a recomputation, pass a cashier's request through approval, and make
 * the database refuse writes to see that nothing is left half done.
 */
#include "corrections/sale_corrections.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/random.hpp"
#include "corrections/correction_commands.hpp"
#include "credit/credit_accounts.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"
#include "shifts/shift_service.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store/settings.hpp"
#include "store/sqlite.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel;
using namespace tiquel::corrections;
using store::Transaction;
using test::error_of;

namespace {

// The role decides the outcome: the cashier's own cancellation is refused for want of consent,
// while the administrator's goes through. A payment change is open to the cashier by default.
const Json kCashier = {{"id", "u1"}, {"name", "Lucía Torres"}, {"role", "CASHIER"}};
const Json kAdmin = {{"id", "a1"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}};

// Callers pass an empty saleId when sell() will stamp the real one. The subtotal comes from the
// money helper, so 3 at 2.50 gives 7.50.
Json line(const std::string& saleId, const std::string& product, double quantity, double price) {
    return {{"id", core::new_uuid()},
            {"saleId", saleId},
            {"productId", product},
            {"productName", product},
            {"quantity", quantity},
            {"unitPrice", price},
            {"subtotal", money::solesTimesQuantity(price, quantity)}};
}

// A store with three products, a combo of two of them, a credit customer, yesterday's closed
// shift and today's open one.
struct Shop {
    // Members are built in the order they are declared and later ones are made from earlier ones:
    // the store must come first, and corrections after numbering and approvals.
    test::TempStore s;
    store::Lockout lockout{*s.db};
    store::SettingsStore settings{s.dir() / "settings.json"};
    pos::DocumentNumbering numbering{settings};
    approvals::Approvals approvals{*s.db, lockout};
    pos::SaleRecorder recorder{*s.db, numbering};
    SaleCorrections corrections{*s.db, numbering, approvals};
    // Tenant ids as the two listeners report them. A test can thus see how often each was told,
    // and for which store, apart from what the tables hold.
    std::vector<std::string> queued, outbox;

    Shop() {
        // Both stores carry the same tax number, so the cases with a foreign store turn on the
        // tenant id alone. Product C starts at 1000, which covers the random run even at its
        // largest: 120 sales of 5 units take 600.
        s.db->write({"tenants", "products", "cashShifts", "customers"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}, {"businessName", "Bodega Rosa"}});
            tx.put("tenants", {{"id", "t2"}, {"taxId", "20100070970"}, {"businessName", "Bodega Rosa 2"}});
            for (const char* id : {"A", "B", "C"})
                tx.put("products", {{"id", id},
                                    {"tenantId", "t1"},
                                    {"name", id},
                                    {"currentStock", std::string(id) == "C" ? 1000 : 50}});
            // The combo's own stock is 0 because its components carry it: one V takes 2 of A and 1
            // of B.
            tx.put(
                "products",
                {{"id", "V"},
                 {"tenantId", "t1"},
                 {"name", "Combo"},
                 {"currentStock", 0},
                 {"combo",
                  {{"type", "VIRTUAL"},
                   {"components", {{{"productId", "A"}, {"quantity", 2}}, {{"productId", "B"}, {"quantity", 1}}}}}}});
            tx.put("customers", {{"id", "cu1"},
                                 {"tenantId", "t1"},
                                 {"name", "Doña Marta"},
                                 {"currentBalance", 0},
                                 {"createdAt", "2026-12-01T12:00:00.000Z"}});
            // Both shifts start with 20.00 expected in the drawer, the base of the cash sums in
            // the tests below.
            for (const char* id : {"ayer", "hoy"})
                tx.put("cashShifts", {{"id", id},
                                      {"tenantId", "t1"},
                                      {"status", std::string(id) == "hoy" ? "OPEN" : "CLOSED"},
                                      {"cashierId", "u1"},
                                      {"cashierName", "Lucía Torres"},
                                      {"initialCash", 20.0},
                                      {"expectedCash", 20.0}});
        });
        // The listeners capture this, so a Shop has to stay where it was built for as long as
        // corrections may call them.
        corrections.set_queue_listener([this](const std::string& t) { queued.push_back(t); });
        corrections.set_outbox_listener([this](const std::string& t) { outbox.push_back(t); });
    }

    // Recorded as the counter records it, in `shift`; open for the moment if it is closed.
    std::string sell(const std::string& shift, const std::string& method, Json items, double paid = 0,
                     std::optional<std::string> customer = std::nullopt) {
        const std::string id = core::new_uuid();
        // The lines were made before the sale had an id; they must carry the same one as the sale.
        for (auto& l : items) l["saleId"] = id;
        pos::SaleInput in;
        in.saleId = id;
        in.targetTenantId = "t1";
        in.shiftId = shift;
        in.cashierId = "u1";
        in.cashierName = "Lucía Torres";
        in.customerId = customer;
        in.documentType = "NOTA_VENTA";
        in.method = method;
        in.now = core::now_iso();
        // Summed in whole cents, so that adding doubles brings no drift: 7.50 and 7.10 give 750 +
        // 710 = 1460.
        money::Cents total = 0;
        for (const auto& l : items) total += money::safeCents(l["subtotal"].get<double>());
        // A paid amount of 0 means the exact total. With 20.00 handed over for 14.60, given is
        // 2000 and the change 540. The payment row holds what was handed over, not the net amount.
        const money::Cents given = paid > 0 ? money::safeCents(paid) : total;
        in.change = given - total;
        in.payments = Json::array({{{"id", "p"}, {"method", method}, {"amount", money::centsToSoles(given)}}});
        pos::SaleSaveInput save;
        save.sale = pos::buildSale(in, items);
        save.items = items;
        save.tenantId = "t1";
        save.shiftId = shift;
        save.change = in.change;
        // Sales for yesterday's shift pass through the same recorder as today's, so the shift is
        // opened around the call.
        reopenFor(shift, [&] { recorder.processSaleTransaction(save); });
        return id;
    }
    // Puts back the status it found and not a fixed CLOSED, so a shift that was open stays open.
    // The totals that f wrote survive, because setStatus reads the row again before changing it.
    void reopenFor(const std::string& shift, const std::function<void()>& f) {
        const auto status = get("cashShifts", shift)["status"];
        setStatus(shift, "OPEN");
        f();
        setStatus(shift, status);
    }
    // Reads and writes within one transaction and changes only the status. The shift has to exist,
    // since the result of get is dereferenced unchecked.
    void setStatus(const std::string& shift, const Json& status) {
        s.db->write({"cashShifts"}, [&](Transaction& tx) {
            Json sh = *tx.get("cashShifts", shift);
            sh["status"] = status;
            tx.put("cashShifts", sh);
        });
    }
    // A missing row comes back as null JSON; the checks that no outbox entry exists rely on this.
    Json get(const char* table, const std::string& id) {
        return s.db->read({table}, [&](Transaction& tx) { return tx.get(table, id).value_or(Json()); });
    }
    double stock(const char* id) { return get("products", id)["currentStock"].get<double>(); }
    // Copies the shift as it stands now, so a later change to the stored row does not reach the
    // input. An empty shift name leaves currentShift unset, as on a till without an open shift.
    CorrectionInput input(const std::string& saleId, const Json& user = kAdmin, const std::string& shift = "hoy") {
        CorrectionInput in;
        in.saleId = saleId;
        in.reason = "Cliente canceló el pedido / desistió";
        in.user = user;
        in.tenantId = "t1";
        if (!shift.empty()) in.currentShift = get("cashShifts", shift);
        return in;
    }
    // The cast assigns the shared base part from input(), performed by the cashier; the reason is
    // then replaced by one that fits a payment change.
    PaymentChangeInput change(const std::string& saleId, const std::string& method) {
        PaymentChangeInput in;
        static_cast<CorrectionInput&>(in) = input(saleId, kCashier);
        in.reason = "Cliente pagó con Yape pero se marcó Efectivo por error";
        in.newMethod = method;
        return in;
    }
    // Works the totals out from the stored rows, independent of the running figures kept on the
    // shift, so the two can be held against each other.
    shifts::ShiftTotals recomputed(const std::string& shift) {
        return s.db->read({"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"},
                          [&](Transaction& tx) { return shifts::getShiftTotals(tx, *tx.get("cashShifts", shift)); });
    }
    // Filters by event type, so that other queued work does not disturb a count.
    std::vector<Json> queue(const char* type) {
        std::vector<Json> out;
        for (auto& q : s.db->read({"syncQueue"}, [](Transaction& tx) { return tx.find("syncQueue"); }))
            if (q["eventType"] == type) out.push_back(q);
        return out;
    }
};

TEST(SaleCorrections, ACancellationReturnsTheStockTakesTheMoneyBackAndIsAudited) {
    Shop shop;
    // The sale is 3 x 2.50 + 7.10 = 14.60, paid with 20.00. The drawer goes from 20.00 to 34.60
    // and not to 40.00, because the 5.40 of change leaves it again.
    const std::string id = shop.sell("hoy", "CASH", {line("", "A", 3, 2.5), line("", "V", 1, 7.1)}, 20.0);
    ASSERT_EQ(shop.stock("A"), 45);  // 3 and the combo's 2
    ASSERT_EQ(shop.stock("B"), 49);
    ASSERT_EQ(shop.get("cashShifts", "hoy")["expectedCash"], 34.6);

    const Json record = shop.corrections.cancelSale(shop.input(id));
    EXPECT_EQ(shop.stock("A"), 50);
    EXPECT_EQ(shop.stock("B"), 50);
    EXPECT_EQ(shop.stock("V"), 0);  // the combo itself holds no stock
    const Json sale = shop.get("sales", id);
    EXPECT_EQ(sale["status"], "CANCELLED");
    // One instant is shared by the sale, the audit record and the queued event, so the three can
    // be matched later.
    EXPECT_EQ(sale["cancelledAt"], record["cancelledAt"]);
    const Json shift = shop.get("cashShifts", "hoy");
    EXPECT_EQ(shift["cashSales"], 0);
    EXPECT_EQ(shift["expectedCash"], 20);
    EXPECT_EQ(shift["salesCount"], 0);
    // Sold and undone in the same shift, so the two ids agree.
    EXPECT_EQ(record["shiftId"], "hoy");
    EXPECT_EQ(record["adjustedShiftId"], "hoy");
    // What goes back is the sale's total, not the 20.00 the customer handed over.
    EXPECT_EQ(record["refundAmount"], 14.6);
    EXPECT_EQ(record["paymentMethod"], "CASH");
    EXPECT_EQ(record["cashierName"], "Lucía Torres");  // the shift's cashier performs it
    EXPECT_EQ(record["authorizedByName"], "Ana Dueña");
    EXPECT_FALSE(record.contains("creditNoteSeries"));  // a NOTA_VENTA has none
    const auto queued = shop.queue("CANCEL_SALE");
    ASSERT_EQ(queued.size(), 1u);
    // The whole payload is compared, so an added or missing field fails here as well as a wrong
    // value.
    EXPECT_EQ(queued[0]["payload"], (Json{{"saleId", id},
                                          {"reason", "Cliente canceló el pedido / desistió"},
                                          {"cancelledAt", record["cancelledAt"]},
                                          {"authorizedByUserId", "a1"},
                                          {"authorizedByName", "Ana Dueña"}}));
    EXPECT_EQ(shop.queued, std::vector<std::string>{"t1"});
    // Without a credit note there is nothing to send, so the outbox listener stays silent.
    EXPECT_TRUE(shop.outbox.empty());

    // Once: a second cancellation returns nothing.
    EXPECT_EQ(error_of([&] { shop.corrections.cancelSale(shop.input(id)); }), kSaleCancelled);
    EXPECT_EQ(shop.stock("A"), 50);
    EXPECT_EQ(shop.queue("CANCEL_SALE").size(), 1u);
}

TEST(SaleCorrections, WhatIsRefusedWritesNothing) {
    Shop shop;
    const std::string id = shop.sell("hoy", "CASH", {line("", "A", 1, 2.5)});
    auto other = shop.input(id);
    other.tenantId = "t2";
    // A user with a role but neither id nor name, and no shift whose cashier could stand in:
    // nobody can be recorded as having done it.
    auto nobody = shop.input(id, Json{{"role", "ADMIN"}}, "");
    auto blank = shop.input(id);
    // Spaces alone count as no reason.
    blank.reason = "  ";
    // The closures run inside the loop below, so inputs made in them see the store as it is then;
    // only the three above are built beforehand. The CASH case is refused because the sale is
    // already in cash.
    const struct {
        std::function<void()> run;
        std::string error;
    } cases[] = {
        {[&] { shop.corrections.cancelSale(shop.input("no-existe")); }, kSaleMissing},
        {[&] { shop.corrections.cancelSale(other); },
         "Violacion de seguridad multi-tenant: no autorizado para anular venta de otra tienda"},
        {[&] { shop.corrections.cancelSale(shop.input(id, kCashier)); }, approvals::kNeedsConsent},
        {[&] { shop.corrections.cancelSale(nobody); }, kNoPerformer},
        {[&] { shop.corrections.cancelSale(blank); }, kNoCancelReason},
        {[&] { shop.corrections.changePaymentMethod(shop.change(id, "CREDIT")); }, kCreditRefused},
        {[&] { shop.corrections.changePaymentMethod(shop.change(id, "MIXED")); }, kUnknownMethod},
        {[&] { shop.corrections.changePaymentMethod(shop.change(id, "TRANSFER")); }, kUnknownMethod},
        {[&] { shop.corrections.changePaymentMethod(shop.change(id, "CASH")); }, kSameMethod},
        {[&] {
             auto in = shop.change(id, "YAPE");
             in.tenantId = "t2";
             shop.corrections.changePaymentMethod(in);
         },
         "Violacion de seguridad multi-tenant: no autorizado para modificar pago de otra tienda"},
        {[&] {
             auto in = shop.change(id, "YAPE");
             in.reason = "";
             shop.corrections.changePaymentMethod(in);
         },
         kNoChangeReason},
        {[&] {
             // The order matters: the input is taken while the shift is open, so its copy still
             // says OPEN when the stored row says CLOSED. The refusal therefore has to come from
             // the stored row.
             auto in = shop.input(id);
             shop.setStatus("hoy", "CLOSED");  // closed on another screen meanwhile
             try {
                 shop.corrections.cancelSale(in);
             } catch (...) {
                 // Reopened before the exception goes on, because the loop compares the whole
                 // shift row with the one saved before the cases ran.
                 shop.setStatus("hoy", "OPEN");
                 throw;
             }
         },
         kShiftNoLongerOpen},
    };
    // Taken after the sale, so it already includes the 2.50. Comparing the full row catches a
    // change in any of its fields.
    const Json shift = shop.get("cashShifts", "hoy");
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.run), c.error);
        EXPECT_EQ(shop.get("sales", id)["status"], "COMPLETED") << c.error;
        // One unit was sold out of 50; a refused cancellation must not give it back.
        EXPECT_EQ(shop.stock("A"), 49) << c.error;
        EXPECT_EQ(shop.get("cashShifts", "hoy"), shift) << c.error;
        EXPECT_TRUE(shop.queue("CANCEL_SALE").empty()) << c.error;
        EXPECT_TRUE(shop.queue("CHANGE_PAYMENT_METHOD").empty()) << c.error;
    }
}

TEST(SaleCorrections, ACreditSaleCancelledLeavesTheCustomerAndTheShift) {
    Shop shop;
    const std::string id = shop.sell("hoy", "CREDIT", {line("", "C", 4, 10.0)}, 0, "cu1");
    // The balance is worked out explicitly here, so the cancellation starts from a known debt of 4
    // x 10.00 = 40.
    shop.s.db->write({"customers", "sales", "customerPayments"},
                     [](Transaction& tx) { credit::refreshBalance(tx, "cu1", core::wall_clock()()); });
    ASSERT_EQ(shop.get("customers", "cu1")["currentBalance"], 40);
    ASSERT_EQ(shop.get("cashShifts", "hoy")["creditSales"], 40);
    shop.corrections.cancelSale(shop.input(id));
    EXPECT_EQ(shop.get("customers", "cu1")["currentBalance"], 0);
    // The credit total falls from 40 to 0 in the shift that recorded the sale.
    EXPECT_EQ(shop.get("cashShifts", "hoy")["creditSales"], 0);
    EXPECT_EQ(shop.get("customers", "cu1")["creditOpeningBalance"], 0);  // frozen first
}

// A live electronic document's cancellation numbers its credit note in this till's series.
TEST(SaleCorrections, ALiveDocumentGetsItsCreditNoteAndOthersNone) {
    Shop shop;
    // Writes a sale straight into its table, past the recorder: no shift is named and no stock is
    // taken. The given fields override the defaults, which describe an accepted, real boleta.
    const auto put = [&](const std::string& id, Json fields) {
        Json sale = {{"id", id},
                     {"tenantId", "t1"},
                     {"status", "COMPLETED"},
                     {"documentType", "BOLETA"},
                     {"series", "B0A1"},
                     {"correlative", 10},
                     {"isSimulation", false},
                     {"sunatStatus", "ACEPTADO"},
                     {"totalAmount", 5.0},
                     {"paymentMethod", "CASH"},
                     {"createdAt", "2027-01-02T15:00:00.000Z"},
                     {"items", Json::array({line(id, "A", 2, 2.5)})}};
        sale.update(fields);
        shop.s.db->write({"sales"}, [&](Transaction& tx) { tx.put("sales", sale); });
    };
    put("b1", Json::object());
    put("b2", {{"correlative", 11}});
    // This row and the next two each drop one condition for a credit note: a simulated document, a
    // type that is not electronic, and a boleta that was rejected.
    put("sim", {{"isSimulation", true}, {"sunatStatus", "SIMULADO"}, {"series", "S0A1"}});
    put("nv", {{"documentType", "NOTA_VENTA"}, {"series", "N001"}});
    put("rejected", {{"sunatStatus", "RECHAZADO"}});

    // Without this till's series for the store nothing is written.
    EXPECT_EQ(error_of([&] { shop.corrections.cancelSale(shop.input("b1")); }),
              "Esta caja aun no tiene serie SUNAT registrada para esta tienda: conectela a internet un momento "
              "para anular una boleta o factura electronica.");
    // The missing series is found before anything is stored: the sale stands and the stock has not
    // moved.
    EXPECT_EQ(shop.get("sales", "b1")["status"], "COMPLETED");
    EXPECT_EQ(shop.stock("A"), 50);

    // Code 0A1 belongs to this till and store; with the B of a boleta it makes the series B0A1.
    shop.settings.set(pos::kDeviceSeriesKey, R"([{"tenantId":"t1","code":"0A1","lastBoleta":11,"lastFactura":0}])");
    const Json first = shop.corrections.cancelSale(shop.input("b1"));
    const Json second = shop.corrections.cancelSale(shop.input("b2"));
    EXPECT_EQ(first["creditNoteSeries"], "B0A1");
    // Notes count on their own: the first is 1 although the last boleta is 11.
    EXPECT_EQ(first["creditNoteCorrelative"], 1);
    EXPECT_EQ(first["creditNoteStatus"], "PENDIENTE_ENVIO");
    EXPECT_EQ(second["creditNoteCorrelative"], 2);
    // The outbox key is made of note- and the sale's id, so a sale's entry can be found without a
    // search.
    const Json entry = shop.get("sunatOutbox", "note-b1");
    EXPECT_EQ(entry["documentType"], "NOTA_CREDITO");
    EXPECT_EQ(entry["status"], "PENDING");
    EXPECT_EQ(entry["createdAt"], first["cancelledAt"]);
    // One notice for each of the two cancellations; the refused attempt before them gave none.
    EXPECT_EQ(shop.outbox, (std::vector<std::string>{"t1", "t1"}));
    // Putting the sales in took no stock, so returning 2 units twice raises 50 to 54.
    EXPECT_EQ(shop.stock("A"), 54);  // sales without a shift still return their stock

    for (const char* id : {"sim", "nv", "rejected"}) {
        // These cancellations succeed like the others; only the credit note and its outbox entry
        // are left out.
        const Json none = shop.corrections.cancelSale(shop.input(id));
        EXPECT_FALSE(none.contains("creditNoteSeries")) << id;
        EXPECT_TRUE(shop.get("sunatOutbox", std::string("note-") + id).is_null()) << id;
    }
}

TEST(SaleCorrections, APaymentChangeMovesTheMoneyBetweenChannels) {
    Shop shop;
    // 2.5 x 10.00 = 25.00, paid with 30.00. The drawer holds 45.00 after the sale and must be back
    // at 20.00 once the money counts as YAPE.
    const std::string id = shop.sell("hoy", "CASH", {line("", "C", 2.5, 10.0)}, 30.0);
    const Json record = shop.corrections.changePaymentMethod(shop.change(id, "YAPE"));
    const Json shift = shop.get("cashShifts", "hoy");
    EXPECT_EQ(shift["cashSales"], 0);
    EXPECT_EQ(shift["yapeSales"], 25);
    EXPECT_EQ(shift["expectedCash"], 20);
    const Json sale = shop.get("sales", id);
    EXPECT_EQ(sale["paymentMethod"], "YAPE");
    // The payments are replaced by a single one for the sale's total: the 30.00 handed over and
    // the 5.00 of change belonged to cash and are gone.
    ASSERT_EQ(sale["payments"].size(), 1u);
    EXPECT_EQ(sale["payments"][0]["amount"], 25);
    EXPECT_EQ(sale["changePEN"], 0);
    EXPECT_EQ(record["previousMethod"], "CASH");
    EXPECT_EQ(record["amount"], 25);
    EXPECT_TRUE(record["authorizedByName"].is_null());  // free by default: nobody recorded
    const auto queued = shop.queue("CHANGE_PAYMENT_METHOD");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["payload"]["newMethod"], "YAPE");
    EXPECT_EQ(queued[0]["payload"]["previousMethod"], "CASH");

    shop.corrections.cancelSale(shop.input(id));
    EXPECT_EQ(error_of([&] { shop.corrections.changePaymentMethod(shop.change(id, "CARD")); }), kSaleCancelled);
}

// Yesterday's sale corrected today: the money leaves (or moves in) today's drawer in full, and
// today's close counts it; yesterday's closed figures stay as they were.
TEST(SaleCorrections, ACorrectionOfAnotherShiftsSaleCountsInTheShiftThatMadeIt) {
    Shop shop;
    const std::string yesterday = shop.sell("ayer", "CASH", {line("", "C", 3, 10.0)});
    const std::string changed = shop.sell("ayer", "CASH", {line("", "C", 1, 10.0)});
    shop.sell("hoy", "CASH", {line("", "A", 2, 2.5)});  // today has sold only S/ 5.00 in cash
    // Kept after both sales, so any later write to yesterday's row would show.
    const Json closed = shop.get("cashShifts", "ayer");

    // The input carries today's shift by default, although the sale belongs to yesterday's.
    shop.corrections.cancelSale(shop.input(yesterday));
    shop.corrections.changePaymentMethod(shop.change(changed, "CARD"));
    const Json today = shop.get("cashShifts", "hoy");
    // 20 to start, 5 sold today, 30 refunded and 10 moved to card make -15: the expected cash may
    // fall below zero and is not held at 0.
    EXPECT_EQ(today["expectedCash"], 20 + 5 - 30 - 10);
    EXPECT_EQ(today["cardSales"], 10);
    // Only today's own sale counts; undoing yesterday's does not lower the number.
    EXPECT_EQ(today["salesCount"], 1);
    EXPECT_EQ(shop.get("cashShifts", "ayer"), closed);

    const auto t = shop.recomputed("hoy");
    // The recomputation is in cents and the stored shift in soles, so the stored side is converted
    // before comparing.
    EXPECT_EQ(t.expectedCash, money::safeCents(today["expectedCash"].get<double>()));
    EXPECT_EQ(t.cashSales, money::safeCents(today["cashSales"].get<double>()));
    EXPECT_EQ(t.cardSales, 1000);
    EXPECT_EQ(t.totalSales, money::safeCents(today["totalSales"].get<double>()));
    // Recomputed, yesterday keeps what it took in: the refund and the move are today's.
    const auto y = shop.recomputed("ayer");
    // 30.00 + 10.00 is 4000 cents. Both sales still count for yesterday, even the one now
    // cancelled.
    EXPECT_EQ(y.cashSales, 4000);
    EXPECT_EQ(y.cardSales, 0);
    EXPECT_EQ(y.salesCount, 2);
}

// After random sales, cancellations and payment changes on two open tills, each shift's
// running totals are what its recomputation finds.
TEST(SaleCorrections, RunningTotalsAgreeWithTheRecomputation) {
    Shop shop;
    shop.setStatus("ayer", "OPEN");
    // The seed is fixed and the standard defines this generator's sequence, so a failing step
    // comes back at the same number on the next run.
    std::mt19937 random(20270102);
    const char* methods[] = {"CASH", "YAPE", "CARD"};
    std::vector<std::string> sales;
    // Returns an AssertionResult so that a failure names the shift and the field and prints both
    // sets of figures.
    const auto agree = [&]() -> testing::AssertionResult {
        for (const char* shift : {"hoy", "ayer"}) {
            const Json running = shop.get("cashShifts", shift);
            const Json again = shifts::totalsJson(shop.recomputed(shift));
            // Compared in cents, so noise in the doubles does not count as a difference. A field
            // the running shift does not have yet counts as 0, since the seeded shifts start with
            // the cash figures only.
            for (const char* f : {"cashSales", "yapeSales", "cardSales", "creditSales", "totalSales", "expectedCash"})
                if (money::safeCents(running.value(f, Json(0.0)).get<double>()) !=
                    money::safeCents(again[f].get<double>()))
                    return testing::AssertionFailure()
                           << shift << " " << f << ": " << running.dump() << " / " << again.dump();
        }
        return testing::AssertionSuccess();
    };
    for (int i = 0; i < 120; ++i) {
        // For a correction this is the shift that makes it, not the one that sold, so the run also
        // mixes sales of one till with corrections of the other.
        const std::string shift = random() % 2 ? "hoy" : "ayer";
        // 0 and 1 sell, 2 cancels and 3 changes the payment. With no sales yet there is nothing to
        // correct, so the first step must sell.
        const int action = sales.empty() ? 0 : static_cast<int>(random() % 4);
        if (action <= 1) {
            const std::string method = methods[random() % 3];
            const double q = 1 + random() % 5;
            // Half of the cash sales, on average, are overpaid so that change is given: 2 units
            // cost 3.00 and are paid with 20.00. The 0 stands for the exact amount.
            sales.push_back(
                shop.sell(shift, method, {line("", "C", q, 1.5)}, method == "CASH" && random() % 2 ? 10 * q : 0));
            continue;
        }
        const std::string id = sales[random() % sales.size()];
        // A cancelled sale can be neither cancelled again nor changed, so it is passed over.
        if (shop.get("sales", id)["status"] == "CANCELLED") continue;
        if (action == 2) {
            shop.corrections.cancelSale(shop.input(id, kAdmin, shift));
        } else {
            const std::string now = shop.get("sales", id)["paymentMethod"];
            std::string to = methods[random() % 3];
            // The same method again would be refused, so a repeated draw is turned into a
            // different one.
            if (to == now) to = now == "CASH" ? "YAPE" : "CASH";
            auto in = shop.change(id, to);
            // change() fills in today's shift; it is replaced by the shift drawn for this step.
            in.currentShift = shop.get("cashShifts", shift);
            shop.corrections.changePaymentMethod(in);
        }
        ASSERT_TRUE(agree()) << "paso " << i;
    }
    // Sales skip the check inside the loop, so a run that ends with them is checked here.
    EXPECT_TRUE(agree());
}

TEST(SaleCorrections, TheCancellationReasonIsComposedAsTheDialogSaysIt) {
    const struct {
        const char *chosen, *details, *reason;
    } cases[] = {
        {"Error del cajero en cantidad o producto", "", "Error del cajero en cantidad o producto"},
        {"Error del cajero en cantidad o producto", "  cobró 3 en vez de 2 ",
         "Error del cajero en cantidad o producto — cobró 3 en vez de 2"},
        {"Otro motivo (especificar)", "  se fue la luz ", "se fue la luz"},
        {"Otro motivo (especificar)", "   ", ""},
    };
    // The details are trimmed and joined to the chosen reason with a dash, except under the last
    // choice, where they stand alone. Left blank there, the result is empty, and cancelSale
    // refuses an empty reason.
    for (const auto& c : cases) EXPECT_EQ(cancellationReason(c.chosen, c.details), c.reason) << c.chosen;
    // The position in these lists is part of what is checked, so reordering them fails here.
    EXPECT_EQ(cancellationReasons()[0], "Cliente canceló el pedido / desistió");
    EXPECT_EQ(correctionMethods()[1]["method"], "YAPE");
}

}  // namespace

namespace {

// A cashier's request, approved by the administrator elsewhere, is applied on the till that
// asked as the cashier, with the approval as consent, and only once.
TEST(CorrectionCommands, ARequestedCancellationIsAppliedOnTheTillThatAsked) {
    Shop shop;
    Json cashier = kCashier;
    cashier["tenantId"] = "t1";
    shop.s.db->write({"users"}, [&](Transaction& tx) { tx.put("users", cashier); });
    // The session comes through a callback and names the tenant, the user and the till. It gives
    // no shift, which is why the cancellation below falls back on the sale's own.
    CorrectionCommands commands(*shop.s.db, shop.corrections, shop.approvals, [&] {
        shell::Session s;
        s.tenantId = "t1";
        s.user = cashier;
        s.terminalId = "caja-1";
        return s;
    });
    // Has to come before apply_approved, which needs to know how an approved cancellation is
    // carried out.
    commands.register_appliers();
    const std::string id = shop.sell("hoy", "CASH", {line("", "A", 3, 2.5)});

    const Json dialog = commands.cancelDialog(id);
    EXPECT_EQ(dialog["needsApproval"], true);
    EXPECT_EQ(dialog["button"], "Enviar solicitud");
    EXPECT_EQ(dialog["lines"], (Json::array({{{"quantity", "3"}, {"name", "A"}, {"subtotal", "S/ 7.50"}}})));
    // The last argument says whether a request may be sent. With false, the cashier's attempt ends
    // in the refusal; with true, the same call leaves a request.
    EXPECT_EQ(error_of([&] { commands.cancel(id, "Producto en mal estado o defectuoso", "", nullptr, false); }),
              approvals::kNeedsConsent);
    EXPECT_EQ(commands.cancel(id, "Producto en mal estado o defectuoso", "", nullptr, true)["requested"], true);
    EXPECT_EQ(shop.stock("A"), 47);  // nothing happens until it is approved
    const auto pending = shop.approvals.pending({"t1"});
    ASSERT_EQ(pending.size(), 1u);
    const std::string summary = pending[0]["summary"];
    EXPECT_EQ(summary,
              "Anular " + pos::receiptNumber(shop.get("sales", id)["series"].get<std::string>(), 1) + " por S/ 7.50");
    // The payload holds only the sale's id; the reason travels in the request apart from it and
    // still reaches the audit record.
    EXPECT_EQ(pending[0]["payload"], (Json{{"saleId", id}}));

    shop.approvals.decide(pending[0]["id"], true, {"t1", "a1", "Ana Dueña", "ADMIN"}, "");
    // Returns how many requests it applied for this till. The second call below finds the request
    // already APPLIED and returns 0, so the stock is not returned twice.
    EXPECT_EQ(shop.approvals.apply_approved("caja-1"), 1);
    EXPECT_EQ(shop.get("sales", id)["status"], "CANCELLED");
    EXPECT_EQ(shop.stock("A"), 50);
    const auto records =
        shop.s.db->read({"saleCancellations"}, [](Transaction& tx) { return tx.find("saleCancellations"); });
    ASSERT_EQ(records.size(), 1u);
    // The approver is recorded as authorizing and the cashier as performing, though the decision
    // was made apart from the till.
    EXPECT_EQ(records[0]["authorizedByName"], "Ana Dueña");
    EXPECT_EQ(records[0]["cashierName"], "Lucía Torres");
    EXPECT_EQ(records[0]["reason"], "Producto en mal estado o defectuoso");
    EXPECT_EQ(records[0]["adjustedShiftId"], "hoy");  // the sale's own shift, without one of this till
    EXPECT_EQ(shop.get("cashShifts", "hoy")["cashSales"], 0);
    EXPECT_EQ(shop.approvals.request(pending[0]["id"])->value("status", ""), "APPLIED");
    EXPECT_EQ(shop.approvals.apply_approved("caja-1"), 0);

    // The audit of the open shift; read-only for a SUPERADMIN helping in this business.
    const Json audit = commands.audit("ALL", "");
    // A cancelled sale stays in the audit's count and is marked as such in its row.
    EXPECT_EQ(audit["sales"]["count"], 1);
    EXPECT_EQ(audit["sales"]["rows"][0]["cancelled"], true);
    EXPECT_EQ(audit["readOnly"], false);
    shop.s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "tiquel"}, {"businessName", "Tiquel"}});
    });
    // The session is in the same business as before, but the user is a SUPERADMIN whose own tenant
    // is another one.
    CorrectionCommands support(*shop.s.db, shop.corrections, shop.approvals, [&] {
        shell::Session s;
        s.tenantId = "t1";
        s.user = {{"id", "sa"}, {"name", "Soporte"}, {"role", "SUPERADMIN"}, {"tenantId", "tiquel"}};
        return s;
    });
    EXPECT_EQ(support.audit("ALL", "")["readOnly"], true);
}

}  // namespace

namespace {

// Every table a cancellation writes, as its rows stand.
std::string snapshot(store::Database& db) {
    // Rows are ordered by key and taken as stored text, so two snapshots are equal only if every
    // row of these tables is the same.
    std::string out;
    for (const char* table : {"sales", "saleItems", "saleCancellations", "products", "cashShifts", "syncQueue",
                              "sunatOutbox", "customers", "approvalRequests"}) {
        store::Statement rows(db.connection().handle(), std::string("SELECT k, doc FROM \"") + table + "\" ORDER BY k");
        while (rows.step())
            out += std::string(table) + " " + std::string(rows.text(0)) + " " + std::string(rows.text(1)) + "\n";
    }
    return out;
}

// A cancellation that fails at any of its writes leaves every table as it was: the database
// itself refuses the write of one table at a time.
TEST(SaleCorrections, ACancellationThatFailsAtAnyWriteLeavesNothing) {
    Shop shop;
    // The cancelled sale will be a live boleta, which is refused without a series; that refusal
    // would come before any of the writes under test.
    shop.settings.set(pos::kDeviceSeriesKey, R"([{"tenantId":"t1","code":"0A1","lastBoleta":11,"lastFactura":0}])");
    // Sold on credit to a customer, so that the cancellation also has a balance to write in
    // customers.
    const std::string id = shop.sell("hoy", "CREDIT", {line("", "A", 3, 2.5), line("", "V", 1, 7.1)}, 0, "cu1");
    // A live boleta, so that the credit note's entry is written too.
    shop.s.db->write({"sales"}, [&](Transaction& tx) {
        // The sale is recorded as a NOTA_VENTA and turned into an accepted boleta afterwards.
        Json s = *tx.get("sales", id);
        s["documentType"] = "BOLETA";
        s["isSimulation"] = false;
        s["sunatStatus"] = "ACEPTADO";
        s["series"] = "B0A1";
        tx.put("sales", s);
    });
    // Taken once the setup is complete; each failed attempt must lead back to exactly this text.
    const std::string before = snapshot(*shop.s.db);
    for (const char* table :
         {"sales", "saleCancellations", "products", "cashShifts", "syncQueue", "sunatOutbox", "customers"}) {
        // The store writes a row with an insert or an update: both are refused.
        for (const char* event : {"INSERT", "UPDATE"})
            shop.s.db->connection().exec(std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event + " ON \"" +
                                         table + "\" BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
        // The trigger fails on one table only, so writes to others may already have been made in
        // the attempt; they have to be rolled back with it.
        EXPECT_THROW(shop.corrections.cancelSale(shop.input(id)), std::exception) << table;
        // Both must be gone before the next round, which creates triggers under the same names.
        shop.s.db->connection().exec("DROP TRIGGER refuse_INSERT");
        shop.s.db->connection().exec("DROP TRIGGER refuse_UPDATE");
        EXPECT_EQ(snapshot(*shop.s.db), before) << table;
    }
    // Without the refusal it goes through, once.
    const Json record = shop.corrections.cancelSale(shop.input(id));
    // The failed rounds left the sale and the series as they were, so this attempt still gets its
    // note.
    EXPECT_EQ(record["creditNoteSeries"], "B0A1");
    EXPECT_NE(snapshot(*shop.s.db), before);
}

}  // namespace
