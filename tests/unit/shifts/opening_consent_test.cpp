// A float other than the last closing count, opened by a cashier: with an administrator's
// approved request (used once), with the administrator's code, or refused.
#include <gtest/gtest.h>

#include "access/void_code.hpp"
#include "approvals/approval_commands.hpp"
#include "approvals/approvals.hpp"
#include "core/clock.hpp"
#include "shifts/shift_commands.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel;
using nlohmann::json;
using tiquel::test::error_of;

namespace {

const json kCashier = {{"id", "u1"}, {"name", "Lucía Torres"}, {"role", "CASHIER"}};
const json kAdmin = {{"id", "a1"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}};

// Gives a count of S/ 100 and S/ 50 notes and no coins: bills(1, 1) is 150, bills(2) is 200 and
// bills(0, 1) is 50. Against the last close of 100 these differ by 50, 100 and -50.
json bills(int b100, int b50 = 0) { return {{"bills", {{"b100", b100}, {"b50", b50}}}, {"coins", json::object()}}; }

// One store whose cashier closed the last shift with S/ 100 in the drawer; the till's
// session is the cashier's or the administrator's, as the test says.
struct Till {
    test::TempStore s;
    store::Lockout lockout{*s.db};
    // Read from the clock once and then held still. The approvals and the bell both take their
    // time from it, and a test can compute a code for exactly the same moment.
    std::int64_t now_ms = core::millis_of(core::wall_clock()());
    approvals::Approvals approvals{*s.db, lockout, [this] { return core::from_millis(now_ms); }};
    // The session functions read this field whenever they are called, so assigning it switches who
    // is at the till without rebuilding anything. They hold a pointer to this Till, which must
    // therefore stay where it was built.
    json user = kCashier;
    shifts::ShiftCommands drawer{*s.db, [this] {
                                     return shell::Session{"t1", user, "POS", std::string("caja-1"), "Caja 1"};
                                 }};
    // Shares the approvals object with the drawer, so a decision taken here is the one the drawer
    // finds when it opens.
    approvals::ApprovalCommands bell{*s.db, approvals,
                                     [this] {
                                         return shell::Session{"t1", user, "POS", std::string("caja-1"), "Caja 1"};
                                     },
                                     [this] { return core::from_millis(now_ms); }};

    Till() {
        s.db->write({"tenants"}, [](store::Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega Sol"}});
        });
        drawer.use_approvals(approvals);
        // With no earlier close there is nothing to compare the float with, so empty reason and
        // notes are accepted. Closing with the same 100 sets the figure that the tests' openings
        // are measured against.
        drawer.open(bills(1), "", "");
        drawer.close({{"denominations", bills(1)}});
    }
};

}  // namespace

TEST(OpeningConsent, AnApprovedRequestOpensTheShiftOnce) {
    Till t;
    // 150 against a last count of 100 needs consent, and the check by itself creates no request.
    const json check = t.drawer.openingCheck(bills(1, 1));
    EXPECT_TRUE(check["consent"]["needed"]);
    EXPECT_TRUE(check["consent"]["request"].is_null());
    EXPECT_EQ(error_of([&] { t.drawer.open(bills(1, 1), "INGRESO_DUENO", "Trajo sencillo"); }),
              approvals::kNeedsConsent);
    // No request without the reason the opening must give.
    EXPECT_EQ(error_of([&] { t.drawer.open(bills(1, 1), "", ""); }),
              "El fondo inicial no coincide con el cierre anterior. Indica el motivo y una nota.");

    // The request keeps the float and joins reason and note into one text, which is what the
    // administrator will read before deciding.
    const std::string id = t.drawer.openingRequest(bills(1, 1), "INGRESO_DUENO", "Trajo sencillo")["request"]["id"];
    EXPECT_EQ(t.drawer.openingRequestStatus(id)["status"], "PENDING");
    const json request = *t.approvals.request(id);
    EXPECT_EQ(request["summary"], "Abrir turno con S/ 150.00 (diferencia S/ 50.00)");
    EXPECT_EQ(request["reason"], "INGRESO_DUENO: Trajo sencillo");
    EXPECT_EQ(request["deviceId"], "caja-1");
    // The till finds its request again for the same float.
    EXPECT_EQ(t.drawer.openingCheck(bills(1, 1))["consent"]["request"]["id"], id);
    // The search goes by the float: 200 does not find the request made for 150.
    EXPECT_TRUE(t.drawer.openingCheck(bills(2))["consent"]["request"].is_null());

    // The cashier's bell shows the request to follow; the administrator's, to decide.
    const json mine = t.bell.bell();
    ASSERT_EQ(mine["cards"].size(), 1u);
    EXPECT_EQ(mine["cards"][0]["state"], "Pendiente");
    EXPECT_EQ(mine["cards"][0]["actionLabel"], "Apertura con fondo distinto");
    EXPECT_EQ(mine["cards"][0]["reason"], "Motivo: INGRESO_DUENO: Trajo sencillo");
    EXPECT_EQ(mine["badge"], "1");
    // The refused attempt leaves the request pending; the administrator finds it still decidable
    // just below.
    EXPECT_EQ(error_of([&] { t.bell.decide(id, true, ""); }), approvals::kOnlyAdmins);
    t.user = kAdmin;
    const json theirs = t.bell.bell();
    ASSERT_EQ(theirs["cards"].size(), 1u);
    EXPECT_TRUE(theirs["cards"][0]["decidable"]);
    EXPECT_EQ(theirs["cards"][0]["store"], "Bodega Sol");
    // decide answers with the refreshed bell, which has no cards left for the administrator once
    // the request is settled.
    EXPECT_TRUE(t.bell.decide(id, true, "")["cards"].empty());
    EXPECT_EQ(t.bell.bell()["empty"], "No hay notificaciones.");
    t.user = kCashier;

    // An approval for another float does not open this one.
    const json approved = {{"kind", "APPROVED"}, {"requestId", id}};
    // The failed attempt with 200 must not use up the approval, because the next opening presents
    // the same one for 150 and has to succeed.
    EXPECT_EQ(error_of([&] { t.drawer.open(bills(2), "INGRESO_DUENO", "Trajo sencillo", approved); }),
              approvals::kOtherOperation);
    const json opened = t.drawer.open(bills(1, 1), "INGRESO_DUENO", "Trajo sencillo", approved);
    // Opening moves the request on to APPLIED, which marks the approval as spent.
    EXPECT_EQ(t.approvals.request(id)->value("status", ""), "APPLIED");
    const auto shift = t.s.db->read({"cashShifts"}, [&](store::Transaction& tx) {
        return tx.get("cashShifts", opened["shift"]["id"].get<std::string>());
    });
    EXPECT_EQ((*shift)["status"], "OPEN");
    EXPECT_EQ((*shift)["openingAuthorizedBy"], "Ana Dueña");
    EXPECT_EQ((*shift)["openingDifference"], 50);
}

