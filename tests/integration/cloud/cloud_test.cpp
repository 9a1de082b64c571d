// The cloud's behaviour over real HTTP, the same tests on the SQLite and PostgreSQL engines.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cloud_fixture.hpp"
#include "raw_http.hpp"

using nlohmann::json;
using tiquel::test::RawConnection;
using tiquel::test::Reply;
using tiquel::test::status_line;
using tiquel::test::TestCloud;
using tiquel::test::Who;

namespace {

// GoogleTest builds a new object of this class for each test and engine, so every test has its own
// TestCloud. The tests count on that: many register the same store t1 and the same e-mail, and
// read back lists that must hold nothing else.
class Cloud : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
};

// The id and tenantId inside the record have to equal those of the row that carries it, or the
// cloud answers a row error. The stock is a double, and nlohmann::json compares 10.0 equal to the
// integer 10 that the tests expect.
json product(const std::string& tenant, const std::string& id, double stock, const std::string& name = "Pan") {
    return {{"id", id}, {"tenantId", tenant}, {"name", name}, {"price", 0.5}, {"currentStock", stock}};
}
// Copies the row's id from the record, so the two agree and data must have an "id". Tests that
// need a mismatch, a deletion or a record that is no object write the row out by hand.
json upload(const std::string& tenant, const std::string& entity, const json& data) {
    return {{"tenant_id", tenant}, {"entity", entity}, {"id", data["id"]}, {"data", data}};
}
// A braced single row is one object to nlohmann::json: it travels as a list of one.
json push(const TestCloud& c, const json& rows, const Who& who) {
    // A 200 says that the upload as a whole was taken, not that each row was stored: refused rows
    // are reported in the body, which callers inspect. Uploads that must fail as a whole use
    // cloud.rpc or cloud.post. The check is an EXPECT because GoogleTest's ASSERT macros return
    // without a value, which does not compile in a function returning json.
    Reply r = c.rpc("push_sync_records", {{"p_rows", rows.is_array() ? rows : json::array({rows})}}, who);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
}
// Tells two kinds of absence apart: a row that does not exist or that the caller cannot read gives
// a null json, while a deleted row is still returned, with null in its data and a date in
// deleted_at.
json cloud_row(const TestCloud& c, const std::string& tenant, const std::string& entity, const std::string& id,
               const Who& who) {
    Reply r = c.get("/rest/v1/sync_records?tenant_id=eq." + tenant + "&entity=eq." + entity + "&id=eq." + id, who);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.empty() ? json() : r.body[0];
}

// ---- Accounts -----------------------------------------------------------------------------

TEST_P(Cloud, SignUpSignInRefreshSignOutAndPasswordChange) {
    // Spaces and capitals show that the address is trimmed and lower-cased before it is stored.
    // This first session stays open until the password change further down, where both of its
    // tokens must stop working.
    const json session = cloud.sign_up("  Duena@Bodega.PE ", "primera-clave");
    EXPECT_EQ(session["user"]["email"], "duena@bodega.pe");
    const Who owner{session["access_token"]};
    EXPECT_EQ(cloud.get("/auth/v1/user", owner).body["email"], "duena@bodega.pe");

    // Wrong password and unknown e-mail answer the same text.
    for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
             {"duena@bodega.pe", "otra"}, {"nadie@bodega.pe", "primera-clave"}, {"", ""}}) {
        Reply r =
            cloud.post("/auth/v1/token?grant_type=password", json{{"email", email}, {"password", password}}.dump());
        EXPECT_EQ(r.status, 400) << email;
        EXPECT_EQ(r.body["message"], "Correo o contraseña incorrectos.");
    }
    Reply in = cloud.post("/auth/v1/token?grant_type=password",
                          json{{"email", "DUENA@bodega.pe"}, {"password", "primera-clave"}}.dump());
    ASSERT_EQ(in.status, 200) << in.raw;

    // A refresh token works once.
    const std::string refresh = in.body["refresh_token"];
    // Redeeming the token returns new ones, so r1 carries the live session from here on; the
    // second use of the same string must fail although the token is far from expired.
    Reply r1 = cloud.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", refresh}}.dump());
    ASSERT_EQ(r1.status, 200) << r1.raw;
    Reply r2 = cloud.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", refresh}}.dump());
    EXPECT_EQ(r2.status, 400);

    // Changing the password: the old one stops working.
    const Who fresh{r1.body["access_token"]};
    EXPECT_EQ(cloud.post("/auth/v1/user", "", fresh).status, 404);  // only PUT changes it
    // The PUT goes through a plain HTTP client, whose result is empty when no answer came, so it
    // has to be tested before put-> is used. The other direct client calls in these tests do the
    // same.
    auto c = cloud.client();
    auto put =
        c.Put("/auth/v1/user", cloud.headers(fresh), json{{"password", "segunda-clave"}}.dump(), "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    EXPECT_EQ(cloud
                  .post("/auth/v1/token?grant_type=password",
                        json{{"email", "duena@bodega.pe"}, {"password", "primera-clave"}}.dump())
                  .status,
              400);
    Reply third = cloud.post("/auth/v1/token?grant_type=password",
                             json{{"email", "duena@bodega.pe"}, {"password", "segunda-clave"}}.dump());
    EXPECT_EQ(third.status, 200);
    // The new password ended every other session of the account (its token and its refresh).
    EXPECT_EQ(cloud.get("/auth/v1/user", owner).status, 401);
    // The clock has not been moved, so the tokens of the sign-up session are still in date. They
    // fail because the session is over, which means the server checks more than signature and age.
    EXPECT_EQ(
        cloud.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", session["refresh_token"]}}.dump())
            .status,
        400);

    // Signing out ends that session at once; the other session stays.
    EXPECT_EQ(cloud.post("/auth/v1/logout?scope=local", "", fresh).status, 204);
    // scope=local ends the session that asked. Its token is refused although it is still in date,
    // while third, opened with the new password, can still read the account.
    Reply after = cloud.get("/auth/v1/user", fresh);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.body["message"], "La sesion vencio o no es valida. Inicie sesion de nuevo.");
    EXPECT_EQ(cloud.get("/auth/v1/user", Who{third.body["access_token"]}).status, 200);
}

// A session lasts thirty days from its last refresh; each refresh starts them again.
TEST_P(Cloud, WrongPasswordsAreThrottledPerAddressAndPerClient) {
    cloud.sign_up("duena@bodega.pe", "primera-clave");
    const auto sign_in = [&](const std::string& email, const std::string& password) {
        return cloud.post("/auth/v1/token?grant_type=password", json{{"email", email}, {"password", password}}.dump());
    };
    // Ten wrong tries for one address, then it must wait (a right password too), 30 s first.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sign_in("duena@bodega.pe", "mala").status, 400) << i;
    for (const std::string password : {"mala", "primera-clave"}) {
        Reply held = sign_in("duena@bodega.pe", password);
        EXPECT_EQ(held.status, 429) << held.raw;
        EXPECT_EQ(held.body["message"], "Demasiados intentos. Espere 1 min para volver a intentar.");
        ASSERT_TRUE(held.headers.count("Retry-After"));
        EXPECT_EQ(held.headers.find("Retry-After")->second, "30");
    }
    // The device-access check counts the same tries.
    Reply check = cloud.post("/functions/v1/device-access-check",
                             json{{"step", "check"}, {"email", "duena@bodega.pe"}, {"password", "mala"}}.dump());
    EXPECT_EQ(check.status, 429) << check.raw;
    // An unknown address is throttled alike: the wait tells nothing about who has an account.
    for (int i = 0; i < 10; ++i) sign_in("nadie@bodega.pe", "mala");
    EXPECT_EQ(sign_in("nadie@bodega.pe", "mala").status, 429);
    // After the wait one more try; a wrong one doubles the wait.
    cloud.offset_us += 31'000'000;
    EXPECT_EQ(sign_in("duena@bodega.pe", "mala").status, 400);
    EXPECT_EQ(sign_in("duena@bodega.pe", "primera-clave").headers.find("Retry-After")->second, "60");
    cloud.offset_us += 61'000'000;
    // The right password starts the address afresh.
    ASSERT_EQ(sign_in("duena@bodega.pe", "primera-clave").status, 200);
    EXPECT_EQ(sign_in("duena@bodega.pe", "mala").status, 400);

    // One client address trying many addresses is held back too.
    cloud.offset_us += 16LL * 60 * 1'000'000;
    for (int i = 0; i < 30; ++i) sign_in("otro" + std::to_string(i) + "@bodega.pe", "mala");
    Reply client_held = sign_in("duena@bodega.pe", "primera-clave");
    EXPECT_EQ(client_held.status, 429) << client_held.raw;
}

