// Device access in the cloud over real HTTP, on both engines: requests, decisions, redemption,
// self-approval, and the administrator's e-mailed codes.
#include <gtest/gtest.h>

#include <regex>

#include "access/password.hpp"
#include "cloud_fixture.hpp"
#include "core/random.hpp"

using nlohmann::json;
using tiquel::test::Reply;
using tiquel::test::TestCloud;
using tiquel::test::Who;

namespace {

// A device that has never spoken to the cloud: its identity in the real form.
Who new_device(const std::string& token = "") {
    // Secret and id are both random, so two calls never describe the same device. Tests call this
    // again whenever they need a stranger.
    const auto bytes = tiquel::core::secure_random_bytes(32);
    // Who is filled in the order session token, device id, device secret. An empty token means the
    // device speaks for itself, with no signed-in user.
    return {token, tiquel::core::new_uuid(), tiquel::core::to_base64url(bytes.data(), bytes.size())};
}
// Gives 64 hex digits from 32 random bytes. Callers must keep the value, because a request can
// later be read, redeemed or cancelled only with its id and this nonce together.
std::string nonce() {
    const auto b = tiquel::core::secure_random_bytes(32);
    return tiquel::core::to_hex(b.data(), b.size());
}

// The parameter is the engine name, handed to TestCloud. GoogleTest builds a new fixture object
// for every test and engine, so each test files its own requests and signs in its own owner.
class CloudDevices : public ::testing::TestWithParam<std::string> {
protected:
    // Must stay declared above owner: members are initialised in declaration order, and owner's
    // initialiser already calls cloud.
    TestCloud cloud{GetParam()};
    // Holds the owner's session token, not an id. It goes in the first field of Who wherever an
    // administrator acts.
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");

    // A cashier of the business, uploaded as the owner's till uploads her.
    void SetUp() override { cloud.staff("t1", "u-cajera", "Rosa@Bodega.pe", "clave-cajera", owner); }

    // With the default Who the call carries neither session nor device identity. That is enough
    // for the "check" step, while the "request" step answers 401 without an identity.
    Reply check(const json& body, const Who& who = {}) const {
        return cloud.post("/functions/v1/device-access-check", body.dump(), who);
    }
    // A filed request of `device`; {requestId, nonce}.
    std::pair<std::string, std::string> ask(const Who& device, const std::string& name = "Caja 2") const {
        // Made here and returned with the request id, since the server's answer is read only for
        // the id.
        const std::string n = nonce();
        Reply r =
            check({{"step", "request"},
                   {"email", " rosa@bodega.pe"},
                   {"password", "clave-cajera"},
                   {"deviceName", name},
                   {"nonce", n},
                   {"deviceInfo", {{"osInfo", "Linux"}, {"browserInfo", "Google Chrome"}, {"platform", "DESKTOP"}}}},
                  device);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. After a failure the helper goes on and may return an empty request id.
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body["ok"], true) << r.raw;
        return {r.body.value("requestId", ""), n};
    }
    // Returns the rows as an array, empty for an unregistered device. The result is a non-const
    // temporary, so indexing [0]["status"] on an empty array yields null and the expectation fails
    // normally.
    json status_of(const Who& device) const { return cloud.rpc("get_device_status", json::object(), device).body; }
    // Reading, redeeming and cancelling take the same two parameters, so the procedure name alone
    // selects the action. Only the body comes back; tests that need the HTTP status call cloud.rpc
    // directly.
    json access(const Who& device, const std::pair<std::string, std::string>& req,
                const std::string& procedure = "get_device_access") const {
        return cloud.rpc(procedure, {{"p_request_id", req.first}, {"p_nonce", req.second}}, device).body;
    }
};

