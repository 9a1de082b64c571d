// The outbox of electronic documents against a real tiquel-cloud, on both engines: what the
// billing service answers a till, the copy of the outbox the cloud keeps, and a replaced till
// taking back what the old one left.
#include <gtest/gtest.h>

#include "core/random.hpp"
#include "einvoice/device_signing.hpp"
#include "einvoice/outbox_runner.hpp"
#include "einvoice/signing_keys.hpp"
#include "outbox_sale.hpp"
#include "service_key.hpp"
#include "sunat_sim_fixture.hpp"
#include "sync_fixture.hpp"

using namespace tiquel;
using nlohmann::json;
using test::Reply;
using test::TestCloud;
using test::Who;

namespace {

// Each test gets its own cloud, because gtest builds a new fixture object per test and per engine,
// so stores, tills and certificates registered in one test do not exist in the next.
class Outbox : public ::testing::TestWithParam<std::string> {
protected:
    // Declared before owner, whose initialiser calls it: members are initialised in declaration
    // order.
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
};

// A till of store t1 with its outbox runner on the test's clock; cloud calls inline.
struct Till {
    // The runner keeps a pointer to this till's database and a lambda that captures this, so a
    // Till has to stay where it was built: a copied or moved one would leave the runner tied to
    // the old object.
    Till(TestCloud& cloud, const std::string& id) : device(cloud, "t1", id) {
        runner = std::make_unique<einvoice::OutboxRunner>(
            einvoice::OutboxRunner::Context{&device.db(), [this] { return std::optional(device.client()); }}, timers,
            test::inline_offload());
    }
    // The sale is dated by the same manual clock the runner works on, so moving timers.now moves
    // both together and no document is dated ahead of the pass that sends it.
    void sale(const std::string& id, long long correlative, json extra = json::object()) {
        test::put_live_sale(device.db(), id, correlative, core::iso_utc(core::from_millis(timers.now)), extra);
    }
    // Returns the result of one pass. The placeholder error stays in place unless the callback
    // replaces it, so a pass that never reports shows up as an error. The callback writes to a
    // local by reference, which works only because the cloud calls run inline and finish before
    // run() returns.
    einvoice::OutboxRun run() {
        einvoice::OutboxRun out;
        out.errors.push_back("la pasada no termino");
        runner->run([&](const einvoice::OutboxRun& r) { out = r; });
        return out;
    }
    // Takes the id of the outbox entry, not of the sale: "sale-s1" for sale s1, "note-s1" for its
    // credit note. A missing entry comes back as a null json, which the tests check with
    // is_null().
    json entry(const std::string& id) { return device.get("sunatOutbox", id).value_or(json()); }

