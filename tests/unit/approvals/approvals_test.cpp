/*
 * Tests the consent a cashier needs for restricted actions, from the policy that asks for it to
 * the texts the bell shows. Business gives each database test its own store and clock. A request
 * goes through submit and decide, then either authorize and mark_applied use it or apply_approved
 * runs it on the device that asked. The tests follow it by its stored status and by the error text
 * of each refusal. Moving now_ms is enough to reach expiry, new code windows and the end of a
 * lockout, because Approvals asks the clock lambda for the time.
 */
#include "approvals/approvals.hpp"
#include "approvals/approval_commands.hpp"

#include <gtest/gtest.h>

#include "access/void_code.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel;
using namespace tiquel::approvals;
using tiquel::test::error_of;

namespace {

// A business of a root store and a branch, another business, a cashier, its administrator and
// a clock the test moves.
struct Business {
    // The order of these members matters: the lockout is built on this store's database, and the
    // approvals on the database and the lockout, so each must be declared after what it uses.
    test::TempStore s;
    store::Lockout lockout{*s.db};
    // A multiple of 300,000, so every test starts on the first millisecond of a code window.
    std::int64_t now_ms = 1'800'000'000'000;
    // The lambda holds `this` and reads now_ms when called, so a test changes the time by
    // assigning the field. A copied or moved Business would leave it pointing at the old object.
    Approvals approvals{*s.db, lockout, [this] { return core::from_millis(now_ms); }};
    std::vector<std::string> queued;  // stores told of a queue change
    const Actor cashier{"branch", "u-caja", "Rosa", "CASHIER"};
    const Actor admin{"root", "u-admin", "Marta", "ADMIN"};

    // A null parent marks a root store. The administrator belongs to the root and the cashier to
    // its branch, so decisions on branch requests also test that authority reaches down from the
    // root, while "other" stands for a separate business.
    Business() {
        s.db->write({"tenants"}, [](store::Transaction& tx) {
            tx.put("tenants", {{"id", "root"}, {"parentTenantId", nullptr}});
            tx.put("tenants", {{"id", "branch"}, {"parentTenantId", "root"}});
            tx.put("tenants", {{"id", "other"}, {"parentTenantId", nullptr}});
        });
        approvals.set_queue_listener([this](const std::string& t) { queued.push_back(t); });
    }

    // Submits as the cashier from device-1 and returns the request's record. The summary is the
    // same text for any sale; the saleId in the payload is what authorize is later asked to match.
    Json request_to_cancel(const std::string& sale) {
        return approvals.submit({"branch",
                                 Action::CancelSale,
                                 {{"saleId", sale}},
                                 "Anular B001-000007 por S/ 12.50",
                                 "Cliente se arrepintio",
                                 cashier.id,
                                 cashier.name,
                                 std::string("caja-1")},
                                "device-1");
    }
    // Submits and approves at the same clock time, so ages counted from the request and from the
    // decision agree until the test moves now_ms.
    std::string approved_request(const std::string& sale) {
        const std::string id = request_to_cancel(sale)["id"];
        approvals.decide(id, true, admin, "");
        return id;
    }
    // The last two fields are the typed code and the request's id; each kind of authorization
    // fills one and leaves the other empty.
    Authorization approved(const std::string& id) { return {Authorization::Kind::Approved, "", id}; }
    Authorization code(const std::string& c) { return {Authorization::Kind::Code, c, ""}; }
    // Counts the rows waiting in the synchronisation queue. The stores written by the constructor
    // add none: SubmittingAndDeciding finds exactly one after its first request.
    std::size_t markers() {
        return s.db->read({"syncQueue"}, [](store::Transaction& tx) { return tx.count("syncQueue"); });
    }
};

}  // namespace