TEST_P(CloudDevices, RequestApproveRedeem) {
    Who device = new_device();
    // An unknown device gets an empty list, not an error.
    EXPECT_EQ(status_of(device), json::array());

    // The credential check: a staff member's e-mail and password, and wrong ones.
    for (const auto& [email, password, ok] :
         std::vector<std::tuple<std::string, std::string, bool>>{{"ROSA@bodega.pe ", "clave-cajera", true},
                                                                 {"rosa@bodega.pe", "otra", false},
                                                                 {"nadie@bodega.pe", "clave-cajera", false},
                                                                 {"duena@bodega.pe", "clave-segura", true},
                                                                 {"", "", false}}) {
        // A refusal is also HTTP 200 here; the ok field carries the outcome. The first row passes
        // with capitals and a trailing space, so neither counts in the address.
        Reply r = check({{"step", "check"}, {"email", email}, {"password", password}});
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body["ok"], ok) << email;
        if (ok) {
            EXPECT_EQ(r.body["businessId"], "t1");
            EXPECT_EQ(r.body["tenantId"], "t1");
        } else {
            // Wrong password, unknown address and empty input share one code and one text, so the
            // answer does not reveal which addresses exist.
            EXPECT_EQ(r.body["code"], "credentials");
            EXPECT_EQ(r.body["error"], "Correo o contraseña incorrectos.");
        }
    }

    const auto req = ask(device);
    EXPECT_EQ(status_of(device)[0]["status"], "PENDING");
    // The same state is visible two ways: by device identity alone above, and by request id plus
    // nonce here.
    EXPECT_EQ(access(device, req)[0]["status"], "PENDING");
    // Another device, or the right device with another nonce, learns nothing.
    EXPECT_EQ(access(new_device(), req), json::array());
    EXPECT_EQ(access(device, {req.first, nonce()}), json::array());
    // Nothing is granted before an administrator answers.
    EXPECT_EQ(cloud.rpc("redeem_device_access", {{"p_request_id", req.first}, {"p_nonce", req.second}}, device).status,
              409);

    // Only an administrator of the business decides.
    const std::string other = cloud.owner_of("t9", "otro@bodega.pe");
    // This caller has a valid session and is an owner, but of t9. The answer is 404, as if the
    // request did not exist, and not a 403 that would confirm it.
    Reply foreign = cloud.rpc("decide_device_access", {{"p_request_id", req.first}, {"p_approve", true}}, {other});
    EXPECT_EQ(foreign.status, 404);
    // The device that asked cannot approve itself: it has an identity but no user session, hence
    // 401.
    EXPECT_EQ(cloud.rpc("decide_device_access", {{"p_request_id", req.first}, {"p_approve", true}}, device).status,
              401);
    // Succeeds only because the refused attempts above left the request pending. A note of blanks
    // is accepted.
    Reply yes =
        cloud.rpc("decide_device_access", {{"p_request_id", req.first}, {"p_approve", true}, {"p_note", " "}}, {owner});
    ASSERT_EQ(yes.status, 200) << yes.raw;
    // The first answer is final. Even the opposite decision from the same owner gets 409 and does
    // not revoke the approval.
    Reply twice = cloud.rpc("decide_device_access", {{"p_request_id", req.first}, {"p_approve", false}}, {owner});
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(twice.body["message"], "La solicitud ya fue respondida");

    // Approval only marks the request. The device must still redeem it, which the next steps do.
    EXPECT_EQ(access(device, req)[0]["status"], "APPROVED");
    // The grant belongs to the secret that asked: the same id with another secret gets nothing.
    Who thief{"", device.device_id, new_device().device_secret};
    // This refusal must not use up the grant, since the true device redeems the same request right
    // after.
    EXPECT_EQ(cloud.rpc("redeem_device_access", {{"p_request_id", req.first}, {"p_nonce", req.second}}, thief).status,
              401);
    const json redeemed = access(device, req, "redeem_device_access");
    ASSERT_TRUE(redeemed.is_array()) << redeemed.dump();
    EXPECT_EQ(redeemed[0]["status"], "APPROVED");
    EXPECT_EQ(redeemed[0]["tenant_id"], "t1");
    EXPECT_EQ(redeemed[0]["device_name"], "Caja 2");
    EXPECT_EQ(redeemed[0]["device_class"], "POS");
    // A grant works once. The second attempt is refused, but the device itself stays approved, as
    // the next status check shows.
    Reply again = cloud.rpc("redeem_device_access", {{"p_request_id", req.first}, {"p_nonce", req.second}}, device);
    EXPECT_EQ(again.body["message"], "Este permiso ya se usó. Envíe una solicitud nueva.");
    EXPECT_EQ(status_of(device)[0]["status"], "APPROVED");

    // The approved till reaches its business's records; the terminal list shows its code.
    Reply users = cloud.get("/rest/v1/sync_records?tenant_id=eq.t1&entity=eq.users&select=id", device);
    // The device reads with no user session, on its identity alone. Only the uploaded cashier is
    // listed under users, not the owner.
    EXPECT_EQ(users.body, json::parse(R"([{"id":"u-cajera"}])"));
    Reply listed = cloud.get("/rest/v1/terminals?id=eq." + device.device_id, {owner});
    // Guards the next check: in an empty list the secret would be absent for the wrong reason.
    ASSERT_EQ(listed.body.size(), 1u) << listed.raw;
    // Searches the raw text and not a named field, so the secret would be found under any column.
    EXPECT_EQ(listed.raw.find(device.device_secret), std::string::npos);

    // The same nonce cannot file a second request.
    Reply replay = check({{"step", "request"},
                          {"email", "rosa@bodega.pe"},
                          {"password", "clave-cajera"},
                          {"deviceName", "Caja 2"},
                          {"nonce", req.second}},
                         new_device());
    // The replay comes from a different device and after the first request was redeemed, so a
    // nonce stays used across devices and beyond the life of its request.
    EXPECT_EQ(replay.body["ok"], false);
    EXPECT_EQ(replay.body["error"], "Esta solicitud ya se envio. Envie una solicitud nueva.");
}