    // The runner comes last among the members, so it is destroyed first, while the device and
    // timers it uses still exist.
    test::Device device;
    test::ManualTimers timers;
    std::unique_ptr<einvoice::OutboxRunner> runner;
};

// A registration the service accepts as it stands, from which each test changes or erases the
// fields it is about. The address holds an ampersand and quotes on purpose useful to the XML: an
// ampersand has to be escaped there, or the document would not parse.
json company(const std::string& environment = "BETA") {
    return {{"ruc", "20100070970"},
            {"legal_name", "Bodega Dona Rosa S.A.C."},
            {"trade_name", "Bodega Rosa"},
            {"address_line", "Av. Grau 123 & \"esquina\""},
            {"ubigeo", "150101"},
            {"department", "LIMA"},
            {"province", "LIMA"},
            {"district", "LIMA"},
            {"environment", environment},
            {"sol_user", "MODDATOS"},
            {"sol_password", "moddatos-sol"}};
}

// Hands back the reply without asserting on it, so the same helper serves accepted and refused
// registrations.
Reply put_config(TestCloud& cloud, const std::string& store, const json& body, const Who& who) {
    auto c = cloud.client();
    return TestCloud::reply(
        c.Put("/api/sunat/admin/companies/" + store + "/config", cloud.headers(who), body.dump(), "application/json"));
}

// Having no registration is a reason to wait, not a failure: the pass ends interrupted with no
// errors, the tried entry goes back to PENDING with the reason in lastError, and the sale still
// shows as pending to send.
TEST_P(Outbox, AnUnregisteredStoreKeepsItsDocumentsWaitingAndTheCloudKeepsACopy) {
    Till till(cloud, "caja-1");
    till.sale("s1", 1);
    till.sale("s2", 2);
    const auto run = till.run();
    // Indexing errors here is sound: gtest evaluates the streamed message only when the
    // expectation fails, that is, when there is at least one error.
    EXPECT_TRUE(run.errors.empty()) << run.errors[0];
    EXPECT_TRUE(run.interrupted);
    EXPECT_EQ(run.delivered, 0);
    json first = till.entry("sale-s1");
    EXPECT_EQ(first["status"], "PENDING");
    EXPECT_EQ(first["attempts"], 1);
    EXPECT_EQ(first["lastError"],
              "La tienda no esta registrada en el servicio de facturacion: registre sus datos en Ajustes, Facturacion "
              "electronica");
    EXPECT_EQ(till.entry("sale-s2")["attempts"], 0);  // the pass stopped at the first
    EXPECT_EQ(till.device.get("sales", "s1")->at("sunatStatus"), "PENDIENTE_ENVIO");

    // Both entries were copied to the cloud, and are not copied again while unchanged.
    EXPECT_EQ(first["backupKey"], "PENDING||" + first["lastError"].get<std::string>());
    // The key starts with the entry's status and ends with its last error. The entry that was
    // tried carries its message, the untried one ends empty, so a later change of status or error
    // gives a different key.
    EXPECT_EQ(till.entry("sale-s2")["backupKey"], "PENDING||");
    const json rows =
        cloud.rpc("pull_sunat_backlog", json::object(), Who{"", "caja-1", till.device.identity.device_secret}).body;
    // ASSERT rather than EXPECT, since the next lines index the rows and must not run on an empty
    // answer.
    ASSERT_EQ(rows.size(), 2u) << rows;
    EXPECT_EQ(rows[0]["id"], "sale-s1");
    EXPECT_EQ(rows[0]["series"], "B001");
}

TEST_P(Outbox, AReplacedTillTakesBackTheDocumentsTheOldOneSigned) {
    {
        // The old till lives only in this block. Once its device is gone, the cloud's copy is the
        // one place the new till can get the document from.
        Till old(cloud, "caja-vieja");
        old.sale("s1", 1);
        einvoice::Outbox outbox(old.device.db());
        const json request = outbox.prepare("sale-s1", core::from_millis(old.timers.now))->body;
        old.device.db().write({"sunatOutbox"}, [&](store::Transaction& tx) {
            json e = *tx.get("sunatOutbox", "sale-s1");
            e["signedXml"] = "<Invoice>firmado</Invoice>";
            e["signedPayload"] = request.dump();
            tx.put("sunatOutbox", e);
        });
        // This pass is what carries the signed entry to the cloud. The document itself stays
        // unsent, since the store has no billing registration, and attempts goes to 1.
        old.run();
        EXPECT_EQ(old.entry("sale-s1")["attempts"], 1);
    }
    // The old till no longer works there: the first till of the store that asks takes its document.
    cloud.engine().transaction(
        [](cloud::Tx& tx) { tx.query("UPDATE terminals SET status = 'REVOKED' WHERE id = 'caja-vieja'"); });
    // The new till also has a sale of its own, s8. It serves the last check: the waiting document
    // of a till that still works is not handed to another one.
    Till fresh(cloud, "caja-nueva");
    fresh.sale("s8", 8);
    fresh.run();
    const json taken = fresh.entry("sale-s1");
    // Stops here if nothing was taken over, because the lines below read fields of the entry.
    ASSERT_FALSE(taken.is_null());
    EXPECT_EQ(taken["signedXml"], "<Invoice>firmado</Invoice>");
    EXPECT_EQ(taken["status"], "PENDING");
    // Taken over, it is the new till's: another till of the store gets neither.
    Till other(cloud, "caja-otra");
    // By now sale-s1 belongs to caja-nueva, which is not revoked, so a third till asking for the
    // backlog finds nothing to take.
    other.run();
    EXPECT_TRUE(other.entry("sale-s1").is_null());
    EXPECT_TRUE(other.entry("sale-s8").is_null());
}

TEST_P(Outbox, OnlyAnApprovedTillOfTheBusinessMaySendDocuments) {
    Till till(cloud, "caja-1");
    till.sale("s1", 1);
    // The body comes from a real outbox entry but is posted by hand, so the same valid request can
    // be sent under different credentials and any difference in the answer is due to the sender.
    const auto request = [&] {
        einvoice::Outbox outbox(till.device.db());
        return outbox.prepare("sale-s1", core::from_millis(till.timers.now))->body;
    }();
    auto c = cloud.client();
    const auto send = [&](const Who& who, const json& body, const std::string& kind = "boleta") {
        return TestCloud::reply(c.Post("/api/sunat/" + kind, cloud.headers(who), body.dump(), "application/json"));
    };
    // Two different refusals: a till of the store still waiting for approval gets 401, while a
    // till of another business, known to the cloud but foreign to this store's documents, gets
    // 403.
    const Who pending = cloud.till("t1", "caja-pendiente", "PENDING");
    Reply r = send(pending, request);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(einvoice::readBillingAnswer(r.status, r.body).error,
              "Este equipo no esta autorizado para emitir comprobantes");
    cloud.owner_of("t9", "otro@negocio.pe");
    const Who foreign = cloud.till("t9", "caja-ajena");
    EXPECT_EQ(send(foreign, request).status, 403);

    const Who own{"", "caja-1", till.device.identity.device_secret};
    // Three faults in one body, to see them all reported at once: a factura series on a boleta, a
    // control character in a description and a zero quantity. The store is not registered in this
    // test, so the 422 also shows that bad data is reported without a registration.
    json bad = request;
    bad["series"] = "F001";
    bad["items"][0]["description"] = "Pan\x01";
    bad["items"][0]["quantity"] = "0";
    r = send(own, bad);
    EXPECT_EQ(r.status, 422);
    // The reply goes through the till's own reader, which joins the messages of the separate
    // fields with "; ". This ties the service's wording to what the cashier sees.
    const auto answer = einvoice::readBillingAnswer(r.status, r.body);
    EXPECT_EQ(answer.kind, einvoice::BillingAnswer::Kind::Invalid);
    EXPECT_EQ(answer.error,
              "El comprobante tiene datos no validos: tiene caracteres de control; debe ser mayor que cero; no es una "
              "serie de este tipo de comprobante");
    // The path for facturas is "invoice"; "factura" is no path at all and gives 404. On the right
    // path the boleta body is refused for its content, with 422.
    EXPECT_EQ(send(own, request, "factura").status, 404);
    EXPECT_EQ(send(own, request, "invoice").status, 422);  // a boleta asked as a factura
}

TEST_P(Outbox, TheBusinessAdministratorRegistersTheStoreAndItsTillsLearnIt) {
    auto c = cloud.client();
    Reply r = TestCloud::reply(c.Get("/api/sunat/admin/companies/t1/config", cloud.headers(Who{})));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body["error"]["message"], "Inicie sesion con la cuenta del negocio para cambiar la facturacion");
    const Who admin{owner};
    // With valid rights and nothing registered yet the answer is 404, which tells an empty
    // registration apart from the 401 above.
    r = TestCloud::reply(c.Get("/api/sunat/admin/companies/t1/config", cloud.headers(admin)));
    EXPECT_EQ(r.status, 404);

