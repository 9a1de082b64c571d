// A 20-line boleta signed on the device (its request, the invoice, two canonical forms, the
// digest, the RSA-2048 signature, the serialised XML) beside the floor of the bare cryptography:
// SHA-1 of the same canonical bytes and one RSA-2048 signature with OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "einvoice/document_request.hpp"
#include "einvoice/signed_invoice.hpp"

using namespace tiquel;
using nlohmann::json;

namespace {

// Prepares a new RSA key, an issuer and a 20-line sale once, then times the making of a signed
// invoice against a bare digest and signature with the same key. The signer gets the key in DER
// form, while the floor uses the key object directly. Before its loop starts, the floor builds one
// real document to have a text of realistic size to digest.
struct Fixture {
    std::shared_ptr<EVP_PKEY> key{EVP_RSA_gen(2048), EVP_PKEY_free};
    json sale;
    einvoice::Issuer issuer{"20131312955",
                            "PANADERIA QUISPE EIRL",
                            "Panaderia Quispe",
                            "Jr. Lima 123",
                            "080101",
                            "CUSCO",
                            "CUSCO",
                            "CUSCO",
                            "0000",
                            "18"};
    Fixture() {
        json items = json::array();
        // Quantities cycle through 1, 2 and 3 while prices climb: line i = 4 is 2 units at 6.5,
        // with a subtotal of 13.
        for (int i = 0; i < 20; ++i)
            items.push_back({{"productId", "prod-" + std::to_string(i)},
                             {"productName", "Producto de la tienda " + std::to_string(i)},
                             {"quantity", 1 + i % 3},
                             {"unitPrice", 2.5 + i},
                             {"subtotal", (2.5 + i) * (1 + i % 3)}});
        double total = 0;
        // Summed from the lines themselves, so the sale's total always agrees with its items.
        for (const auto& i : items) total += i["subtotal"].get<double>();
        sale = {{"id", "s1"},
                {"tenantId", "t1"},
                {"documentType", "BOLETA"},
                {"series", "B001"},
                {"correlative", 15},
                {"totalAmount", total},
                {"igvRate", "18"},
                {"createdAt", "2026-12-13T15:00:00.000Z"},
                {"items", items}};
    }
    // Given a null pointer, i2d_PrivateKey allocates the buffer itself and returns its length. The
    // bytes are copied into the string before the buffer goes back through OPENSSL_free.
    einvoice::Signer signer() const {
        unsigned char* der = nullptr;
        const int n = i2d_PrivateKey(key.get(), &der);
        std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
        return einvoice::opensslSigner(std::move(bytes), "MIIB");  // the certificate's text is not read here
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SignBoleta(benchmark::State& state) {
    auto& f = fixture();
    // Made once, so exporting the key is not timed. Turning the sale into a request happens inside
    // the loop and is.
    const auto signer = f.signer();
    for (auto _ : state) {
        const auto doc = einvoice::buildSignedInvoice(einvoice::documentRequest(f.sale), f.issuer, signer);
        benchmark::DoNotOptimize(doc.xml.size());
    }
}
void BM_SignBoleta_floor(benchmark::State& state) {
    auto& f = fixture();
    // The bytes the signature covers, as large as the document's canonical form.
    const std::string canonical =
        einvoice::buildSignedInvoice(einvoice::documentRequest(f.sale), f.issuer, f.signer()).xml;
    // Filler for the short block that gets signed: the signing cost depends on its length, not on
    // what it says.
    const std::string signed_info(700, 'x');
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(canonical.data(), canonical.size(), digest, &size, EVP_sha1(), nullptr);
        // A fresh context for each signature, released at the end of the iteration even though
        // nothing frees it explicitly.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, f.key.get());
        // An RSA-2048 signature takes 256 bytes, so 512 is ample. len goes in as the room
        // available and comes back as the size written.
        unsigned char sig[512];
        std::size_t len = sizeof sig;
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(signed_info.data()),
                       signed_info.size());
        // Uses a result of both operations, so the compiler cannot drop either as unused work.
        benchmark::DoNotOptimize(len + size);
    }
}

}  // namespace

BENCHMARK(BM_SignBoleta_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignBoleta)->Unit(benchmark::kMicrosecond);
