/*
 * Records cash put into or taken out of a drawer through executeCashMovement and checks what the
 * store then holds. The tests that store something build their own Drawer, which seeds one open
 * shift; input() fills in a request and run() submits it with that drawer's approvals. Effects are
 * read back in separate transactions from cashShifts, cashMovements and syncQueue, so a returned
 * record is not taken as proof of what was stored. Amounts go in as whole cents and stand in the
 * stored records as soles: 2000 becomes 20.
 */
#include "shifts/cash_movements.hpp"

#include <gtest/gtest.h>

#include "shifts/shift_service.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel;
using namespace tiquel::shifts;
using store::Transaction;
using test::error_of;

namespace {

const Json kCashier = {{"id", "u1"}, {"name", "Lucía Torres"}, {"role", "CASHIER"}};
const Json kAdmin = {{"id", "a1"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}};

// A store with an open shift holding S/ 40.00 (a float of 30 and S/ 10.00 sold in cash).
struct Drawer {
    test::TempStore s;
    // Members are built in the order they are declared, and both lockout and approvals take the
    // database from s, so s has to stay first.
    store::Lockout lockout{*s.db};
    approvals::Approvals approvals{*s.db, lockout};
    Drawer() {
        s.db->write({"tenants", "cashShifts"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"businessName", "Bodega Rosa"}});
            // expectedCash has to agree with 30 + 10, because the refusal of a large withdrawal
            // quotes S/ 40.00. The 10 of cashSales has no sale behind it in the store, which
            // matters where totals are recomputed.
            tx.put("cashShifts", {{"id", "sh1"},
                                  {"tenantId", "t1"},
                                  {"status", "OPEN"},
                                  {"cashierId", "u1"},
                                  {"cashierName", "Lucía Torres"},
                                  {"initialCash", 30.0},
                                  {"cashSales", 10.0},
                                  {"expectedCash", 40.0}});
        });
    }
    // Reads the shift afresh on each call, so a check made after run() sees the stored effect. The
    // result is dereferenced unchecked: sh1 must exist, as the constructor ensures.
    Json shift() {
        return *s.db->read({"cashShifts"}, [](Transaction& tx) { return tx.get("cashShifts", "sh1"); });
    }
    // Takes a copy of the shift as it stands at the moment of the call; later changes in the store
    // do not reach the request. The default user is the administrator, so a test meets the consent
    // rule just when it passes a cashier.
    CashMovementInput input(const std::string& type, money::Cents amount, const std::string& reason,
                            const std::string& notes = "", const Json& user = kAdmin, bool withShift = true) {
        CashMovementInput in;
        if (withShift) in.shift = shift();
        in.tenantId = "t1";
        in.user = user;
        in.type = type;
        in.amount = amount;
        in.reason = reason;
        in.notes = notes;
        return in;
    }
    Json run(const CashMovementInput& in) { return executeCashMovement(*s.db, &approvals, in); }
    std::size_t movements() {
        return s.db->read({"cashMovements"}, [](Transaction& tx) { return tx.count("cashMovements"); });
    }
};

TEST(CashMovements, AnEntryRaisesTheDrawerAndAsksForASynchronisation) {
    Drawer d;
    // The note goes in with spaces around it and must come back trimmed.
    const Json m = d.run(d.input("IN", 2000, "CAMBIO_SENCILLO", "  monedas de 1  "));
    EXPECT_EQ(m["shiftId"], "sh1");
    EXPECT_EQ(m["amount"], 20);
    EXPECT_EQ(m["notes"], "monedas de 1");
    EXPECT_EQ(m["authorizedBy"], "Ana Dueña");
    EXPECT_EQ(d.shift()["cashDeposits"], 20);
    EXPECT_EQ(d.shift()["expectedCash"], 60);
    const auto queue = d.s.db->read({"syncQueue"}, [](Transaction& tx) { return tx.find("syncQueue"); });
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["eventType"], "ADJUST_STOCK");
    // The queued event carries the whole movement record, equal field by field to the one
    // returned.
    EXPECT_EQ(queue[0]["payload"]["cashMovement"], m);
    // A withdrawal lowers it, and the close counts the movements.
    d.run(d.input("OUT", 1550, "GASTO_MENOR"));  // no note needed for a minor expense
    EXPECT_EQ(d.shift()["cashWithdrawals"], 15.5);
    EXPECT_EQ(d.shift()["expectedCash"], 44.5);
    const auto t = d.s.db->read({"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"},
                                [&](Transaction& tx) { return getShiftTotals(tx, d.shift()); });
    // The recomputation starts from stored records and not from the running figure: 30.00 + 20.00
    // - 15.50 = 34.50, which is the running 44.50 less the 10.00 of cashSales.
    EXPECT_EQ(t.expectedCash, 4450 - 1000);  // no sales stored: only the float and the movements
}

