// A manager's cloud access through a real tiquel-cloud, on both engines: the owner creates a
// store manager on the staff screen, the cloud mails the invitation, the manager sets a password
// with the mailed link, signs in, and accepts; the business then counts the manager as member.
#include <gtest/gtest.h>

#include "core/random.hpp"
#include "staff/access_invitation.hpp"
#include "staff/staff_commands.hpp"
#include "store/settings.hpp"
#include "sync/cloud_session.hpp"
#include "sync_fixture.hpp"
#include "test_util.hpp"

using nlohmann::json;
using tiquel::test::Reply;
using tiquel::test::TestCloud;
using tiquel::test::Who;
namespace staff = tiquel::staff;
namespace tsync = tiquel::sync;

namespace {

// A cloud login on a device of its own settings; calls run on the test's thread.
struct Login {
    // Both lambdas hold their own copies of the connection and the identity, so the session keeps
    // seeing the values given here even if the till they came from changes later.
    Login(const tsync::CloudConnection& connection, tsync::CloudIdentity device)
        : settings(dir.path() / "settings.json"),
          session({&settings, &timers, tiquel::test::inline_offload(), [connection] { return connection; },
                   [device] { return device; }}) {}
    // Turns a callback call into a return value. It does not block: the call must answer before it
    // returns, as inline_offload lets it, and one that has not answered yields a default
    // CloudAnswer.
    tsync::CloudAnswer wait(const std::function<void(std::function<void(tsync::CloudAnswer)>)>& call) {
        std::optional<tsync::CloudAnswer> got;
        call([&](tsync::CloudAnswer a) { got = std::move(a); });
        return got.value_or(tsync::CloudAnswer{});
    }
    // The declaration order matters: settings needs the directory's path, and session holds
    // pointers to settings and timers, so it must be built after them and destroyed before them.
    tiquel::test::ScratchDir dir;
    tiquel::store::SettingsStore settings;
    tiquel::test::ManualTimers timers;
    tsync::CloudSession session;
};

// Runs a screen command and flattens its three endings into one JSON value: the result on success,
// or a plain string for an error outcome or a thrown UserError. A command that never calls back
// gives "(sin respuesta)", which fails the comparison instead of hanging the test.
json outcome(const std::function<void(tiquel::core::CommandTable::Done)>& call) {
    std::optional<tiquel::core::Outcome> got;
    try {
        call(tiquel::core::CommandTable::Done([&](tiquel::core::Outcome o) { got = std::move(o); }));
    } catch (const tiquel::UserError& e) {
        return e.what();
    }
    if (!got) return "(sin respuesta)";
    return got->ok() ? got->value : json(got->error);
}

// The token of the newest mailed link.
std::string mailed_token(const TestCloud& cloud) {
    // The value starts 6 characters after the match, the length of "token=", and runs to the next
    // space or line end. With the match at 10 in "token=abc\r\n", end is 19 and the length 19 - 10
    // - 6 = 3. If the mail ends with the token, end is npos and substr stops at the end of the
    // text.
    const std::string mail = cloud.last_mail();
    const auto at = mail.find("token=");
    if (at == std::string::npos) return "";
    const auto end = mail.find_first_of(" \r\n", at);
    return mail.substr(at + 6, end - at - 6);
}

// One business with its owner, an office till and the staff screen, built anew for each test on
// the engine named by the parameter. The members initialise each other from top to bottom: the
// owner and the till need the cloud, the login needs the till, and the invitation needs the login.
class Invitation : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");  // password "clave-segura"
    tiquel::test::Till office{cloud, "t1", tiquel::core::new_uuid()};
    // Same connection and device identity as the office till, so the owner's session and the
    // till's synchronisation reach the cloud as one device.
    Login owner_login{office.device.connection, office.device.identity};
    json admin = {{"id", "u-duena"}, {"tenantId", "t1"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}};
    staff::StaffCommands screen{office.device.db(), [this] { return tiquel::shell::Session{"t1", admin, "POS"}; }};
    // An invitation gets a way to synchronise as well as a session, because the cloud refuses to
    // invite a person it does not yet have in the business, and a new manager exists at first just
    // in the till's database. Here the cycle runs at once and its result is handed over before the
    // lambda returns.
    staff::AccessInvitation invitation{
        [this](const std::string& tenant, std::function<void(tsync::CycleResult)> done) { done(office.cycle(tenant)); },
        owner_login.session};

    void SetUp() override {
        // A failed assertion in SetUp skips the test body, so no test runs with an owner who is
        // not signed in.
        ASSERT_TRUE(
            owner_login.wait([&](auto done) { owner_login.session.sign_in("duena@bodega.pe", "clave-segura", done); })
                .ok);
        // Joins the two halves: save_and_invite and send_access on the screen pass the tenant and
        // the address to AccessInvitation, and its answer comes back through done.
        screen.set_inviter(
            [this](const std::string& t, const std::string& e, auto done) { invitation.send(t, e, std::move(done)); });
    }
};

