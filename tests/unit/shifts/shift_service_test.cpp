/*
 * Follows a shift from opening to close against a temporary store: counting notes and coins,
 * comparing the float with the previous close, recording sales and settling the drawer. The
 * service functions openShift, closeShift and getShiftTotals are called directly in most tests,
 * while the last one goes through ShiftCommands as the till does. What one close counted is what
 * the next opening is measured against, so the order of calls within a test matters. Stored
 * records and returned values are in soles, whereas totals and references are in whole cents.
 */
#include "shifts/shift_service.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"
#include "shifts/active_shift.hpp"
#include "shifts/shift_commands.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::money;

using namespace tiquel::shifts;
using tiquel::store::Transaction;
using tiquel::test::error_of;
using tiquel::test::TempStore;

namespace {

const Json kCashier = {{"id", "u1"}, {"name", "Lucía Torres"}, {"role", "CASHIER"}};
const Json kOther = {{"id", "u2"}, {"name", "Pedro"}, {"role", "CASHIER"}};
const Json kAdmin = {{"id", "a1"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}};

// Both groups start as empty objects, so count({}) gives {} for each and not null. Values are Json
// so that a test can pass text, null or a fraction as a count.
Json count(std::map<std::string, Json> bills, std::map<std::string, Json> coins = {}) {
    Json b = Json::object(), c = Json::object();
    for (auto& [k, v] : bills) b[k] = v;
    for (auto& [k, v] : coins) c[k] = v;
    return {{"bills", b}, {"coins", c}};
}

// Carries no approval, so an opening that needs consent fails when it is built this way.
OpenShiftInput opening(const Json& user, Json denominations, std::string reason = {}, std::string notes = {}) {
    OpenShiftInput in;
    in.tenantId = "t1";
    in.user = user;
    in.denominations = std::move(denominations);
    in.reason = std::move(reason);
    in.notes = std::move(notes);
    return in;
}

// Sets the counted pieces alone; the declared Yape and card totals are left at their defaults
// unless a test fills them in.
CloseShiftInput closing(const std::string& shiftId, const Json& user, Json denominations) {
    CloseShiftInput in;
    in.tenantId = "t1";
    in.shiftId = shiftId;
    in.user = user;
    in.denominations = std::move(denominations);
    return in;
}

struct Drawer {
    TempStore s;
    Drawer() {
        // The second tenant exists so that a close from another store names a real one. The stock
        // is far above the 1200 pieces that 60 sales of at most 20 could take.
        s.db->write({"tenants", "products"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}});
            tx.put("tenants", {{"id", "t2"}});
            tx.put("products",
                   {{"id", "pan"}, {"tenantId", "t1"}, {"name", "Pan"}, {"price", 0.5}, {"currentStock", 1e6}});
        });
    }
    // Writes the record directly instead of recording a movement through the service, because the
    // tests need to choose createdAt. The amount is in soles, and a new id each time keeps one
    // movement from replacing another.
    void movement(const char* type, double amount, const std::string& createdAt) {
        s.db->write({"cashMovements"}, [&](Transaction& tx) {
            tx.put("cashMovements", {{"id", tiquel::core::new_uuid()},
                                     {"tenantId", "t1"},
                                     {"shiftId", "GENERAL"},
                                     {"cashierId", "u1"},
                                     {"type", type},
                                     {"amount", amount},
                                     {"reason", "OTRO"},
                                     {"createdAt", createdAt}});
        });
    }
};

}  // namespace

