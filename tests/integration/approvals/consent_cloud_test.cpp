// Consent between two devices of a business through a real tiquel-cloud, on both engines: a
// cashier's till asks to open with a float other than the last count, or to cancel a sale, the
// administrator decides on another device, and the till acts once with the approval, or is
// told why not.
#include <gtest/gtest.h>

#include "approvals/approval_commands.hpp"
#include "approvals/approvals.hpp"
#include "core/random.hpp"
#include "corrections/correction_commands.hpp"
#include "pos/numbering.hpp"
#include "sale_input.hpp"
#include "shifts/shift_commands.hpp"
#include "store/lockout.hpp"
#include "store/settings.hpp"
#include "sync_fixture.hpp"
#include "test_util.hpp"

using nlohmann::json;
using tiquel::test::error_of;
using tiquel::test::TestCloud;
namespace approvals = tiquel::approvals;

namespace {

json bills(int b100, int b50 = 0) { return {{"bills", {{"b100", b100}, {"b50", b50}}}, {"coins", json::object()}}; }

// A device of store t1 with the drawer, the requests and the bell over its synchronised store.
struct Counter {
    Counter(TestCloud& cloud, json user, bool creates_store, const std::string& token = "")
        : till(cloud, "t1", tiquel::core::new_uuid(), creates_store), user(std::move(user)) {
        till.device.identity.access_token = token;
        drawer.use_approvals(approvals);
    }
    bool sync() { return till.cycle("t1").success; }
    tiquel::shell::Session session() {
        return {"t1", user, "POS", till.device.identity.device_id, "Caja " + till.device.identity.device_id};
    }
    json request(const std::string& id) { return till.device.get("approvalRequests", id).value_or(json()); }

    tiquel::test::Till till;
    json user;
    tiquel::store::Lockout lockout{till.device.db()};
    approvals::Approvals approvals{till.device.db(), lockout};
    tiquel::shifts::ShiftCommands drawer{till.device.db(), [this] { return session(); }};
    approvals::ApprovalCommands bell{till.device.db(), approvals, [this] { return session(); }};
    tiquel::store::SettingsStore settings{till.device.db().file().parent_path() / "settings.json"};
    tiquel::pos::DocumentNumbering numbering{settings};
    tiquel::corrections::SaleCorrections sales{till.device.db(), numbering, approvals};
    tiquel::corrections::CorrectionCommands corrections{till.device.db(), sales, approvals,
                                                        [this] { return session(); }};
};

class ConsentAcrossDevices : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    Counter till{cloud, {{"id", "u-lucia"}, {"name", "Lucía Torres"}, {"role", "CASHIER"}}, true};
    Counter office{cloud, {{"id", "u-ana"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}}, false, owner};

    void SetUp() override {
        // The last shift closed with S/ 100 in the drawer.
        till.drawer.open(bills(1), "", "");
        till.drawer.close({{"denominations", bills(1)}});
        ASSERT_TRUE(till.sync());
        ASSERT_TRUE(office.sync());
    }
};

TEST_P(ConsentAcrossDevices, AnOpeningAskedAtTheTillIsApprovedInTheOfficeAndOpensOnce) {
    const std::string id = till.drawer.openingRequest(bills(1, 1), "INGRESO_DUENO", "Trajo sencillo")["request"]["id"];
    ASSERT_TRUE(till.sync());
    ASSERT_TRUE(office.sync());
    const json cards = office.bell.bell()["cards"];
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["summary"], "Abrir turno con S/ 150.00 (diferencia S/ 50.00)");
    EXPECT_EQ(cards[0]["requester"], "Lucía Torres");
    EXPECT_TRUE(cards[0]["decidable"]);
    office.bell.decide(id, true, "");
    ASSERT_TRUE(office.sync());

    // Until the till synchronises, the request still waits there.
    EXPECT_EQ(till.drawer.openingRequestStatus(id)["status"], "PENDING");
    ASSERT_TRUE(till.sync());
    EXPECT_EQ(till.drawer.openingRequestStatus(id)["status"], "APPROVED");
    const json approved = {{"kind", "APPROVED"}, {"requestId", id}};
    till.drawer.open(bills(1, 1), "INGRESO_DUENO", "Trajo sencillo", approved);
    EXPECT_EQ(till.request(id)["status"], "APPLIED");
    // The same approval does not open a second shift.
    till.drawer.close({{"denominations", bills(1, 1)}});
    EXPECT_EQ(error_of([&] { till.drawer.open(bills(1), "INGRESO_DUENO", "Trajo sencillo", approved); }),
              approvals::kNotApproved);
    ASSERT_TRUE(till.sync());
    ASSERT_TRUE(office.sync());
    EXPECT_EQ(office.request(id)["status"], "APPLIED");
    EXPECT_EQ(office.bell.bell()["empty"], "No hay notificaciones.");
    const auto shifts = till.till.device.db().read(
        {"cashShifts"}, [](tiquel::store::Transaction& tx) { return tx.find("cashShifts"); });
    EXPECT_EQ(std::count_if(shifts.begin(), shifts.end(),
                            [](const json& s) { return s.value("openingAuthorizedBy", "") == "Ana Dueña"; }),
              1);
}

