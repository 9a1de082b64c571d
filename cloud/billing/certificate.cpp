/*
 * Turns an uploaded PKCS#12 file into the values the billing service keeps, and describes a stored
 * certificate's remaining validity. open_pkcs12 decodes and decrypts the file, checks that it
 * holds an RSA key matching its certificate, and only then re-encodes both and reads the expiry
 * and subject. certificate_answer needs no OpenSSL object: it works from the stored expiry and
 * subject alone.
 */
#include "billing/certificate.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "context.hpp"
#include "core/random.hpp"
#include "time.hpp"

namespace tiquel::cloud {

namespace {

// Carries the free function in the type, so the owning pointers below need no deleter argument. It
// takes functions returning void, which is why Bio uses BIO_free_all and not BIO_free.
template <class T, void (*Free)(T*)>
struct Freed {
    void operator()(T* p) const { Free(p); }
};
using Pkcs12 = std::unique_ptr<PKCS12, Freed<PKCS12, PKCS12_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freed<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freed<BIO, BIO_free_all>>;

void free_chain(STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }

CloudError unreadable() {
    return CloudError(422, "22023",
                      "No se pudo abrir el certificado: revise que sea el archivo .pfx o .p12 y su contraseña");
}

}  // namespace

CompanyCertificate open_pkcs12(const std::string& bytes, const std::string& password) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    Pkcs12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    if (!p12) throw unreadable();
    EVP_PKEY* raw_key = nullptr;
    X509* raw_cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (PKCS12_parse(p12.get(), password.c_str(), &raw_key, &raw_cert, &chain) != 1) throw unreadable();
    Key key(raw_key);
    Cert cert(raw_cert);
    free_chain(chain);
    // PKCS12_parse can succeed without a key or a certificate, so both are checked before the
    // calls below use them.
    if (!key || !cert) throw CloudError(422, "22023", "El certificado no trae su llave privada");
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
        throw CloudError(422, "22023", "SUNAT acepta solo certificados con llave RSA");
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        throw CloudError(422, "22023", "La llave del archivo no corresponde a su certificado");

    CompanyCertificate out;
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer itself; it must go back through
    // OPENSSL_free.
    const int der_size = i2d_X509(cert.get(), &der);
    if (der_size <= 0) throw unreadable();
    out.certificate_der_base64 = core::to_base64(der, static_cast<std::size_t>(der_size));
    OPENSSL_free(der);

    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freed<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>> info(
        EVP_PKEY2PKCS8(key.get()));
    unsigned char* pkcs8 = nullptr;
    const int pkcs8_size = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &pkcs8) : 0;
    if (pkcs8_size <= 0) throw unreadable();
    out.key_pkcs8_der.assign(reinterpret_cast<char*>(pkcs8), static_cast<std::size_t>(pkcs8_size));
    // This buffer holds the private key unencrypted, so it is wiped as it is freed.
    OPENSSL_clear_free(pkcs8, static_cast<std::size_t>(pkcs8_size));

    std::tm tm{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) throw unreadable();
    // The tm is in UTC, hence timegm and not mktime, which would apply the machine's time zone.
    out.not_after_us = static_cast<std::int64_t>(timegm(&tm)) * 1'000'000;

    Bio name(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(name.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_RFC2253);
    char* text = nullptr;
    const long text_size = BIO_get_mem_data(name.get(), &text);
    out.subject.assign(text, static_cast<std::size_t>(text_size));
    return out;
}

nlohmann::json certificate_answer(std::int64_t not_after_us, const std::string& subject, const std::string& ruc,
                                  std::int64_t now_us) {
    constexpr std::int64_t kDay = 86'400LL * 1'000'000;
    // Whole days, rounded away from zero once expired: 36 hours left gives 1, one microsecond past
    // gives -1, so 0 never means a date already past.
    const std::int64_t left =
        not_after_us >= now_us ? (not_after_us - now_us) / kDay : -((now_us - not_after_us + kDay - 1) / kDay);
    return {{"configured", true},
            {"expires_at", format_time(not_after_us)},
            {"days_left", left},
            {"expiring_soon", not_after_us > now_us && left <= kExpiringSoonDays},
            {"expired", not_after_us <= now_us},
            {"ruc_in_subject", !ruc.empty() && subject.find(ruc) != std::string::npos}};
}

}  // namespace tiquel::cloud