TEST(ApprovalRules, TheStorePolicyAndWhoNeedsConsent) {
    // With no cashierPermissions the defaults apply: a cashier may change a payment freely but
    // needs consent for the other four actions.
    const Json plain = {{"id", "t"}};
    const Json strict = {{"id", "t"},
                         {"cashierPermissions", {{"CHANGE_PAYMENT", "APPROVAL"}, {"CANCEL_SALE", "FREE"}}}};
    // "libre" is not a policy code, so the action falls back to its default, which asks for
    // consent, instead of becoming free.
    const Json odd = {{"id", "t"}, {"cashierPermissions", {{"CASH_WITHDRAWAL", "libre"}}}};
    // The tenant is held by reference, so the three JSON objects above must outlive this table.
    const struct {
        const Json& tenant;
        Action action;
        const char* role;
        bool needs;
    } cases[] = {
        {plain, Action::CancelSale, "CASHIER", true},        {plain, Action::ChangePayment, "CASHIER", false},
        {plain, Action::CashWithdrawal, "SUPERVISOR", true}, {plain, Action::OpeningMismatch, "CASHIER", true},
        {plain, Action::KioskExit, "CASHIER", true},         {plain, Action::CancelSale, "ADMIN", false},
        {plain, Action::KioskExit, "SUPERADMIN", false},     {strict, Action::ChangePayment, "CASHIER", true},
        {strict, Action::CancelSale, "CASHIER", false},      {odd, Action::CashWithdrawal, "CASHIER", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needs_approval(c.tenant, c.action, c.role), c.needs) << action_code(c.action) << " " << c.role;
    EXPECT_EQ(action_label(Action::OpeningMismatch), "Apertura con fondo distinto");
    EXPECT_EQ(action_of("KIOSK_EXIT"), Action::KioskExit);
    // Codes are matched with their exact case, and an unknown one gives an empty result, not a
    // default action.
    EXPECT_FALSE(action_of("kiosk_exit"));
    EXPECT_EQ(status_label("FAILED"), "No se pudo aplicar");
}

TEST(ApprovalRules, SummariesAsTheFormsWriteThem) {
    // Amounts arrive in cents and document numbers are padded to six digits, so 1250 is written
    // 12.50 and 42 is written 000042.
    EXPECT_EQ(cancel_summary("B001", 42, 1250), "Anular B001-000042 por S/ 12.50");
    EXPECT_EQ(change_payment_summary("F001", 7, "CASH", "YAPE", 10000), "F001-000007: CASH a YAPE por S/ 100.00");
    EXPECT_EQ(withdrawal_summary(5050, "Rosa"), "Retiro de S/ 50.50 de la caja de Rosa");
    // The difference keeps its sign, placed after the currency: -2000 cents become "S/ -20.00".
    EXPECT_EQ(opening_summary(15000, -2000), "Abrir turno con S/ 150.00 (diferencia S/ -20.00)");
}

TEST(ApprovalRules, WhatTheCloudsAnswerToADeviceDecisionMeans) {
    using K = DeviceDecision::Kind;
    // A 409 or 404 means the request can no longer be answered, so it counts as closed and the
    // cloud's sentence is shown. Other failures leave it open. The 401 keeps its own sentence, but
    // an empty error or a network error is replaced by the general one, so the connection
    // library's English text does not reach the user.
    const struct {
        bool ok;
        int status;
        bool network;
        std::string error;
        K kind;
        std::string message;
    } table[] = {
        {true, 200, false, "", K::Decided, ""},
        {false, 409, false, "La solicitud ya fue respondida", K::Closed, "La solicitud ya fue respondida"},
        {false, 409, false, "La solicitud vencio", K::Closed, "La solicitud vencio"},
        {false, 404, false, "No se encontro la solicitud", K::Closed, "No se encontro la solicitud"},
        // Not saved: the administrator may try again.
        {false, 401, false, "Inicie sesion como administrador para responder la solicitud", K::Failed,
         "Inicie sesion como administrador para responder la solicitud"},
        {false, 500, false, "", K::Failed, "No se pudo guardar la respuesta."},
        {false, 0, true, "fetch failed: Couldn't connect to server", K::Failed, "No se pudo guardar la respuesta."},
    };
    for (const auto& row : table) {
        const DeviceDecision d = device_decision_of(row.ok, row.status, row.network, row.error);
        EXPECT_EQ(d.kind, row.kind) << row.status << " " << row.error;
        EXPECT_EQ(d.message, row.message) << row.status << " " << row.error;
    }
}

TEST(Approvals, AnApprovalIsCheckedInOrderAndUsedOnce) {
    Business b;
    const std::string id = b.approved_request("sale-A");
    const Json sale_a = {{"saleId", "sale-A"}};
    // The operation's authoriser is the deciding administrator.
    const auto who = b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.approved(id), sale_a);
    // Authorizing does not use the request up. That is why the same id can serve every case below,
    // until mark_applied is called.
    ASSERT_TRUE(who);
    EXPECT_EQ(who->id, "u-admin");
    EXPECT_EQ(who->name, "Marta");

    const Actor other_cashier{"branch", "u-otro", "Luis", "CASHIER"};
    // Each case changes one thing from the call that just passed, so the expected error can only
    // come from that change. A wrong action or store reads as not approved, the same as an id that
    // does not exist, and even the branch's own root store cannot use the branch's approval.
    const struct {
        const char* what;
        std::string tenant;
        Action action;
        Actor actor;
        std::string request;
        Json match;
        std::int64_t later_ms;
        const char* error;
    } cases[] = {
        {"another sale", "branch", Action::CancelSale, b.cashier, id, {{"saleId", "sale-B"}}, 0, kOtherOperation},
        {"another cashier", "branch", Action::CancelSale, other_cashier, id, sale_a, 0, kOtherCashier},
        {"another action", "branch", Action::ChangePayment, b.cashier, id, sale_a, 0, kNotApproved},
        {"another store", "root", Action::CancelSale, b.cashier, id, sale_a, 0, kNotApproved},
        {"a forged id", "branch", Action::CancelSale, b.cashier, "no-such", sale_a, 0, kNotApproved},
        {"61 minutes later", "branch", Action::CancelSale, b.cashier, id, sale_a, 61 * 60'000, kExpired},
    };
    for (const auto& c : cases) {
        // The clock goes forward for this case and back afterwards, so that the 61 minutes, one
        // past the hour an approval lasts, do not expire the others.
        b.now_ms += c.later_ms;
        EXPECT_EQ(error_of([&] { b.approvals.authorize(c.tenant, c.action, c.actor, b.approved(c.request), c.match); }),
                  c.error)
            << c.what;
        b.now_ms -= c.later_ms;
    }
    // Consumed inside the operation's transaction: a second use finds it applied.
    const auto consume = [&] {
        b.s.db->write({"approvalRequests"},
                      [&](store::Transaction& tx) { b.approvals.mark_applied(tx, b.approved(id)); });
    };
    // The two refusals that follow differ: mark_applied finds a request already applied, while
    // authorize sees only a status other than APPROVED.
    consume();
    EXPECT_EQ(b.approvals.request(id)->value("status", ""), "APPLIED");
    EXPECT_EQ(error_of(consume), kAlreadyApplied);
    EXPECT_EQ(error_of([&] { b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.approved(id), sale_a); }),
              kNotApproved);
}

