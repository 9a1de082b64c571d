/*
 * Lists a store's sales of one Lima day as display rows and hands out a sale's XML or CDR as a
 * base64 file. The operations day, xml, cdr and resend first take the session through allowed(),
 * and those given a sale id then load it through sale_of, which treats another tenant's sale as
 * missing. A simulated sale gets its document from applyDemoSimulation, which is written back to
 * the sale record. For a real sale the XML comes from the record or from its outbox entry, and a
 * resend only wakes the outbox.
 */
#include "pos/sales_list.hpp"

#include <chrono>
#include <set>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "documents/receipt.hpp"
#include "einvoice/demo_simulation.hpp"
#include "einvoice/document_request.hpp"
#include "einvoice/sale_status.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "shell/modules.hpp"
#include "store/database.hpp"

namespace tiquel::pos {

using core::text_of;
using nlohmann::json;

namespace {

constexpr const char* kNoSale = "La venta no existe en esta tienda";

// Other types, such as a nota de venta, have no electronic document, so xml and resend refuse
// them.
bool electronic(const json& sale) {
    const std::string type = text_of(sale, "documentType");
    return type == "BOLETA" || type == "FACTURA";
}

// "<RUC or SIN-RUC>-<01|03>-<series>-<correlative>.xml"
std::string file_name(const json& store, const json& sale) {
    // With tax id 20123456789, type FACTURA, series F001 and correlative 42 the name is
    // 20123456789-01-F001-42.xml. The correlative is cast to an integer so that it prints without
    // decimals, and it is not padded with zeros.
    const std::string ruc(core::trim(text_of(store, "taxId")));
    return (ruc.empty() ? std::string("SIN-RUC") : ruc) + "-" +
           (text_of(sale, "documentType") == "FACTURA" ? "01" : "03") + "-" + text_of(sale, "series") + "-" +
           std::to_string(static_cast<long long>(core::number_of(sale, "correlative"))) + ".xml";
}

// The bytes go out as base64 because a JSON string must be valid text, which the content of a file
// need not be.
json file_answer(const std::string& name, const std::string& bytes) {
    return {{"fileName", name},
            {"mediaType", "application/xml"},
            {"data", core::to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())}};
}

}  // namespace