TEST_P(ConsentAcrossDevices, ARejectionReachesTheTillWithItsReason) {
    const std::string id = till.drawer.openingRequest(bills(0, 1), "RETIRO_DUENO", "Se llevo 50")["request"]["id"];
    ASSERT_TRUE(till.sync());
    ASSERT_TRUE(office.sync());
    office.bell.decide(id, false, "Cuente otra vez");
    ASSERT_TRUE(office.sync());
    ASSERT_TRUE(till.sync());
    EXPECT_EQ(till.drawer.openingRequestStatus(id)["text"], "El administrador rechazo la apertura: Cuente otra vez");
    EXPECT_EQ(till.bell.bell()["cards"][0]["state"], "Rechazada por Ana Dueña");
    EXPECT_EQ(
        error_of([&] {
            till.drawer.open(bills(0, 1), "RETIRO_DUENO", "Se llevo 50", {{"kind", "APPROVED"}, {"requestId", id}});
        }),
        approvals::kNotApproved);
    EXPECT_FALSE(till.drawer.held());
}

// A cancellation the cashier may not make alone: the request travels to the office, and the
// approval comes back and is applied on the till that asked, as the cashier, once; the
// cancelled sale and the stock it returned reach the office.
TEST_P(ConsentAcrossDevices, ACancellationAskedAtTheTillIsAppliedThereOnceApproved) {
    till.corrections.register_appliers();
    // The cashier's account, as the staff form made it: the approval acts as its requester.
    till.till.device.put("users", tiquel::test::staff_account("u-lucia", "Lucía Torres", "lucia@bodega.pe"));
    till.drawer.open(bills(1), "", "");
    const auto shift = till.till.device.db().read({"cashShifts"}, [](tiquel::store::Transaction& tx) {
        for (const auto& s : tx.find("cashShifts"))
            if (s.value("status", "") == "OPEN") return s.value("id", "");
        return std::string();
    });
    till.till.device.db().write({"products"}, [](tiquel::store::Transaction& tx) {
        tx.put("products", tiquel::test::product("t1", "P", 50, "Arroz"));
    });
    const std::string sale = tiquel::core::new_uuid();
    tiquel::pos::SaleRecorder recorder(till.till.device.db(), till.numbering);
    recorder.processSaleTransaction(
        tiquel::test::one_line_sale(sale, "", 2.5, 3, tiquel::core::now_iso(), shift, "CASH"));
    const auto stock = [](Counter& c) {
        return c.till.device.get("products", "P").value_or(json())["currentStock"].get<double>();
    };
    EXPECT_EQ(stock(till), 47);

    EXPECT_EQ(till.corrections.cancel(sale, "Producto en mal estado o defectuoso", "", nullptr, true)["requested"],
              true);
    ASSERT_TRUE(till.sync());
    ASSERT_TRUE(office.sync());
    const json cards = office.bell.bell()["cards"];
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["summary"], "Anular N001-000001 por S/ 7.50");
    office.bell.decide(cards[0]["id"], true, "");
    ASSERT_TRUE(office.sync());

    // The office's approval does nothing to the sale: the till that asked applies it.
    EXPECT_EQ(office.till.device.get("sales", sale).value_or(json())["status"], "COMPLETED");
    ASSERT_TRUE(till.sync());
    EXPECT_EQ(till.approvals.apply_approved(till.till.device.identity.device_id), 1);
    EXPECT_EQ(till.approvals.apply_approved(till.till.device.identity.device_id), 0);
    EXPECT_EQ(till.till.device.get("sales", sale).value_or(json())["status"], "CANCELLED");
    EXPECT_EQ(stock(till), 50);
    const auto cancellations = till.till.device.db().read(
        {"saleCancellations"}, [](tiquel::store::Transaction& tx) { return tx.find("saleCancellations"); });
    ASSERT_EQ(cancellations.size(), 1u);
    EXPECT_EQ(cancellations[0]["cashierName"], "Lucía Torres");
    EXPECT_EQ(cancellations[0]["authorizedByName"], "Ana Dueña");

    ASSERT_TRUE(till.sync());
    ASSERT_TRUE(office.sync());
    EXPECT_EQ(office.request(cards[0]["id"])["status"], "APPLIED");
    EXPECT_EQ(office.till.device.get("sales", sale).value_or(json())["status"], "CANCELLED");
    EXPECT_EQ(stock(office), 50);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConsentAcrossDevices, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
