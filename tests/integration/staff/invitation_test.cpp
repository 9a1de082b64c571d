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
    Login(const tsync::CloudConnection& connection, tsync::CloudIdentity device)
        : settings(dir.path() / "settings.json"),
          session({&settings, &timers, tiquel::test::inline_offload(), [connection] { return connection; },
                   [device] { return device; }}) {}
    tsync::CloudAnswer wait(const std::function<void(std::function<void(tsync::CloudAnswer)>)>& call) {
        std::optional<tsync::CloudAnswer> got;
        call([&](tsync::CloudAnswer a) { got = std::move(a); });
        return got.value_or(tsync::CloudAnswer{});
    }
    tiquel::test::ScratchDir dir;
    tiquel::store::SettingsStore settings;
    tiquel::test::ManualTimers timers;
    tsync::CloudSession session;
};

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
    const std::string mail = cloud.last_mail();
    const auto at = mail.find("token=");
    if (at == std::string::npos) return "";
    const auto end = mail.find_first_of(" \r\n", at);
    return mail.substr(at + 6, end - at - 6);
}

class Invitation : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");  // password "clave-segura"
    tiquel::test::Till office{cloud, "t1", tiquel::core::new_uuid()};
    Login owner_login{office.device.connection, office.device.identity};
    json admin = {{"id", "u-duena"}, {"tenantId", "t1"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}};
    staff::StaffCommands screen{office.device.db(), [this] { return tiquel::shell::Session{"t1", admin, "POS"}; }};
    staff::AccessInvitation invitation{
        [this](const std::string& tenant, std::function<void(tsync::CycleResult)> done) { done(office.cycle(tenant)); },
        owner_login.session};

    void SetUp() override {
        ASSERT_TRUE(
            owner_login.wait([&](auto done) { owner_login.session.sign_in("duena@bodega.pe", "clave-segura", done); })
                .ok);
        screen.set_inviter(
            [this](const std::string& t, const std::string& e, auto done) { invitation.send(t, e, std::move(done)); });
    }
};

TEST_P(Invitation, ANewManagerSetsAPasswordWithTheMailedLinkSignsInAndAccepts) {
    const json saved = outcome([&](auto done) {
        screen.save_and_invite({{"name", "Jorge"}, {"email", " Jefe@Bodega.PE "}, {"role", "SUPERVISOR"}}, done);
    });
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
    const auto redeemed = manager.wait([&](auto done) { manager.session.redeem_link(token, done); });
    ASSERT_TRUE(redeemed.ok) << redeemed.error;
    EXPECT_EQ(redeemed.body.value("type", ""), "invite");
    ASSERT_TRUE(manager.wait([&](auto done) { manager.session.update_password("clave-del-jefe", done); }).ok);
    // The link works once.
    EXPECT_FALSE(manager.wait([&](auto done) { manager.session.redeem_link(token, done); }).ok);
    manager.session.sign_out();
    ASSERT_TRUE(manager.wait([&](auto done) { manager.session.sign_in("jefe@bodega.pe", "clave-del-jefe", done); }).ok);

    staff::PendingInvitations invites(manager.session);
    const json pending = outcome([&](auto done) { invites.list(done); });
    ASSERT_EQ(pending["invites"].size(), 1u) << pending;
    EXPECT_EQ(pending["invites"][0]["text"], "duena@bodega.pe le invitó a Negocio t1 como Jefe de tienda.");
    const std::string id = pending["invites"][0]["id"];
    const json accepted = outcome([&](auto done) { invites.decide(id, true, done); });
    EXPECT_EQ(accepted["message"], "Invitación aceptada: ya forma parte del negocio.");
    EXPECT_TRUE(accepted["invites"].empty());
    EXPECT_EQ(outcome([&](auto done) { invites.decide(id, false, done); }), "La invitacion ya fue respondida");
    std::string role;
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
    const auto jorge = std::find_if(rows.begin(), rows.end(), [](const json& r) { return r["name"] == "Jorge"; });
    ASSERT_NE(jorge, rows.end());
    EXPECT_TRUE((*jorge)["sendAccess"]);
    EXPECT_EQ(outcome([&](auto done) { screen.send_access((*jorge)["id"], done); })["message"],
              "Se envió una invitación a jefe@bodega.pe. Quedará vinculado a este negocio cuando la acepte al entrar.");
}

TEST_P(Invitation, RefusedInvitations) {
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
    cloud.staff("t1", "u-rosa", "rosa@bodega.pe", "clave-cajera", owner);
    r = invite({{"tenantId", "t1"}, {"email", "rosa@bodega.pe"}, {"method", "credentials"}}, owner);
    EXPECT_NE(r.raw.find("Solo se invita a jefes y administradores"), std::string::npos) << r.raw;
    // Another business's administrator may not invite here.
    const std::string stranger = cloud.owner_of("x1", "otro@negocio.pe");
    r = invite({{"tenantId", "t1"}, {"email", "rosa@bodega.pe"}, {"method", "credentials"}}, stranger);
    EXPECT_EQ(r.status, 403);

    // The screen: a cashier gets no "Enviar acceso"; without the cloud the reason is said.
    ASSERT_TRUE(office.cycle("t1").success);
    const json rows = screen.view()["rows"];
    for (const auto& row : rows) EXPECT_FALSE(row["sendAccess"]) << row;
    // A device whose network is down: its synchronisation fails before the cloud is asked.
    tiquel::test::Till cut{cloud, "t1", tiquel::core::new_uuid()};
    cut.device.connection.url = "http://127.0.0.1:9";
    staff::AccessInvitation unreachable{
        [&](const std::string& tenant, std::function<void(tsync::CycleResult)> done) { done(cut.cycle(tenant)); },
        owner_login.session};
    staff::StaffCommands offline{cut.device.db(), [this] { return tiquel::shell::Session{"t1", admin, "POS"}; }};
    offline.set_inviter(
        [&](const std::string& t, const std::string& e, auto done) { unreachable.send(t, e, std::move(done)); });
    const json saved = outcome([&](auto done) {
        offline.save_and_invite({{"name", "Marta"}, {"email", "marta@bodega.pe"}, {"role", "AREA_MANAGER"}}, done);
    });
    EXPECT_EQ(
        saved["message"],
        "Cajero/Usuario \"Marta\" agregado correctamente. No se pudo enviar el correo de acceso (Sin conexión con "
        "la nube. Conecte el equipo a internet e intente de nuevo.). Use \"Enviar acceso\" en la tabla.");
}

INSTANTIATE_TEST_SUITE_P(Engines, Invitation, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