// Returns the very session it checked, so that callers filter by the tenant whose access was
// approved and do not ask for the session a second time.
shell::Session SalesList::allowed() {
    shell::Session e = session_();
    if (!shell::may_render(shell::user_access_from(e.user), e.deviceClass, "SALES"))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

json SalesList::sale_of(const shell::Session& e, const std::string& saleId) {
    const auto sale = db_.read({"sales"}, [&](store::Transaction& tx) { return tx.get("sales", saleId); });
    // An unknown id and a sale of another tenant give the same message, so the answer does not
    // reveal that the id exists elsewhere.
    if (!sale || text_of(*sale, "tenantId") != e.tenantId) throw UserError(kNoSale);
    return *sale;
}

json SalesList::day(const std::string& asked) {
    const shell::Session e = allowed();
    const std::string today = core::lima_day(clock_());
    const std::string day = asked.empty() ? today : asked;
    core::TimePoint start;
    // The length test comes first, so only a bare ten-character day gets the time appended.
    // Midnight in Lima is 05:00 UTC, hence the suffix.
    if (day.size() != 10 || !core::parse_iso_utc(day + "T05:00:00.000Z", start))
        throw UserError("Elija un dia valido (AAAA-MM-DD).");
    // Lima's day runs from 05:00 UTC to 05:00 UTC of the next day.
    const std::string from = core::iso_utc(start), to = core::iso_utc(start + std::chrono::hours(24));
    std::vector<json> sales;
    std::set<std::string> pending;  // sales with a correction waiting for an administrator
    // Both tables are read in one transaction, so the pending marks and the sales belong to the
    // same state of the store.
    db_.read({"sales", "approvalRequests"}, [&](store::Transaction& tx) {
        // The query narrows by status only; tenant, action and payload are therefore tested for
        // each request.
        tx.each("approvalRequests", store::Query::where("status").equals("PENDING"), [&](json&& r) {
            const std::string action = text_of(r, "action");
            if (text_of(r, "tenantId") == e.tenantId && (action == "CANCEL_SALE" || action == "CHANGE_PAYMENT") &&
                r.contains("payload"))
                pending.insert(text_of(r["payload"], "saleId"));
            return true;
        });
        // The start is included and the end is not, so a sale made exactly at midnight belongs to
        // one day only. A sale at 23:30 in Lima is stored as 04:30 UTC of the next date and still
        // falls in the day asked for.
        tx.each("sales",
                store::Query::where("tenantId+createdAt")
                    .between(json::array({e.tenantId, from}), json::array({e.tenantId, to}), true, false)
                    .reverse(),
                [&](json&& s) {
                    sales.push_back(std::move(s));
                    return true;
                });
    });
    json rows = json::array();
    for (const auto& s : sales) {
        // The business name wins over the personal one; a sale with neither is shown as "Público
        // general" below.
        std::string customer = text_of(s, "customerBusinessName");
        if (customer.empty()) customer = text_of(s, "customerName");
        const std::string method = documents::ticketPaymentLabel(text_of(s, "paymentMethod"));
        const auto status = einvoice::documentStatus(s, today);
        const auto at = einvoice::limaDateTime(text_of(s, "createdAt"));
        rows.push_back({{"id", text_of(s, "id")},
                        {"number", documentLabel(s)},
                        {"time", at ? at->second.substr(0, 5) : std::string()},
                        {"customer", customer.empty() ? std::string("Público general") : customer},
                        {"total", money::formatSoles(money::safeCents(core::number_of(s, "totalAmount")))},
                        {"method", method.empty() ? text_of(s, "paymentMethod") : method},
                        {"cancelled", text_of(s, "status") == "CANCELLED"},
                        {"pendingApproval", pending.count(text_of(s, "id")) > 0},
                        {"status", status.label.empty()
                                       ? json(nullptr)
                                       : json{{"label", status.label}, {"help", status.help}, {"tone", status.tone}}},
                        {"electronic", electronic(s)},
                        {"cdr", !text_of(s, "cdrContent").empty()}});
    }
    return {{"day", day},
            {"today", day == today},
            {"rows", rows},
            {"banner", einvoice::statusBanner(sales, today)},
            {"empty", rows.empty() ? json("No hay ventas este dia.") : json(nullptr)}};
}

// Reads the sale again inside the write transaction, so the document is built on the current
// record and not on the copy the caller loaded earlier.
json SalesList::simulated(const shell::Session& e, const json& sale) {
    const std::string now = core::iso_utc(clock_());
    json out;
    db_.write({"sales", "tenants", "saleItems"}, [&](store::Transaction& tx) {
        auto current = tx.get("sales", text_of(sale, "id"));
        const auto store = tx.get("tenants", e.tenantId);
        if (!current || !store) throw UserError(kNoSale);
        // Lines missing from the record are borrowed from saleItems for the simulation.
        if (!current->contains("items") || (*current)["items"].empty())
            (*current)["items"] = tx.find("saleItems", store::Query::where("saleId").equals(text_of(sale, "id")));
        const bool own_items = sale.contains("items");
        json done = einvoice::applyDemoSimulation(*current, *store, now);
        if (!own_items) done.erase("items");  // the lines stay in their own table
        done["updatedAt"] = now;
        tx.put("sales", done);
        out = done;
    });
    return out;
}

json SalesList::xml(const std::string& saleId) {
    const shell::Session e = allowed();
    json sale = sale_of(e, saleId);
    if (!electronic(sale)) throw UserError("Una nota de venta no tiene comprobante electronico.");
    const auto store = db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", e.tenantId); });
    std::string xml = text_of(sale, "xmlContent");
    if (xml.empty() && sale.value("isSimulation", false)) xml = text_of(simulated(e, sale), "xmlContent");
    if (xml.empty()) {
        // The outbox entry of a sale is keyed "sale-" plus the sale id.
        const auto entry =
            db_.read({"sunatOutbox"}, [&](store::Transaction& tx) { return tx.get("sunatOutbox", "sale-" + saleId); });
        if (entry) xml = text_of(*entry, "signedXml");
    }
    if (xml.empty()) throw UserError("El comprobante aun no tiene XML: lo emite el servicio de facturacion.");
    return file_answer(file_name(store.value_or(json::object()), sale), xml);
}

json SalesList::cdr(const std::string& saleId) {
    const shell::Session e = allowed();
    const json sale = sale_of(e, saleId);
    const std::string cdr = text_of(sale, "cdrContent");
    if (cdr.empty()) throw UserError("El comprobante aun no tiene respuesta de SUNAT (CDR).");
    const auto store = db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", e.tenantId); });
    // The CDR takes the document's own file name with "R-" before it, as in
    // R-20123456789-03-B001-7.xml. A store record that is gone gives SIN-RUC in place of the tax
    // id.
    return file_answer("R-" + file_name(store.value_or(json::object()), sale), cdr);
}

json SalesList::resend(const std::string& saleId) {
    const shell::Session e = allowed();
    const json sale = sale_of(e, saleId);
    if (!electronic(sale)) throw UserError("Una nota de venta no tiene comprobante electronico.");
    // A simulated sale is made again and saved on the spot, and returns before the outbox is
    // involved.
    if (sale.value("isSimulation", false)) {
        simulated(e, sale);
        return {{"message", "Comprobante UBL 2.1 sincronizado con SUNAT"}};
    }
    if (wake_) wake_(e.tenantId);
    return {{"message", "Se pidio a la cola que reintente el envio"}};
}

// The handlers capture this object, so it must outlive the table. A missing day arrives as empty
// text, which day() reads as today.
void SalesList::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("salesList.day", {{"day", ArgType::Text, false}}, Runs::OnLoop,
              [this](const json& a) { return day(a.value("day", "")); });
    table.add("salesList.xml", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return xml(a["saleId"]); });
    table.add("salesList.cdr", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return cdr(a["saleId"]); });
    table.add("salesList.resend", {{"saleId", ArgType::Text}}, Runs::OnLoop,
              [this](const json& a) { return resend(a["saleId"]); });
}

}  // namespace tiquel::pos