TEST_P(Cloud, TriesSentAtOnceAreCountedBeforeHashing) {
    cloud.sign_up("duena@bodega.pe", "primera-clave");
    std::vector<std::thread> senders;
    std::atomic<int> held{0}, wrong{0};
    for (int i = 0; i < 16; ++i)
        senders.emplace_back([&] {
            const int status = cloud
                                   .post("/auth/v1/token?grant_type=password",
                                         json{{"email", "duena@bodega.pe"}, {"password", "mala"}}.dump())
                                   .status;
            (status == 429 ? held : wrong)++;
        });
    for (auto& t : senders) t.join();
    EXPECT_EQ(wrong.load(), 10);
    EXPECT_EQ(held.load(), 6);
}

// A session lasts thirty days from its last refresh; each refresh starts them again.
TEST_P(Cloud, RefreshTokensExpireUnlessUsed) {
    const json first = cloud.sign_up("duena@bodega.pe", "primera-clave");
    const auto refresh = [&](const std::string& token) {
        return cloud.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", token}}.dump());
    };
    // offset_us shifts the server's clock in microseconds, and each assignment replaces the last
    // one instead of adding to it. 29 days are 2,505,600,000,000 microseconds, past the range of a
    // 32-bit int, hence the LL on the first factor.
    cloud.offset_us = 29LL * 24 * 3600 * 1'000'000;
    Reply renewed = refresh(first["refresh_token"]);
    ASSERT_EQ(renewed.status, 200) << renewed.raw;
    // Day 58 is beyond thirty days counted from the sign-up, so a 200 here can only come from the
    // renewal on day 29 having restarted the count.
    cloud.offset_us = 58LL * 24 * 3600 * 1'000'000;  // 29 days after the renewal
    Reply again = refresh(renewed.body["refresh_token"]);
    ASSERT_EQ(again.status, 200) << again.raw;
    cloud.offset_us = 89LL * 24 * 3600 * 1'000'000;  // 31 days after the last refresh
    Reply late = refresh(again.body["refresh_token"]);
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.body["message"], "La sesion vencio o no es valida. Inicie sesion de nuevo.");
}

// The link of a password-reset mail: in the mail only, spent once, back only to an allowed
// address; an unknown address gets the same answer and no mail.
TEST_P(Cloud, PasswordResetLinks) {
    cloud.sign_up("duena@bodega.pe", "primera-clave");
    const std::string back = "http://127.0.0.1:4312/";
    const auto recover = [&](const std::string& email, const std::string& to) {
        return cloud.post("/auth/v1/recover", json{{"email", email}, {"redirect_to", to}}.dump());
    };
    for (const std::string bad : {"https://otro.pe/robar", "http://127.0.0.1.otro.pe/", "http://127.0.0.1:80#x",
                                  "http://localhost:12a/", "javascript:alert(1)", ""}) {
        Reply r = recover("duena@bodega.pe", bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body["message"], "La dirección de regreso del enlace no está permitida") << bad;
    }
    EXPECT_EQ(cloud.last_mail(), "");
    Reply unknown = recover("nadie@bodega.pe", back);
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(cloud.last_mail(), "");

    ASSERT_EQ(recover(" Duena@Bodega.pe", back).status, 200);
    const std::string mail = cloud.last_mail();
    EXPECT_NE(mail.find("To: duena@bodega.pe"), std::string::npos);
    const auto at = mail.find("token=");
    ASSERT_NE(at, std::string::npos) << mail;
    const std::string token = mail.substr(at + 6, mail.find_first_of("\r\n", at) - at - 6);
    // A second mail within the minute is refused, for an address without an account alike.
    EXPECT_EQ(recover("duena@bodega.pe", back).status, 429);
    Reply unknown_again = recover("nadie@bodega.pe", back);
    EXPECT_EQ(unknown_again.status, 429);
    EXPECT_EQ(unknown_again.body["message"], "Espere un minuto para pedir otro enlace.");

    // Opened in a browser: back to the application with a session in the fragment.
    auto c = cloud.client();
    auto opened = c.Get(("/auth/v1/verify?type=recovery&token=" + token).c_str());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 303);
    const std::string location = opened->get_header_value("Location");
    EXPECT_EQ(location.rfind(back + "#access_token=", 0), 0u) << location;
    EXPECT_NE(location.find("&type=recovery"), std::string::npos);
    const auto a = location.find("access_token=") + 13;
    const Who reset{location.substr(a, location.find('&', a) - a)};
    EXPECT_EQ(cloud.get("/auth/v1/user", reset).body["email"], "duena@bodega.pe");

    // Spent: the browser goes back with the reason; pasted into the application, the same.
    auto again = c.Get(("/auth/v1/verify?type=recovery&token=" + token).c_str());
    ASSERT_TRUE(again);
    EXPECT_NE(again->get_header_value("Location").find("#error=access_denied&error_code=otp_expired"),
              std::string::npos);
    Reply pasted = cloud.post("/auth/v1/verify", json{{"token", token}}.dump());
    EXPECT_EQ(pasted.status, 400);
    EXPECT_EQ(pasted.body["message"], "El enlace no es válido o ya venció. Pida otro desde la aplicación.");
    auto forged = c.Get("/auth/v1/verify?type=recovery&token=inventado");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 400);

    // A new link (a minute later), pasted into the application, and it expires after an hour.
    cloud.offset_us = 61LL * 1'000'000;
    ASSERT_EQ(recover("duena@bodega.pe", back).status, 200);
    const std::string mail2 = cloud.last_mail();
    const auto at2 = mail2.find("token=");
    const std::string token2 = mail2.substr(at2 + 6, mail2.find_first_of("\r\n", at2) - at2 - 6);
    cloud.offset_us = 61LL * 1'000'000 + 3601LL * 1'000'000;
    EXPECT_EQ(cloud.post("/auth/v1/verify", json{{"token", token2}}.dump()).status, 400);
    cloud.offset_us = 2 * 3600LL * 1'000'000;
    ASSERT_EQ(recover("duena@bodega.pe", back).status, 200);
    const std::string mail3 = cloud.last_mail();
    const auto at3 = mail3.find("token=");
    const std::string token3 = mail3.substr(at3 + 6, mail3.find_first_of("\r\n", at3) - at3 - 6);
    Reply ok = cloud.post("/auth/v1/verify", json{{"token", token3}}.dump());
    ASSERT_EQ(ok.status, 200) << ok.raw;
    EXPECT_EQ(ok.body["type"], "recovery");
    EXPECT_EQ(ok.body["user"]["email"], "duena@bodega.pe");
    EXPECT_FALSE(ok.body.contains("redirect_to"));
}