    json wrong = company();
    // Only the last digit differs from the valid RUC, and that is its check digit. The weighted
    // sum of the first ten digits is 89; 89 mod 11 is 1, and 11 - 1 = 10 is written as 0, so the
    // number ending in 0 passes and the one ending in 1 does not.
    wrong["ruc"] = "20100070971";
    wrong["ubigeo"] = "15";
    r = put_config(cloud, "t1", wrong, admin);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body["error"]["fields"]["ruc"], "no es un RUC valido");
    EXPECT_EQ(r.body["error"]["fields"]["ubigeo"], "debe tener 6 digitos");

    r = put_config(cloud, "t1", company("SIMULACION"), admin);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["company"]["environment"], "SIMULACION");
    // company() sends no establishment code, so this is the value the service fills in.
    EXPECT_EQ(r.body["company"]["establishment_code"], "0000");
    EXPECT_EQ(r.body["company"]["sol_configured"], true);
    EXPECT_EQ(r.raw.find("moddatos-sol"), std::string::npos);  // the SOL password never comes back
    std::string sealed;
    // Reads the column directly, since the API would not show how the password is stored. Both
    // checks are needed: an empty column would also pass the search for the clear text.
    cloud.engine().transaction([&](cloud::Tx& tx) {
        sealed =
            cloud::as_text(tx.query("SELECT sol_password_sealed FROM sunat_companies WHERE tenant_id = 't1'")[0][0]);
    });
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("moddatos-sol"), std::string::npos);

    // Simulation to production only when confirmed.
    r = put_config(cloud, "t1", company("PRODUCCION"), admin);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body["error"]["message"], "Confirme el paso a Produccion antes de guardar");
    json confirmed = company("PRODUCCION");
    confirmed["confirm_production"] = true;
    // Leaving the password out means keeping the stored one: sol_configured is still true after
    // the change. A client that never gets the password back can therefore save the other fields.
    confirmed.erase("sol_password");
    EXPECT_EQ(put_config(cloud, "t1", confirmed, admin).body["company"]["sol_configured"], true);

    // The store's tills read the billing from the store record, and no till changes it.
    Till till(cloud, "caja-1");
    // A different type from the Till above: test::Till runs whole synchronisation cycles, which is
    // how the store record reaches a device, while the local one only runs the outbox.
    test::Till syncing(cloud, "t1", "caja-2");
    ASSERT_TRUE(syncing.cycle("t1").success);
    const json store = *syncing.device.get("tenants", "t1");
    EXPECT_EQ(store["sunatEnvironment"], "PRODUCCION");
    EXPECT_EQ(store["sunatBillingMode"], "LIVE");
    json changed = store;
    changed["sunatEnvironment"] = "SIMULACION";
    changed["sunatBillingMode"] = "OFF";
    // The change is made in the local store and then synchronised. After the cycle the cloud's
    // value is back on the till, so an edit on a device cannot switch the store out of production.
    syncing.device.put("tenants", changed);
    ASSERT_TRUE(syncing.cycle("t1").success);
    EXPECT_EQ(syncing.device.get("tenants", "t1")->at("sunatEnvironment"), "PRODUCCION");

    // Registered, the documents still wait: the service has no certificate to sign them with.
    till.sale("s1", 1);
    // The reason for waiting has moved one step on: the store is registered, so lastError now
    // names the missing certificate.
    till.run();
    EXPECT_EQ(till.entry("sale-s1")["lastError"],
              "El servicio de facturacion aun no tiene el certificado digital de la tienda");

    // Someone who does not administer the business neither reads nor changes it.
    const Who stranger{cloud.sign_up("extrano@otro.pe")["access_token"]};
    EXPECT_EQ(TestCloud::reply(c.Get("/api/sunat/admin/companies/t1/config", cloud.headers(stranger))).status, 403);
    EXPECT_EQ(put_config(cloud, "t1", company(), stranger).status, 403);
}