TEST_P(Invitation, ANewManagerSetsAPasswordWithTheMailedLinkSignsInAndAccepts) {
    const json saved = outcome([&](auto done) {
        screen.save_and_invite({{"name", "Jorge"}, {"email", " Jefe@Bodega.PE "}, {"role", "SUPERVISOR"}}, done);
    });
    // A refusal arrives as a string, and reading "message" from a string would throw; stopping
    // here prints the reason instead.
    ASSERT_TRUE(saved.is_object()) << saved;
    EXPECT_EQ(saved["message"],
              "Cajero/Usuario \"Jorge\" agregado correctamente. Se envió una invitación a jefe@bodega.pe. Quedará "
              "vinculado a este negocio cuando la acepte al entrar.");
    const std::string mail = cloud.last_mail();
    EXPECT_NE(mail.find("duena@bodega.pe le dio acceso a Negocio t1 en Tiquel como Jefe de tienda."),
              std::string::npos);
    // No password travels by mail: the link lets the person choose one.
    const std::string token = mailed_token(cloud);
    ASSERT_FALSE(token.empty()) << mail;

    // The manager's own device: the link, a password of their own, a sign-in.
    Login manager(office.device.connection, {});
    // Redeeming comes before the password change: update_password takes no account, so it acts for
    // the person whom the link has just put in this session.
    const auto redeemed = manager.wait([&](auto done) { manager.session.redeem_link(token, done); });
    ASSERT_TRUE(redeemed.ok) << redeemed.error;
    EXPECT_EQ(redeemed.body.value("type", ""), "invite");
    ASSERT_TRUE(manager.wait([&](auto done) { manager.session.update_password("clave-del-jefe", done); }).ok);
    // The link works once.
    EXPECT_FALSE(manager.wait([&](auto done) { manager.session.redeem_link(token, done); }).ok);
    // Leaving the session opened by the link makes the next sign-in depend on the new password
    // alone.
    manager.session.sign_out();
    ASSERT_TRUE(manager.wait([&](auto done) { manager.session.sign_in("jefe@bodega.pe", "clave-del-jefe", done); }).ok);

    staff::PendingInvitations invites(manager.session);
    const json pending = outcome([&](auto done) { invites.list(done); });
    ASSERT_EQ(pending["invites"].size(), 1u) << pending;
    EXPECT_EQ(pending["invites"][0]["text"], "duena@bodega.pe le invitó a Negocio t1 como Jefe de tienda.");
    const std::string id = pending["invites"][0]["id"];
    // The answer to a decision carries both the message and the invitations still open, so the
    // list is empty once the single one is accepted.
    const json accepted = outcome([&](auto done) { invites.decide(id, true, done); });
    EXPECT_EQ(accepted["message"], "Invitación aceptada: ya forma parte del negocio.");
    EXPECT_TRUE(accepted["invites"].empty());
    // The opposite answer on the same invitation is refused, and the membership read below shows
    // that the first answer stands.
    EXPECT_EQ(outcome([&](auto done) { invites.decide(id, false, done); }), "La invitacion ya fue respondida");
    std::string role;
    // Reads the tables directly, past the cloud's own permission checks. With no membership row
    // the role stays empty and the comparison fails, rather than the index.
    cloud.engine().transaction([&](tiquel::cloud::Tx& tx) {
        const auto r = tx.query(
            "SELECT m.role FROM tenant_members m JOIN users u ON u.id = m.user_id WHERE u.email = ? AND "
            "m.tenant_id = ?",
            {std::string("jefe@bodega.pe"), std::string("t1")});
        if (!r.empty()) role = tiquel::cloud::as_text(r[0][0]);
    });
    EXPECT_EQ(role, "SUPERVISOR");

    // "Enviar acceso" once more: the account exists and already belongs to the business.
    const json rows = screen.view()["rows"];
    // The iterator points into rows, a copy of the view's list, so it stays valid through the
    // send_access call below.
    const auto jorge = std::find_if(rows.begin(), rows.end(), [](const json& r) { return r["name"] == "Jorge"; });
    ASSERT_NE(jorge, rows.end());
    EXPECT_TRUE((*jorge)["sendAccess"]);
    EXPECT_EQ(outcome([&](auto done) { screen.send_access((*jorge)["id"], done); })["message"],
              "Se envió una invitación a jefe@bodega.pe. Quedará vinculado a este negocio cuando la acepte al entrar.");
}