TEST(Shifts, DenominationsAndDifferenceTexts) {
    // Mixes the accepted forms of a count: a number, digits as text, and 1.0, which is whole. An
    // empty text and null both mean that nothing was counted.
    const Json n = normaliseDenominations(
        count({{"b100", 1}, {"b20", "2"}, {"b50", ""}}, {{"c50", 3}, {"s5", 1.0}, {"c10", nullptr}}));
    EXPECT_EQ(n["bills"]["b50"], 0);
    // b10 was never given; normalising fills in the missing denominations with 0.
    EXPECT_EQ(n["bills"]["b10"], 0);
    EXPECT_EQ(n["coins"]["s5"], 1);
    EXPECT_EQ(n["totalCash"], 146.5);  // 100 + 40 + 1.50 + 5
    // A count that is not a whole number of pieces is refused, never read as 0 or rounded.
    for (const Json& slip : {Json(-1), Json("abc"), Json("1,5"), Json(1.7), Json("-2"), Json(2'000'000), Json(true)})
        EXPECT_EQ(error_of([&] {
                      normaliseDenominations(count({{"b50", slip}}));
                  }),
                  "La cantidad de billetes de S/ 50.00 debe ser un numero entero desde 0 hasta 1000000.")
            << slip.dump();
    // Works in cents: 3 x 20000 + 7 x 10 = 60070.
    EXPECT_EQ(denominationsTotal(count({{"b200", 3}}, {{"c10", 7}})), 60070);
    EXPECT_EQ(differenceText(0)["text"], "Cuadrado");
    EXPECT_EQ(differenceText(200)["text"], "Sobra S/ 2.00");
    EXPECT_EQ(differenceText(-500), Json({{"tone", "short"}, {"text", "Falta S/ 5.00"}}));
    // The currency sign can be replaced, and a single cent must still show as 0.01.
    EXPECT_EQ(differenceText(-1, "$")["text"], "Falta $ 0.01");
}

TEST(Shifts, TheFloatIsComparedWithThePreviousCloseAndItsMovements) {
    Drawer d;
    // A first shift closed with S/ 100.00 counted, then S/ 20.00 taken out without a shift.
    const Json first = openShift(*d.s.db, opening(kCashier, count({{"b50", 1}})));
    // With no earlier close there is no previous shift and nothing to compare, so no reason is
    // asked for.
    EXPECT_EQ(first["previousShiftId"], nullptr);
    EXPECT_EQ(first["initialCash"], 50.0);
    EXPECT_EQ(first["expectedCash"], 50.0);
    // Refused even though the count is the same: the cashier's first shift is still open.
    EXPECT_EQ(error_of([&] {
                  openShift(*d.s.db, opening(kCashier, count({{"b50", 1}})));
              }),
              "Esta caja ya tiene un turno abierto. Cierralo antes de abrir otro.");
    // The drawer was expected to hold 50 and 100 is counted. The close accepts the surplus, and
    // the counted amount, not the expected one, becomes the basis for the next opening.
    closeShift(*d.s.db, closing(first["id"], kCashier, count({{"b100", 1}})));
    // The date lies far ahead so that the movement falls after the close, which is stamped with
    // the real time.
    d.movement("OUT", 20, "2099-01-01T00:00:00.000Z");
    d.movement("IN", 5, "2000-01-01T00:00:00.000Z");  // before the close: not counted

    const auto reference = d.s.db->read({"cashShifts", "cashMovements"},
                                        [](Transaction& tx) { return getOpeningReference(tx, "t1", "u1"); });
    ASSERT_TRUE(reference);
    // 10000 counted less the 2000 taken out later gives 8000; the earlier 5.00 is ignored.
    // closingCash keeps the count itself, so both figures can be shown.
    EXPECT_EQ(reference->countedCash, 8000);
    EXPECT_EQ(reference->closingCash, 10000);
    EXPECT_TRUE(reference->denominations.is_null());  // money moved after the count

    // 100 equals what was counted at the close, but 20 has left since, so it no longer matches the
    // 80 expected.
    EXPECT_EQ(error_of([&] {
                  openShift(*d.s.db, opening(kCashier, count({{"b100", 1}})));
              }),
              "El fondo inicial no coincide con el cierre anterior. Indica el motivo y una nota.");
    // A reason alone is not enough, and a note of two letters padded with spaces is treated like a
    // missing one.
    EXPECT_EQ(error_of([&] {
                  openShift(*d.s.db, opening(kCashier, count({{"b100", 1}}), "OTRO", " ab "));
              }),
              "El fondo inicial no coincide con el cierre anterior. Indica el motivo y una nota.");
    // With reason and note complete, the next check is reached: a cashier needs consent, and none
    // is passed here.
    EXPECT_EQ(error_of([&] {
                  openShift(*d.s.db, opening(kCashier, count({{"b100", 1}}), "OTRO", "Sencillo extra"));
              }),
              "Esta accion requiere la aprobacion de un administrador o el codigo de 4 digitos.");
    // 50 + 20 + 10 matches the expected 80 by amount, whatever the pieces. It also shows that the
    // refused attempts stored no shift, since an open one would block this opening.
    const Json matched = openShift(*d.s.db, opening(kCashier, count({{"b50", 1}, {"b20", 1}, {"b10", 1}})));
    EXPECT_EQ(matched["openingDifference"], 0.0);
    EXPECT_EQ(matched["openingExpectedCash"], 80.0);
    // A matching float has no reason field at all, rather than an empty one.
    EXPECT_FALSE(matched.contains("openingDifferenceReason"));
}