TEST_P(CloudDevices, RejectedCancelledExpired) {
    Who device = new_device();
    auto req = ask(device);
    Reply no =
        cloud.rpc("decide_device_access",
                  {{"p_request_id", req.first}, {"p_approve", false}, {"p_note", "  No es de la tienda "}}, {owner});
    ASSERT_EQ(no.status, 200) << no.raw;
    // The note was sent with blanks around it and is expected back trimmed.
    const json seen = access(device, req);
    EXPECT_EQ(seen[0]["status"], "REJECTED");
    EXPECT_EQ(seen[0]["decision_note"], "No es de la tienda");
    EXPECT_EQ(status_of(device), json::array());  // back to unregistered

    // A rejection does not bar the device; it may ask again, with a new id and a new nonce.
    req = ask(device);
    // Cancelling answers with a bare true, not with rows. The request stays readable by its device
    // afterwards.
    EXPECT_EQ(access(device, req, "cancel_device_access"), true);
    EXPECT_EQ(access(device, req)[0]["status"], "CANCELLED");
    Reply late = cloud.rpc("decide_device_access", {{"p_request_id", req.first}, {"p_approve", true}}, {owner});
    EXPECT_EQ(late.body["message"], "La solicitud fue cancelada");

    req = ask(device);
    // Two hours and one second in microseconds: 7,200,000,000 + 1,000,000 = 7,201,000,000. That
    // exceeds a 32-bit int, hence the LL suffix.
    cloud.offset_us = 2LL * 3600 * 1'000'000 + 1'000'000;
    EXPECT_EQ(access(device, req)[0]["status"], "EXPIRED");
    // The owner signs in again (the morning's session has expired by now).
    Reply in = cloud.post("/auth/v1/token?grant_type=password",
                          json{{"email", "duena@bodega.pe"}, {"password", "clave-segura"}}.dump());
    // Fatal, because the next call reads access_token out of this body.
    ASSERT_EQ(in.status, 200) << in.raw;
    EXPECT_EQ(cloud
                  .rpc("decide_device_access", {{"p_request_id", req.first}, {"p_approve", true}},
                       {in.body["access_token"].get<std::string>()})
                  .body["message"],
              "La solicitud vencio");

    // Bad requests: no identity, a name too long, a nonce of the wrong form.
    Reply anonymous = check({{"step", "request"},
                             {"email", "rosa@bodega.pe"},
                             {"password", "clave-cajera"},
                             {"deviceName", "X"},
                             {"nonce", nonce()}});
    // The credentials, name and nonce are all good, so the missing identity is the only reason for
    // the refusal.
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body["message"], "Este equipo no se pudo identificar");
    Reply long_name = check({{"step", "request"},
                             {"email", "rosa@bodega.pe"},
                             {"password", "clave-cajera"},
                             {"deviceName", std::string(81, 'x')},
                             {"nonce", nonce()}},
                            new_device());
    // 81 characters is the shortest name over the limit of 80, so this pins the upper boundary.
    EXPECT_EQ(long_name.body["error"], "El nombre del equipo debe tener de 1 a 80 caracteres");
    Reply short_nonce = check({{"step", "request"},
                               {"email", "rosa@bodega.pe"},
                               {"password", "clave-cajera"},
                               {"deviceName", "X"},
                               {"nonce", "abc"}},
                              new_device());
    EXPECT_EQ(short_nonce.body["ok"], false);
}