// The file travels as base64 inside the JSON body, since a .p12 is binary and JSON strings cannot
// carry arbitrary bytes. As with put_config, the caller judges the reply.
Reply put_certificate(TestCloud& cloud, const std::string& store, const std::string& file, const std::string& password,
                      const Who& who) {
    auto c = cloud.client();
    const json body = {{"certificate_base64", test::base64_of(file)}, {"certificate_password", password}};
    return TestCloud::reply(c.Put("/api/sunat/admin/companies/" + store + "/certificate", cloud.headers(who),
                                  body.dump(), "application/json"));
}

TEST_P(Outbox, WithItsCertificateTheServiceSignsAndASimulationIsAnsweredUnsent) {
    const Who admin{owner};
    ASSERT_EQ(put_config(cloud, "t1", company("SIMULACION"), admin).status, 200);
    // The subject carries the same RUC as company(), which is what makes ruc_in_subject true
    // further down.
    const test::ServiceKey key("/CN=BODEGA DONA ROSA SAC/serialNumber=RUC20100070970");
    const std::string p12 = key.pkcs12("clave-del-pfx");
    Reply r = put_certificate(cloud, "t1", p12, "otra-clave", admin);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body["error"]["message"],
              "No se pudo abrir el certificado: revise que sea el archivo .pfx o .p12 y su contraseña");
    EXPECT_EQ(put_certificate(cloud, "t1", "no es un certificado", "x", admin).status, 422);
    r = put_certificate(cloud, "t1", p12, "clave-del-pfx", admin);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["certificate"]["configured"], true);
    EXPECT_EQ(r.body["certificate"]["ruc_in_subject"], true);
    EXPECT_EQ(r.body["certificate"]["expired"], false);
    EXPECT_EQ(r.body["certificate"]["expiring_soon"], true);  // made for 30 days
    // A moment after the certificate was made, 29 full days and a fraction are left of its 30, and
    // only the full days count.
    EXPECT_EQ(r.body["certificate"]["days_left"], 29);
    auto c = cloud.client();
    EXPECT_EQ(TestCloud::reply(c.Get("/api/sunat/admin/companies/t1/certificate", cloud.headers(admin))).body, r.body);
    // Neither the key nor the password is kept in the clear.
    cloud.engine().transaction([&](cloud::Tx& tx) {
        const auto row = tx.query("SELECT key_sealed FROM sunat_companies WHERE tenant_id = 't1'");
        // The column holds base64, so it is decoded before the search. Looking for raw key bytes
        // in the encoded text would find nothing even if the key were stored as it is. A slice
        // from inside the key is enough, and it would also be found if the key sat in some other
        // wrapping.
        const auto sealed = core::from_base64(cloud::as_text(row[0][0]));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->find(key.key_der().substr(40, 64)), std::string::npos);
    });

    Till till(cloud, "caja-1");
    till.sale("s1", 1, {{"series", "B001"}});
    auto run = till.run();
    EXPECT_EQ(run.delivered, 1) << (run.errors.empty() ? "" : run.errors[0]);
    EXPECT_EQ(till.entry("sale-s1")["status"], "DONE");
    const json sale = *till.device.get("sales", "s1");
    EXPECT_EQ(sale["sunatStatus"], "SIMULADO");
    EXPECT_EQ(sale["sunatCdrDescription"], "Simulacion: no se envio a SUNAT");
    EXPECT_TRUE(key.verifies(sale["xmlContent"])) << sale["xmlContent"];
    // The QR text starts with the issuer's RUC, the document type (03 is a boleta), the series and
    // the number, separated by bars.
    EXPECT_NE(sale["sunatQrData"].get<std::string>().find("20100070970|03|B001|1|"), std::string::npos);

    // The same request again answers the same document; another body under its key is refused.
    till.sale("s2", 2);
    einvoice::Outbox outbox(till.device.db());
    const json request = outbox.prepare("sale-s2", core::from_millis(till.timers.now))->body;
    const Who device{"", "caja-1", till.device.identity.device_secret};
    const auto send = [&](const json& body) {
        return TestCloud::reply(c.Post("/api/sunat/boleta", cloud.headers(device), body.dump(), "application/json"));
    };
    // Compared as raw text, so the second answer has to be the first one byte for byte, not merely
    // an equivalent document signed again.
    const Reply once = send(request), twice = send(request);
    EXPECT_EQ(once.status, 200);
    EXPECT_EQ(twice.raw, once.raw);
    // The total and the line amount change together, so the body still adds up and the refusal is
    // the 409 for a reused key, not a 422 for inconsistent data.
    json other = request;
    other["pos_total"] = "6.00";
    other["items"][0]["amount_with_tax"] = "6.00";
    EXPECT_EQ(send(other).status, 409);

    // In BETA or Production without SUNAT's address the document is not taken: it stays pending.
    for (const char* environment : {"BETA", "PRODUCCION"}) {
        json moved = company(environment);
        moved["confirm_production"] = true;
        ASSERT_EQ(put_config(cloud, "t1", moved, admin).status, 200);
        const std::string id = std::string("s-") + environment;
        till.sale(id, environment[0] == 'B' ? 3 : 4);
        run = till.run();
        const json waiting = till.entry("sale-" + id);
        EXPECT_EQ(waiting["status"], "PENDING");
        EXPECT_EQ(waiting["attempts"], 1);
        EXPECT_EQ(waiting["lastError"], std::string("El servicio de facturacion no tiene la direccion de SUNAT para ") +
                                            (environment[0] == 'B' ? "Pruebas (BETA)" : "Produccion") +
                                            ": el comprobante espera");
        EXPECT_EQ(till.device.get("sales", id)->at("sunatStatus"), "PENDIENTE_ENVIO");
    }
}

