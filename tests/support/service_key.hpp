/*
 * Has openssl make an RSA key and a self-signed certificate, then offers them in the forms the
 * tests need: the service's JSON answer, a .p12 file, a signer and a check by xmlsec1. The
 * constructor leaves key.pem, key.der and cert.der in the scratch folder, and the methods read
 * these files again on each call. Paths handed out are therefore good only while the ServiceKey
 * lives, because its folder is removed with it.
 */
#pragma once
// A signing key as the billing service hands one to a till, made by openssl in a scratch folder:
// the answer's JSON, the signer over it and the certificate's file for xmlsec1.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/random.hpp"
#include "einvoice/signed_invoice.hpp"
#include "run_tool.hpp"
#include "test_util.hpp"

namespace tiquel::test {

// A file that cannot be opened gives an empty string and no error, so callers check openssl's exit
// status before they read.
inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline std::string base64_of(const std::string& bytes) {
    return core::to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct ServiceKey {
    ScratchDir dir;
    nlohmann::json answer;
    explicit ServiceKey(const std::string& subject = "/CN=BODEGA ROSA") {
        // The && chain stops at the first command that fails, whose status run_tool then reports.
        // Each 2>&1 is needed because run_tool captures standard output only, and openssl's
        // complaints must reach the exception's text.
        const auto r = run_tool("cd " + dir.path().string() +
                                " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>&1"
                                " && openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.der 2>&1"
                                " && openssl req -x509 -new -key key.pem -subj '" +
                                subject +
                                "' -days 30"
                                " -outform DER -out cert.der 2>&1");
        if (r.status != 0) throw std::runtime_error("openssl: " + r.out);
        answer = {{"private_key_pkcs8_base64", base64_of(file_bytes(dir.path() / "key.der"))},
                  {"certificate_der_base64", base64_of(file_bytes(dir.path() / "cert.der"))},
                  {"certificate_sha256", "ab12"},
                  {"expires_at", "2027-06-30T05:00:00.000Z"},
                  {"issuer",
                   {{"ruc", "20131312955"},
                    {"legal_name", "BODEGA ROSA SAC"},
                    {"trade_name", "Bodega Rosa"},
                    {"address_line", "Av. Grau 123"},
                    {"ubigeo", "150101"},
                    {"department", "LIMA"},
                    {"province", "LIMA"},
                    {"district", "LIMA"},
                    {"establishment_code", "0000"},
                    {"igv_rate", "18"}}}};
    }
    std::filesystem::path certificate() const { return dir.path() / "cert.der"; }
    // The key and its certificate as SUNAT hands them to a business: a .p12 file under a password.
    std::string pkcs12(const std::string& password) const {
        // cert.der is turned into PEM first, since this export reads its certificate as PEM, and
        // key.pem is still there from the constructor. The password becomes part of a shell word,
        // so give it plain letters and digits.
        const auto r = run_tool("cd " + dir.path().string() +
                                " && openssl x509 -inform DER -in cert.der -out cert.pem 2>&1"
                                " && openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:" +
                                password + " -out negocio.p12 2>&1");
        if (r.status != 0) throw std::runtime_error("openssl: " + r.out);
        return file_bytes(dir.path() / "negocio.p12");
    }
    std::string key_der() const { return file_bytes(dir.path() / "key.der"); }
    einvoice::Signer signer() const {
        // The key goes in as raw DER bytes but the certificate as the base64 text of the answer.
        return einvoice::opensslSigner(key_der(), answer["certificate_der_base64"].get<std::string>());
    }
    // Whether xmlsec1 verifies a signed document with this key's certificate.
    bool verifies(const std::string& xml) const {
        const auto file = dir.path() / "firmado.xml";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before xmlsec1 opens it.
        std::ofstream(file, std::ios::binary) << xml;
        // Only exit status 0 counts as verified, so a machine without xmlsec1 gets false too.
        return run_tool("xmlsec1 --verify --trusted-der " + certificate().string() + " " + file.string() +
                        " > /dev/null 2>&1")
                   .status == 0;
    }
};

}  // namespace tiquel::test
