/*
 * Turns a stored sale into the JSON the billing service works from, and refuses with a UserError
 * when the sale has no valid date, no usable line or a customer that breaks the rules.
 * `documentRequest` gathers the lines, the Lima date and the customer block. `creditNoteRequest`
 * starts from that same result and overwrites what differs for a cancellation, so a change to the
 * sale's request also reaches its credit note. Money goes through whole cents before it becomes
 * text.
 */
#include "einvoice/document_request.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "einvoice/customer_rules.hpp"
#include "money/money.hpp"

namespace tiquel::einvoice {

using core::text_of;

namespace {

std::string money_text(double soles) { return money::centsToText(money::safeCents(soles)); }

// The throwing form of `limaDateTime`: a document cannot go out without its issue date, so an
// unreadable instant ends the request here.
std::pair<std::string, std::string> lima_date_time(const std::string& iso) {
    const auto at = limaDateTime(iso);
    if (!at) throw UserError("La venta no tiene una fecha valida para el comprobante");
    return *at;
}

// Items handed in win over the sale's own. A missing or malformed "items" gives an empty list,
// which `documentRequest` then refuses.
std::vector<Json> items_of(const Json& sale, const std::vector<Json>& items) {
    if (!items.empty()) return items;
    const Json* own = core::member(sale, "items");
    return own && own->is_array() ? own->get<std::vector<Json>>() : std::vector<Json>{};
}

Json document_line(const Json& item) {
    std::string description = text_of(item, "productName");
    if (const std::string packaging = text_of(item, "packagingName"); !packaging.empty())
        description += " (" + packaging + ")";
    const double subtotal = core::number_of(item, "subtotal"), discount = core::number_of(item, "discount");
    Json line = {{"code", core::utf8_prefix(text_of(item, "productId"), 30)},
                 {"description", core::utf8_prefix(description, 500)},
                 {"unit", item.value("isService", false) ? "ZZ" : "NIU"},
                 {"quantity", core::js_number_text(core::number_of(item, "quantity"))},
                 {"unit_price_with_tax", money_text(core::number_of(item, "unitPrice"))},
                 {"amount_with_tax",
                  money::centsToText(money::sumCents({money::safeCents(subtotal), money::safeCents(discount)}))},
                 {"affectation_code", "10"}};
    if (money::safeCents(discount) > 0) line["discount"] = money_text(discount);
    // Blanks are dropped inside the code too, not just at its ends: "5020 2301" becomes
    // "50202301". A code of blanks alone leaves the key out.
    std::string code;
    for (char c : text_of(item, "sunatProductCode"))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') code += c;
    if (!code.empty()) line["sunat_product_code"] = code;
    return line;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> limaDateTime(const std::string& iso) {
    core::TimePoint t;
    if (!core::parse_iso_utc(iso, t)) return std::nullopt;
    // The shift comes before the split because it can change the day: 2024-01-01T03:30:00Z is
    // 2023-12-31, 22:30:00 in Lima.
    const std::string local = core::iso_utc(t - std::chrono::hours(5));  // Lima keeps UTC-5 all year
    return std::pair{local.substr(0, 10), local.substr(11, 8)};
}

Json documentCustomer(const Json& sale) {
    const std::string type = text_of(sale, "documentType");
    const std::string number = upper_trimmed(text_of(sale, "customerDocumentNumber"));
    std::string name(core::trim(text_of(sale, "customerBusinessName")));
    if (name.empty()) name = std::string(core::trim(text_of(sale, "customerName")));
    const auto given = core::optional_text_of(sale, "customerDocumentType");
    // Checked before any block is built, so the branches below work on a customer the rules let
    // through.
    if (const auto problem =
            validateCustomerDocument(type, money::safeCents(core::number_of(sale, "totalAmount")), number, name, given))
        throw UserError(*problem);
    if (type == "FACTURA") return {{"document_type", "6"}, {"document_number", number}, {"name", name}};
    // Without a number, or with one that fits no document kind, a boleta goes to the generic
    // customer and a name typed on the sale is left out.
    const auto kind = number.empty() ? std::nullopt : customerDocTypeFor(type, number, given);
    if (!kind) return {{"document_type", "-"}, {"document_number", "00000000"}, {"name", "CLIENTES VARIOS"}};
    return {{"document_type", *kind}, {"document_number", number}, {"name", name.empty() ? "CLIENTES VARIOS" : name}};
}

Json documentRequest(const Json& sale, const std::vector<Json>& given_items) {
    Json lines = Json::array();
    for (const auto& item : items_of(sale, given_items)) {
        // A combo is sent as its own line, not its components; a repair's free lines carry nothing.
        if (!text_of(item, "comboParentId").empty()) continue;
        if (!text_of(item, "serviceOrderLineId").empty() && money::safeCents(core::number_of(item, "unitPrice")) == 0)
            continue;
        lines.push_back(document_line(item));
    }
    // Also reached when the sale had items but the loop skipped them all.
    if (lines.empty()) throw UserError("La venta no tiene lineas para el comprobante");
    const auto [date, time] = lima_date_time(text_of(sale, "createdAt"));
    const std::string rate = text_of(sale, "igvRate");
    // The idempotency key depends on the sale id alone, so a repeated request for the same sale
    // carries the same key.
    return {{"company_id", text_of(sale, "tenantId")},
            {"idempotency_key", "sale-" + text_of(sale, "id")},
            {"document_type", text_of(sale, "documentType") == "FACTURA" ? "01" : "03"},
            {"series", text_of(sale, "series")},
            {"correlative", static_cast<long long>(core::number_of(sale, "correlative"))},
            {"issue_date", date},
            {"issue_time", time},
            {"currency", "PEN"},
            {"customer", documentCustomer(sale)},
            {"items", lines},
            {"pos_total", money_text(core::number_of(sale, "totalAmount"))},
            {"igv_rate", rate.empty() ? std::string("18") : rate},
            {"payment", {{"method", "CONTADO"}}}};
}

Json creditNoteRequest(const Json& sale, const std::vector<Json>& items, const Cancellation& c) {
    if (c.series.empty() || c.correlative <= 0) throw UserError("La anulacion no tiene numero de nota de credito");
    Json r = documentRequest(sale, items);
    // Copied now because "document_type" is overwritten below, and the reference must name the
    // cancelled document's type.
    const std::string cancelled_type = r["document_type"];
    // The number is padded to six digits: F001 and 123 give "F001-000123". A longer one stays as
    // it is, and the size test keeps the unsigned subtraction from wrapping.
    const std::string number = text_of(sale, "series") + "-" + [&] {
        std::string n = std::to_string(static_cast<long long>(core::number_of(sale, "correlative")));
        return std::string(n.size() < 6 ? 6 - n.size() : 0, '0') + n;
    }();
    const auto [date, time] = lima_date_time(c.cancelledAt);
    const std::string reason(core::trim(c.reason));
    // A key of its own, or the note would share the one of the sale it cancels.
    r["idempotency_key"] = "note-" + text_of(sale, "id");
    r["document_type"] = "07";
    r["series"] = c.series;
    r["correlative"] = c.correlative;
    r["issue_date"] = date;
    r["issue_time"] = time;
    r["reference"] = {{"document_type", cancelled_type},
                      {"document_number", number},
                      {"reason_code", "01"},
                      {"reason_description",
                       reason.empty() ? std::string("ANULACION DE LA OPERACION") : core::utf8_prefix(reason, 250)}};
    return r;
}

}  // namespace tiquel::einvoice