TEST(Approvals, WithoutConsentOnlyAdministratorsAndFreeActionsPass) {
    Business b;
    const Authorization none;
    EXPECT_EQ(error_of([&] { b.approvals.authorize("branch", Action::CancelSale, b.cashier, none, {}); }),
              kNeedsConsent);
    // An empty result is not a refusal here: the action is free, so it passes and has no
    // authoriser to record. For the administrator below the result is filled, naming that same
    // person as authoriser.
    EXPECT_FALSE(b.approvals.authorize("branch", Action::ChangePayment, b.cashier, none, {}));
    const auto by_admin = b.approvals.authorize("branch", Action::CancelSale, b.admin, none, {});
    ASSERT_TRUE(by_admin);
    EXPECT_EQ(by_admin->id, "u-admin");
    // A request still pending is no consent; nor is one without its deciding administrator.
    const std::string pending = b.request_to_cancel("sale-A")["id"];
    EXPECT_EQ(
        error_of([&] {
            b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.approved(pending), {{"saleId", "sale-A"}});
        }),
        kNotApproved);
    // Writes the status straight into the record, skipping decide, to get an approved request that
    // names no administrator. It must be refused, since the operation would have nobody to record
    // as its authoriser.
    b.s.db->write({"approvalRequests"}, [&](store::Transaction& tx) {
        auto r = *tx.get("approvalRequests", pending);
        r["status"] = "APPROVED";
        tx.put("approvalRequests", r);
    });
    EXPECT_EQ(
        error_of([&] {
            b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.approved(pending), {{"saleId", "sale-A"}});
        }),
        kNoDecider);
}