TEST(CashMovements, WhatIsRefusedStoresNothing) {
    Drawer d;
    Drawer* p = &d;
    // Built while the shift is still open, so this request goes on saying OPEN after the last case
    // closes the shift in the store. The refusal therefore has to come from the stored status.
    auto closed = d.input("IN", 500, "CAMBIO_SENCILLO");
    // Each case is a function so that it acts when the loop reaches it and not while the table is
    // built. The case that closes the shift must stay last, since sh1 remains closed afterwards.
    // Among the others, a note of one space counts as no note, and PAGO_PROVEEDOR is refused for
    // IN although it is a reason for OUT.
    const struct {
        std::function<void()> run;
        std::string error;
    } cases[] = {
        {[&] { p->run(p->input("IN", 0, "CAMBIO_SENCILLO")); }, kBadMovementAmount},
        {[&] { p->run(p->input("OUT", 5000, "GASTO_MENOR")); },
         "No puede retirar mas del efectivo disponible en caja (S/ 40.00)"},
        {[&] { p->run(p->input("OUT", 1000, "PAGO_PROVEEDOR")); }, kMovementNeedsNote},
        {[&] { p->run(p->input("IN", 1000, "OTRO", " ")); }, kMovementNeedsNote},
        {[&] { p->run(p->input("IN", 1000, "PAGO_PROVEEDOR", "x")); }, "Elija un motivo de la lista."},
        {[&] { p->run(p->input("OUT", 1000, "GASTO_MENOR", "", kCashier)); }, approvals::kNeedsConsent},
        {[&] {
             p->s.db->write({"cashShifts"}, [](Transaction& tx) {
                 Json sh = *tx.get("cashShifts", "sh1");
                 sh["status"] = "CLOSED";  // closed on another till meanwhile
                 tx.put("cashShifts", sh);
             });
             p->run(closed);
         },
         kShiftNotOpenHere},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.run), c.error);
        // The counts are taken after every case, so neither a movement nor its queue entry may be
        // left behind by a refusal.
        EXPECT_EQ(d.movements(), 0u) << c.error;
        EXPECT_EQ(d.s.db->read({"syncQueue"}, [](Transaction& tx) { return tx.count("syncQueue"); }), 0u);
    }
}

TEST(CashMovements, WithoutAShiftAWithdrawalLowersTheNextFloat) {
    Drawer d;
    d.s.db->write({"cashShifts"}, [](Transaction& tx) {
        tx.put("cashShifts", {{"id", "ayer"},
                              {"tenantId", "t1"},
                              {"status", "CLOSED"},
                              {"cashierId", "a1"},
                              {"cashierName", "Ana Dueña"},
                              {"actualCash", 100.0},
                              {"closedAt", "2027-01-01T23:00:00.000Z"}});
    });
    // With no shift in the request the movement is filed under kGeneralShift, and the shift that
    // is open at the time keeps its 40.
    const Json m = d.run(d.input("OUT", 2000, "RETIRO_SEGURIDAD", "", kAdmin, false));
    EXPECT_EQ(m["shiftId"], kGeneralShift);
    EXPECT_EQ(d.shift()["expectedCash"], 40);  // no shift changes
    const auto reference = d.s.db->read({"cashShifts", "cashMovements"},
                                        [](Transaction& tx) { return getOpeningReference(tx, "t1", "a1"); });
    ASSERT_TRUE(reference);
    // The administrator's last count was 100.00 and 20.00 left afterwards, so the next float
    // should be 80.00, given here in cents.
    EXPECT_EQ(reference->countedCash, 8000);
}

TEST(CashMovements, AStoreThatLeavesWithdrawalsFreeRecordsTheCashier) {
    Drawer d;
    // put replaces the tenant, now with a policy that frees withdrawals. The same request, 10.00
    // out for GASTO_MENOR by the cashier, is refused with kNeedsConsent when the tenant has no
    // such policy.
    d.s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants",
               {{"id", "t1"}, {"businessName", "Bodega Rosa"}, {"cashierPermissions", {{"CASH_WITHDRAWAL", "FREE"}}}});
    });
    const Json m = d.run(d.input("OUT", 1000, "GASTO_MENOR", "", kCashier));
    EXPECT_EQ(m["authorizedBy"], "Lucía Torres");
}

// A label depends on the type as well as the code: OTRO reads differently for OUT and IN. An
// unknown code is shown as it is, so an old or foreign record still prints something.
TEST(CashMovements, ReasonLabels) {
    const struct {
        const char *type, *reason, *label;
    } cases[] = {
        {"OUT", "PAGO_PROVEEDOR", "Pago a Proveedor"},
        {"OUT", "OTRO", "Otro Retiro"},
        {"IN", "OTRO", "Otro Ingreso"},
        {"IN", "DEVOLUCION_VUELTO", "Devolucion / Reintegro de Vuelto"},
        {"IN", "REPUESTO_SERVICIO", "Repuesto de servicio tecnico"},
        {"IN", "DESCONOCIDO", "DESCONOCIDO"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(movementReasonLabel({{"type", c.type}, {"reason", c.reason}}), c.label) << c.reason;
    EXPECT_EQ(movementReasons("OUT")[0]["code"], "PAGO_PROVEEDOR");
    EXPECT_EQ(movementReasons("IN")[0]["code"], "CAMBIO_SENCILLO");
}

}  // namespace