TEST_P(Cloud, SignUpRefusals) {
    cloud.sign_up("cajero@bodega.pe");
    struct Case {
        json body;
        int status;
        std::string message;
    };
    // Each case has a single fault, so status and text can be traced to one rule: "corta" has 5
    // characters where 6 are needed, and the number 12 as an e-mail must be answered like a
    // malformed address instead of raising a type error.
    for (const Case& c : std::vector<Case>{
             {{{"email", "cajero@bodega.pe"}, {"password", "otra-clave"}}, 422, "Ya existe una cuenta con ese correo"},
             {{{"email", "sin-arroba"}, {"password", "clave-segura"}}, 400, "Escriba un correo valido"},
             {{{"email", "a@b.pe"}, {"password", "corta"}}, 422, "La contraseña debe tener al menos 6 caracteres"},
             {{{"email", "a@b.pe"}, {"password", std::string(10'000, 'x')}}, 422, "La contraseña es demasiado larga"},
             {{{"email", 12}, {"password", "clave-segura"}}, 400, "Escriba un correo valido"},
         }) {
        Reply r = cloud.post("/auth/v1/signup", c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 80);
        EXPECT_EQ(r.body["message"], c.message);
    }
}

TEST_P(Cloud, EveryRequestIsAuthenticated) {
    const std::string token = cloud.owner_of("t1", "duena@bodega.pe");
    std::string forged = token;
    // Puts an A in the fifth place from the end, or a B if an A is there already. Without that
    // choice a token that happened to have an A there would stay unaltered and be accepted,
    // failing the test at random.
    forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
    const std::string other_secret =
        tiquel::cloud::sign_token({{"role", "anon"}}, "otro-secreto-que-no-es-el-del-servidor-xx");

    auto c = cloud.client();
    // Returns -1 when no HTTP answer came, so a lost connection shows up as a wrong status instead
    // of a dereferenced empty result.
    auto status = [&](httplib::Headers h) {
        auto r = c.Get("/rest/v1/tenants?select=id", h);
        return r ? r->status : -1;
    };
    EXPECT_EQ(status({}), 401);                                                              // no apikey
    EXPECT_EQ(status({{"apikey", other_secret}}), 401);                                      // key of another server
    EXPECT_EQ(status({{"apikey", cloud.key}, {"Authorization", "Bearer " + forged}}), 401);  // altered token
    EXPECT_EQ(status({{"apikey", cloud.key}, {"Authorization", "Bearer " + token}}), 200);

    // An expired token: the same token an hour and a bit later.
    cloud.offset_us = 3601LL * 1'000'000;
    EXPECT_EQ(status({{"apikey", cloud.key}, {"Authorization", "Bearer " + token}}), 401);
    cloud.offset_us = 0;

    // A registered till with a wrong secret is refused; the secret never shows in the answer.
    Who till = cloud.till("t1", "caja-1");
    Who wrong = till;
    // Only the secret differs from the working till, so the 401 is about the secret, and the last
    // request below, with the right one, must succeed.
    wrong.device_secret = "no-es-el-secreto";
    Reply r = cloud.get("/rest/v1/tenants?select=id", wrong);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body["message"], "Este equipo no se pudo identificar");
    EXPECT_EQ(r.raw.find(till.device_secret), std::string::npos);
    EXPECT_EQ(cloud.get("/rest/v1/tenants?select=id", till).body, json::parse(R"([{"id":"t1"}])"));
}

// ---- Businesses are kept apart ------------------------------------------------------------

TEST_P(Cloud, NoBusinessReachesAnother) {
    const Who ana{cloud.owner_of("ana", "ana@bodega.pe")};
    const Who beto{cloud.owner_of("beto", "beto@bodega.pe")};
    push(cloud, {upload("ana", "products", product("ana", "p1", 10))}, ana);

    // Reads: nothing of the other business, whatever the filter asks.
    for (const std::string q : {"/rest/v1/sync_records?tenant_id=eq.ana", "/rest/v1/sync_records",
                                "/rest/v1/tenants?or=(id.eq.ana,parent_tenant_id.eq.ana)",
                                "/rest/v1/tenant_members?tenant_id=eq.ana", "/rest/v1/terminals"}) {
        Reply r = cloud.get(q, beto);
        // Asking for another business is no error: the account's reach limits the result, so the
        // answer is 200 without ana's rows. The search uses the quoted id, which matches a JSON
        // string equal to ana and not a longer text that contains it.
        EXPECT_EQ(r.status, 200) << q;
        EXPECT_EQ(r.raw.find("\"ana\""), std::string::npos) << q << " " << r.raw;
    }
    // Writes: the whole upload is refused, its own rows included.
    Reply w = cloud.rpc("push_sync_records",
                        {{"p_rows",
                          {upload("beto", "products", product("beto", "b1", 1)),
                           upload("ana", "products", product("ana", "p1", 999))}}},
                        beto);
    // beto's own row stands first and is valid, so its absence afterwards shows that ownership is
    // decided for the upload as a whole. Row errors, tested further down, leave the other rows
    // stored.
    EXPECT_EQ(w.status, 403);
    EXPECT_EQ(w.body["message"], "La tienda ana no pertenece a los negocios de esta cuenta o equipo");
    EXPECT_EQ(cloud_row(cloud, "ana", "products", "p1", ana)["data"]["currentStock"], 10);
    EXPECT_TRUE(cloud_row(cloud, "beto", "products", "b1", beto).is_null());

    // A branch under someone else's business, or taking over an existing store id.
    EXPECT_EQ(cloud
                  .rpc("register_store",
                       {{"p_tenant_id", "b2"}, {"p_parent_tenant_id", "ana"}, {"p_business_name", "X"}}, beto)
                  .status,
              403);
    // No parent is named, so the request asks for the id itself, which exists under another owner:
    // a 409 conflict, where the branch below ana was a 403.
    Reply taken = cloud.rpc("register_store", {{"p_tenant_id", "ana"}, {"p_business_name", "X"}}, beto);
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body["message"], "Esa tienda ya esta registrada en otro negocio");
    // Waiter pages of another business.
    EXPECT_EQ(cloud.rpc("waiter_sync_page", {{"p_tenant_id", "ana"}}, beto).status, 403);
    // Without an account nothing is in reach.
    EXPECT_EQ(cloud.get("/rest/v1/sync_records").body, json::array());
}

// The password alone reaches no records: the cloud wants an approved till of the business, or
// a device its administrator trusted with the e-mailed code. Signing up, creating the business,
// the device requests and the account's own memberships stay open without one.
TEST_P(Cloud, RecordsNeedAnApprovedOrTrustedDevice) {
    const std::string token = cloud.owner_of("t1", "duena@bodega.pe");
    const Who trusted = cloud.owner_device(token);
    push(cloud, upload("t1", "products", product("t1", "p1", 10)), trusted);
    Who bare{token};
    bare.bare = true;
    Who stranger = bare;  // a device the cloud does not know
    stranger.device_id = tiquel::core::new_uuid();
    stranger.device_secret = std::string(43, 'x');
    for (const Who& who : {bare, stranger}) {
        EXPECT_EQ(cloud.get("/rest/v1/sync_records?tenant_id=eq.t1", who).body, json::array());
        EXPECT_EQ(cloud.get("/rest/v1/tenants", who).body, json::array());
        Reply w =
            cloud.rpc("push_sync_records", {{"p_rows", {upload("t1", "products", product("t1", "p1", 999))}}}, who);
        EXPECT_EQ(w.status, 403) << w.raw;
        EXPECT_EQ(cloud.rpc("waiter_sync_page", {{"p_tenant_id", "t1"}}, who).status, 403);
        // What stays open: the business again (an answer lost on the way), its memberships.
        EXPECT_EQ(cloud.rpc("register_store", {{"p_tenant_id", "t1"}, {"p_business_name", "Negocio t1"}}, who).status,
                  200);
        EXPECT_EQ(cloud.get("/rest/v1/tenant_members?select=tenant_id,role", who).body,
                  json::parse(R"([{"tenant_id":"t1","role":"OWNER"}])"));
    }
    EXPECT_EQ(cloud_row(cloud, "t1", "products", "p1", trusted)["data"]["currentStock"], 10);

    // A till the owner approves from that device is one: with it the same session reaches the
    // records again; a suspended one does not.
    Reply approved = cloud.rpc("self_approve_device", {{"p_tenant_id", "t1"}, {"p_device_name", "Caja 1"}}, stranger);
    ASSERT_EQ(approved.status, 200) << approved.raw;
    EXPECT_EQ(cloud.get("/rest/v1/sync_records?tenant_id=eq.t1", stranger).body.size(), 1u);
    const Who till = cloud.till("t1", tiquel::core::new_uuid(), "SUSPENDED");
    EXPECT_EQ(cloud.get("/rest/v1/sync_records?tenant_id=eq.t1", Who{token, till.device_id, till.device_secret}).body,
              json::array());
}

TEST_P(Cloud, StoresAndBranches) {
    const Who owner{cloud.owner_of("root", "duena@bodega.pe")};
    Reply again = cloud.rpc("register_store", {{"p_tenant_id", "root"}, {"p_business_name", "Negocio root"}}, owner);
    EXPECT_EQ(again.status, 200) << again.raw;  // an answer lost on the way: registering again is harmless
    Reply branch = cloud.rpc("register_store",
                             {{"p_tenant_id", "sucursal"},
                              {"p_parent_tenant_id", "root"},
                              {"p_business_name", "Bodega Rosa"},
                              {"p_trade_name", "Rosa 2"},
                              {"p_tax_id", nullptr},
                              {"p_is_sandbox", false}},
                             owner);
    ASSERT_EQ(branch.status, 200) << branch.raw;
    EXPECT_EQ(branch.body["is_branch"], true);
    Reply list = cloud.get(
        "/rest/v1/tenants?select=id,parent_tenant_id,is_branch&or=(id.eq.root,parent_tenant_id.eq.root)"
        "&order=id.asc",
        owner);
    EXPECT_EQ(list.body, json::parse(R"([{"id":"root","parent_tenant_id":null,"is_branch":false},
                                         {"id":"sucursal","parent_tenant_id":"root","is_branch":true}])"));
    Reply member = cloud.get("/rest/v1/tenant_members?select=tenant_id,role&limit=1", owner);
    EXPECT_EQ(member.body, json::parse(R"([{"tenant_id":"root","role":"OWNER"}])"));
    EXPECT_EQ(cloud.rpc("register_store", {{"p_tenant_id", "x"}, {"p_business_name", "X"}}).status, 401);
    // Another account on a till of the business reaches it, yet adds no store to it; nor does
    // the owner of another business.
    const std::string stranger = cloud.sign_up("otra@cuenta.pe")["access_token"];
    const Who till = cloud.till("root", "caja-1");
    Reply foreign = cloud.rpc("register_store",
                              {{"p_tenant_id", "intrusa"}, {"p_parent_tenant_id", "root"}, {"p_business_name", "X"}},
                              Who{stranger, till.device_id, till.device_secret});
    EXPECT_EQ(foreign.status, 403) << foreign.raw;
    EXPECT_EQ(foreign.body["message"], "Solo el dueño o un administrador del negocio registra sus tiendas");
    const Who other_owner{cloud.owner_of("ajeno", "dueno@ajeno.pe")};
    EXPECT_EQ(cloud.rpc("register_store",
                        {{"p_tenant_id", "intrusa"}, {"p_parent_tenant_id", "root"}, {"p_business_name", "X"}},
                        other_owner)
                  .status,
              403);
    EXPECT_EQ(cloud.rpc("register_store", {{"p_tenant_id", "sucursal"}, {"p_business_name", "X"}}, other_owner).status,
              409);  // another business's store id
    EXPECT_EQ(cloud.rpc("register_store", {{"p_tenant_id", "x y'; --"}, {"p_business_name", "X"}}, owner).status, 400);

    // The store record a device uploads updates the store's columns.
    json store = {
        {"id", "sucursal"}, {"tenantId", "sucursal"}, {"businessName", "Bodega Rosa SAC"}, {"paperWidth", "58mm"}};
    push(cloud, {upload("sucursal", "tenants", store)}, owner);
    EXPECT_EQ(cloud.get("/rest/v1/tenants?select=business_name,paper_width&id=eq.sucursal", owner).body,
              json::parse(R"([{"business_name":"Bodega Rosa SAC","paper_width":"58mm"}])"));

    // A device that calls its store a test business, or hands itself live documents, gets the
    // cloud's own flags back; once the RUC is set, a record without one is refused.
    store["isSandbox"] = true;
    store["sunatBillingMode"] = "LIVE";
    store["taxId"] = "20131312955";
    const json forged = push(cloud, {upload("sucursal", "tenants", store)}, owner);
    ASSERT_EQ(forged.size(), 1u);
    EXPECT_EQ(forged[0]["data"]["isSandbox"], false);
    EXPECT_FALSE(forged[0]["data"].contains("sunatBillingMode"));
    EXPECT_EQ(cloud_row(cloud, "sucursal", "tenants", "sucursal", owner)["data"]["isSandbox"], false);
    EXPECT_EQ(cloud.get("/rest/v1/tenants?select=tax_id,is_sandbox&id=eq.sucursal", owner).body,
              json::parse(R"([{"tax_id":"20131312955","is_sandbox":false}])"));
    store["taxId"] = "";
    const json cleared = push(cloud, {upload("sucursal", "tenants", store)}, owner);
    EXPECT_EQ(cleared[0]["reason"], "ROW_ERROR");
    EXPECT_EQ(cleared[0]["error"], "El RUC de la tienda no se puede borrar");
    EXPECT_EQ(cloud.get("/rest/v1/tenants?select=tax_id&id=eq.sucursal", owner).body,
              json::parse(R"([{"tax_id":"20131312955"}])"));
}

// ---- The record exchange ------------------------------------------------------------------

TEST_P(Cloud, UploadAnswersTheRowsTheDeviceApplies) {
    // Two tills write the same customer, with updated_at as its version. A device names the
    // version it started from in base_updated_at. The cloud takes the edit or deletion if no other
    // device has written since; otherwise it answers rejected with its own version.
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    const Who a = cloud.till("t1", "caja-a");
    const Who b = cloud.till("t1", "caja-b");
    json sale = {{"id", "s1"}, {"tenantId", "t1"}, {"total", 10.5}, {"series", "B001"}, {"correlative", 7}};
    json customer = {{"id", "c1"}, {"tenantId", "t1"}, {"name", "Rosa"}};

    json first = push(cloud, {upload("t1", "customers", customer), upload("t1", "sales", sale)}, a);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FALSE(first[0].contains("data"));  // stored as sent: no echo
    EXPECT_TRUE(first[0]["deleted_at"].is_null());
    const std::string v1 = first[0]["updated_at"];

    // The same upload again (its answer was lost): nothing moves.
    json retry = push(cloud, {upload("t1", "customers", customer)}, a);
    // Had the stamp moved, v1 would no longer be the current version, and the edits below that
    // start from it would be judged differently.
    EXPECT_EQ(retry[0]["updated_at"], v1);

    // B edits from v1; A edits again from v1 too: A's edit is on a version B replaced.
    json by_b = customer;
    by_b["name"] = "Rosa Quispe";
    json rb = upload("t1", "customers", by_b);
    rb["base_updated_at"] = v1;
    const std::string v2 = push(cloud, {rb}, b)[0]["updated_at"];
    // The stamps are compared as strings, so their text has to sort in time order.
    EXPECT_GT(v2, v1);
    json by_a = customer;
    by_a["phone"] = "999";
    json ra = upload("t1", "customers", by_a);
    ra["base_updated_at"] = v1;
    // A names v1 but the cloud stands at v2, written by B, so A's phone number is not stored and
    // the answer hands back B's record with its stamp v2.
    json conflict = push(cloud, {ra}, a)[0];
    EXPECT_EQ(conflict["rejected"], true);
    EXPECT_EQ(conflict["data"], by_b);  // the device takes the cloud's version
    EXPECT_EQ(conflict["updated_at"], v2);
    // Its own earlier write is no conflict: B edits again from v1 and wins.
    json by_b2 = by_b;
    by_b2["name"] = "Rosa Q.";
    json rb2 = upload("t1", "customers", by_b2);
    rb2["base_updated_at"] = v1;
    // The base is v1 and the current version v2, just as for A a moment ago. The difference is
    // that B itself wrote v2, so the cloud must remember which device made the latest write.
    EXPECT_FALSE(push(cloud, {rb2}, b)[0].contains("rejected"));

    // A deletion based on an older version loses to the newer edit; a current one goes through.
    json del = {{"tenant_id", "t1"}, {"entity", "customers"}, {"id", "c1"}, {"deleted", true}, {"base_updated_at", v1}};
    json kept = push(cloud, {del}, a)[0];
    EXPECT_EQ(kept["rejected"], true);
    EXPECT_EQ(kept["data"]["name"], "Rosa Q.");
    // Reading the current stamp first makes the deletion current. The row is not removed: it stays
    // with null data and a deleted_at, from which other devices can learn of the deletion.
    del["base_updated_at"] = cloud_row(cloud, "t1", "customers", "c1", owner)["updated_at"];
    json gone = push(cloud, {del}, a)[0];
    EXPECT_FALSE(gone["deleted_at"].is_null());
    EXPECT_TRUE(cloud_row(cloud, "t1", "customers", "c1", owner)["data"].is_null());

    // An edit of the deleted customer is refused (REVIVE); a sale deleted elsewhere comes back.
    json revive = push(cloud, {upload("t1", "customers", by_a)}, b)[0];
    EXPECT_EQ(revive["reason"], "REVIVE");
    EXPECT_EQ(revive["rejected"], true);
    EXPECT_FALSE(revive["deleted_at"].is_null());
    push(cloud, {{{"tenant_id", "t1"}, {"entity", "sales"}, {"id", "s1"}, {"deleted", true}}}, b);
    // Both answers have the reason REVIVE; only rejected tells them apart. The customer stays
    // deleted, whereas the sale is stored again with its full record.
    json back = push(cloud, {upload("t1", "sales", sale)}, a)[0];
    EXPECT_EQ(back["reason"], "REVIVE");
    EXPECT_FALSE(back.contains("rejected"));
    EXPECT_EQ(cloud_row(cloud, "t1", "sales", "s1", owner)["data"], sale);
}

TEST_P(Cloud, RowErrorsDoNotStopTheOthers) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    // In order: a good row; an unknown table; a row p2 around a record p3; a record of the store
    // otra; a text where an object is needed; a deletion of the store itself. The good row must be
    // stored whatever follows it.
    json rows = {upload("t1", "products", product("t1", "ok", 1)),
                 upload("t1", "recetas", {{"id", "r1"}}),
                 {{"tenant_id", "t1"}, {"entity", "products"}, {"id", "p2"}, {"data", product("t1", "p3", 1)}},
                 upload("t1", "customers", {{"id", "c9"}, {"tenantId", "otra"}}),
                 {{"tenant_id", "t1"}, {"entity", "customers"}, {"id", "c8"}, {"data", "texto"}},
                 {{"tenant_id", "t1"}, {"entity", "tenants"}, {"id", "t1"}, {"deleted", true}}};
    json answer = push(cloud, rows, owner);
    std::vector<std::string> errors;
    // value() supplies "" for a missing field, so a stored row turns into ":" and a refused one
    // into "ROW_ERROR:" and its text. One comparison then checks number, order and wording
    // together.
    for (const auto& a : answer) errors.push_back(a.value("reason", "") + ":" + a.value("error", ""));
    EXPECT_EQ(errors, (std::vector<std::string>{":", "ROW_ERROR:Tabla desconocida: recetas",
                                                "ROW_ERROR:El id dentro del registro no coincide con la fila",
                                                "ROW_ERROR:El registro pertenece a otra tienda",
                                                "ROW_ERROR:El registro no trae datos validos",
                                                "ROW_ERROR:Una tienda no se borra desde un equipo"}));
    Reply all = cloud.get("/rest/v1/sync_records?select=id", owner);
    EXPECT_EQ(all.body, json::parse(R"([{"id":"ok"}])"));
}

TEST_P(Cloud, StockDeltasApplyExactlyOnce) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    const Who a = cloud.till("t1", "caja-a");
    const Who b = cloud.till("t1", "caja-b");
    const std::string v0 = push(cloud, {upload("t1", "products", product("t1", "p1", 10))}, owner)[0]["updated_at"];

    // A sold 3 (10 -> 7), B bought 5.5 (10 -> 15.5), both from the same version.
    json from_a = upload("t1", "products", product("t1", "p1", 7));
    from_a["base_updated_at"] = v0;
    // The delta says what the till did, while currentStock in the record is the result it worked
    // out for itself. The op_id lets the cloud tell a repeat from a new movement.
    from_a["stock_deltas"] = {{"currentStock", -3}, {"op_id", "op-a"}};
    json from_b = upload("t1", "products", product("t1", "p1", 15.5));
    from_b["base_updated_at"] = v0;
    from_b["stock_deltas"] = {{"currentStock", 5.5}, {"op_id", "op-b"}};

    EXPECT_FALSE(push(cloud, {from_a}, a)[0].contains("data"));  // nothing else happened: 7 as sent
    // The cloud is at 7, so it adds 5.5 and gets 12.5, not the 15.5 that B worked out from 10. The
    // base v0 is old by now, yet the row is not rejected like the customer's: the delta lets both
    // movements count. The data comes back because it differs from what B sent.
    json merged = push(cloud, {from_b}, b)[0];
    EXPECT_EQ(merged["reason"], "MERGED");
    EXPECT_EQ(merged["data"]["currentStock"], 12.5);
    // A retries its upload (the answer was lost): the same op_id moves nothing again.
    json retried = push(cloud, {from_a}, a)[0];
    EXPECT_EQ(retried["data"]["currentStock"], 12.5);
    EXPECT_EQ(cloud_row(cloud, "t1", "products", "p1", owner)["data"]["currentStock"], 12.5);
    // A sold 1 more before its retry got through: the same op_id now carries -4; only the
    // growth moves, and a repeat of that moves nothing.
    from_a["data"]["currentStock"] = 6;
    // The -3 of op-a was applied before, so -4 moves only the remaining -1: 12.5 - 1 = 11.5. Sent
    // a second time the difference is 0 and the stock stays. The 6 in the record is A's own view,
    // and the cloud answers with its figure instead.
    from_a["stock_deltas"]["currentStock"] = -4;
    EXPECT_EQ(push(cloud, {from_a}, a)[0]["data"]["currentStock"], 11.5);
    EXPECT_EQ(push(cloud, {from_a}, a)[0]["data"]["currentStock"], 11.5);
    EXPECT_EQ(cloud_row(cloud, "t1", "products", "p1", owner)["data"]["currentStock"], 11.5);

    // Decimal quantities add exactly (0.1 + 0.2 is 0.3, not 0.30000000000000004).
    json w = upload("t1", "products", product("t1", "w", 0.1));
    push(cloud, {w}, owner);
    // In doubles 0.1 + 0.2 gives this value, which the till sends as its own result. The
    // comparison with 0.3 below is exact, so a plain sum of doubles in the cloud would fail it.
    w["data"]["currentStock"] = 0.30000000000000004;
    w["stock_deltas"] = {{"currentStock", 0.2}, {"op_id", "op-w"}};
    EXPECT_EQ(push(cloud, {w}, owner)[0]["data"]["currentStock"], 0.3);
}