TEST(Approvals, TheAdministratorsCodeAndItsLockout) {
    Business b;
    // No seed exists yet, so the answer is about the missing seed and not about a wrong code.
    EXPECT_EQ(error_of([&] { b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.code("1234"), {}); }),
              kNoSeed);
    // Only an administrator of the business generates it, and it lands on the root store.
    EXPECT_EQ(error_of([&] { b.approvals.generate_seed("branch", b.cashier); }), kOnlyAdmins);
    const Actor stranger{"other", "u-x", "Otro", "ADMIN"};
    EXPECT_EQ(error_of([&] { b.approvals.generate_seed("branch", stranger); }), kOtherBusiness);
    const CodeSeed seed = b.approvals.generate_seed("branch", b.admin);
    // Asked for from the branch but stored under the root, so one seed serves the whole business;
    // seed_of finds it again from the branch.
    EXPECT_EQ(seed.tenantId, "root");
    EXPECT_EQ(b.approvals.seed_of("branch")->seed, seed.seed);

    const std::string now_code = access::void_code_at(seed.seed, b.now_ms);
    const auto who = b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.code(now_code), {});
    ASSERT_TRUE(who);
    // The cashier typed the code, yet the authoriser is the administrator who generated the seed.
    EXPECT_EQ(who->id, "u-admin");
    EXPECT_EQ(who->name, "Marta");
    // Still good in the next window, not in the one after.
    b.now_ms += access::kVoidCodeWindowMs;
    // The clock is now one window on, so this code is the previous window's and is still accepted.
    EXPECT_TRUE(b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.code(now_code), {}));

    // Five wrong codes lock the store's code for five minutes, across a restart.
    const std::string wrong = access::void_code_at(seed.seed, b.now_ms) == "0000" ? "0001" : "0000";
    // Four wrong codes count down 4, 3, 2, 1. The fifth, after the loop, is the one that locks,
    // and its message gives the wait instead of the attempts left.
    for (int left = 4; left >= 1; --left)
        EXPECT_EQ(error_of([&] { b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.code(wrong), {}); }),
                  "Dato incorrecto. Quedan " + std::to_string(left) + " intentos.");
    const std::string locked =
        error_of([&] { b.approvals.authorize("branch", Action::CancelSale, b.cashier, b.code(wrong), {}); });
    EXPECT_EQ(locked, "Demasiados intentos. Espere 5 min antes de volver a intentar.");
    // Fresh objects over the same database stand for a restarted program. They share no memory
    // with the first pair, so the lock can only come from what was stored.
    store::Lockout after_restart(*b.s.db);
    Approvals again(*b.s.db, after_restart, [&] { return core::from_millis(b.now_ms); });
    const std::string right = access::void_code_at(seed.seed, b.now_ms);
    // While the lock lasts even the right code is refused, with the same message as the fifth
    // failure.
    EXPECT_EQ(error_of([&] { again.authorize("branch", Action::CancelSale, b.cashier, b.code(right), {}); }), locked);
    // One millisecond past the five minutes. The window has changed as well, so the code is worked
    // out again for the new time.
    b.now_ms += 300'001;
    EXPECT_TRUE(again.authorize("branch", Action::CancelSale, b.cashier,
                                b.code(access::void_code_at(seed.seed, b.now_ms)), {}));
}