TEST_P(Invitation, RefusedInvitations) {
    // Posts straight to the cloud, past the screen and its own checks, so the refusals below are
    // the cloud's. The token decides who is asking.
    const auto invite = [&](const json& body, const std::string& token) {
        return cloud.post("/functions/v1/invite-admin", body.dump(), cloud.owner_device(token));
    };
    // A password is never part of an invitation.
    Reply r = invite({{"tenantId", "t1"}, {"email", "x@bodega.pe"}, {"method", "credentials"}, {"password", "123456"}},
                     owner);
    EXPECT_EQ(r.status, 400);
    // A person the business does not have, and a cashier, are not invited.
    r = invite({{"tenantId", "t1"}, {"email", "nadie@bodega.pe"}, {"method", "credentials"}}, owner);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.raw.find("no está en el negocio"), std::string::npos) << r.raw;
    // Rosa now belongs to the business, so the next refusal is about her role and not about her
    // absence.
    cloud.staff("t1", "u-rosa", "rosa@bodega.pe", "clave-cajera", owner);
    r = invite({{"tenantId", "t1"}, {"email", "rosa@bodega.pe"}, {"method", "credentials"}}, owner);
    EXPECT_NE(r.raw.find("Solo se invita a jefes y administradores"), std::string::npos) << r.raw;
    // Another business's administrator may not invite here.
    const std::string stranger = cloud.owner_of("x1", "otro@negocio.pe");
    r = invite({{"tenantId", "t1"}, {"email", "rosa@bodega.pe"}, {"method", "credentials"}}, stranger);
    // The owner's request for the same person was refused over her role; the stranger's gets 403,
    // which concerns the caller's right to act for t1.
    EXPECT_EQ(r.status, 403);

    // The screen: a cashier gets no "Enviar acceso"; without the cloud the reason is said.
    ASSERT_TRUE(office.cycle("t1").success);
    // The screen reads the till's own database, so Rosa, created in the cloud, can appear here
    // after the cycle above has brought her down.
    const json rows = screen.view()["rows"];
    for (const auto& row : rows) EXPECT_FALSE(row["sendAccess"]) << row;
    // A device whose network is down: its synchronisation fails before the cloud is asked.
    tiquel::test::Till cut{cloud, "t1", tiquel::core::new_uuid()};
    cut.device.connection.url = "http://127.0.0.1:9";
    // The owner's session still has a working connection; just the cycle uses the broken one, so
    // the failure reported below comes from the synchronisation step.
    staff::AccessInvitation unreachable{
        [&](const std::string& tenant, std::function<void(tsync::CycleResult)> done) { done(cut.cycle(tenant)); },
        owner_login.session};
    staff::StaffCommands offline{cut.device.db(), [this] { return tiquel::shell::Session{"t1", admin, "POS"}; }};
    offline.set_inviter(
        [&](const std::string& t, const std::string& e, auto done) { unreachable.send(t, e, std::move(done)); });
    // Saving and inviting succeed or fail apart: Marta stays in the local database although no
    // mail went out, and the message tells both results and how to try again.
    const json saved = outcome([&](auto done) {
        offline.save_and_invite({{"name", "Marta"}, {"email", "marta@bodega.pe"}, {"role", "AREA_MANAGER"}}, done);
    });
    EXPECT_EQ(
        saved["message"],
        "Cajero/Usuario \"Marta\" agregado correctamente. No se pudo enviar el correo de acceso (Sin conexión con "
        "la nube. Conecte el equipo a internet e intente de nuevo.). Use \"Enviar acceso\" en la tabla.");
}