TEST_P(Cloud, PagesCursorsAndCounts) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    json rows = json::array();
    for (int i = 0; i < 1000; ++i) {
        char id[16];
        // Padding to four digits makes the text order of the ids equal to their numeric order,
        // which the checks by position need: without it p10 would sort before p2. The same number
        // is the stock, so p0003 holds 3.
        std::snprintf(id, sizeof id, "p%04d", i);
        rows.push_back(upload("t1", "products", product("t1", id, i)));
    }
    // Two uploads of 500: two stamps, the second later.
    push(cloud, json(std::vector<json>(rows.begin(), rows.begin() + 500)), owner);
    // Building a vector of json keeps the rows an array, and halves of 500 stay under the limit of
    // 1000 rows per upload.
    push(cloud, json(std::vector<json>(rows.begin() + 500, rows.end())), owner);

    const std::string base =
        "/rest/v1/sync_records?select=tenant_id,entity,id,data,updated_at,deleted_at&tenant_id=eq.t1&order=updated_at."
        "asc,entity.asc,id.asc&limit=1000";
    Reply page = cloud.get(base + "&updated_at=gt.1970-01-01T00:00:00.000Z&offset=0", owner, true);
    ASSERT_EQ(page.body.size(), 1000u);  // exactly a page: the device asks for the next one
    EXPECT_EQ(page.headers.find("Content-Range")->second, "0-999/1000");
    EXPECT_EQ(page.body[0]["id"], "p0000");
    EXPECT_EQ(page.body[999]["id"], "p0999");
    // An offset past the last row gives an empty list and not an error. The total is exactly one
    // page, so a device that received 1000 rows learns only from this answer that it has them all.
    EXPECT_EQ(cloud.get(base + "&offset=1000", owner).body, json::array());

    // A cursor at the first upload's stamp brings exactly the second upload.
    const std::string first_stamp = page.body[0]["updated_at"];
    // gt leaves out the stamp itself, which works because the whole first upload carries that one
    // stamp. Positions count within the filtered result, so the 500 rows left are 0-499 and not
    // 500-999.
    Reply after = cloud.get(base + "&updated_at=gt." + first_stamp, owner, true);
    EXPECT_EQ(after.headers.find("Content-Range")->second, "0-499/500");
    EXPECT_EQ(after.body[0]["id"], "p0500");

    // Counts of live rows per table, as the first download asks them (HEAD).
    push(cloud, {{{"tenant_id", "t1"}, {"entity", "products"}, {"id", "p0001"}, {"deleted", true}}}, owner);
    auto c = cloud.client();
    auto h = cloud.headers(owner);
    h.emplace("Prefer", "count=exact");
    auto head = c.Head("/rest/v1/sync_records?select=id&tenant_id=eq.t1&entity=eq.products&deleted_at=is.null", h);
    ASSERT_TRUE(head);
    // One of the 1000 products was just deleted and is.null leaves it out, which gives 999. The *
    // stands where the range would be, as a HEAD answer has no rows.
    EXPECT_EQ(head->get_header_value("Content-Range"), "*/999");
    // Reads by id, 100 at a time, as lost records are restored.
    Reply by_id = cloud.get(
        "/rest/v1/sync_records?tenant_id=eq.t1&entity=eq.products&id=in.(p0001,p0002,%22p0003%22)"
        "&order=id.asc",
        owner);
    // A deleted row asked for by id must come back too, with null data. The third id was sent
    // between %22, that is in double quotes, which are not part of the value.
    ASSERT_EQ(by_id.body.size(), 3u);
    EXPECT_TRUE(by_id.body[0]["data"].is_null());
    EXPECT_FALSE(by_id.body[0]["deleted_at"].is_null());
    EXPECT_EQ(by_id.body[2]["data"]["currentStock"], 3);
}