// A till signs with the store's key (handed to it by the business's administrator); the service
// checks what it registers and keeps the till's own signature.
TEST_P(Outbox, ATillSignsWithTheStoresKeyAndTheServiceKeepsItsSignature) {
    const Who admin{owner};
    ASSERT_EQ(put_config(cloud, "t1", company("SIMULACION"), admin).status, 200);
    const test::ServiceKey key("/CN=BODEGA DONA ROSA SAC/serialNumber=RUC20100070970");
    ASSERT_EQ(put_certificate(cloud, "t1", key.pkcs12("pfx"), "pfx", admin).status, 200);
    Till till(cloud, "caja-1");
    auto c = cloud.client();
    // The three refusals below each lack one thing: the administrator alone gets 403, the till
    // alone gets 401, and both together without a label for the device get 422. Only the complete
    // request is answered with 201.
    const auto ask_key = [&](const Who& who, const json& body) {
        return TestCloud::reply(
            c.Post("/api/sunat/admin/companies/t1/signing-key", cloud.headers(who), body.dump(), "application/json"));
    };
    const Who admin_at_till{owner, "caja-1", till.device.identity.device_secret};
    EXPECT_EQ(ask_key(admin, {{"device_label", "Caja 1"}}).status, 403);  // not from a till
    EXPECT_EQ(ask_key(Who{"", "caja-1", till.device.identity.device_secret}, {{"device_label", "Caja 1"}}).status,
              401);  // a till without its administrator
    EXPECT_EQ(ask_key(admin_at_till, {{"device_label", ""}}).status, 422);
    const Reply handed = ask_key(admin_at_till, {{"device_label", "Caja 1"}});
    ASSERT_EQ(handed.status, 201) << handed.raw;
    // The reply contains the store's private key, so nothing on the way may keep a copy of it.
    EXPECT_EQ(handed.headers.find("Cache-Control")->second, "no-store");
    EXPECT_EQ(handed.body["signing_key"]["issuer"]["ruc"], "20100070970");

    test::ScratchDir keys_dir;
    einvoice::SigningKeys keys(till.device.db(), keys_dir.path() / "llaves", [] { return std::string(48, 's'); });
    const auto now = core::from_millis(till.timers.now);
    // The import has to come before any sign(), which works with the key this device holds for the
    // store.
    keys.import("t1", handed.body["signing_key"], "Caja 1", now);
    einvoice::DeviceSigning signing(till.device.db(), keys, [&] { return core::from_millis(till.timers.now); });
    // Prepares a sale and signs it on the till. The entry is put into SIGNING by hand before
    // signing.sign() is called, and sign() takes the sale's id, not the entry's.
    const auto sign = [&](const std::string& id, long long n) {
        till.sale(id, n);
        till.device.db().write({"sunatOutbox"}, [&](store::Transaction& tx) {
            json e = *tx.get("sunatOutbox", "sale-" + id);
            e["status"] = "SIGNING";
            tx.put("sunatOutbox", e);
        });
        return signing.sign(id);
    };
    const auto signed_here = sign("s1", 1);
    ASSERT_TRUE(signed_here);
    // One signed as it should be, one changed after its signature.
    ASSERT_TRUE(sign("s2", 2));
    till.device.db().write({"sunatOutbox"}, [&](store::Transaction& tx) {
        json e = *tx.get("sunatOutbox", "sale-s2");
        std::string xml = e["signedXml"];
        // Swaps nine characters for nine others inside a product name, leaving the XML well formed
        // and the signature untouched, so only the signed digest stops matching. If the name were
        // not in the document, replace() would throw and the test would fail instead of passing
        // for the wrong reason.
        xml.replace(xml.find("Pan franc"), 9, "Pan dulce");
        e["signedXml"] = xml;
        tx.put("sunatOutbox", e);
    });
    till.run();
    const json sale = *till.device.get("sales", "s1");
    EXPECT_EQ(sale["sunatStatus"], "SIMULADO");
    // Hash, QR text and XML are compared with what the till produced. Had the service signed the
    // document again, they would not all match.
    EXPECT_EQ(sale["sunatHash"], (*signed_here)["digestValue"]);
    EXPECT_EQ(sale["sunatQrData"], (*signed_here)["qrText"]);
    EXPECT_EQ(sale["xmlContent"], till.entry("sale-s1")["signedXml"]);
    // An invalid signature is final: the entry is FAILED instead of returning to PENDING, and the
    // sale shows the reason.
    EXPECT_EQ(till.entry("sale-s2")["status"], "FAILED");
    EXPECT_EQ(till.device.get("sales", "s2")->at("sunatStatus"), "EXCEPCION");
    EXPECT_EQ(till.device.get("sales", "s2")->at("sunatCdrDescription"),
              "El comprobante firmado en la caja no es valido: su firma no es valida");
}

