// The receipt link customers receive (/b/<token>): a small public page with the receipt as the
// ticket shows it, and its PDF. Nothing else of the business is shown.
#include <algorithm>

#include "documents/receipt.hpp"
#include "procedures/receipts.hpp"

namespace tiquel::cloud {

// page_html writes the token into a link without escaping it, which relies on this character set.
// The lambda takes unsigned char because std::isalnum is undefined for negative values, which a
// plain char can hold for bytes above 127.
bool valid_receipt_token(std::string_view token) {
    return token.size() == 22 && std::all_of(token.begin(), token.end(),
                                             [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

namespace {

using nlohmann::json;

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Both kinds of quote are replaced too, so the result fits quoted attribute values as well
// as element text.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A NULL column and unreadable JSON both become a JSON null, so callers need a single is_object
// test for either case.
json parsed(const Value& v) {
    if (!v) return nullptr;
    json out = json::parse(*v, nullptr, false);
    return out.is_discarded() ? json(nullptr) : out;
}

// Written inline into the page, which therefore loads no separate stylesheet. The class names must
// match those page_html writes; it goes out unescaped.
constexpr std::string_view kStyle =
    "body{margin:0;background:#f1f5f9;font:15px/1.45 system-ui,sans-serif;color:#0f172a}"
    ".ticket{max-width:420px;margin:16px auto;background:#fff;padding:20px 18px;border-radius:8px;"
    "box-shadow:0 1px 3px rgba(0,0,0,.15)}"
    "h1{font-size:18px;text-align:center;margin:0 0 4px}h2{font-size:15px;text-align:center;margin:14px 0 0}"
    ".c{text-align:center;margin:0}.num{font-variant-numeric:tabular-nums}"
    "dl{display:grid;grid-template-columns:auto 1fr;gap:2px 10px;margin:12px 0}dt{color:#475569}dd{margin:0}"
    "table{width:100%;border-collapse:collapse;margin:12px 0}th,td{padding:4px 2px;vertical-align:top}"
    "th{border-bottom:1px solid #cbd5e1;font-size:13px;text-align:left}td.r,th.r{text-align:right}"
    "tr.sub td{color:#475569;font-size:13px;padding-left:14px}.totals dd{text-align:right}"
    ".total{font-size:19px;font-weight:700;display:flex;justify-content:space-between;border-top:2px solid #0f172a;"
    "padding-top:6px}.words{font-size:13px}.notice{text-align:center;font-size:13px;margin:4px 0}"
    ".void{color:#b91c1c;font-weight:700;text-align:center;font-size:20px;border:2px solid #b91c1c;padding:4px}"
    ".qr{display:flex;justify-content:center;margin:12px 0}.pdf{display:block;text-align:center;margin-top:14px;"
    "padding:12px;background:#4f46e5;color:#fff;border-radius:6px;text-decoration:none;font-weight:600}";

// Builds the page from top to bottom in the order of the ticket. Text from the model passes
// through escaped, since names and descriptions are free text; the style, the QR drawing and the
// token are the parts added as they are.
std::string page_html(const documents::ReceiptModel& m, const std::string& token) {
    std::string h =
        "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<meta name=\"robots\" content=\"noindex\"><title>" +
        escaped(m.documentTitle + " " + m.number) + "</title><style>" + std::string(kStyle) +
        "</style></head><body><main class=\"ticket\">";
    h += "<h1>" + escaped(m.issuerTitle) + "</h1>";
    for (const auto& l : m.issuerLines) h += "<p class=\"c\">" + escaped(l) + "</p>";
    h += "<h2>" + escaped(m.documentTitle) + "</h2><p class=\"c num\" data-testid=\"number\">" + escaped(m.number) +
         "</p>";
    for (const auto& l : m.extraHeader) h += "<p class=\"c\">" + escaped(l) + "</p>";
    // A cancelled sale keeps its page, with the mark above the details, so the holder of the link
    // learns that it was voided.
    if (m.cancelled) h += "<p class=\"void\">ANULADO</p>";
    h += "<dl>";
    for (const auto& f : m.facts) h += "<dt>" + escaped(f.label) + "</dt><dd>" + escaped(f.value) + "</dd>";
    h += "</dl><table><thead><tr><th>Cant.</th><th>Descripción</th><th class=\"r\">P. Unit.</th>"
         "<th class=\"r\">Total</th></tr></thead><tbody>";
    for (const auto& l : m.lines) {
        // A component belongs to the line above it and shows no price of its own: one empty cell
        // plus one spanning three fills the four columns of the header.
        if (l.component) {
            h += "<tr class=\"sub\"><td></td><td colspan=\"3\">" + escaped(l.quantity + " x " + l.description) +
                 "</td></tr>";
            continue;
        }
        h += "<tr><td class=\"num\">" + escaped(l.quantity) + "</td><td>" + escaped(l.description) +
             (l.discount.empty() ? "" : "<br><small>Descuento " + escaped(l.discount) + "</small>") +
             "</td><td class=\"r num\">" + escaped(l.unitPrice) + "</td><td class=\"r num\">" + escaped(l.total) +
             "</td></tr>";
    }
    h += "</tbody></table><dl class=\"totals\">";
    for (const auto& t : m.totals)
        h += "<dt>" + escaped(t.label) + "</dt><dd class=\"num\">" + escaped(t.value) + "</dd>";
    h += "</dl><p class=\"total\"><span>TOTAL</span><span class=\"num\" data-testid=\"total\">" + escaped(m.total) +
         "</span></p><p class=\"words\">" + escaped(m.amountInWords) + "</p>";
    for (const auto& n : m.notices) h += "<p class=\"notice\">" + escaped(n) + "</p>";
    // qrSvg returns markup, so escaping it would show the drawing's source as text.
    if (!m.qrData.empty()) h += "<div class=\"qr\">" + documents::qrSvg(m.qrData, 160) + "</div>";
    if (!m.hash.empty()) h += "<p class=\"notice\">Resumen: " + escaped(m.hash) + "</p>";
    h += "<p class=\"c\">" + escaped(m.footer) + "</p>";
    h += "<a class=\"pdf\" href=\"/b/" + token + ".pdf\" download>Descargar PDF</a></main></body></html>";
    return h;
}

}  // namespace

// Follows the token to its link row, then to the sale, then to the store's details, and builds the
// model that both page and pdf use. Each failed step leaves `out` empty, so a malformed token, an
// unknown one and a deleted sale look the same to the caller.
std::optional<documents::ReceiptModel> PublicReceipts::receipt(const std::string& token) {
    // Malformed tokens are turned away before a transaction is opened.
    if (!valid_receipt_token(token)) return std::nullopt;
    std::optional<documents::ReceiptModel> out;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            const auto link = tx.query("SELECT tenant_id, sale_id FROM receipt_links WHERE token = ?", {token});
            if (link.empty()) return;
            const std::string tenant = as_text(link[0][0]), sale_id = as_text(link[0][1]);
            const auto sale_row = tx.query(
                "SELECT data FROM sync_records WHERE tenant_id = ? AND entity = 'sales' AND id = ? AND "
                "deleted_at IS NULL",
                {tenant, sale_id});
            if (sale_row.empty()) return;
            // A sale without the field yields null below, which differs from the token, so it is
            // refused like a sale that carries another token.
            const json sale = parsed(sale_row[0][0]);
            // The sale still carries this token: a link never shows another sale.
            if (!sale.is_object() || sale.value("receiptToken", json()) != json(token)) return;
            const auto store_row = tx.query(
                "SELECT data FROM sync_records WHERE tenant_id = ? AND entity = 'tenants' AND id = ? AND deleted_at "
                "IS NULL",
                {tenant, tenant});
            // The store record uploaded by the devices is preferred. Without a readable one, the
            // cloud's own tenants row is mapped to the same field names, so receiptModel gets one
            // shape either way.
            json store = store_row.empty() ? json(nullptr) : parsed(store_row[0][0]);
            if (!store.is_object()) {
                const auto t = tx.query("SELECT business_name, trade_name, tax_id FROM tenants WHERE id = ?", {tenant});
                store = json::object();
                if (!t.empty()) {
                    store["businessName"] = as_text(t[0][0]);
                    store["tradeName"] = as_text(t[0][1]);
                    // Set only when the column has a value, so a store without a tax id leaves the
                    // field out and does not carry an empty one.
                    if (t[0][2]) store["taxId"] = as_text(t[0][2]);
                }
            }
            out = documents::receiptModel(sale, store);
        },
        false);
    return out;
}

// The receipt is read again on each call, so a sale cancelled since the last visit shows as such.
std::optional<std::string> PublicReceipts::page(const std::string& token) {
    const auto model = receipt(token);
    if (!model) return std::nullopt;
    return page_html(*model, token);
}

// Uses the same lookup as page, so a token that opens one opens the other.
std::optional<std::vector<std::uint8_t>> PublicReceipts::pdf(const std::string& token) {
    const auto model = receipt(token);
    if (!model) return std::nullopt;
    return documents::receiptPdf(*model);
}

}  // namespace tiquel::cloud