TEST_P(Cloud, BadRequestsWriteNothing) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    struct Case {
        std::string path, body;
        int status;
        std::string message;
    };
    const std::string big(3 * 1024 * 1024, ' ');
    // 1001 copies of one row are one more than an upload may have. big, above, is only blanks and
    // so no valid JSON either; that it must get a 413 and not the 400 for bad JSON shows that size
    // is judged first.
    const json too_many =
        json{{"p_rows", json(std::vector<json>(1001, upload("t1", "products", product("t1", "p", 1))))}};
    // The messages count rows from 1. These faults lie in the form of the request and fail it as a
    // whole, where a fault in one record, as in RowErrorsDoNotStopTheOthers, is reported inside a
    // 200.
    for (
        const Case& c : std::vector<Case>{
            {"/rest/v1/rpc/push_sync_records", R"({"p_rows": [ {"tenant_id": "t1", )", 400,
             "El cuerpo de la solicitud no es JSON valido o anida mas de 64 niveles"},
            {"/rest/v1/rpc/push_sync_records", R"({"p_rows": {"a": 1}})", 400, "p_rows debe ser una lista de filas"},
            {"/rest/v1/rpc/push_sync_records", R"({"p_rows": [{"tenant_id": 5, "entity": "products", "id": "x"}]})",
             400, "La fila 1 no tiene tenant_id valido"},
            {"/rest/v1/rpc/push_sync_records",
             R"({"p_rows": [{"tenant_id": "t1", "entity": "products", "id": "x", "data": {}, "base_updated_at": "ayer"}]})",
             400, "La fila 1 tiene una fecha base no valida"},
            {"/rest/v1/rpc/push_sync_records",
             R"({"p_rows": [{"tenant_id": "t1", "entity": "products", "id": "x", "data": {}, "stock_deltas": {"currentStock": "3"}}]})",
             400, "La fila 1 tiene stock_deltas no validos"},
            {"/rest/v1/rpc/push_sync_records", too_many.dump(), 413,
             "Demasiadas filas en una sola subida (maximo 1000)"},
            {"/rest/v1/rpc/push_sync_records", "[1,2]", 400,
             "Los parametros del procedimiento deben ser un objeto JSON"},
            {"/rest/v1/rpc/borrar_todo", "{}", 404, "No existe el procedimiento borrar_todo"},
            {"/rest/v1/rpc/push_sync_records", big, 413, "La solicitud es demasiado grande"},
        }) {
        Reply r = cloud.post(c.path, c.body, owner);
        EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
        EXPECT_EQ(r.body.value("message", ""), c.message) << c.body.substr(0, 60);
    }
    for (const auto& [q, message] : std::vector<std::pair<std::string, std::string>>{
             {"/rest/v1/sync_records?updated_at=gt.ayer", "Fecha no valida para updated_at: ayer"},
             {"/rest/v1/sync_records?secret_hash=eq.x", "No existe la columna secret_hash en sync_records"},
             {"/rest/v1/terminals?select=secret_hash", "No existe la columna secret_hash en terminals"},
             {"/rest/v1/sync_records?id=like.x", "Operador no soportado: like"},
             {"/rest/v1/sync_records?limit=-1", "Valor no valido para limit"},
             {"/rest/v1/users", "No existe la tabla users"},
         }) {
        Reply r = cloud.get(q, owner);
        // Only a status of 400 or more is asked for; the message identifies the cause. secret_hash
        // of terminals is refused with the same words as a column that does not exist.
        EXPECT_GE(r.status, 400) << q;
        EXPECT_EQ(r.body.value("message", ""), message) << q;
    }
    // A value with SQL in it is only a value.
    Reply injected = cloud.get("/rest/v1/sync_records?id=eq.x'%20OR%20'1'%3D'1", owner);
    EXPECT_EQ(injected.body, json::array());
    EXPECT_EQ(cloud.get("/rest/v1/sync_records", owner).body, json::array());
}