// The whole way of a test store's documents: signed by the service, sent to SUNAT (its
// simulator), and SUNAT's answer on the till's sales.
TEST_P(Outbox, BetaDocumentsReachSunatAndTheTillShowsItsAnswer) {
    test::SimulatedSunat sunat;
    cloud.service().set_sunat_urls(sunat.url(), "");
    const Who admin{owner};
    json beta = company("BETA");
    beta.erase("sol_user");
    beta.erase("sol_password");  // SUNAT's test user stands in
    ASSERT_EQ(put_config(cloud, "t1", beta, admin).status, 200);
    const test::ServiceKey key("/CN=BODEGA DONA ROSA SAC/serialNumber=RUC20100070970");
    ASSERT_EQ(put_certificate(cloud, "t1", key.pkcs12("pfx"), "pfx", admin).status, 200);
    // The script is keyed by series and number. B001-1 is not listed and gets the simulator's
    // normal acceptance; B001-4 fails once and is accepted when it is sent again.
    sunat.sim().script({{"B001-2", {{"outcome", "OBSERVED"}}},
                        {"B001-3", {{"outcome", "REJECTED"}, {"code", "2017"}, {"description", "El DNI no es valido"}}},
                        {"B001-4", {{"outcome", "EXCEPTION"}, {"times", 1}}}});

    Till till(cloud, "caja-1");
    for (int n = 1; n <= 4; ++n) till.sale("s" + std::to_string(n), n);
    // The service asks SUNAT at once: the till has the answers in the same pass.
    EXPECT_EQ(till.run().delivered, 4);
    EXPECT_EQ(sunat.sim().received().size(), 4u);
    const json accepted = *till.device.get("sales", "s1");
    EXPECT_EQ(accepted["sunatStatus"], "ACEPTADO");
    EXPECT_EQ(accepted["sunatCdrResponseCode"], "0");
    EXPECT_EQ(accepted["sunatCdrDescription"], "La Boleta numero B001-1, ha sido aceptada");
    EXPECT_NE(accepted["cdrContent"].get<std::string>().find("ApplicationResponse"), std::string::npos);
    EXPECT_TRUE(key.verifies(accepted["xmlContent"]));
    EXPECT_EQ(till.entry("sale-s1")["status"], "DONE");
    EXPECT_EQ(till.device.get("sales", "s2")->at("sunatStatus"), "OBSERVADO");
    EXPECT_EQ(till.device.get("sales", "s3")->at("sunatStatus"), "RECHAZADO");
    EXPECT_EQ(till.device.get("sales", "s3")->at("sunatCdrDescription"), "El DNI no es valido");
    // SUNAT's passing trouble: the service tries again after its pause, the till waits meanwhile.
    EXPECT_EQ(till.device.get("sales", "s4")->at("sunatStatus"), "ENVIADO");
    EXPECT_EQ(till.entry("sale-s4")["status"], "AWAITING_RESULT");
    EXPECT_EQ(cloud.service().sunat_sender().send_due(), 0);  // not yet
    // The cloud and the till have separate clocks in different units. This adds 60 x 1,000,000
    // microseconds, one minute, so the retry falls due; the till's clock below moves 5 x 60,000
    // milliseconds, five minutes, so that it asks for the result again.
    cloud.offset_us += 60LL * 1'000'000;
    EXPECT_EQ(cloud.service().sunat_sender().send_due(), 1);
    till.timers.now += 5 * 60'000;
    till.run();
    EXPECT_EQ(till.device.get("sales", "s4")->at("sunatStatus"), "ACEPTADO");

    // The accepted boleta is cancelled: its credit note goes the same way.
    till.device.db().write({"sales", "saleCancellations", "sunatOutbox"}, [&](store::Transaction& tx) {
        // The cancelled sale, the cancellation and the credit note's outbox entry are written in
        // one transaction, so no cancellation can be stored without the note that has to follow
        // it.
        json s1 = *tx.get("sales", "s1");
        s1["status"] = "CANCELLED";
        tx.put("sales", s1);
        json cancellation = {{"id", "c1"},
                             {"saleId", "s1"},
                             {"tenantId", "t1"},
                             {"reason", "Cliente devolvio el arroz"},
                             {"cancelledAt", core::iso_utc(core::from_millis(till.timers.now))}};
        einvoice::addCreditNoteEntry(tx, s1, cancellation, "001", core::from_millis(till.timers.now));
        tx.put("saleCancellations", cancellation);
    });
    till.run();
    EXPECT_EQ(till.entry("note-s1")["status"], "DONE");
    const json cancelled = *till.device.get("saleCancellations", "c1");
    EXPECT_EQ(cancelled["creditNoteSeries"], "B001");
    EXPECT_EQ(cancelled["creditNoteStatus"], "ACEPTADO");
    EXPECT_EQ(cancelled["creditNoteCdrDescription"], "La Nota de Credito numero B001-1, ha sido aceptada");
    // The note has the same series and number as the boleta it cancels, B001-1. The type code in
    // the file name, 07 for a credit note, keeps the two apart.
    EXPECT_EQ(sunat.sim().received().back()["file"], "20100070970-07-B001-1.zip");

    // A factura with a discounted line: the service writes the discount, SUNAT checks the totals.
    till.sale("f1", 1,
              {{"documentType", "FACTURA"},
               {"series", "F001"},
               {"totalAmount", 4.5},
               {"customerDocumentNumber", "20100047218"},
               {"customerBusinessName", "CREDICORP S.A."}});
    till.device.db().write({"saleItems", "sunatOutbox"}, [](store::Transaction& tx) {
        // The line drops from 5.00 to 4.50 by a discount of 0.50, and matches the sale's
        // totalAmount of 4.5. The series is set on the outbox entry as well as on the sale, so
        // both name the same F001 document.
        json item = *tx.get("saleItems", "f1-1");
        item["subtotal"] = 4.5;
        item["discount"] = 0.5;
        tx.put("saleItems", item);
        json e = *tx.get("sunatOutbox", "sale-f1");
        e["series"] = "F001";
        tx.put("sunatOutbox", e);
    });
    till.run();
    EXPECT_EQ(till.device.get("sales", "f1")->at("sunatStatus"), "ACEPTADO")
        << till.entry("sale-f1").dump() << till.device.get("sales", "f1")->dump();
    EXPECT_NE(till.device.get("sales", "f1")->at("xmlContent").get<std::string>().find("<cac:AllowanceCharge>"),
              std::string::npos);

    // A boleta numbered while the store was in simulation stays a simulation: never sent.
    const auto sent = sunat.sim().received().size();
    // The store is in BETA at this point, so it is the S001 series of the document, not the
    // store's present environment, that keeps it from SUNAT. The count of received requests taken
    // just before proves that nothing went out.
    till.sale("sim", 1, {{"series", "S001"}});
    till.device.db().write({"sunatOutbox"}, [](store::Transaction& tx) {
        json e = *tx.get("sunatOutbox", "sale-sim");
        e["series"] = "S001";
        tx.put("sunatOutbox", e);
    });
    till.run();
    EXPECT_EQ(till.device.get("sales", "sim")->at("sunatStatus"), "SIMULADO");
    EXPECT_EQ(sunat.sim().received().size(), sent);

    // SUNAT unreachable: nothing is answered as accepted, the document waits.
    sunat.sim().script({{"*", {{"outcome", "DOWN"}}}});
    till.sale("s5", 5);
    till.run();
    // The cloud gets its chance to retry and the till its chance to ask again. After both, the
    // sale still says ENVIADO, so repeated failures do not turn into an outcome.
    cloud.offset_us += 60LL * 1'000'000;
    cloud.service().sunat_sender().send_due();
    till.timers.now += 60'000;
    till.run();
    EXPECT_EQ(till.device.get("sales", "s5")->at("sunatStatus"), "ENVIADO");
}

