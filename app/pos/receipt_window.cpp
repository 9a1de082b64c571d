#include "pos/receipt_window.hpp"

#include <openssl/evp.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "documents/receipt.hpp"
#include "pos/fields.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "store/database.hpp"

namespace tiquel::pos {

using nlohmann::json;

ReceiptWindow::Loaded ReceiptWindow::load(const std::string& saleId) {
    const std::string tenantId = tenant_();
    return db_.read({"sales", "saleItems", "tenants", "customers"}, [&](store::Transaction& tx) {
        auto sale = tx.get("sales", saleId);
        if (!sale || text_of(*sale, "tenantId") != tenantId) throw UserError("La venta no pertenece a esta empresa");
        Loaded l;
        l.sale = *sale;
        const Json* items = member(l.sale, "items");
        if (!items || !items->is_array() || items->empty()) {
            l.sale["items"] = tx.find("saleItems", store::Query::where("saleId").equals(saleId));
        }
        l.store = tx.get("tenants", tenantId).value_or(json::object());
        if (const std::string customerId = text_of(l.sale, "customerId"); !customerId.empty()) {
            l.customer = tx.get("customers", customerId).value_or(json());
        }
        return l;
    });
}

json ReceiptWindow::open(const std::string& saleId) {
    const Loaded l = load(saleId);
    json out = {{"saleId", saleId},
                {"label", documentLabel(l.sale)},
                {"preview", documents::receiptPreview(l.sale, l.store)},
                {"customerPhone", text_of(l.customer, "phone")}};
    return out;
}

json ReceiptWindow::whatsapp(const std::string& saleId, const std::string& phone) {
    const auto normalized = documents::normalizePhone(phone);
    if (!normalized) throw UserError("Escribe un celular de 9 dígitos que empiece en 9.");
    const Loaded l = load(saleId);
    std::string token;
    try {
        token = recorder_.ensureReceiptToken(saleId, tenant_());
    } catch (const std::exception&) {
        throw UserError("No se pudo preparar el enlace de la boleta.");
    }
    const std::string link = documents::receiptLink(token);
    return {{"link", documents::whatsappLink(*normalized, documents::whatsappMessage(l.sale, l.store, link))},
            {"receiptLink", link}};
}

json ReceiptWindow::pdf(const std::string& saleId) {
    const Loaded l = load(saleId);
    const auto model = documents::receiptModel(l.sale, l.store);
    const auto bytes = documents::receiptPdf(model);
    std::string base64(4 * ((bytes.size() + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), bytes.data(), static_cast<int>(bytes.size()));
    base64.resize(static_cast<std::size_t>(n));
    return {{"fileName", documents::receiptFileName(model)}, {"base64", base64}};
}

void ReceiptWindow::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("receipt.open", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return open(a["saleId"]); });
    table.add("receipt.whatsapp", {{"saleId", ArgType::Text}, {"phone", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return whatsapp(a["saleId"], a["phone"]); });
    table.add("receipt.pdf", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return pdf(a["saleId"]); });
}

}  // namespace tiquel::pos