// ---- Devices: series and reports ----------------------------------------------------------

TEST_P(Cloud, TerminalSeriesFollowTheSalesTheCloudHasSeen) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    const Who a = cloud.till("t1", "caja-a");
    const Who b = cloud.till("t1", "caja-b");
    const Who pending = cloud.till("t1", "caja-c", "PENDING");
    // caja-a asks first and gets 001, caja-b gets 101. The code is what follows the letter of a
    // series: 001 goes with B001 for boletas and F001 for facturas, the names used by the sales
    // below.
    json sa = cloud.rpc("ensure_device_series", json::object(), a).body;
    json sb = cloud.rpc("ensure_device_series", json::object(), b).body;
    EXPECT_EQ(sa, json::parse(R"([{"tenant_id":"t1","code":"001","last_boleta":0,"last_factura":0}])"));
    EXPECT_EQ(sb[0]["code"], "101");  // slot 2 of the first store of its RUC

    push(cloud,
         {upload("t1", "sales", {{"id", "s1"}, {"tenantId", "t1"}, {"series", "B001"}, {"correlative", 57}}),
          upload("t1", "sales", {{"id", "s2"}, {"tenantId", "t1"}, {"series", "B001"}, {"correlative", 12}}),
          upload("t1", "sales", {{"id", "s3"}, {"tenantId", "t1"}, {"series", "F001"}, {"correlative", 3}})},
         a);
    // last_boleta is the highest correlative seen and not the latest received: 57 and then 12
    // arrive in the same series, and 57 stays. F001 counts apart, with 3.
    EXPECT_EQ(cloud.rpc("ensure_device_series", json::object(), a).body,
              json::parse(R"([{"tenant_id":"t1","code":"001","last_boleta":57,"last_factura":3}])"));
    Reply refused = cloud.rpc("ensure_device_series", json::object(), pending);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["message"], "Este equipo no esta autorizado para el negocio");
    EXPECT_EQ(cloud.rpc("ensure_device_series", json::object(), owner).status, 403);

    // Health and version reports land on the till's row.
    EXPECT_EQ(cloud.rpc("report_sync_health", {{"p_pending_sales", 2}, {"p_last_error", nullptr}}, a).body, true);
    EXPECT_EQ(cloud.rpc("report_app_version", {{"p_version", "0.2.11"}, {"p_platform", "WEB"}}, a).body, true);
    EXPECT_EQ(cloud.rpc("report_app_version", {{"p_version", "0.2.11"}, {"p_platform", "WEB"}}, owner).body, false);
    Reply t = cloud.get("/rest/v1/terminals?select=id,app_version,platform&order=registered_at.desc", owner);
    // The list is newest first, so caja-a, registered before caja-b and caja-c, is the last of
    // three, at index 2.
    EXPECT_EQ(t.body[2], json::parse(R"({"id":"caja-a","app_version":"0.2.11","platform":"WEB"})"));
}

