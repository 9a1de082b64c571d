/*
 * Turns a stored sale into what the receipt window shows or sends: the on-screen preview, a PDF as
 * base64, or a WhatsApp link. Each command first loads the sale through readReceiptSale, which
 * checks the store and gathers lines, store and customer in one read, so nothing is kept between
 * calls. Opening and the PDF only read; the WhatsApp path may also write, because its link needs a
 * token that SaleRecorder keeps on the sale.
 */
#include "pos/receipt_window.hpp"

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "documents/receipt.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "store/database.hpp"

namespace tiquel::pos {

using core::text_of;

using nlohmann::json;

ReceiptSale readReceiptSale(store::Database& db, const std::string& saleId, const std::string& tenantId) {
    return db.read({"sales", "saleItems", "tenants", "customers"}, [&](store::Transaction& tx) {
        const auto sale = tx.get("sales", saleId);
        // A sale that does not exist gets the same message as another store's, so the answer does
        // not tell the two apart.
        if (!sale || text_of(*sale, "tenantId") != tenantId) throw UserError("La venta no pertenece a esta empresa");
        ReceiptSale r{withItems(tx, *sale), tx.get("tenants", tenantId).value_or(json::object()), nullptr};
        if (const std::string customerId = text_of(r.sale, "customerId"); !customerId.empty()) {
            // An id with no customer record gives the same null as a sale without a customer.
            r.customer = tx.get("customers", customerId).value_or(json());
        }
        return r;
    });
}

json ReceiptWindow::open(const std::string& saleId) {
    const ReceiptSale l = readReceiptSale(db_, saleId, tenant_());
    json out = {{"saleId", saleId},
                {"label", documentLabel(l.sale)},
                {"preview", documents::receiptPreview(l.sale, l.store)},
                {"customerPhone", text_of(l.customer, "phone")}};
    return out;
}

json ReceiptWindow::whatsapp(const std::string& saleId, const std::string& phone) {
    const auto normalized = documents::normalizePhone(phone);
    if (!normalized) throw UserError("Escribe un celular de 9 dígitos que empiece en 9.");
    const ReceiptSale l = readReceiptSale(db_, saleId, tenant_());
    std::string token;
    try {
        // The token is found or made in a separate write after the read above, so l.sale may lack
        // it; the link uses the returned value.
        token = recorder_.ensureReceiptToken(saleId, tenant_());
    } catch (const std::exception&) {
        throw UserError("No se pudo preparar el enlace de la boleta.");
    }
    const std::string link = documents::receiptLink(token, site_());
    return {{"link", documents::whatsappLink(*normalized, documents::whatsappMessage(l.sale, l.store, link))},
            {"receiptLink", link}};
}

json ReceiptWindow::pdf(const std::string& saleId) {
    const ReceiptSale l = readReceiptSale(db_, saleId, tenant_());
    const auto model = documents::receiptModel(l.sale, l.store);
    const auto bytes = documents::receiptPdf(model);
    return {{"fileName", documents::receiptFileName(model)}, {"base64", core::to_base64(bytes.data(), bytes.size())}};
}

void ReceiptWindow::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    // Indexing a const json requires the key to exist, so the names read in these lambdas must
    // match the argument lists.
    table.add("receipt.open", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return open(a["saleId"]); });
    table.add("receipt.whatsapp", {{"saleId", ArgType::Text}, {"phone", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return whatsapp(a["saleId"], a["phone"]); });
    table.add("receipt.pdf", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return pdf(a["saleId"]); });
}

}  // namespace tiquel::pos