TEST_P(CloudDevices, ANoticeFromTheCounterIsARequest) {
    Who device = new_device();
    const std::string n = nonce();
    // The same kind of request filed through an RPC. It answers with one row holding request_id,
    // where the other route returns an object with requestId.
    Reply r = cloud.rpc(
        "request_device_access",
        {{"p_email", " ROSA@bodega.pe"}, {"p_password", "clave-cajera"}, {"p_device_name", "Caja 3"}, {"p_nonce", n}},
        device);
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_TRUE(r.body.is_array() && r.body.size() == 1u) << r.raw;
    // The client's own nonce opens the request, exactly as for one filed by ask.
    EXPECT_EQ(access(device, {r.body[0]["request_id"].get<std::string>(), n})[0]["status"], "PENDING");
    EXPECT_EQ(status_of(device)[0]["status"], "PENDING");
    // The administrator's list says the requester's password was checked.
    Reply listed = cloud.get("/rest/v1/device_access_requests?select=email,credentials_checked", {owner});
    ASSERT_EQ(listed.status, 200) << listed.raw;
    ASSERT_EQ(listed.body.size(), 1u) << listed.raw;
    EXPECT_EQ(listed.body[0]["credentials_checked"], true);

    // Without the right password nothing is filed, and an unknown address (wildcards included)
    // gets the same answer as a wrong password.
    for (const auto& [email, password] :
         std::vector<std::pair<std::string, std::string>>{{"rosa@bodega.pe", ""},
                                                          {"rosa@bodega.pe", "otra-clave"},
                                                          {"nadie@bodega.pe", "clave-cajera"},
                                                          {"%@bodega.pe", "clave-cajera"},
                                                          {"r_sa@bodega.pe!", "clave-cajera"}}) {
        // A new device for each row, so the empty status below proves that this very attempt filed
        // nothing.
        Who stranger = new_device();
        Reply refused =
            cloud.rpc("request_device_access",
                      {{"p_email", email}, {"p_password", password}, {"p_device_name", "Caja 3"}, {"p_nonce", nonce()}},
                      stranger);
        // This route refuses with HTTP 400 and a message, unlike device-access-check, which
        // answers 200 with ok false.
        EXPECT_EQ(refused.status, 400) << email << " " << refused.raw;
        EXPECT_EQ(refused.body["message"], "Correo o contraseña incorrectos.") << email;
        EXPECT_EQ(status_of(stranger), json::array()) << email;
    }
    // Still the single request filed at the top of the test: none of the five refused attempts
    // left a row.
    EXPECT_EQ(cloud.get("/rest/v1/device_access_requests?select=id", {owner}).body.size(), 1u);
}

TEST_P(CloudDevices, OpenRequestsAreCappedPerDeviceAndPerBusiness) {
    // One device: a few requests an hour (each replaces the one before).
    Who device = new_device();
    // ask itself expects success, so this also proves that all five are accepted. Only the last
    // remains open, which matters for the business count below.
    for (int i = 0; i < 5; ++i) ask(device);
    const std::string n = nonce();
    // Written out instead of calling ask, which would report the expected refusal as a failure.
    Reply sixth = check({{"step", "request"},
                         {"email", "rosa@bodega.pe"},
                         {"password", "clave-cajera"},
                         {"deviceName", "Caja 2"},
                         {"nonce", n}},
                        device);
    EXPECT_EQ(sixth.body["ok"], false) << sixth.raw;
    EXPECT_EQ(sixth.body["error"], "Este equipo ya envió varias solicitudes. Espere una hora para enviar otra.");

    // One business: at most 20 devices waiting at once.
    for (int i = 0; i < 19; ++i) ask(new_device());
    // The first device holds one open request and the 19 new ones bring the total to 20, so this
    // is the 21st. It comes from a new device, so the hourly limit per device cannot be the cause.
    Reply over = check({{"step", "request"},
                        {"email", "rosa@bodega.pe"},
                        {"password", "clave-cajera"},
                        {"deviceName", "Caja 99"},
                        {"nonce", nonce()}},
                       new_device());
    EXPECT_EQ(over.body["ok"], false) << over.raw;
    EXPECT_EQ(over.body["error"],
              "El negocio tiene demasiadas solicitudes de acceso sin responder. Pida a un administrador que las "
              "revise en Terminales y Cajas.");
}