// Each till of a store has its own slot, the series follows from it, and past the last slot a
// till has no series of its own (it then says why it cannot issue).
TEST_P(Cloud, TillSlotsGiveEachTillItsSeriesUpToTheLastSlot) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    std::vector<std::string> codes;
    for (int i = 1; i <= 37; ++i) {
        const Who till = cloud.till("t1", "caja-" + std::to_string(i));
        const json rows = cloud.rpc("ensure_device_series", json::object(), till).body;
        codes.push_back(rows.empty() ? "-" : rows[0]["code"].get<std::string>());
        // The last till has a slot number, 37, although no series goes with it, so having a slot
        // does not mean that a till can issue.
        if (i == 37) {
            const json status = cloud.rpc("get_device_status", json::object(), till).body;
            EXPECT_EQ(status[0]["series_slot"], 37);
        }
    }
    // The first character of the code runs through ten digits and then 26 letters, 36 slots in
    // all: slot 1 is 001, slot 2 is 101, slot 11 is A01 and slot 36 is Z01. codes counts from 0,
    // so slot 11 is codes[10].
    EXPECT_EQ(codes[0], "001");
    EXPECT_EQ(codes[1], "101");
    EXPECT_EQ(codes[10], "A01");
    EXPECT_EQ(codes[35], "Z01");
    EXPECT_EQ(codes[36], "-");
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 37u);
    // A till added after the last slot still has none.
    EXPECT_EQ(cloud.rpc("ensure_device_series", json::object(), cloud.till("t1", "caja-x")).body.size(), 0u);
}

// A store of another business that writes the same RUC takes no series from this one.
TEST_P(Cloud, AnotherBusinessWithTheSameRucTakesNoSeries) {
    for (const auto& [tenant, email] :
         {std::pair<std::string, std::string>{"t1", "duena@bodega.pe"}, {"t9", "intruso@otro.pe"}}) {
        // The store is registered by hand here because both need the same p_tax_id. If slots were
        // shared by RUC alone, the second till would not get 001, just as the second till of one
        // store gets 101.
        const std::string token = cloud.sign_up(email)["access_token"];
        ASSERT_EQ(
            cloud
                .rpc("register_store",
                     {{"p_tenant_id", tenant}, {"p_business_name", "Negocio"}, {"p_tax_id", "20100070970"}}, Who(token))
                .status,
            200);
        const Who till = cloud.till(tenant, "caja-" + tenant);
        const json rows = cloud.rpc("ensure_device_series", json::object(), till).body;
        ASSERT_EQ(rows.size(), 1u) << tenant;
        EXPECT_EQ(rows[0]["code"], "001") << tenant;
    }
}

// The link a customer received shows the receipt of a synchronised sale and nothing else; a
// changed or unknown token finds nothing.
TEST_P(Cloud, TheReceiptLinkShowsTheSaleItNames) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    const Who till = cloud.till("t1", "caja-a");
    const std::string token = "AbCdEfGhIjKlMnOpQrSt_-";
    push(cloud,
         {upload("t1", "tenants",
                 {{"id", "t1"},
                  {"tradeName", "Bodega <Rosa>"},
                  {"businessName", "ROSA S.A.C."},
                  {"taxId", "20100070970"},
                  {"phone", "999888777"}}),
          upload("t1", "sales",
                 {{"id", "s1"},
                  {"tenantId", "t1"},
                  {"series", "B001"},
                  {"correlative", 7},
                  {"documentType", "BOLETA"},
                  {"createdAt", "2026-12-15T15:00:00.000Z"},
                  {"paymentMethod", "CASH"},
                  {"totalAmount", 28.5},
                  {"receiptToken", token},
                  {"items",
                   {{{"id", "i1"},
                     {"productName", "Inca Kola 500 ml"},
                     {"quantity", 4},
                     {"unitPrice", 3},
                     {"subtotal", 12}},
                    {{"id", "i2"},
                     {"productName", "Pan <b>"},
                     {"quantity", 1},
                     {"unitPrice", 16.5},
                     {"subtotal", 16.5}}}}})},
         till);
    auto c = cloud.client();
    auto page = c.Get(("/b/" + token).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page->body.find("B001-000007"), std::string::npos);
    EXPECT_NE(page->body.find("S/ 28.50"), std::string::npos);
    EXPECT_NE(page->body.find("Bodega &lt;Rosa&gt;"), std::string::npos);  // the store's text is escaped
    EXPECT_EQ(page->body.find("Pan <b>"), std::string::npos);
    EXPECT_NE(page->body.find("/b/" + token + ".pdf"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    auto pdf = c.Get(("/b/" + token + ".pdf").c_str());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->body.substr(0, 5), "%PDF-");
    // Each token is one step from the real one: a character changed, one left out, one added, and
    // one replaced by "!". All must miss, so the token is compared whole and not by its beginning.
    for (const std::string other :
         {"AbCdEfGhIjKlMnOpQrStX-", "AbCdEfGhIjKlMnOpQrSt_", "AbCdEfGhIjKlMnOpQrSt_--", "AbCdEfGhIjKlMnOpQrSt_!"}) {
        auto missing = c.Get(("/b/" + other).c_str());
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 404) << other;
    }
}

// No request stops the server: a path that is not UTF-8, a body nested without end, a stock
// delta in exponent form or a salt that asks for hours of hashing each get their answer.
TEST_P(Cloud, NoRequestStopsTheServer) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    const Who till = cloud.till("t1", "caja-a", "PENDING");
    auto c = cloud.client();
    auto odd = c.Get("/%FF");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->status, 404);
    // The byte FF cannot occur in UTF-8, and by default nlohmann::json throws when it has to write
    // such text, yet the answer must be readable JSON. parse runs without exceptions here and
    // gives a discarded value on failure. EXCEPTION_WHAT is the header in which httplib reports an
    // exception that left a handler.
    EXPECT_FALSE(json::parse(odd->body, nullptr, false).is_discarded()) << odd->body;
    EXPECT_FALSE(odd->has_header("EXCEPTION_WHAT"));

    // The brackets are balanced, so only the depth of 100,000 against the 64 allowed is at fault.
    // It is tried as a parameter and inside a record, by a pending till and by the owner. A parser
    // that recursed once per level could exhaust the stack.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    for (const auto& [path, body, who] :
         {std::tuple{std::string("/rest/v1/rpc/report_sync_health"), R"({"p_x":)" + deep + "}", till},
          std::tuple{
              std::string("/rest/v1/rpc/push_sync_records"),
              R"({"p_rows":[{"tenant_id":"t1","entity":"products","id":"p","data":{"id":"p","x":)" + deep + "}}]}",
              owner}}) {
        Reply r = cloud.post(path, body, who);
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(r.body["message"], "El cuerpo de la solicitud no es JSON valido o anida mas de 64 niveles");
    }

    push(cloud, upload("t1", "products", product("t1", "p1", 10)), owner);
    for (const char* delta : {"1e21", "1e-7", "1.2e29", "0.0001"}) {
        // The row is put together as text so that the number reaches the server exactly as
        // written; a json value would print it in its own form. Each delta has its own op_id, so
        // none counts as a repeat. 0.0001 is refused without an exponent, so the notation is not
        // the only ground.
        const std::string row = R"({"p_rows":[{"tenant_id":"t1","entity":"products","id":"p1","data":)" +
                                product("t1", "p1", 10).dump() + R"(,"stock_deltas":{"currentStock":)" + delta +
                                R"(,"op_id":"op-)" + delta + R"("}}]})";
        Reply r = cloud.post("/rest/v1/rpc/push_sync_records", row, owner);
        EXPECT_EQ(r.status, 400) << delta;
    }
    EXPECT_EQ(cloud_row(cloud, "t1", "products", "p1", owner)["data"]["currentStock"], 10);

    // A staff record whose salt asks for its own iteration count is not kept.
    json user = {{"id", "u9"},
                 {"tenantId", "t1"},
                 {"email", "lento@bodega.pe"},
                 {"role", "CASHIER"},
                 {"passwordHash", std::string(64, 'a')},
                 {"salt", "9999999$" + std::string(32, 'b')}};
    json answer = push(cloud, upload("t1", "users", user), owner);
    EXPECT_EQ(answer[0]["reason"], "ROW_ERROR");
    EXPECT_EQ(answer[0]["error"], "La clave del usuario tiene un formato no admitido");
    // The password salt now has another count and a PIN salt is added. The error names the PIN, so
    // the two salts are each checked on their own.
    user["salt"] = "600000$" + std::string(32, 'b');
    user["waiterPinSalt"] = "1$" + std::string(32, 'c');
    EXPECT_EQ(push(cloud, upload("t1", "users", user), owner)[0]["error"],
              "El PIN del mozo tiene un formato no admitido");

    auto health = c.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// The body limit (2 MiB here) holds however the body comes: whole, in chunks, or to a path