TEST_P(Outbox, AnAnswerLostOnItsWayFromSunatIsReadFromTheCdrSunatKeeps) {
    test::SimulatedSunat sunat;
    cloud.service().set_sunat_urls(sunat.url(), "");  // no consult address yet
    const Who admin{owner};
    json beta = company("BETA");
    beta.erase("sol_user");
    beta.erase("sol_password");
    ASSERT_EQ(put_config(cloud, "t1", beta, admin).status, 200);
    const test::ServiceKey key("/CN=BODEGA DONA ROSA SAC/serialNumber=RUC20100070970");
    ASSERT_EQ(put_certificate(cloud, "t1", key.pkcs12("pfx"), "pfx", admin).status, 200);
    // The simulator takes the document but its answer is lost, once. From then on SUNAT has the
    // number while the service does not know the result.
    sunat.sim().script({{"B001-1", {{"outcome", "LOST"}, {"times", 1}}}});

    Till till(cloud, "caja-1");
    till.sale("s1", 1);
    till.run();
    EXPECT_EQ(till.device.get("sales", "s1")->at("sunatStatus"), "ENVIADO");
    // Sent again, SUNAT says it has the number (1033): without its CDR nothing is taken for an outcome.
    cloud.offset_us += 60LL * 1'000'000;
    EXPECT_EQ(cloud.service().sunat_sender().send_due(), 1);
    till.timers.now += 5 * 60'000;
    till.run();
    EXPECT_EQ(till.device.get("sales", "s1")->at("sunatStatus"), "ENVIADO");
    EXPECT_EQ(till.entry("sale-s1")["status"], "AWAITING_RESULT");

    // With SUNAT's consult service the CDR it keeps becomes the answer.
    cloud.service().set_sunat_urls(sunat.url(), "", sunat.url());
    // The wait is two minutes this time, where one was enough for the first retry.
    cloud.offset_us += 2 * 60LL * 1'000'000;
    EXPECT_EQ(cloud.service().sunat_sender().send_due(), 1);
    const json received = sunat.sim().received();
    ASSERT_GE(received.size(), 4u) << received.dump();
    // The last request is the query for the kept CDR, not another sending of the boleta.
    EXPECT_EQ(received.back()["operation"], "getStatusCdr");
    EXPECT_EQ(received.back()["statusCode"], "0004");
    till.timers.now += 15 * 60'000;
    till.run();
    const json sale = *till.device.get("sales", "s1");
    EXPECT_EQ(sale["sunatStatus"], "ACEPTADO");
    EXPECT_EQ(sale["sunatCdrDescription"], "La Boleta numero B001-1, ha sido aceptada");
    EXPECT_NE(sale["cdrContent"].get<std::string>().find("ApplicationResponse"), std::string::npos);
    EXPECT_EQ(till.entry("sale-s1")["status"], "DONE");
}