TEST_P(CloudDevices, SelfApprovalAndBusinesses) {
    // Self-approval needs both halves at once: the owner's session and the identity of the device
    // being activated.
    Who device = new_device(owner);
    Reply pos = cloud.rpc(
        "self_approve_device",
        {{"p_tenant_id", "t1"}, {"p_device_name", "Caja Mostrador"}, {"p_device_info", json::object()}}, device);
    ASSERT_EQ(pos.status, 200) << pos.raw;
    EXPECT_EQ(pos.body[0]["status"], "APPROVED");
    EXPECT_EQ(pos.body[0]["device_class"], "POS");
    // The same device is registered again, this time through the waiter procedure, and the class
    // in the answer follows the procedure called.
    Reply waiter =
        cloud.rpc("self_approve_waiter_device", {{"p_tenant_id", "t1"}, {"p_device_name", "Mozo 1"}}, device);
    EXPECT_EQ(waiter.body[0]["device_class"], "WAITER");

    // A cashier's session, or another business's owner, cannot activate a till here.
    const std::string other = cloud.owner_of("t2", "otro@bodega.pe");
    Reply foreign = cloud.rpc("self_approve_device", {{"p_tenant_id", "t1"}, {"p_device_name", "X"}},
                              Who{other, new_device().device_id, new_device().device_secret});
    EXPECT_EQ(foreign.status, 403);
    // The other owner cannot pull this business's till into theirs.
    Who stolen{other, device.device_id, device.device_secret};
    // The caller really owns t2, so the refusal rests only on the device already belonging to t1.
    Reply moved = cloud.rpc("self_approve_device", {{"p_tenant_id", "t2"}, {"p_device_name", "X"}}, stolen);
    EXPECT_EQ(moved.status, 403);
    EXPECT_EQ(moved.body["message"], "Este equipo pertenece a otro negocio");
    EXPECT_EQ(status_of(Who{"", device.device_id, device.device_secret})[0]["tenant_id"], "t1");

    // Serving a second business with the identity derived for it, registered through the base one.
    const auto key_bytes = tiquel::core::secure_random_bytes(32);
    // Here the second identity is simply random. To the server it is an id and a secret passed as
    // parameters.
    Who derived{"", tiquel::core::new_uuid(), tiquel::core::to_base64url(key_bytes.data(), key_bytes.size())};
    Who base_as_other{other, device.device_id, device.device_secret};
    // Two identities travel in this call: the base device makes it, with the t2 owner's session,
    // and the parameters name the one to register. The base device therefore stays with t1 while
    // the derived one joins t2.
    Reply second = cloud.rpc("self_approve_business_device",
                             {{"p_tenant_id", "t2"},
                              {"p_device_name", "Caja B"},
                              {"p_device_id", derived.device_id},
                              {"p_secret", derived.device_secret}},
                             base_as_other);
    ASSERT_EQ(second.status, 200) << second.raw;
    EXPECT_EQ(status_of(derived)[0]["tenant_id"], "t2");
    EXPECT_EQ(status_of(Who{"", device.device_id, device.device_secret})[0]["tenant_id"], "t1");
    // A forged identity for that terminal is refused.
    Reply forged =
        cloud.rpc("get_device_status", json::object(), Who{"", derived.device_id, "x" + derived.device_secret});
    // One extra character makes the secret wrong for a registered id. That is a 401, whereas an id
    // never registered gets an empty list.
    EXPECT_EQ(forged.status, 401);
}