TEST(OpeningConsent, TheAdministratorsCodeOrARejection) {
    Till t;
    t.user = kAdmin;
    EXPECT_EQ(t.bell.codePanel()["text"], "Aun no hay codigo. Generelo y entreguelo al cajero.");
    const json panel = t.bell.generateCode();
    EXPECT_EQ(panel["button"], "Generar otro");
    EXPECT_EQ(panel["code"].get<std::string>().size(), 4u);
    // Searches the whole panel as text, so the seed may not appear under any field name. Whoever
    // held it could compute codes, as this test does further down.
    EXPECT_EQ(panel.dump().find(t.approvals.seed_of("t1")->seed), std::string::npos);  // the seed stays here
    t.user = kCashier;
    EXPECT_EQ(error_of([&] { t.bell.codePanel(); }), approvals::kOnlyAdmins);

    // A rejected request says why; the code read out by the administrator opens instead.
    const std::string id = t.drawer.openingRequest(bills(0, 1), "RETIRO_DUENO", "Se llevo 50")["request"]["id"];
    t.user = kAdmin;
    // The note given with the rejection is kept and shown to the cashier in the request's status
    // text.
    t.bell.decide(id, false, "Cuente otra vez");
    t.user = kCashier;
    EXPECT_EQ(t.drawer.openingRequestStatus(id)["text"], "El administrador rechazo la apertura: Cuente otra vez");
    EXPECT_EQ(t.bell.bell()["cards"][0]["state"], "Rechazada por Ana Dueña");
    // Computed from the store's seed and the same now_ms that the approvals read, so both sides
    // work from one moment.
    const std::string code = access::void_code_at(t.approvals.seed_of("t1")->seed, t.now_ms);
    // The rejection of the request does not block this float: 50 with a valid code opens, with no
    // request id passed.
    t.drawer.open(bills(0, 1), "RETIRO_DUENO", "Se llevo 50", {{"kind", "CODE"}, {"code", code}});
    EXPECT_TRUE(t.drawer.held());
}

TEST(OpeningConsent, AStoreThatLeavesItFreeAndTheAdministratorsOwnOpening) {
    Till t;
    t.user = kAdmin;
    // The row is picked by position, so reordering the permission rows breaks this line even when
    // the policy is saved correctly.
    EXPECT_EQ(t.bell.savePermission("OPENING_MISMATCH", "FREE")["rows"][3]["policy"], "FREE");
    // A permission that cannot be set here is refused with an error instead of being stored.
    EXPECT_EQ(error_of([&] { t.bell.savePermission("KIOSK_EXIT", "FREE"); }), "No se pudieron guardar los permisos.");
    t.user = kCashier;
    // 200 still differs from the last count of 100; the free policy lifts the need for consent,
    // while the opening below still gives its reason and note.
    EXPECT_FALSE(t.drawer.openingCheck(bills(2))["consent"]["needed"]);
    t.drawer.open(bills(2), "OTRO", "Sencillo extra");
    EXPECT_TRUE(t.drawer.held());
}