TEST(Shifts, AnAdministratorOrAFreePolicyLetsAMismatchedFloatOpen) {
    Drawer d;
    const Json first = openShift(*d.s.db, opening(kAdmin, count({{"b100", 1}})));
    closeShift(*d.s.db, closing(first["id"], kAdmin, count({{"b100", 1}})));
    // 120 against 100 still needs a reason and a note, but the administrator authorises the
    // opening in person and is recorded as having done so.
    const Json admin =
        openShift(*d.s.db, opening(kAdmin, count({{"b100", 1}, {"b20", 1}}), "INGRESO_DUENO", "Traje sencillo"));
    EXPECT_EQ(admin["openingDifference"], 20.0);
    EXPECT_EQ(admin["openingDifferenceReason"], "INGRESO_DUENO");
    EXPECT_EQ(admin["openingAuthorizedBy"], "Ana Dueña");

    // The administrator's shift is still open here, and its owner's last count was 100. The
    // cashier opens with 10 without any reason, so both the limit of one open shift and the
    // comparison follow the person and not the store.
    const Json cashierFirst = openShift(*d.s.db, opening(kCashier, count({{"b10", 1}})));
    closeShift(*d.s.db, closing(cashierFirst["id"], kCashier, count({{"b10", 1}})));
    d.s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"cashierPermissions", {{"OPENING_MISMATCH", "FREE"}}}});
    });
    // The free policy removes the consent, not the record: the difference of 20 - 10 is stored,
    // with null as the authoriser because nobody approved it.
    const Json free = openShift(*d.s.db, opening(kCashier, count({{"b20", 1}}), "OTRO", "Cambio de billete"));
    EXPECT_EQ(free["openingDifference"], 10.0);
    EXPECT_EQ(free["openingAuthorizedBy"], nullptr);
    EXPECT_EQ(error_of([&] {
                  openShift(*d.s.db, opening({{"id", "w"}, {"role", "WAITER"}}, count({})));
              }),
              "Este equipo no está aprobado como caja. Cobre en una caja aprobada de la tienda.");
    EXPECT_EQ(error_of([&] { openShift(*d.s.db, opening(Json(), count({}))); }), "Inicie sesion para abrir la caja");
}