// A store manager who accepted an invitation pushes users rows from a till of the business: the
// cloud checks them against the manager's own role, modules and stores.
TEST_P(Invitation, APushedEscalationIsRefusedWithItsCode) {
    // The branch t2 hangs from t1 and belongs to the same owner, but the manager is made a member
    // of t1 alone. That gives the store rules below a real store outside the manager's reach.
    ASSERT_EQ(
        cloud
            .rpc("register_store",
                 {{"p_tenant_id", "t2"}, {"p_business_name", "Negocio t2"}, {"p_parent_tenant_id", "t1"}}, {owner})
            .status,
        200);
    // Takes the user by value, so writing the tenant into it leaves the shared records untouched
    // while the envelope and the data inside name the same store.
    const auto row = [](const std::string& tenant, json user) {
        user["tenantId"] = tenant;
        return json{{"tenant_id", tenant}, {"entity", "users"}, {"id", user["id"]}, {"data", user}};
    };
    const json jefe = {{"id", "u-jefe"},
                       {"name", "Jorge"},
                       {"email", "jefe@bodega.pe"},
                       {"role", "SUPERVISOR"},
                       {"allowedModules", {"POS", "SALES"}}};
    const json rosa = {{"id", "u-rosa"},
                       {"name", "Rosa"},
                       {"email", "rosa@bodega.pe"},
                       {"role", "CASHIER"},
                       {"allowedModules", {"POS"}}};
    const json pia = {{"id", "u-pia"}, {"name", "Pía"}, {"email", "pia@bodega.pe"}, {"role", "CASHIER"}};
    // No person's token, just the till's credentials: the starting rows go up as the device's own,
    // before any manager is involved.
    const Who till{"", office.device.identity.device_id, office.device.identity.device_secret};
    // The rows must exist first, so that the pushes below are judged as changes to known people
    // and not as new ones.
    ASSERT_EQ(
        cloud.rpc("push_sync_records", {{"p_rows", {row("t1", jefe), row("t1", rosa), row("t2", pia)}}}, till).status,
        200);
    // The manager's account, a member as an accepted invitation leaves it.
    const std::string token = cloud.sign_up("jefe@bodega.pe", "clave-del-jefe")["access_token"];
    // The insert takes the user's id from the account with that address and adds nothing if there
    // is none, so the sign-up must come before it.
    cloud.engine().transaction([&](tiquel::cloud::Tx& tx) {
        tx.query(
            "INSERT INTO tenant_members (tenant_id, user_id, role, created_at) SELECT 't1', id, 'SUPERVISOR', 0 "
            "FROM users WHERE email = 'jefe@bodega.pe'");
    });
    const Who as_manager{token, till.device_id, till.device_secret};
    // The cloud answers 200 even when it refuses a row; the refusal stands in that row's "error".
    // An accepted row gives an empty string.
    const auto push = [&](const json& r) {
        const Reply reply = cloud.rpc("push_sync_records", {{"p_rows", json::array({r})}}, as_manager);
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return reply.body.is_array() && !reply.body.empty() ? reply.body[0].value("error", std::string()) : "";
    };
    // Each variant changes one thing in a stored record, so a single rule is at stake. REPORTS
    // serves twice: given to Rosa it is a module the manager lacks, while on the manager's own row
    // the rule about oneself answers instead.
    json promoted = rosa;
    promoted["role"] = "ADMIN";
    json more = rosa;
    more["allowedModules"] = {"POS", "REPORTS"};
    json own = jefe;
    own["allowedModules"] = {"POS", "SALES", "REPORTS"};
    // A new name is harmless in itself, and the same kind of change to Rosa passes below; here it
    // is refused because Pía belongs to t2.
    json branch = pia;
    branch["name"] = "Pía Ríos";
    json spread = rosa;
    spread["storeIds"] = {"t2"};
    const struct {
        const char* what;
        json row;
        std::string error;
    } table[] = {
        {"a role above the manager's", row("t1", promoted),
         "USER_RANK: Solo puedes administrar a personas de un rango menor al tuyo."},
        {"a module the manager lacks", row("t1", more), "USER_MODULES: No puedes dar permisos que tú no tienes."},
        {"the manager's own modules", row("t1", own),
         "USER_SELF: No puedes cambiarte el rol ni los permisos a ti mismo. Pídelo a otro administrador."},
        {"a person of another store", row("t2", branch),
         "USER_STORE: Esa persona es de una tienda que no administras."},
        {"stores the manager does not administer", row("t1", spread),
         "USER_STORES: No puedes asignar tiendas que tú no administras."},
    };
    // A refused push leaves the stored record as it was, so every case starts from the same rows
    // whatever their order.
    for (const auto& c : table) EXPECT_EQ(push(c.row), c.error) << c.what;
    // What a store manager may do passes: a cashier's new name, the manager's own password.
    json renamed = rosa;
    renamed["name"] = "Rosa Díaz";
    EXPECT_EQ(push(row("t1", renamed)), "");
    // The role and modules go up unchanged, so the rule about one's own row, which refused the
    // wider modules above, lets this one through.
    json password = jefe;
    password["passwordHash"] = std::string(64, 'a');
    EXPECT_EQ(push(row("t1", password)), "");
    // Nothing refused reached the cloud.
    const json stored = tiquel::test::cloud_record(cloud, "t1", "users", "u-rosa", owner)["data"];
    // The two checks work together: the new name proves that this is the record after the accepted
    // push, and the role that the refused promotion left no trace in it.
    EXPECT_EQ(stored["role"], "CASHIER");
    EXPECT_EQ(stored["name"], "Rosa Díaz");
}

// Every test above runs once per engine. The engine's name becomes the end of the test's name, as
// in RefusedInvitations/sqlite, so the values must be unique and made of characters GoogleTest
// accepts in names.
INSTANTIATE_TEST_SUITE_P(Engines, Invitation, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
