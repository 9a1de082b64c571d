#include "einvoice/device_signing.hpp"

#include "core/fields.hpp"
#include "core/log.hpp"
#include "einvoice/document_request.hpp"
#include "store/database.hpp"

namespace tiquel::einvoice {

using core::text_of;
using nlohmann::json;

namespace {

bool awaiting_signature(const std::optional<json>& entry) {
    return entry && text_of(*entry, "status") == "SIGNING" && text_of(*entry, "signedXml").empty();
}

}  // namespace

std::optional<json> DeviceSigning::sign(const std::string& saleId) {
    const std::string entryId = "sale-" + saleId;
    const auto now = clock_();
    // 1. Only a document still waiting for this device's signature, with a key to sign it.
    const auto found = db_.read({"sunatOutbox", "sales", "saleItems"}, [&](store::Transaction& tx) {
        std::optional<std::pair<json, json>> out;
        const auto entry = tx.get("sunatOutbox", entryId);
        auto sale = tx.get("sales", saleId);
        if (!awaiting_signature(entry) || !sale) return out;
        if (!sale->contains("items") || !(*sale)["items"].is_array() || (*sale)["items"].empty())
            (*sale)["items"] = tx.find("saleItems", store::Query::where("saleId").equals(saleId));
        out = std::pair{*entry, *sale};
        return out;
    });
    if (!found) return std::nullopt;
    const std::string tenant = text_of(found->second, "tenantId");
    const auto key = keys_.usable(tenant, now);
    if (!key) return std::nullopt;

    std::optional<json> answer;
    try {
        // 2. The request, the checks and the signature.
        const json request = documentRequest(found->second);
        const SignedDocument doc = buildSignedInvoice(request, key->issuer, key->signer);
        // 3. Kept only if nobody moved the entry on meanwhile (the outbox may have given up waiting).
        db_.write({"sunatOutbox", "sales"}, [&](store::Transaction& tx) {
            auto entry = tx.get("sunatOutbox", entryId);
            auto sale = tx.get("sales", saleId);
            if (!awaiting_signature(entry) || !sale) return;
            (*entry)["signedXml"] = doc.xml;
            (*entry)["signedPayload"] = request.dump();
            (*entry)["status"] = "PENDING";
            (*entry)["nextAttemptAt"] = core::iso_utc(now);
            tx.put("sunatOutbox", *entry);
            (*sale)["sunatHash"] = doc.digestValue;
            (*sale)["sunatQrData"] = doc.qrText;
            (*sale)["updatedAt"] = core::iso_utc(now);
            tx.put("sales", *sale);
            answer = json{{"digestValue", doc.digestValue}, {"qrText", doc.qrText}};
        });
    } catch (const DeviceSigningUnsupported&) {
        // The billing service signs what the device does not: nothing to tell.
    } catch (const std::exception& e) {
        log::warn("sunat", std::string("Firma en la caja: ") + e.what());
    }
    // 4. Whatever happened, the document does not wait for the device any longer.
    try {
        db_.write({"sunatOutbox"}, [&](store::Transaction& tx) {
            auto entry = tx.get("sunatOutbox", entryId);
            if (!entry || text_of(*entry, "status") != "SIGNING") return;
            (*entry)["status"] = "PENDING";
            (*entry)["nextAttemptAt"] = core::iso_utc(now);
            tx.put("sunatOutbox", *entry);
        });
    } catch (const std::exception& e) {
        log::warn("sunat", std::string("Firma en la caja: ") + e.what());
    }
    // 5. The outbox sends it.
    if (outbox_changed_) outbox_changed_(tenant);
    return answer;
}

}  // namespace tiquel::einvoice