// Sales recorded one by one keep running totals that the close's recomputation confirms.
TEST(Shifts, RunningTotalsAgreeWithTheRecomputationAndTheCloseComparesTheCount) {
    Drawer d;
    const Json shift = openShift(*d.s.db, opening(kCashier, count({{"b100", 1}})));
    tiquel::store::SettingsStore settings;
    tiquel::pos::DocumentNumbering numbering(settings);
    tiquel::pos::SaleRecorder recorder(*d.s.db, numbering);
    // A fixed seed gives the same sequence of sales on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const char* methods[] = {"CASH", "YAPE", "CARD", "TRANSFER", "CREDIT"};
    std::string cancelled;
    for (int i = 0; i < 60; ++i) {
        tiquel::pos::SaleInput in;
        in.saleId = "sale-" + std::to_string(i);
        in.targetTenantId = "t1";
        in.shiftId = shift["id"].get<std::string>();
        in.cashierId = "u1";
        in.cashierName = "Lucía";
        in.documentType = "NOTA_VENTA";
        in.now = tiquel::core::now_iso();
        // From 1 to 20 pieces at 0.50, so a total lies between 0.50 and 10.00 and is exact in
        // binary, which keeps rounding out of the comparison.
        const double q = 1 + random() % 20;
        Json items = {{{"id", in.saleId + "-1"},
                       {"saleId", in.saleId},
                       {"productId", "pan"},
                       {"productName", "Pan"},
                       {"quantity", q},
                       {"unitPrice", 0.5},
                       {"subtotal", q * 0.5}}};
        const double total = q * 0.5;
        const std::string method = methods[random() % 5];
        in.method = method;
        double change = 0;
        if (method == "CASH") {
            // About half the cash sales hand over 0.50 too much. A total of 3.00 is then paid with
            // 3.50, and the drawer must gain 3.00, not the amount handed over.
            change = random() % 2 ? 0.5 : 0;
            in.payments = {{{"id", "p"}, {"method", "CASH"}, {"amount", total + change}}};
        } else if (i % 7 == 0) {
            // When i is a multiple of 7 and the method drawn is not cash, the sale is split: 0.50
            // in cash and the rest by that method. The totals must follow the individual payments
            // here, since the sale's own method just says MIXED.
            in.method = "MIXED";
            in.payments = {{{"id", "p1"}, {"method", "CASH"}, {"amount", 0.5}},
                           {{"id", "p2"}, {"method", method}, {"amount", total - 0.5}}};
        } else {
            in.payments = {{{"id", "p"}, {"method", method}, {"amount", total}}};
        }
        in.change = tiquel::money::safeCents(change);
        tiquel::pos::SaleSaveInput save;
        save.sale = tiquel::pos::buildSale(in, items);
        save.items = items;
        save.tenantId = "t1";
        save.shiftId = in.shiftId;
        // The change is given twice, in the sale and in the save request, and both must carry the
        // same cents.
        save.change = tiquel::money::safeCents(change);
        recorder.processSaleTransaction(save);
        if (i == 10) cancelled = in.saleId;
    }
    // Reads the running totals and recomputes them in one transaction, so both describe the same
    // state. The transaction names the five collections that the recomputation is given to work
    // with.
    const auto [stored, recomputed] = d.s.db->read(
        {"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"}, [&](Transaction& tx) {
            const Json s = *tx.get("cashShifts", shift["id"].get<std::string>());
            return std::pair(s, getShiftTotals(tx, s));
        });
    const Json again = totalsJson(recomputed);
    for (const char* f : {"cashSales", "yapeSales", "cardSales", "transferSales", "creditSales", "totalSales",
                          "salesCount", "expectedCash"}) {
        // A field that the running totals never wrote counts as zero. The comparison is exact,
        // with no tolerance for drift over the 60 sales.
        EXPECT_EQ(stored.value(f, Json(0.0)).get<double>(), again[f].get<double>()) << f;
    }
    // A cancelled sale no longer counts at closing, even if the running totals were not adjusted.
    d.s.db->write({"sales"}, [&](Transaction& tx) {
        auto s = *tx.get("sales", cancelled);
        s["status"] = "CANCELLED";
        tx.put("sales", s);
    });
    // Recomputed after the cancellation, while the running totals on the shift still include that
    // sale. The close has to agree with this figure and not with the stored one.
    const double expected = d.s.db->read(
        {"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"},
        [&](Transaction& tx) { return tiquel::money::centsToSoles(getShiftTotals(tx, stored).expectedCash); });
    auto in = closing(shift["id"], kCashier, Json::object());
    // No pieces are listed, so the close takes the cash from actualCash as a single amount, set
    // 5.00 below the expected figure to produce a known shortage.
    in.denominations = nullptr;
    in.actualCash = tiquel::money::subtractSoles(expected, 5);
    in.actualYape = 0;
    in.actualCard = 0;
    // Another cashier of the same store is turned away, and the shift stays open for the attempts
    // that follow.
    EXPECT_EQ(error_of([&] { closeShift(*d.s.db, closing(shift["id"], kOther, count({}))); }),
              "Solo el cajero del turno o un administrador puede cerrar esta caja.");
    // Works on a copy, so the valid request stays intact for the real close. Neither refused total
    // may close the shift.
    auto bad = in;
    bad.actualYape = -1;
    EXPECT_EQ(error_of([&] { closeShift(*d.s.db, bad); }), "El total de Yape / Plin no es un monto valido: -1");
    // Half a cent cannot be stored exactly in cents, so the total is refused and not rounded to
    // 1.00 or 1.01.
    bad.actualYape = 1.005;
    EXPECT_EQ(error_of([&] { closeShift(*d.s.db, bad); }), "El total de Yape / Plin no es un monto valido: 1.005");
    const Json closed = closeShift(*d.s.db, in);
    EXPECT_EQ(closed["status"], "CLOSED");
    EXPECT_EQ(closed["difference"], -5.0);
    EXPECT_EQ(closed["expectedCash"], expected);
    // 60 sales less the one cancelled.
    EXPECT_EQ(closed["salesCount"], 59);
    // Zero was declared for Yape, so the whole of the Yape sales is missing and the difference is
    // that sum with a minus sign.
    EXPECT_EQ(closed["yapeDifference"], -closed["yapeSales"].get<double>());
    EXPECT_EQ(differenceText(tiquel::money::safeCents(closed["difference"].get<double>()))["text"], "Falta S/ 5.00");
    // Sending the same request again must not settle the shift twice.
    EXPECT_EQ(error_of([&] { closeShift(*d.s.db, in); }), "El turno ya no esta abierto.");
    // The shift is already closed by now, yet the answer is about the store: ownership is checked
    // before the status, so another store learns nothing about the shift's state.
    auto foreign = in;
    foreign.tenantId = "t2";
    EXPECT_EQ(error_of([&] { closeShift(*d.s.db, foreign); }),
              "Violacion de seguridad multi-tenant: el turno pertenece a otra tienda o no existe");
}

