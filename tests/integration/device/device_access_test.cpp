// Device access between app cores and a real tiquel-cloud, on both engines: a new device asks,
// an administrator on another device approves, the new device redeems and may sell; a revoked
// device stops. The status check's schedule runs on a clock the test moves.
#include <gtest/gtest.h>

#include <set>

#include "access/password.hpp"
#include "approvals/approval_commands.hpp"
#include "approvals/approvals.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "device/device_access.hpp"
#include "device/remote_admin.hpp"
#include "store/lockout.hpp"
#include "store/settings.hpp"
#include "sync/download.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using tiquel::device::DeviceAccess;
using tiquel::device::DeviceAccessOptions;
using tiquel::test::ManualTimers;
using tiquel::test::Reply;
using tiquel::test::ScratchDir;
using tiquel::test::TestCloud;
using tiquel::test::Who;
namespace device = tiquel::device;
namespace tsync = tiquel::sync;

namespace {

const char* const kLabel = "tiquel.pos/business-identity/1";

// One device: its own settings file, a manual clock, cloud calls on the test's thread.
struct App {
    App(std::optional<tsync::CloudConnection> cloud, std::string token = "", double jitter = 0.5)
        : settings(dir.path() / "settings.json") {
        DeviceAccessOptions o;
        o.settings = &settings;
        o.session = &session;
        o.timers = &timers;
        o.offload = tiquel::test::inline_offload();
        o.connection = [cloud] { return cloud; };
        o.access_token = [this] { return this->token; };
        o.business_label = kLabel;
        o.info = device::device_info("Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0", "", 4, "DESKTOP");
        o.random_unit = [jitter] { return jitter; };
        this->token = std::move(token);
        access = std::make_unique<DeviceAccess>(std::move(o));
    }
    // Runs timers until `done` holds or `limit_ms` of the clock passed.
    bool run_until(const std::function<bool()>& done, std::int64_t limit_ms = 120'000) {
        const std::int64_t end = timers.now + limit_ms;
        while (!done() && timers.now <= end && timers.run_next()) {
        }
        return done();
    }
    // The callback's outcome of an operation that ran inline.
    static std::optional<std::string> outcome(const std::function<void(device::Done)>& op) {
        std::optional<std::optional<std::string>> got;
        op([&](std::optional<std::string> e) { got = std::move(e); });
        EXPECT_TRUE(got.has_value()) << "the operation never answered";
        return got.value_or(std::string("(sin respuesta)"));
    }

    ScratchDir dir;
    tiquel::store::SettingsStore settings;
    tiquel::store::SettingsStore session;
    ManualTimers timers;
    std::string token;
    std::unique_ptr<DeviceAccess> access;
};

class DeviceAccessFlow : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    tsync::CloudConnection connection{"http://127.0.0.1:" + std::to_string(cloud.port()), cloud.key};

    // A cashier of the business, uploaded as the owner's till uploads her.
    void SetUp() override { cloud.staff("t1", "u-rosa", "rosa@bodega.pe", "clave-cajera", owner); }
    std::string pending_request_id() {
        Reply r = cloud.get("/rest/v1/device_access_requests?status=eq.PENDING&select=id,device_name", {owner});
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body.empty() ? "" : r.body[0]["id"].get<std::string>();
    }
};

