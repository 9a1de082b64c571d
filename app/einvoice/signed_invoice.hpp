#pragma once
// A BOLETA or FACTURA signed on the device: the UBL 2.1 invoice built from its document request,
// its canonical form (inclusive Canonical XML 1.0), the SHA-1 digest, the RSA-SHA1 signature with
// the device's key and the QR text. What the device cannot sign (`DeviceSigningUnsupported`)
// goes to the billing service instead.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/document_text.hpp"

namespace tiquel::einvoice {

using Json = nlohmann::json;

// The store as the signing key's certificate names it.
struct Issuer {
    std::string ruc, legalName, tradeName, addressLine, ubigeo, department, province, district, establishmentCode;
    std::string igvRate = "18";
};

// The certificate (base64 DER) and what signs bytes with its key (RSASSA-PKCS1-v1_5, SHA-1).
struct Signer {
    std::string certificateDerBase64;
    std::function<std::string(std::string_view data)> sign;  // the raw signature bytes
};
// A signer over a PKCS#8 DER private key with OpenSSL; the key's bytes are wiped once read.
Signer opensslSigner(std::string pkcs8Der, std::string certificateDerBase64);

struct SignedDocument {
    std::string xml, digestValue, qrText;
};

// Why the device does not sign this request (the reasons of its rule), or nothing.
std::vector<std::string> signingRefusals(const Json& request);
// The signed document; throws DeviceSigningUnsupported ("La caja no firma este comprobante: …",
// a rate or total that differs) for what the service must sign instead.
SignedDocument buildSignedInvoice(const Json& request, const Issuer& issuer, const Signer& signer);
// The billing service's: the same documents, and the credit note ("07", a CreditNote naming
// the document it cancels) that the tills never sign.
SignedDocument buildServiceDocument(const Json& request, const Issuer& issuer, const Signer& signer);

// The QR text of a document: each field followed by "|".
std::string qrText(const std::vector<std::string>& fields);

}  // namespace tiquel::einvoice