TEST(StoreToday, CountsTheCompletedSalesSinceLimaMidnightAndTheOpenDrawers) {
    TempStore s;
    // 14 December 2026, 10:00 in Lima.
    tiquel::core::TimePoint now;
    // The moment is passed to storeToday, so the result does not depend on when the test runs.
    // Midnight in Lima is 05:00 UTC, and the first two sales lie on either side of it, one
    // millisecond apart.
    ASSERT_TRUE(tiquel::core::parse_iso_utc("2026-12-14T15:00:00.000Z", now));
    s.db->write({"sales", "cashShifts"}, [](Transaction& tx) {
        const auto sale = [&](const char* id, const char* tenant, const char* at, double total, const char* status) {
            tx.put("sales",
                   {{"id", id}, {"tenantId", tenant}, {"createdAt", at}, {"totalAmount", total}, {"status", status}});
        };
        sale("late-yesterday", "t1", "2026-12-14T04:59:59.999Z", 100.0, "COMPLETED");  // 23:59 in Lima
        sale("first", "t1", "2026-12-14T05:00:00.000Z", 0.1, "COMPLETED");
        sale("second", "t1", "2026-12-14T14:30:00.000Z", 0.2, "COMPLETED");
        sale("cancelled", "t1", "2026-12-14T14:40:00.000Z", 50.0, "CANCELLED");
        sale("other-store", "t2", "2026-12-14T14:45:00.000Z", 70.0, "COMPLETED");
        // Stored before s1 but opened an hour later. The list must come out as s1, s2, so it
        // cannot simply follow the order of insertion.
        tx.put("cashShifts",
               {{"id", "s2"}, {"tenantId", "t1"}, {"status", "OPEN"}, {"openedAt", "2026-12-14T13:00:00.000Z"}});
        tx.put("cashShifts",
               {{"id", "s1"}, {"tenantId", "t1"}, {"status", "OPEN"}, {"openedAt", "2026-12-14T12:00:00.000Z"}});
        // A closed shift of this store and an open one of another: neither belongs in the list.
        tx.put("cashShifts",
               {{"id", "s0"}, {"tenantId", "t1"}, {"status", "CLOSED"}, {"openedAt", "2026-12-13T12:00:00.000Z"}});
        tx.put("cashShifts",
               {{"id", "s9"}, {"tenantId", "t2"}, {"status", "OPEN"}, {"openedAt", "2026-12-14T12:00:00.000Z"}});
    });
    const auto today = s.db->read({"sales", "cashShifts"}, [&](Transaction& tx) { return storeToday(tx, "t1", now); });
    EXPECT_EQ(today.salesCount, 2);
    // Added in cents, 10 + 20 = 30. As doubles, 0.1 + 0.2 would not be exactly 0.3.
    EXPECT_EQ(today.salesTotal, 30);  // 0.10 + 0.20 exactly
    ASSERT_EQ(today.openShifts.size(), 2u);
    EXPECT_EQ(today.openShifts[0]["id"], "s1");
    EXPECT_EQ(today.openShifts[1]["id"], "s2");
}

