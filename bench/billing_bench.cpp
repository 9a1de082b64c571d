// 1,000 boletas from a till's outbox through tiquel-cloud (built, signed with the store's
// certificate, sent to SUNAT at once) and SUNAT's stand-in (file, signature, totals, a signed
// CDR), on SQLite and (when the benchmark script started one) PostgreSQL; beside the floor of
// the same cryptography (the service's signature, the stand-in's check of it and its CDR's
// signature, the SHA-1 digests of the document) plus one loopback round trip to each server.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "cloud_fixture.hpp"
#include "core/clock.hpp"
#include "einvoice/outbox_runner.hpp"
#include "outbox_sale.hpp"
#include "service_key.hpp"
#include "store_fixture.hpp"
#include "sunat_sim_fixture.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using namespace tiquel;
using Clock = std::chrono::steady_clock;

namespace {

// The report below has "1,000" in its text and prints the total seconds as milliseconds per
// document, so both depend on this value.
constexpr int kDocuments = 1000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

test::Reply put(test::TestCloud& cloud, const std::string& path, const json& body, const test::Who& who) {
    auto c = cloud.client();
    return test::TestCloud::reply(c.Put(path, cloud.headers(who), body.dump(), "application/json"));
}

// The cryptography of one document's way: two RSA-2048 signatures, one verification, two
// SHA-1 digests of the document's bytes.
double crypto_floor(const std::string& document) {
    // The key is generated once, before the clock starts; making an RSA key costs far more than
    // using it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    const auto once = [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        for (int i = 0; i < 2; ++i) EVP_Digest(document.data(), document.size(), digest, &size, EVP_sha1(), nullptr);
        std::string signature;
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
            std::size_t length = 0;
            EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get());
            // With a null buffer this call only asks for the size, 256 bytes for RSA-2048; the
            // second call signs. Both take the digest as plain data and hash it again, so the
            // verification below must be given the same bytes.
            EVP_DigestSign(ctx.get(), nullptr, &length, digest, size);
            signature.assign(length, '\0');
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, digest, size);
        }
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get());
        // Checks the last of the two signatures. A result other than 1 ends the run, so no ratio
        // is printed over a signature that doesn't verify.
        if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             digest, size) != 1)
            throw std::runtime_error("verificacion del piso");
    };
    const auto t = Clock::now();
    for (int i = 0; i < kDocuments; ++i) once();
    return seconds_since(t);
}

// Sets up the company, certificate and sales first, then times only the outbox run, and last
// measures the floor on a document that run handled. A failed step throws, so a printed line means
// that every sale was delivered and accepted.
void bench_engine(const std::string& kind) {
    test::TestCloud cloud(kind);
    test::SimulatedSunat sunat;
    cloud.service().set_sunat_urls(sunat.url(), "");
    const test::Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    const json company = {{"ruc", "20100070970"},        {"legal_name", "BODEGA ROSA S.A.C."},
                          {"trade_name", "Bodega Rosa"}, {"address_line", "Av. Grau 123"},
                          {"ubigeo", "150101"},          {"department", "LIMA"},
                          {"province", "LIMA"},          {"district", "LIMA"},
                          {"environment", "BETA"}};
    if (put(cloud, "/api/sunat/admin/companies/t1/config", company, owner).status != 200)
        throw std::runtime_error("config");
    // The subject carries the same RUC as the company configured above; change the two together.
    const test::ServiceKey key("/CN=BODEGA ROSA/serialNumber=RUC20100070970");
    const json certificate = {{"certificate_base64", test::base64_of(key.pkcs12("pfx"))},
                              {"certificate_password", "pfx"}};
    if (put(cloud, "/api/sunat/admin/companies/t1/certificate", certificate, owner).status != 200)
        throw std::runtime_error("certificado");

    test::Device device(cloud, "t1", "caja-1");
    test::ManualTimers timers;
    // Sales are dated by the manual timers, the same ones the runner is given, not by the
    // machine's clock.
    const std::string created = core::iso_utc(core::from_millis(timers.now));
    // Numbering starts at 1, and the floor later reads the sale `s1` by that name.
    for (int i = 1; i <= kDocuments; ++i) test::put_live_sale(device.db(), "s" + std::to_string(i), i, created);
    einvoice::OutboxRunner runner({&device.db(), [&] { return std::optional(device.client()); }}, timers,
                                  test::inline_offload());
    einvoice::OutboxRun run;
    const auto t = Clock::now();
    // `run` is read as soon as this returns, so the callback has to have fired by then; the
    // offload passed to the runner is the inline one for that reason.
    runner.run([&](const einvoice::OutboxRun& r) { run = r; });
    const double path_s = seconds_since(t);
    if (run.delivered != kDocuments) throw std::runtime_error("entregados " + std::to_string(run.delivered));
    // Delivery alone doesn't show SUNAT's verdict, so the stored sales are counted too: each one
    // whose status is ACEPTADO adds 1.
    const auto accepted = device.db().read({"sales"}, [](store::Transaction& tx) {
        int n = 0;
        tx.each("sales", store::Query::all(), [&](json&& s) {
            n += s.value("sunatStatus", "") == "ACEPTADO";
            return true;
        });
        return n;
    });
    if (accepted != kDocuments) throw std::runtime_error("aceptados " + std::to_string(accepted));

    // The floor: the same cryptography, and one loopback round trip to each server.
    const std::string document =
        *device.db().read({"sales"}, [](store::Transaction& tx) { return tx.get("sales", "s1"); })->find("xmlContent");
    // The XML of one sale stands for all of them: its bytes are digested twice per round, a
    // thousand rounds.
    const double crypto_s = crypto_floor(document);
    auto c = cloud.client();
    // The port is what follows the last colon of the simulator's URL: one ending in ":8099" gives
    // 8099.
    httplib::Client sim("127.0.0.1", std::stoi(sunat.url().substr(sunat.url().rfind(':') + 1)));
    const auto t2 = Clock::now();
    for (int i = 0; i < kDocuments; ++i) {
        // The result is false only when no response arrived. The status is not looked at, since
        // `<x/>` is no real document and only the round trip counts.
        if (!c.Get("/health")) throw std::runtime_error("nube");
        if (!sim.Post("/ol-ti-itcpfegem-beta/billService", "<x/>", "text/xml")) throw std::runtime_error("simulador");
    }
    const double trips_s = seconds_since(t2);
    const double floor_s = crypto_s + trips_s;
    // Seconds for 1,000 documents equal milliseconds for one, so `path_s` is printed twice: 5.00 s
    // in all is 5.00 ms each. Against a floor of 2.00 s the ratio would be 2.50.
    std::printf(
        "%-8s 1,000 boletas: %.2f s (%.2f ms each) | floor %.2f s (crypto %.2f s + round trips %.2f s) | "
        "ratio %.2f\n",
        kind.c_str(), path_s, path_s, floor_s, crypto_s, trips_s, path_s / floor_s);
}

}  // namespace

int main() {
    try {
        bench_engine("sqlite");
        // PostgreSQL runs only when the variable is set, and after SQLite; an exception in the
        // first engine skips the second and the exit code is 1.
        if (std::getenv("TIQUEL_TEST_PG_DIR")) bench_engine("postgres");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_billing: %s\n", e.what());
        return 1;
    }
}