TEST(Approvals, SubmittingAndDeciding) {
    Business b;
    const Json request = b.request_to_cancel("sale-A");
    EXPECT_EQ(request["status"], "PENDING");
    EXPECT_EQ(request["deviceId"], "device-1");
    EXPECT_EQ(request["action"], "CANCEL_SALE");
    // The time comes from the test's clock, not the machine's, which is what makes an exact
    // comparison possible.
    EXPECT_EQ(request["requestedAt"], core::iso_utc(core::from_millis(b.now_ms)));
    EXPECT_EQ(b.markers(), 1u);
    // The listener is told the store whose queue changed, here the branch that asked and not its
    // root.
    EXPECT_EQ(b.queued, std::vector<std::string>{"branch"});

    const std::string id = request["id"];
    const Actor stranger{"other", "u-x", "Otro", "ADMIN"};
    const Actor superadmin{"other", "u-s", "Soporte", "SUPERADMIN"};
    // The refusals up to the status check all aim at the same pending request or at none, and must
    // leave both the record and the queue as they were.
    EXPECT_EQ(error_of([&] { b.approvals.decide(id, true, b.cashier, ""); }), kOnlyAdmins);
    EXPECT_EQ(error_of([&] { b.approvals.decide(id, true, stranger, ""); }), kOtherBusiness);
    EXPECT_EQ(error_of([&] { b.approvals.decide("no-such", true, b.admin, ""); }), kRequestGone);
    EXPECT_EQ(error_of([&] { b.approvals.decide(id, false, b.admin, std::string(201, 'x')); }),
              "El motivo del rechazo no puede pasar de 200 caracteres.");
    // Characters, not bytes: 200 accented letters are a reason that fits.
    std::string accented;
    // Each ñ takes two bytes in UTF-8, so the note is 400 bytes long but only 200 characters.
    for (int i = 0; i < 200; ++i) accented += "ñ";
    // The unknown id shows that the length was accepted: the call gets past the note's check and
    // fails on the missing request, and the real one stays undecided.
    EXPECT_EQ(error_of([&] { b.approvals.decide("no-such", false, b.admin, accented); }), kRequestGone);
    EXPECT_EQ(b.approvals.request(id)->value("status", ""), "PENDING");  // a refusal changes nothing
    EXPECT_EQ(b.markers(), 1u);

    // The superadmin belongs to another business, as the refused administrator does, but that role
    // may decide anywhere. The note is saved without its outer spaces.
    const Json rejected = b.approvals.decide(id, false, superadmin, "  No corresponde  ");
    EXPECT_EQ(rejected["status"], "REJECTED");
    EXPECT_EQ(rejected["decisionNote"], "No corresponde");
    EXPECT_EQ(rejected["decidedByName"], "Soporte");
    EXPECT_EQ(b.markers(), 2u);
    // A decision is final: a rejected request cannot be approved later, not even by the business's
    // own administrator.
    EXPECT_EQ(error_of([&] { b.approvals.decide(id, true, b.admin, ""); }), kAlreadyDecided);
    const Json approved = b.approvals.decide(b.request_to_cancel("sale-B")["id"], true, b.admin, "   ");
    // A note of spaces is empty once trimmed, and the field is then left out instead of being
    // stored empty.
    EXPECT_FALSE(approved.contains("decisionNote"));
    // A device's access request (the cloud's record) is not decided on this device.
    b.s.db->write({"approvalRequests"}, [](store::Transaction& tx) {
        tx.put("approvalRequests", {{"id", "dev-req"},
                                    {"tenantId", "branch"},
                                    {"action", "DEVICE_ACCESS"},
                                    {"status", "PENDING"},
                                    {"requestedAt", "2027-01-01T10:00:00.000Z"}});
    });
    EXPECT_EQ(error_of([&] { b.approvals.decide("dev-req", true, b.admin, ""); }), kDeviceAccessInCloud);
    EXPECT_EQ(b.approvals.request("dev-req")->value("status", ""), "PENDING");
}