// What a cashier types as the Yape or card total at closing: read exactly, or refused.
TEST(ShiftClose, DeclaredTotalsAreReadAsTypedOrRefused) {
    // An empty cents means that the value is refused, which is different from a declared zero.
    struct Case {
        Json typed;
        std::optional<Cents> cents;
    };
    // A comma or a point may mark the decimals, spaces around are ignored, and 85,5 means 85.50.
    // Refused are a separator with no digits on one side, a thousands mark, a third decimal, a
    // negative, an exponent and a figure that is too large. An empty text is not read as zero, nor
    // true as one.
    const std::vector<Case> cases = {
        {"85,50", 8550},
        {"85.50", 8550},
        {" 85,5 ", 8550},
        {"85", 8500},
        {"0", 0},
        {85.5, 8550},
        {0, 0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"85,", std::nullopt},
        {",5", std::nullopt},
        {"1.234,50", std::nullopt},
        {"85,505", std::nullopt},
        {"-5", std::nullopt},
        {-5, std::nullopt},
        {true, std::nullopt},
        {"1e3", std::nullopt},
        {"9999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(declaredAmount(c.typed), c.cents) << c.typed.dump();
}

// The closing dialog as the cashier counts: the result of every channel while counting, the
// dollars counted piece by piece, and what the next opening takes from that count.
TEST(ShiftClose, TheCountShowsEachChannelAndTheDollarsCarryToTheNextOpening) {
    Drawer d;
    // Replaces the tenant with one that also takes dollars; the dialog offers the dollar count
    // because of this setting.
    d.s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"enableDualCurrency", true}, {"exchangeRate", 3.75}});
    });
    // The session names the device and its label, which the close later leaves on the stored
    // shift.
    ShiftCommands drawer(*d.s.db, [] {
        return tiquel::shell::Session{"t1", kCashier, "POS", std::string("dev-a"), "Caja 1"};
    });
    drawer.open(count({{"b100", 1}}), "", "");
    const std::string shiftId = drawer.current()["shift"]["id"];
    tiquel::store::SettingsStore settings;
    tiquel::pos::DocumentNumbering numbering(settings);
    tiquel::pos::SaleRecorder recorder(*d.s.db, numbering);
    // Records a one-line sale paid in full by a single method. At 0.50 a piece the quantity is
    // twice the total, so 85.50 is 171 pieces and line and payment agree.
    const auto sell = [&](const std::string& id, const char* method, double total) {
        tiquel::pos::SaleInput in;
        in.saleId = id;
        in.targetTenantId = "t1";
        in.shiftId = shiftId;
        in.cashierId = "u1";
        in.documentType = "NOTA_VENTA";
        in.method = method;
        in.now = tiquel::core::now_iso();
        in.payments = {{{"id", "p"}, {"method", method}, {"amount", total}}};
        const Json items = {{{"id", id + "-1"},
                             {"saleId", id},
                             {"productId", "pan"},
                             {"productName", "Pan"},
                             {"quantity", total * 2},
                             {"unitPrice", 0.5},
                             {"subtotal", total}}};
        tiquel::pos::SaleSaveInput save;
        save.sale = tiquel::pos::buildSale(in, items);
        save.items = items;
        save.tenantId = "t1";
        save.shiftId = shiftId;
        recorder.processSaleTransaction(save);
    };
    sell("a", "CASH", 20);
    sell("b", "YAPE", 85.5);
    sell("c", "CARD", 40);

    const Json dialog = drawer.closeDialog();
    EXPECT_TRUE(dialog["showDollars"]);
    EXPECT_EQ(dialog["dollarDenominations"].size(), 13u);
    const Json dollars = {{"bills", {{"ub20", 2}, {"ub1", 3}}}, {"coins", {{"uc25", 2}}}};  // $ 43.50
    // Works out the results without closing anything. Soles and dollars are kept apart: 110
    // counted against 120 is short by 10 whatever the dollars say, and 39 against 40 on the card
    // is short by 1.
    const Json live = drawer.closingCount({{"denominations", count({{"b100", 1}, {"b10", 1}})},
                                           {"dollars", dollars},
                                           {"yape", "85,50"},
                                           {"card", "39.00"}});
    EXPECT_EQ(live["countedText"], "S/ 110.00");
    EXPECT_EQ(live["difference"]["text"], "Falta S/ 10.00");  // 100 + 20 expected
    EXPECT_EQ(live["dollarsCountedText"], "$ 43.50");
    // The shift opened with no dollars and sold none, so the whole count is a surplus.
    EXPECT_EQ(live["dollarsDifference"]["text"], "Sobra $ 43.50");
    EXPECT_EQ(live["yape"]["text"], "Cuadrado");
    EXPECT_EQ(live["card"]["text"], "Falta S/ 1.00");
    // A half-typed amount gives no result instead of an error, so the count can go on while the
    // cashier is still typing.
    EXPECT_TRUE(drawer.closingCount({{"denominations", count({})}, {"yape", "85,"}})["yape"].is_null());

    // An unreadable declared total is refused, and the shift stays open.
    EXPECT_EQ(error_of([&] {
                  drawer.close({{"denominations", count({{"b100", 1}, {"b20", 1}})}, {"actualYape", "ochenta"}});
              }),
              "El total de Yape / Plin no es un monto válido: escríbalo como 85,50 o 85.50.");
    EXPECT_FALSE(drawer.current()["shift"].is_null());
    // The cash now matches 100 + 20, and both declared totals match their sales; the dollars keep
    // their surplus without preventing the close.
    const Json closed = drawer.close({{"denominations", count({{"b100", 1}, {"b20", 1}})},
                                      {"dollars", dollars},
                                      {"actualYape", "85,50"},
                                      {"actualCard", "40"}});
    EXPECT_EQ(closed["difference"]["text"], "Cuadrado");
    EXPECT_EQ(closed["yape"]["text"], "Cuadrado");
    EXPECT_EQ(closed["card"]["text"], "Cuadrado");
    EXPECT_EQ(closed["dollars"]["text"], "Sobra $ 43.50");
    const Json stored = d.s.db->read({"cashShifts"}, [&](Transaction& tx) { return *tx.get("cashShifts", shiftId); });
    // The text 85,50 is stored as the number 85.5, in soles.
    EXPECT_EQ(stored["actualYape"], 85.5);
    EXPECT_EQ(stored["actualCashUSD"], 43.5);
    EXPECT_EQ(stored["terminalId"], "dev-a");
    EXPECT_EQ(stored["terminalName"], "Caja 1");

    // 120 equals the last count, so no reason is needed. No dollars are passed either: the new
    // shift takes its 43.50 from what the previous close counted.
    drawer.open(count({{"b100", 1}, {"b20", 1}}), "", "");
    const std::string next = drawer.current()["shift"]["id"];
    const Json reopened = d.s.db->read({"cashShifts"}, [&](Transaction& tx) { return *tx.get("cashShifts", next); });
    EXPECT_EQ(reopened["initialCashUSD"], 43.5);
}