TEST_P(CloudDevices, AdministratorCodes) {
    Who device = new_device(owner);
    Reply begin = cloud.rpc("begin_admin_device_trust", json::object(), device);
    ASSERT_EQ(begin.status, 200) << begin.raw;
    EXPECT_EQ(begin.body, "CODE_SENT");
    std::smatch m;
    const std::string mail = cloud.last_mail();
    // Matches only a line of four spaces and exactly six digits, so other numbers in the mail are
    // not taken for the code. Fatal, since m[1] is read next.
    ASSERT_TRUE(std::regex_search(mail, m, std::regex("\\n    ([0-9]{6})\\r?\\n"))) << mail;
    EXPECT_NE(mail.find("To: duena@bodega.pe"), std::string::npos);
    // Copied out because m is filled again by the second mail, while this first code is still
    // needed until then.
    const std::string code = m[1];
    // Always differs from the real code: if that happens to be 000000, 000001 is used.
    const std::string wrong = code == "000000" ? "000001" : "000000";

    // Asked again at once, so it must be refused. The remaining seconds vary from run to run,
    // which is why the message is matched by pattern.
    Reply soon = cloud.rpc("begin_admin_device_trust", json::object(), device);
    EXPECT_EQ(soon.status, 429);
    EXPECT_TRUE(std::regex_match(soon.body["message"].get<std::string>(),
                                 std::regex("Espere [0-9]+ s para pedir otro código\\.")));
    // Before the code is confirmed the device is no trusted administrator's.
    EXPECT_EQ(cloud.rpc("start_remote_admin_session", json::object(), device).body, nullptr);

    // The same device without the owner's session: confirming relies on the address, the code and
    // the device identity.
    Who bare{"", device.device_id, device.device_secret};
    EXPECT_EQ(cloud.rpc("confirm_admin_device_trust", {{"p_email", "duena@bodega.pe"}, {"p_code", "12a456"}}, bare)
                  .body["message"],
              "Escriba los 6 dígitos del código.");
    // Five wrong codes burn it: the right one no longer works.
    for (int i = 0; i < 5; ++i) {
        // Each wrong try gets the same text, with no hint that the code is about to be burnt.
        Reply r = cloud.rpc("confirm_admin_device_trust", {{"p_email", "duena@bodega.pe"}, {"p_code", wrong}}, bare);
        EXPECT_EQ(r.body["message"], "Código incorrecto o vencido.");
    }
    EXPECT_EQ(cloud.rpc("confirm_admin_device_trust", {{"p_email", "duena@bodega.pe"}, {"p_code", code}}, bare).status,
              400);

    // Moves 61 seconds ahead, past the wait that caused the 429, so a fresh code can be sent to
    // replace the burnt one.
    cloud.offset_us = 61LL * 1'000'000;
    ASSERT_EQ(cloud.rpc("begin_admin_device_trust", json::object(), device).body, "CODE_SENT");
    const std::string second_mail = cloud.last_mail();
    // The matches in m point into second_mail, so that string must stay alive while m[1] is used
    // below.
    ASSERT_TRUE(std::regex_search(second_mail, m, std::regex("\\n    ([0-9]{6})\\r?\\n")));
    // The code is bound to the device it was asked from.
    Who elsewhere = new_device();
    EXPECT_EQ(
        cloud.rpc("confirm_admin_device_trust", {{"p_email", "duena@bodega.pe"}, {"p_code", m[1].str()}}, elsewhere)
            .status,
        400);
    // Works after the attempt from the other device, so that failure did not spend the code.
    // Capitals and a leading space in the address are again ignored.
    Reply ok = cloud.rpc("confirm_admin_device_trust", {{"p_email", " DUENA@bodega.pe"}, {"p_code", m[1].str()}}, bare);
    ASSERT_EQ(ok.status, 200) << ok.raw;
    // Once trusted, the same call sends no code and says so.
    EXPECT_EQ(cloud.rpc("begin_admin_device_trust", json::object(), device).body, "TRUSTED");
    EXPECT_EQ(cloud.rpc("start_remote_admin_session", json::object(), device).body, "t1");

    // A trusted device with another account that administers nothing gets no business.
    const std::string stranger = cloud.sign_up("suelto@bodega.pe")["access_token"];
    // Trust in the device is not enough: the session's own account decides the business, and with
    // none the body is null.
    EXPECT_EQ(
        cloud.rpc("start_remote_admin_session", json::object(), Who{stranger, device.device_id, device.device_secret})
            .body,
        nullptr);
}

// Runs every test once per engine. The name generator puts the engine in the test name, as in
// Engines/CloudDevices.AdministratorCodes/sqlite, so a new value must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, CloudDevices, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
