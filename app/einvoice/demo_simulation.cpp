#include "einvoice/demo_simulation.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/text.hpp"
#include "pos/fields.hpp"
#include "pos/igv.hpp"
#include "pos/money.hpp"

namespace tiquel::einvoice {

namespace {

using pos::number_of;
using pos::text_of;

std::string base64(const unsigned char* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string correlativeText(const Json& sale) { return pos::numberText(number_of(sale, "correlative")); }

}  // namespace

std::string simulationHash(const Json& sale, const Json& store) {
    const std::string text = text_of(store, "taxId") + "|" + text_of(sale, "series") + "|" + correlativeText(sale) +
                             "|" + pos::numberText(number_of(sale, "totalAmount")) + "|" + text_of(sale, "createdAt");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

std::string simulationQrText(const Json& sale, const Json& store, const std::string& hash) {
    std::string ruc(core::trim(text_of(store, "taxId")));
    if (ruc.empty()) ruc = "20000000001";
    std::vector<pos::ItemAmounts> amounts;
    if (const Json* items = pos::member(sale, "items"); items && items->is_array()) {
        for (const auto& i : *items) {
            amounts.push_back({number_of(i, "unitPrice"), number_of(i, "quantity", 1), number_of(i, "subtotal"),
                               number_of(i, "discount")});
        }
    }
    const std::string rate =
        text_of(sale, "igvRate").empty() ? std::string(pos::kDefaultIgvRate) : text_of(sale, "igvRate");
    const auto totals = pos::saleTotalsFromItems(amounts, rate);
    const std::string doc = text_of(sale, "customerDocumentNumber");
    const std::string kind = doc.size() == 11 ? "6" : doc.size() == 8 ? "1" : "0";
    const std::string created = text_of(sale, "createdAt");
    return ruc + "|" + (text_of(sale, "documentType") == "FACTURA" ? "01" : "03") + "|" + text_of(sale, "series") +
           "|" + correlativeText(sale) + "|" + pos::toFixedText(totals.taxAmount, 2) + "|" +
           pos::toFixedText(totals.totalAmount, 2) + "|" + created.substr(0, 10) + "|" + kind + "|" +
           (doc.empty() ? "00000000" : doc) + "|" + hash + "|";
}

Json applyDemoSimulation(const Json& sale, const Json& store, const std::string& now) {
    Json out = sale;
    const std::string hash = simulationHash(sale, store);
    out["sunatStatus"] = "ACEPTADO";
    out["sunatHash"] = hash;
    out["sunatQrData"] = simulationQrText(sale, store, hash);
    out["sunatCdrResponseCode"] = "0";
    out["sunatCdrDescription"] = kDemoCdrDescription;
    out["sunatSentAt"] = now;
    out["isSimulation"] = true;
    return out;
}

}  // namespace tiquel::einvoice
