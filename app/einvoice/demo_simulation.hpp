#pragma once
// The local stand-in for the tax authority in a store that does not issue for real: the
// sale gets an "accepted" status, a digest and a QR text with no fiscal value, so the demo
// shop's receipts look like the real ones.
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::einvoice {

using Json = nlohmann::json;

inline constexpr const char* kDemoCdrDescription =
    "MODO DEMO / EMULACION LOCAL - Sin validez tributaria real ante SUNAT";

// Base64 of SHA-256 over "<taxId>|<series>|<correlative>|<totalAmount>|<createdAt>".
std::string simulationHash(const Json& sale, const Json& store);
// RUC|type|series|correlative|IGV|total|date|customer kind|customer number|hash|
std::string simulationQrText(const Json& sale, const Json& store, const std::string& hash);
// The UBL-like invoice of a demo document (its digest in place of a signature) and the
// made-up CDR that "accepts" it.
std::string demoInvoiceXml(const Json& sale, const Json& store, const Json& customer, const std::string& hash);
std::string demoCdrXml(const Json& sale, const Json& store, const std::string& now);
// The sale with the demo result written on it.
Json applyDemoSimulation(const Json& sale, const Json& store, const std::string& now, const Json& customer = nullptr);

}  // namespace tiquel::einvoice