// Cloud calls that wait until the test lets them run, as the workers would.
struct HeldCalls {
    // Each pair is the work for a worker and the continuation to run after it, in the order they
    // were asked for.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> held;
    // The returned function captures this, so the HeldCalls object has to outlive the runner that
    // uses it; the test below declares it first for that reason.
    core::Background background() {
        return [this](std::function<void()> work, std::function<void()> then) {
            held.emplace_back(std::move(work), std::move(then));
        };
    }
    // Runs the held calls, and those they lead to, in order.
    int drain() {
        int ran = 0;
        while (!held.empty()) {
            // The pair is moved out and erased before it runs, because its continuation may start
            // another call and add to held, which could invalidate a reference into the vector.
            // The loop then picks that new call up, so the count includes it.
            auto [work, then] = std::move(held.front());
            held.erase(held.begin());
            work();
            then();
            ++ran;
        }
        return ran;
    }
};

TEST_P(Outbox, RunsNeverOverlapAndRequestsDuringARunFoldIntoOneMore) {
    test::Device device(cloud, "t1", "caja-1");
    test::ManualTimers timers;
    HeldCalls calls;
    bool online = true;
    einvoice::OutboxRunner runner(
        {&device.db(), [&] { return std::optional(device.client()); }, [&] { return online; }}, timers,
        calls.background());
    int first = 0, second = 0, third = 0;
    runner.start();  // a run at once, and one every minute
    EXPECT_EQ(timers.delays, std::vector<std::int64_t>{60'000});
    // The first call is held and not yet run, so the pass counts as under way. That is the state
    // in which the next two requests arrive.
    EXPECT_TRUE(runner.busy());
    runner.run([&](const einvoice::OutboxRun&) { ++first; });
    runner.run([&](const einvoice::OutboxRun&) { ++second; });
    // Two passes in all: the one under way and one more for both requests (each pass asks for
    // the backlog and copies nothing: two calls).
    EXPECT_EQ(calls.drain(), 2);
    EXPECT_FALSE(runner.busy());
    // Folding the requests does not drop their callbacks: each caller is told once, by the pass
    // they share.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // Without a network a request is ignored; the network coming back runs at once.
    online = false;
    runner.reportNetwork(false);
    // Offline, the callback still runs, and at once: the caller gets an interrupted result without
    // any cloud call being queued.
    runner.run([&](const einvoice::OutboxRun& r) {
        ++third;
        EXPECT_TRUE(r.interrupted);
    });
    EXPECT_EQ(third, 1);
    EXPECT_TRUE(calls.held.empty());
    online = true;
    runner.reportNetwork(true);
    EXPECT_TRUE(runner.busy());
    EXPECT_EQ(calls.drain(), 1);
    // The minute's timer runs a pass and sets the next one.
    EXPECT_TRUE(timers.run_next());
    EXPECT_EQ(calls.drain(), 1);
    // Exactly one timer is pending, so the extra runs asked for by hand or by the network did not
    // start timer chains of their own.
    EXPECT_EQ(timers.pending(), 1u);
    runner.stop();
    EXPECT_EQ(timers.pending(), 0u);
}

// Every test runs once per engine, and the engine's name becomes the end of the test's name. gtest
// allows only letters, digits and underscores there, so a new value has to keep to them.
INSTANTIATE_TEST_SUITE_P(Engines, Outbox, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