// that does not exist; the server stops reading at the limit.
TEST_P(Cloud, BodiesAreCountedAsTheyArrive) {
    const std::string headers = "Host: x\r\napikey: " + cloud.key + "\r\nAuthorization: Bearer " + cloud.key +
                                "\r\nContent-Type: application/json\r\n";
    const std::string chunk = std::string(64 * 1024, ' ');
    for (const std::string path : {"/rest/v1/rpc/report_app_version", "/auth/v1/signup", "/no/existe"}) {
        RawConnection c(cloud.port());
        ASSERT_TRUE(c.send("POST " + path + " HTTP/1.1\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n"));
        std::size_t sent = 0;
        // Three times the limit: the server answers and closes long before.
        while (sent < 6u * 1024 * 1024 &&
               c.send((std::ostringstream() << std::hex << chunk.size()).str() + "\r\n" + chunk + "\r\n"))
            sent += chunk.size();
        const std::string answer = c.read(10'000);
        EXPECT_EQ(status_line(answer),
                  path == "/no/existe" ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 413 Payload Too Large")
            << path;
    }
    // A body within the limit, in chunks, is read whole.
    RawConnection ok(cloud.port());
    const std::string body = R"({"p_version":"1.0.0"})";
    ASSERT_TRUE(ok.send("POST /rest/v1/rpc/no_existe HTTP/1.1\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n" +
                        (std::ostringstream() << std::hex << body.size()).str() + "\r\n" + body + "\r\n0\r\n\r\n"));
    EXPECT_EQ(status_line(ok.read(10'000)), "HTTP/1.1 404 Not Found");
    auto health = cloud.client().Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// Slow clients hold a connection for seconds, not for as long as they like, and one client
// address cannot take every thread: the others, and /health, are still answered.
TEST_P(Cloud, SlowClientsDoNotStopTheOthers) {
    tiquel::cloud::ConnectionLimits limits;
    limits.per_client = 8;
    limits.header_seconds = 2;
    limits.body_pause_seconds = 2;
    TestCloud small(GetParam(), limits);
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 32; ++i) {
        slow.push_back(std::make_unique<RawConnection>(small.port(), "127.0.0.2"));
        slow.back()->send("GET /health HTTP/1.1\r\nHo");
    }
    int refused = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& c : slow) {
        const std::string answer = c->read(20);
        if (status_line(answer) == "HTTP/1.1 503 Service Unavailable") ++refused;
    }
    EXPECT_EQ(refused, 24);
    httplib::Client other("127.0.0.1", small.port());
    other.set_read_timeout(5, 0);
    for (int i = 0; i < 20; ++i) {
        auto health = other.Get("/health");
        ASSERT_TRUE(health) << i;
        EXPECT_EQ(health->status, 200);
    }

    // A client that trickles its headers, or its body, is cut off.
    RawConnection headers(small.port(), "127.0.0.3");
    RawConnection body(small.port(), "127.0.0.4");
    body.send("POST /rest/v1/rpc/report_app_version HTTP/1.1\r\nHost: x\r\napikey: " + small.key +
              "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
    bool headers_open = true, body_open = true;
    for (int i = 0; i < 40 && (headers_open || body_open); ++i) {
        headers_open = headers_open && headers.send("X") && !headers.closed(250);
        body_open = body_open && body.send(" ") && !body.closed(250);
    }
    EXPECT_FALSE(headers_open);
    EXPECT_FALSE(body_open);
    // The slow connections of 127.0.0.2 were cut too: the address is welcome again.
    RawConnection again(small.port(), "127.0.0.2");
    again.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(again.read(5'000)), "HTTP/1.1 200 OK");
}

TEST_P(Cloud, WaiterDevicesGetTheirPartOnly) {
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    const Who waiter = cloud.till("t1", "tablet", "APPROVED", "WAITER");
    json p = product("t1", "p1", 5);
    p["costPrice"] = 0.3;
    p["supplierId"] = "prov";
    // password and dni must not reach the waiter's device. The check below compares the whole
    // record, so it would also fail on any other field that came through.
    json cashier = {{"id", "u1"},        {"tenantId", "t1"}, {"name", "Ana"},
                    {"role", "CASHIER"}, {"password", "h"},  {"dni", "1"}};
    push(cloud,
         {upload("t1", "products", p), upload("t1", "users", cashier),
          upload("t1", "customers", {{"id", "c1"}, {"tenantId", "t1"}})},
         owner);

    Reply page = cloud.rpc("waiter_sync_page",
                           {{"p_tenant_id", "t1"},
                            {"p_since", nullptr},
                            {"p_entity", nullptr},
                            {"p_ids", nullptr},
                            {"p_offset", 0},
                            {"p_limit", 1000}},
                           waiter);
    ASSERT_EQ(page.status, 200) << page.raw;
    // The checks by index rely on the product coming before the user.
    ASSERT_EQ(page.body.size(), 2u);  // no customers
    EXPECT_FALSE(page.body[0]["data"].contains("costPrice"));
    EXPECT_FALSE(page.body[0]["data"].contains("supplierId"));
    EXPECT_EQ(page.body[1]["data"], json::parse(R"({"id":"u1","tenantId":"t1","name":"Ana","role":"CASHIER"})"));
    EXPECT_EQ(cloud.rpc("waiter_sync_count", {{"p_tenant_id", "t1"}, {"p_entity", "products"}}, waiter).body, 1);
    EXPECT_EQ(cloud.rpc("waiter_sync_count", {{"p_tenant_id", "t1"}, {"p_entity", "customers"}}, waiter).status, 400);
    // The general table is closed to this device altogether; reading it would return the product
    // with its costPrice.
    EXPECT_EQ(cloud.get("/rest/v1/sync_records", waiter).status, 403);

    // What a waiter device may not upload is set aside, not stored.
    json answer = push(cloud,
                       {upload("t1", "products", product("t1", "p1", 0)),
                        upload("t1", "openOrders", {{"id", "o1"}, {"tenantId", "t1"}})},
                       waiter);
    // The refusal is in the row's reason while the upload as a whole is a 200. The open order is
    // taken, the product with stock 0 is set aside, and the cloud still holds 5.
    EXPECT_EQ(answer[0]["reason"], "WAITER_SCOPE");
    EXPECT_FALSE(answer[1].contains("reason"));
    EXPECT_EQ(cloud_row(cloud, "t1", "products", "p1", owner)["data"]["currentStock"], 5);
}

// Each TEST_P runs once per value, and the value reaches TestCloud as the engine. The lambda makes
// it the ending of the test's name, so the values must differ and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, Cloud, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