TEST_P(DeviceAccessFlow, AskApproveRedeemSellThenRevoked) {
    // The owner's device activates itself as the first till.
    App admin(connection, owner);
    EXPECT_EQ(App::outcome([&](device::Done d) {
                  admin.access->self_approve(std::string("t1"), "Caja Principal", false, std::nullopt, d);
              }),
              std::nullopt);
    EXPECT_TRUE(device::can_sell(admin.access->state()));

    // A new device: unknown to the cloud, it asks with a cashier's e-mail and password.
    App fresh(connection);
    fresh.access->start();
    EXPECT_EQ(fresh.access->state().status, "UNREGISTERED");
    EXPECT_EQ(fresh.access->reachable(), true);
    EXPECT_EQ(App::outcome([&](device::Done d) {
                  fresh.access->request_access(" Rosa@Bodega.pe", "clave-cajera", "Caja 2", std::nullopt, d);
              }),
              std::nullopt);
    ASSERT_TRUE(fresh.access->pending());
    EXPECT_EQ(fresh.access->pending()->email, "rosa@bodega.pe");
    EXPECT_EQ(fresh.access->state().status, "PENDING");
    EXPECT_FALSE(device::can_sell(fresh.access->state()));

    // Polls every 15 s find it still waiting.
    fresh.timers.delays.clear();
    fresh.run_until([] { return false; }, 31'000);
    EXPECT_TRUE(fresh.access->pending());

    // The administrator answers from the owner's device.
    const std::string request = pending_request_id();
    ASSERT_FALSE(request.empty());
    const auto id = admin.access->cloud_identity();
    tsync::CloudClient as_admin(connection, id, 30);
    ASSERT_TRUE(as_admin.rpc("decide_device_access", {{"p_request_id", request}, {"p_approve", true}}).ok);

    // The next poll redeems the approval: the device is a till and may sell.
    ASSERT_TRUE(fresh.run_until([&] { return fresh.access->state().status == "APPROVED"; }, 16'000));
    EXPECT_FALSE(fresh.access->pending());
    EXPECT_EQ(fresh.access->state().tenantId, "t1");
    EXPECT_EQ(fresh.access->state().deviceName, "Caja 2");
    EXPECT_TRUE(device::can_sell(fresh.access->state()));
    // Its identity now reaches the business's records.
    tsync::CloudClient as_till(connection, fresh.access->cloud_identity(), 30);
    EXPECT_EQ(as_till.read("sync_records?tenant_id=eq.t1&entity=eq.users&select=id").body,
              json::parse(R"([{"id":"u-rosa"}])"));

    // Revoked by the administrator: the next minute's check stops it.
    ASSERT_TRUE(
        as_admin
            .rpc("set_device_status", {{"p_terminal_id", fresh.access->effective().deviceId}, {"p_status", "REVOKED"}})
            .ok);
    std::vector<std::pair<std::string, std::string>> changes;
    fresh.access->on_state_changed([&](const device::DeviceState& before, const device::DeviceState& after) {
        changes.emplace_back(before.status, after.status);
    });
    ASSERT_TRUE(fresh.run_until([&] { return fresh.access->state().status == "REVOKED"; }, 61'000));
    EXPECT_EQ(changes.back(), std::make_pair(std::string("APPROVED"), std::string("REVOKED")));
    EXPECT_FALSE(device::can_sell(fresh.access->state()));
    EXPECT_EQ(as_till.read("sync_records?tenant_id=eq.t1&entity=eq.users&select=id").body, json::array());
}

TEST_P(DeviceAccessFlow, RequestAnswersAndErrors) {
    App fresh(connection);
    const auto ask = [&](const std::string& email, const std::string& password, const std::string& name) {
        return App::outcome(
            [&](device::Done d) { fresh.access->request_access(email, password, name, std::nullopt, d); });
    };
    // Refused before anything leaves the device, or by the cloud; nothing is stored.
    EXPECT_EQ(ask("rosa@bodega", "clave-cajera", "Caja 2"), "Escriba un correo válido.");
    EXPECT_EQ(ask("rosa@bodega.pe", "clave-cajera", "   "), "El nombre del equipo debe tener de 1 a 80 caracteres.");
    EXPECT_EQ(ask("rosa@bodega.pe", "otra", "Caja 2"), "Correo o contraseña incorrectos.");
    App offline(tsync::CloudConnection{"http://127.0.0.1:1", cloud.key});
    EXPECT_EQ(App::outcome([&](device::Done d) {
                  offline.access->request_access("rosa@bodega.pe", "clave-cajera", "Caja 2", std::nullopt, d);
              }),
              device::kNoCloudForRequest);
    EXPECT_FALSE(fresh.access->pending());

    // Rejected with a note: the text and the note, one space apart.
    ASSERT_EQ(ask("rosa@bodega.pe", "clave-cajera", "Caja 2"), std::nullopt);
    ASSERT_TRUE(
        cloud
            .rpc("decide_device_access",
                 {{"p_request_id", pending_request_id()}, {"p_approve", false}, {"p_note", "No es de la tienda"}},
                 {owner})
            .body.is_boolean());
    EXPECT_EQ(App::outcome([&](device::Done d) { fresh.access->poll(d); }), std::nullopt);
    EXPECT_FALSE(fresh.access->pending());
    EXPECT_EQ(fresh.access->request_message(), "Un administrador rechazó la solicitud. No es de la tienda");
    // The password was forgotten with the request: a resend asks for it again.
    EXPECT_EQ(App::outcome([&](device::Done d) { fresh.access->resend(d); }),
              "Escribe de nuevo tu correo y contraseña para enviar la solicitud.");

    // A resend replaces the request with a new one; cancelling removes it.
    ASSERT_EQ(ask("rosa@bodega.pe", "clave-cajera", "Caja 2"), std::nullopt);
    const std::string first = fresh.access->pending()->requestId;
    EXPECT_EQ(App::outcome([&](device::Done d) { fresh.access->resend(d); }), std::nullopt);
    ASSERT_TRUE(fresh.access->pending());
    EXPECT_NE(fresh.access->pending()->requestId, first);
    EXPECT_EQ(App::outcome([&](device::Done d) { fresh.access->cancel_request(d); }), std::nullopt);
    EXPECT_FALSE(fresh.access->pending());
    EXPECT_EQ(fresh.access->state().status, "UNREGISTERED");

    // A request whose poll keeps failing is dropped once its time has passed.
    ASSERT_EQ(ask("rosa@bodega.pe", "clave-cajera", "Caja 2"), std::nullopt);
    const auto pending = *fresh.access->pending();
    App cut(tsync::CloudConnection{"http://127.0.0.1:1", cloud.key});
    cut.settings.set(device::kIdentityKey, fresh.settings.get(device::kIdentityKey).value());
    cut.settings.set(device::kPendingKey, pending.to_json().dump());
    cut.timers.now = *tiquel::core::parse_cloud_time(pending.expiresAt) - 1000;
    EXPECT_EQ(App::outcome([&](device::Done d) { cut.access->poll(d); }), std::nullopt);
    EXPECT_TRUE(cut.access->pending());  // not yet expired: it waits
    cut.timers.now += 2000;
    EXPECT_EQ(App::outcome([&](device::Done d) { cut.access->poll(d); }), std::nullopt);
    EXPECT_FALSE(cut.access->pending());
    EXPECT_EQ(cut.access->request_message(), device::kRequestExpired);
}

TEST_P(DeviceAccessFlow, ANoticeFromTheCounterIsRedeemedWhenApproved) {
    App counter(connection);
    const auto notify = [&](std::optional<std::string> email, const std::string& password) {
        return App::outcome([&](device::Done d) { counter.access->notify_admin(email, password, "Caja 3", d); });
    };
    EXPECT_EQ(notify(std::nullopt, "clave-cajera"), "Inicie sesión para avisar al administrador.");
    EXPECT_EQ(notify("rosa@bodega.pe", ""), device::kNoticePasswordMissing);
    EXPECT_EQ(notify("rosa@bodega.pe", "no-es-la-clave"), "Correo o contraseña incorrectos.");
    EXPECT_FALSE(counter.access->pending());
    EXPECT_EQ(notify("rosa@bodega.pe", "clave-cajera"), std::nullopt);
    ASSERT_TRUE(counter.access->pending());
    EXPECT_EQ(counter.access->state().status, "PENDING");
    ASSERT_TRUE(
        cloud.rpc("decide_device_access", {{"p_request_id", pending_request_id()}, {"p_approve", true}}, {owner})
            .body.is_boolean());
    ASSERT_TRUE(counter.run_until([&] { return counter.access->state().status == "APPROVED"; }, 16'000));
    EXPECT_EQ(counter.access->state().deviceName, "Caja 3");
    EXPECT_FALSE(counter.access->pending());
}

TEST_P(DeviceAccessFlow, StatusCheckRetrySchedule) {
    struct Case {
        double jitter;
        std::vector<std::int64_t> waits;
    };
    for (const Case& c :
         std::vector<Case>{{0.5, {1500, 4000, 8000}}, {0.0, {1200, 3200, 6400}}, {0.999, {1799, 4798, 9597}}}) {
        App down(tsync::CloudConnection{"http://127.0.0.1:1", cloud.key}, "", c.jitter);
        // A till that was approved keeps that state while the cloud is out of reach.
        device::DeviceState approved = device::default_state("2026-12-01T10:00:00.000Z");
        approved.status = "APPROVED";
        approved.tenantId = "t1";
        down.settings.set(device::kStateKey, approved.to_json().dump());
        int answered = 0, unanswered = 0;
        down.access->check([&](bool ok) { (ok ? answered : unanswered)++; });
        down.access->check([&](bool ok) { (ok ? answered : unanswered)++; });  // shares the running check
        ASSERT_EQ(down.timers.delays.size(), 1u);
        EXPECT_EQ(down.timers.delays[0], c.waits[0]);
        down.timers.run_next();
        down.timers.run_next();
        down.timers.run_next();
        EXPECT_EQ(down.timers.delays, c.waits) << c.jitter;
        EXPECT_EQ(unanswered, 2);
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(down.access->reachable(), false);
        EXPECT_EQ(down.access->state().status, "APPROVED");
        EXPECT_EQ(down.timers.pending(), 0u);
    }
    // Going offline ends the retries at once.
    App down(tsync::CloudConnection{"http://127.0.0.1:1", cloud.key});
    bool told = false;
    down.access->check([&](bool ok) { told = !ok; });
    ASSERT_EQ(down.timers.pending(), 1u);
    down.access->network_changed(false);
    EXPECT_TRUE(told);
    EXPECT_EQ(down.timers.pending(), 0u);
}

TEST_P(DeviceAccessFlow, FurtherBusinessHasItsOwnIdentity) {
    App till(connection, owner);
    ASSERT_EQ(App::outcome([&](device::Done d) {
                  till.access->self_approve(std::string("t1"), "Caja Principal", false, std::nullopt, d);
              }),
              std::nullopt);
    const auto base = till.access->effective();
    // The owner of a second business activates the same machine for it.
    till.token = cloud.owner_of("t2", "otro@bodega.pe");
    ASSERT_EQ(App::outcome([&](device::Done d) {
                  till.access->self_approve(std::string("t2"), "Caja B", false, std::string("t2"), d);
              }),
              std::nullopt);
    EXPECT_EQ(till.access->active_business(), "t2");
    const auto derived = till.access->effective();
    EXPECT_NE(derived.deviceId, base.deviceId);
    EXPECT_EQ(derived, tiquel::access::business_identity(base, "t2", kLabel));
    EXPECT_EQ(till.access->state().tenantId, "t2");
    // Each identity has its own state; binding back to none makes the base one effective again.
    EXPECT_TRUE(till.access->bind_business(std::nullopt));
    EXPECT_EQ(till.access->state().tenantId, "t1");
    EXPECT_FALSE(till.access->bind_business(std::string("t9")));  // not held: base stays
    till.access->check();
    EXPECT_EQ(till.access->state().tenantId, "t1");
    EXPECT_TRUE(till.access->bind_business(std::string("t2")));
    till.access->check();
    EXPECT_EQ(till.access->state().tenantId, "t2");
}

// An administrator's device of the business: its store kept by synchronisation, and the bell
// answering a device's request through the cloud as the owner.
struct AdminDevice {
    AdminDevice(TestCloud& cloud, const std::string& device_id, const std::string& token)
        : till(cloud, "t1", device_id, false) {
        till.device.identity.access_token = token;
        bell.set_device_decider([this](const std::string& id, bool approve, const std::string& note,
                                       std::function<void(tiquel::approvals::DeviceDecision)> done) {
            const auto a = till.device.client().rpc("decide_device_access",
                                                    {{"p_request_id", id}, {"p_approve", approve}, {"p_note", note}});
            done(tiquel::approvals::device_decision_of(a.ok, a.status, a.network_error, a.error));
        });
    }
    bool sync() { return till.cycle("t1").success; }
    // The bell's answer to a card, or the refusal's text.
    json answer(const std::string& id, bool approve, const std::string& note = "") {
        std::optional<tiquel::core::Outcome> got;
        try {
            bell.answer(id, approve, note, tiquel::core::CommandTable::Done([&](tiquel::core::Outcome o) { got = o; }));
        } catch (const tiquel::UserError& e) {
            return e.what();
        }
        if (!got) return "(sin respuesta)";
        return got->ok() ? got->value : json(got->error);
    }
    json request(const std::string& id) { return till.device.get("approvalRequests", id).value_or(json()); }

    tiquel::test::Till till;
    tiquel::store::Lockout lockout{till.device.db()};
    tiquel::approvals::Approvals approvals{till.device.db(), lockout};
    json admin = {{"id", "u-duena"}, {"name", "Ana Dueña"}, {"role", "ADMIN"}};
    tiquel::approvals::ApprovalCommands bell{till.device.db(), approvals, [this] {
                                                 return tiquel::shell::Session{"t1", admin, "POS"};
                                             }};
};

// A new device's request reaches the bells of the business; the first administrator to answer
// decides it in the cloud, a second one is told it was answered, and the cloud's record wins.
TEST_P(DeviceAccessFlow, ARequestIsAnsweredFromTheBellOfAnyAdministratorsDevice) {
    AdminDevice office(cloud, tiquel::core::new_uuid(), owner), home(cloud, tiquel::core::new_uuid(), owner);
    ASSERT_TRUE(office.sync());
    App fresh(connection);
    ASSERT_EQ(App::outcome([&](device::Done d) {
                  fresh.access->request_access("rosa@bodega.pe", "clave-cajera", "Caja 2", std::nullopt, d);
              }),
              std::nullopt);
    const std::string id = fresh.access->pending()->requestId;
    ASSERT_TRUE(office.sync());
    ASSERT_TRUE(home.sync());
    const json cards = office.bell.bell()["cards"];
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["id"], id);
    EXPECT_EQ(cards[0]["actionLabel"], "Acceso de equipo");
    EXPECT_EQ(cards[0]["summary"], "Cajera u-rosa (Cajero) pide entrar desde Caja 2, hace un momento");
    EXPECT_TRUE(cards[0]["decidable"]);
    EXPECT_EQ(office.bell.bell()["badge"], "1");

    // A note too long is refused here, before the cloud hears of it.
    EXPECT_EQ(office.answer(id, false, std::string(201, 'x')),
              "El motivo del rechazo no puede pasar de 200 caracteres.");
    const json answered = office.answer(id, true);
    EXPECT_EQ(answered["empty"], "No hay notificaciones.");
    EXPECT_EQ(office.request(id)["status"], "APPROVED");
    EXPECT_EQ(office.request(id)["decidedByName"], "Ana Dueña");

    // The other device still showed it waiting: the cloud says it was answered.
    const json late = home.answer(id, false, "No la conozco");
    EXPECT_EQ(late["notice"], "La solicitud ya fue respondida");
    EXPECT_EQ(home.request(id)["status"], "REJECTED");
    EXPECT_EQ(home.request(id)["decisionNote"], "La solicitud ya fue respondida");
    // ...and its next synchronisation brings the cloud's record, which the device cannot overrule.
    ASSERT_TRUE(home.sync());
    EXPECT_EQ(home.request(id)["status"], "APPROVED");
    EXPECT_EQ(home.request(id)["decidedByName"], "duena@bodega.pe");

    // The new device is let in; the request then reads as used.
    EXPECT_EQ(App::outcome([&](device::Done d) { fresh.access->poll(d); }), std::nullopt);
    EXPECT_EQ(fresh.access->state().status, "APPROVED");
    ASSERT_TRUE(office.sync());
    EXPECT_EQ(office.request(id)["status"], "APPLIED");

    // A request cancelled on its device leaves the bells, rejected with the cloud's words.
    App other(connection);
    ASSERT_EQ(App::outcome([&](device::Done d) {
                  other.access->request_access("rosa@bodega.pe", "clave-cajera", "Caja 3", std::nullopt, d);
              }),
              std::nullopt);
    const std::string second = other.access->pending()->requestId;
    ASSERT_TRUE(office.sync());
    EXPECT_EQ(office.bell.bell()["cards"].size(), 1u);
    EXPECT_EQ(App::outcome([&](device::Done d) { other.access->cancel_request(d); }), std::nullopt);
    ASSERT_TRUE(office.sync());
    EXPECT_EQ(office.request(second)["status"], "REJECTED");
    EXPECT_EQ(office.request(second)["decisionNote"], "La solicitud fue cancelada");
    EXPECT_EQ(office.bell.bell()["empty"], "No hay notificaciones.");
}

// The six digits of the newest e-mail the cloud sent.
std::string mailed_code(const TestCloud& cloud) {
    const std::string mail = cloud.last_mail();
    const auto at = mail.find("\n    ");
    return at == std::string::npos ? "" : mail.substr(at + 5, 6);
}

TEST_P(DeviceAccessFlow, AdministratorEntersAnUntrustedDevice) {
    App laptop(connection);
    std::vector<std::string> downloaded;
    std::set<std::string> managers = {"duena@bodega.pe"};
    bool online = true;
    tsync::CloudSession cloud_login({&laptop.settings, &laptop.timers, tiquel::test::inline_offload(),
                                     [this] { return std::optional(connection); },
                                     [&] { return laptop.access->cloud_identity(); }});
    device::RemoteAdminOptions o;
    o.access = laptop.access.get();
    o.settings = &laptop.settings;
    o.cloud = &cloud_login;
    o.offload = tiquel::test::inline_offload();
    o.connection = [this] { return std::optional(connection); };
    o.online = [&] { return online; };
    // While the business comes down the session stands but nobody is in: the screen waits.
    device::RemoteAdmin* self = nullptr;
    std::vector<bool> entering;
    o.download = [&](const std::string& business, std::function<void(bool)> done) {
        downloaded.push_back(business);
        entering.push_back(self && self->entering() && self->business() == business);
        done(true);
    };
    o.local_manager = [&](const std::string& email) { return managers.count(email) > 0; };
    std::vector<std::string> wiped;
    o.wipe = [&](const std::string& business) { wiped.push_back(business); };
    device::RemoteAdmin admin(std::move(o));
    self = &admin;
    const auto enter = [&](const std::string& email, const std::string& password) {
        return App::outcome([&](device::Done d) { admin.enter(email, password, d); });
    };
    const auto confirm = [&](const std::string& code) {
        return App::outcome([&](device::Done d) { admin.confirm(code, d); });
    };

    online = false;
    EXPECT_EQ(enter("duena@bodega.pe", "clave-segura"),
              "Se necesita internet para entrar como administrador en este equipo.");
    online = true;
    EXPECT_EQ(enter("duena@bodega.pe", "otra"), "Correo o contraseña incorrectos.");

    // The first time on this device a code goes to the address; the login waits for it.
    EXPECT_EQ(enter(" Duena@Bodega.pe", "clave-segura"), "CODE");
    EXPECT_TRUE(admin.awaiting_code());
    EXPECT_TRUE(admin.token().empty());
    const std::string code = mailed_code(cloud);
    ASSERT_EQ(code.size(), 6u) << cloud.last_mail();
    // "Enviar otro código" at once is refused: one code a minute.
    const auto again = enter("duena@bodega.pe", "clave-segura");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->substr(0, 7), "Espere ");
    EXPECT_NE(again->find(" s para pedir otro código."), std::string::npos) << *again;
    EXPECT_EQ(mailed_code(cloud), code);
    EXPECT_EQ(confirm("12 34a"), "Escriba los 6 dígitos del código.");
    EXPECT_EQ(confirm(code == "000000" ? "000001" : "000000"), "Código incorrecto o vencido. Le quedan 4 intentos.");
    EXPECT_EQ(confirm(code), std::nullopt);
    EXPECT_EQ(admin.business(), "t1");
    EXPECT_FALSE(admin.token().empty());
    EXPECT_EQ(cloud_login.email(), "duena@bodega.pe");
    EXPECT_EQ(downloaded, std::vector<std::string>{"t1"});
    EXPECT_EQ(entering, std::vector<bool>{true});
    EXPECT_FALSE(admin.entering());
    // The device stays what it was: it may be managed, not sell.
    EXPECT_FALSE(device::can_sell(laptop.access->state()));

    // Logging out ends the session; the next entry needs no code on this trusted device.
    admin.end();
    EXPECT_FALSE(admin.business());
    EXPECT_FALSE(cloud_login.email());
    EXPECT_EQ(enter("duena@bodega.pe", "clave-segura"), std::nullopt);
    EXPECT_EQ(admin.business(), "t1");

    // Without a manager of that e-mail in the business's data, the session is forgotten.
    admin.end();
    managers.clear();
    EXPECT_TRUE(wiped.empty());
    EXPECT_EQ(enter("duena@bodega.pe", "clave-segura"),
              "Solo un administrador o jefe del negocio puede entrar en este equipo.");
    EXPECT_FALSE(admin.business());
    // The business was downloaded for nothing: its data goes again.
    EXPECT_EQ(wiped, std::vector<std::string>{"t1"});

    // An account that administers no business gets no session.
    cloud.sign_up("suelto@bodega.pe");
    cloud.offset_us = 61LL * 1'000'000;  // past the minute between codes
    EXPECT_EQ(enter("suelto@bodega.pe", "clave-segura"), "CODE");
    EXPECT_EQ(confirm(mailed_code(cloud)), "Solo un administrador del negocio puede entrar en este equipo.");
    EXPECT_FALSE(admin.business());

    // Five wrong codes lock the address here: no new code is sent meanwhile.
    cloud.sign_up("otro@bodega.pe");
    cloud.offset_us = 122LL * 1'000'000;
    EXPECT_EQ(enter("otro@bodega.pe", "clave-segura"), "CODE");
    const std::string wrong = mailed_code(cloud) == "999999" ? "999998" : "999999";
    for (int i = 0; i < 4; ++i) confirm(wrong);
    EXPECT_EQ(confirm(wrong), "Demasiados intentos. Espere 15 min para volver a intentar.");
    EXPECT_EQ(enter("otro@bodega.pe", "clave-segura"), "Demasiados intentos. Espere 15 min para volver a intentar.");
}

INSTANTIATE_TEST_SUITE_P(Engines, DeviceAccessFlow, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