TEST(Approvals, TheListsABellAndATillRead) {
    Business b;
    const std::string first = b.request_to_cancel("sale-A")["id"];
    // A minute between requests gives each its own time, so the order of the lists below does not
    // depend on ties.
    b.now_ms += 60'000;
    const std::string second = b.request_to_cancel("sale-B")["id"];
    b.now_ms += 60'000;
    const std::string decided = b.approved_request("sale-C");
    b.now_ms += 60'000;
    // A request of the other business, also pending, which must stay out of the lists asked for
    // root and branch.
    b.approvals.submit({"other", Action::CashWithdrawal, {}, "s", "r", "u-x", "Otro", std::nullopt}, "device-9");

    const auto pending = b.approvals.pending({"root", "branch"});
    // sale-C is already approved and the last request is another business's, which leaves two.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0]["id"], first);  // oldest first
    EXPECT_EQ(pending[1]["id"], second);
    // Open covers more than pending: the approved sale-C still counts because it has not been
    // applied.
    EXPECT_EQ(b.approvals.open_of_device("branch", "device-1").size(), 3u);
    EXPECT_TRUE(b.approvals.open_of_device("branch", "device-2").empty());
    // The requests were made at 0, 60 and 120 seconds and it is now 180, so going back 150 seconds
    // sets the limit at 30 and leaves out only the first.
    const auto mine = b.approvals.made_by({"root", "branch"}, "u-caja", b.now_ms - 150'000);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0]["id"], decided);  // newest first, the oldest left out
    EXPECT_EQ(mine[1]["id"], second);
}

TEST(Approvals, PermissionsAreSavedByAnAdministratorOfTheBusiness) {
    Business b;
    // Only two of the actions are given. The saved record below still lists four, the missing two
    // with their default policy, and KIOSK_EXIT is not among them.
    const std::map<Action, Policy> set = {{Action::ChangePayment, Policy::Approval},
                                          {Action::CancelSale, Policy::Free}};
    EXPECT_EQ(error_of([&] { b.approvals.save_permissions("branch", set, b.cashier); }), kOnlyAdmins);
    EXPECT_EQ(error_of([&] {
                  b.approvals.save_permissions("branch", set, {"other", "u-x", "Otro", "ADMIN"});
              }),
              kOtherBusiness);
    b.approvals.save_permissions("branch", set, b.admin);
    const auto tenant = b.s.db->read({"tenants"}, [](store::Transaction& tx) { return tx.get("tenants", "branch"); });
    EXPECT_EQ((*tenant)["cashierPermissions"], Json({{"CANCEL_SALE", "FREE"},
                                                     {"CHANGE_PAYMENT", "APPROVAL"},
                                                     {"CASH_WITHDRAWAL", "APPROVAL"},
                                                     {"OPENING_MISMATCH", "APPROVAL"}}));
    EXPECT_TRUE(b.approvals.needs("branch", Action::ChangePayment, b.cashier));
    EXPECT_FALSE(b.approvals.needs("branch", Action::CancelSale, b.cashier));
    // Permissions belong to one store: the branch's free cancellation does not carry over to its
    // root.
    EXPECT_TRUE(b.approvals.needs("root", Action::CancelSale, b.cashier));  // the root keeps its defaults
}

// On the device that asked, approved requests are applied after each synchronisation: a
// request waits for what it needs for up to an hour after its decision, then fails with why.
TEST(Approvals, ApprovedRequestsAreAppliedOnTheDeviceThatAsked) {
    Business b;
    // Only this cashier is on the device. A request by "u-nuevo" therefore has nobody to run it
    // as, which is one of the reasons to wait.
    b.s.db->write({"users"}, [](store::Transaction& tx) {
        tx.put("users", {{"id", "u-caja"}, {"tenantId", "branch"}, {"name", "Rosa"}, {"role", "CASHIER"}});
    });
    // Submits and at once approves a request, so that its hour of waiting starts at the current
    // clock time. The requester and the device vary because both decide whether it can be applied
    // here.
    const auto ask = [&](Action action, const std::string& by, const std::string& device) {
        const std::string id =
            b.approvals.submit({"branch", action, {{"saleId", "sale-A"}}, "s", "r", by, "X"}, device)["id"];
        b.approvals.decide(id, true, b.admin, "");
        return id;
    };
    const std::string kiosk = ask(Action::KioskExit, "u-caja", "device-1");
    const std::string cancel = ask(Action::CancelSale, "u-caja", "device-1");
    const std::string stranger = ask(Action::KioskExit, "u-nuevo", "device-1");  // not on this device yet
    const std::string elsewhere = ask(Action::KioskExit, "u-caja", "device-2");
    const std::string opening = ask(Action::OpeningMismatch, "u-caja", "device-1");
    const auto status = [&](const std::string& id) { return b.approvals.request(id)->value("status", ""); };

    // The cancellation waits for its sale; the operation, when it runs, uses the approval.
    bool sale_here = false;
    // An applier answers in three ways: a text means not yet and says what is missing, an empty
    // result means it is done, and a UserError means refused. When it runs, it authorizes and
    // marks the request applied itself, as the real operation would.
    b.approvals.set_applier(Action::CancelSale, [&](const Json& r, const Actor& requester, const Authorization& a) {
        if (!sale_here) return std::optional<std::string>("La venta aun no llega a esta caja.");
        EXPECT_EQ(requester.id, "u-caja");
        b.approvals.authorize("branch", Action::CancelSale, requester, a, {{"saleId", r["payload"]["saleId"]}});
        b.s.db->write({"approvalRequests"}, [&](store::Transaction& tx) { b.approvals.mark_applied(tx, a); });
        return std::optional<std::string>();
    });
    // The result counts the requests applied in this pass. Only the kiosk exit qualifies: the
    // others lack their sale or their cashier, belong to device-2, or are left to a dialog.
    EXPECT_EQ(b.approvals.apply_approved("device-1"), 1);
    EXPECT_EQ(status(kiosk), "APPLIED");
    EXPECT_EQ(status(cancel), "APPROVED");
    EXPECT_EQ(status(stranger), "APPROVED");
    EXPECT_EQ(status(elsewhere), "APPROVED");
    EXPECT_EQ(status(opening), "APPROVED");  // its dialog applies it
    sale_here = true;
    EXPECT_EQ(b.approvals.apply_approved("device-1"), 1);
    EXPECT_EQ(status(cancel), "APPLIED");

    // An hour after its decision a waiting request fails with what it waited for.
    b.now_ms += 61 * 60'000;
    // Failing is not applying, so the count is 0 even though this pass changes the stranger's
    // request to FAILED.
    EXPECT_EQ(b.approvals.apply_approved("device-1"), 0);
    EXPECT_EQ(status(stranger), "FAILED");
    EXPECT_EQ(b.approvals.request(stranger)->value("applyError", ""),
              "El cajero que pidio la accion aun no llega a este equipo.");
    // An operation that refuses ends the request with its reason.
    const std::string refused = ask(Action::CancelSale, "u-caja", "device-1");
    // Setting an applier again for the same action replaces the earlier one, which would have
    // accepted this sale.
    b.approvals.set_applier(Action::CancelSale,
                            [](const Json&, const Actor&, const Authorization&) -> std::optional<std::string> {
                                throw tiquel::UserError("La venta ya esta anulada.");
                            });
    EXPECT_EQ(b.approvals.apply_approved("device-1"), 0);
    EXPECT_EQ(status(refused), "FAILED");
    EXPECT_EQ(b.approvals.request(refused)->value("applyError", ""), "La venta ya esta anulada.");
}

TEST(ApprovalBell, TheAgeAndADevicesRequestAsTheBellReadsThem) {
    // Ages are rounded down to the largest whole unit. The pairs stand on either side of each
    // change: 59,999 ms is still a moment and 60,000 is 1 min, while 86,399,999 ms, one short of a
    // day, is 23 h.
    const struct {
        std::int64_t ms;
        const char* text;
    } ages[] = {{0, "hace un momento"},     {59'999, "hace un momento"},     {60'000, "hace 1 min"},
                {3'599'999, "hace 59 min"}, {3'600'000, "hace 1 h"},         {86'399'999, "hace 23 h"},
                {86'400'000, "hace 1 d"},   {10 * 86'400'000LL, "hace 10 d"}};
    for (const auto& a : ages) EXPECT_EQ(age_text(a.ms), a.text) << a.ms;

    const std::int64_t now = 1'800'000'000'000;
    const std::string asked = core::iso_utc(core::from_millis(now - 5 * 60'000));
    const Json local = {{"id", "u1"}, {"name", "Lucía Torres"}, {"role", "CASHIER"}};
    // The cases remove one source at a time. The name comes from the local user, with the role,
    // then from the request, then "Alguien"; the device comes from the payload, then the summary,
    // then a general phrase. A request without a time shows no age.
    const struct {
        Json request;
        std::optional<Json> user;
        const char* text;
    } cases[] = {
        {{{"requestedAt", asked}, {"payload", {{"deviceName", "Caja 2"}}}, {"requestedByName", "Lucía"}},
         local,
         "Lucía Torres (Cajero) pide entrar desde Caja 2, hace 5 min"},
        {{{"requestedAt", asked}, {"payload", {{"deviceName", "Caja 2"}}}, {"requestedByName", "Lucía"}},
         std::nullopt,
         "Lucía pide entrar desde Caja 2, hace 5 min"},
        {{{"summary", "Tablet del mostrador"}}, std::nullopt, "Alguien pide entrar desde Tablet del mostrador"},
        {{{"summary", ""}, {"payload", {{"deviceName", ""}}}},
         std::nullopt,
         "Alguien pide entrar desde un equipo nuevo"},
    };
    for (const auto& c : cases) EXPECT_EQ(device_access_summary(c.request, c.user, now), c.text) << c.request.dump();
    // Nothing waiting gives an empty badge, not a zero, and from ten upwards the number gives way
    // to "9+".
    EXPECT_EQ(badge_text(0), "");
    EXPECT_EQ(badge_text(9), "9");
    EXPECT_EQ(badge_text(10), "9+");
}
