/*
 * Turns a sale and its store, both JSON records, into a receipt in three shapes: blocks for the
 * ticket printer, a JSON view for the screen, and a model from which a PDF is drawn.
 * receiptContent reads the records into one ReceiptContent, and saleReceiptBlocks, receiptPreview
 * and receiptModel work from that alone, so totals, rate and fiscal state agree on paper, screen
 * and PDF. receiptPdf lays the model out twice, first to learn the page height and then to draw.
 * Nothing is kept between calls. The WhatsApp helpers at the end go back to the records but reuse
 * the same issuer title and document number.
 */
#include "documents/receipt.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "documents/pdf.hpp"
#include "money/igv.hpp"
#include "money/money.hpp"

namespace tiquel::documents {

namespace {

using core::member;
using core::number_of;
using core::text_of;

// Callers test the result with empty(), so a field holding just blanks is treated like one that
// was not filled in.
std::string trimmed(const Json& record, const char* field) { return std::string(core::trim(text_of(record, field))); }

// Goes through whole cents before becoming text, so what is printed has the same rounding as the
// sums made in cents elsewhere in this file.
std::string money(double soles) { return money::centsToText(money::safeCents(soles)); }
std::string soles(double amount) { return "S/ " + money(amount); }

// Null and "" count as absent. Any other value counts as present, including 0, false and a string
// of blanks, since nothing is trimmed here.
bool present(const Json& record, const char* field) {
    const Json* v = member(record, field);
    return v && !v->is_null() && !(v->is_string() && v->get<std::string>().empty());
}

// A quantity that is missing or is not a JSON number, even the string "2", prints as "1".
std::string quantityText(const Json& item) {
    const Json* q = member(item, "quantity");
    return q && q->is_number() ? money::numberText(q->get<double>()) : "1";
}

// "18.00" → "18", "10.50" → "10.5".
std::string rateText(const Json& sale) {
    std::string rate = text_of(sale, "igvRate");
    if (rate.empty()) rate = std::string(money::kDefaultIgvRate);
    // Zeros are cut only after a decimal point is found, so a rate of "20" stays "20". The point
    // also ends the loop, and is then removed itself if no decimals are left.
    if (rate.find('.') != std::string::npos) {
        while (rate.back() == '0') rate.pop_back();
        if (rate.back() == '.') rate.pop_back();
    }
    return rate;
}

// A discounted line shows its list amount, so that the line, its "Descuento" and the totals
// add up as printed; the subtotal already net of the discount would read as a second one.
std::string lineAmount(const Json& item) {
    // Net 90.00 with a discount of 10.00 gives 100.00 here, and the separate discount row then
    // shows -10.00. A discount of zero or less leaves the net amount as it is.
    const money::Cents net = money::safeCents(number_of(item, "subtotal"));
    const money::Cents off = money::safeCents(number_of(item, "discount"));
    return money::centsToText(off > 0 ? money::sumCents({net, off}) : net);
}

// Under the total, when the cash was rounded in the customer's favour: by how much, and what
// the customer paid.
std::vector<ReceiptPair> payableRows(const Json& sale, double total) {
    // For a total of 25.43 and a rounding of 0.03 the rows read "-S/ 0.03" and "S/ 25.40". With no
    // rounding, or a negative one, the list is empty and the receipt gets neither row. The labels
    // carry no colon; the ticket and the preview append it, the PDF prints them bare.
    const money::Cents rounding = money::safeCents(number_of(sale, "cashRounding"));
    if (rounding <= 0) return {};
    const money::Cents paid = money::subtractCents(money::safeCents(total), rounding);
    return {{"REDONDEO", "-S/ " + money::centsToText(rounding)}, {"TOTAL PAGADO", "S/ " + money::centsToText(paid)}};
}

// Adds the discounts as whole cents and goes back to soles once at the end, so no binary fraction
// builds up over many lines. A sale without an items array sums an empty list.
double discountTotal(const Json& sale) {
    std::vector<money::Cents> d;
    if (const Json* items = member(sale, "items"); items && items->is_array()) {
        for (const auto& i : *items) d.push_back(money::safeCents(number_of(i, "discount")));
    }
    return money::centsToSoles(money::sumCents(d));
}

// A missing or malformed list comes back empty, so callers can loop without a check of their own.
// The items are copies, independent of the sale.
std::vector<Json> itemsOf(const Json& sale) {
    const Json* items = member(sale, "items");
    if (!items || !items->is_array()) return {};
    return items->get<std::vector<Json>>();
}

// Label for a sale paid in one way, used by the preview and the PDF. An unknown method falls back
// to "Contado" here, whereas ticketPaymentLabel returns an empty text and leaves the fallback to
// its caller.
std::string previewPaymentLabel(const std::string& method) {
    if (method == "CASH") return "Contado - Efectivo";
    if (method == "YAPE") return "Contado - Yape";
    if (method == "CARD") return "Contado - Tarjeta";
    if (method == "TRANSFER") return "Transferencia Bancaria";
    if (method == "CREDIT") return "Crédito";
    if (method == "MIXED") return "Pago Mixto";
    return "Contado";
}

// Label for one part of a mixed payment in the preview. A method outside these three is shown by
// its own code.
std::string previewPartLabel(const std::string& method) {
    if (method == "CASH") return "Efectivo";
    if (method == "YAPE") return "Yape/Plin";
    if (method == "CARD") return "Tarjeta POS";
    return method;
}

// Same contract as itemsOf: anything but an array yields an empty list, which receiptContent and
// shouldOpenDrawer read as a sale with no separate payment parts.
std::vector<Json> paymentsOf(const Json& sale) {
    const Json* p = member(sale, "payments");
    if (!p || !p->is_array()) return {};
    return p->get<std::vector<Json>>();
}

// One line for a sale that comes from a service order, such as "Orden 12 - IMEI 123" when the
// device label is blank. Without an order number the result is empty, and the renderers leave the
// line out.
std::string serviceHeader(const Json& sale) {
    if (!present(sale, "serviceOrderNumber")) return {};
    std::vector<std::string> parts = {"Orden " + text_of(sale, "serviceOrderNumber"),
                                      trimmed(sale, "serviceDeviceLabel")};
    if (const std::string imei = trimmed(sale, "serviceDeviceImei"); !imei.empty()) parts.push_back("IMEI " + imei);
    std::string out;
    for (const auto& p : parts) {
        // The device label is put in the list unchecked, so blanks are dropped here; otherwise two
        // separators would stand side by side.
        if (p.empty()) continue;
        out += (out.empty() ? "" : " - ") + p;
    }
    return out;
}

std::string warrantyText(const Json& sale) {
    if (!present(sale, "serviceOrderNumber")) return {};
    const double days = number_of(sale, "serviceWarrantyDays");
    // Written as a negated comparison so that NaN is refused together with zero and negative days.
    if (!(days > 0)) return {};
    return "Garantía: " + money::numberText(days) + (days == 1 ? " día" : " días") +
           " desde la entrega. Cubre la mano de obra y los repuestos puestos por el taller; no cubre golpes, "
           "humedad ni manipulación de terceros.";
}

// Takes the number whether it was stored as a JSON number or as a string. Null, missing and other
// types give an empty text.
std::string orderNumberText(const Json& sale) {
    const Json* o = member(sale, "orderNumber");
    if (!o || o->is_null()) return {};
    return o->is_number()   ? money::numberText(o->get<double>())
           : o->is_string() ? o->get<std::string>()
                            : std::string();
}

// A sales note is no fiscal document: the three renderers give it one fixed notice in place of
// whatever its fiscal state would print, and no QR or hash.
bool isInternal(const Json& sale) { return text_of(sale, "documentType") == "NOTA_VENTA"; }

std::vector<ReceiptLine> receiptLines(const Json& sale) {
    std::vector<ReceiptLine> lines;
    for (const auto& item : itemsOf(sale)) {
        ReceiptLine l;
        l.quantity = quantityText(item);
        // A component of a combo keeps its quantity and plain product name, without packaging. Its
        // price, total and discount stay empty, so no amount is printed next to it.
        l.component = present(item, "comboParentId");
        l.description = l.component ? text_of(item, "productName") : itemDescription(item);
        if (!l.component) {
            l.unitPrice = money(number_of(item, "unitPrice"));
            l.total = lineAmount(item);
            // An empty discount text is the signal the renderers use to omit the discount row, so
            // it is filled only for a positive discount.
            if (number_of(item, "discount") > 0) l.discount = "-" + money(number_of(item, "discount"));
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

std::string site() { return std::string(product::kTaxAuthoritySite); }

// Spanish number words, as receipts write them.
const char* kUnits[] = {"", "UN", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
// Indexed by the number minus 10, so 16 is at position 6.
const char* kTeens[] = {"DIEZ",   "ONCE",      "DOCE",       "TRECE",     "CATORCE",
                        "QUINCE", "DIECISÉIS", "DIECISIETE", "DIECIOCHO", "DIECINUEVE"};
// Indexed by the tens digit. The first two entries are blank because group() takes 1 to 19 from
// the other tables.
const char* kTens[] = {"",          "",        "VEINTE",  "TREINTA", "CUARENTA",
                       "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
// Indexed by the hundreds digit. "CIENTO" serves 101 to 199; an exact 100 is "CIEN" and is caught
// before this table is read.
const char* kHundreds[] = {"",           "CIENTO",      "DOSCIENTOS",  "TRESCIENTOS", "CUATROCIENTOS",
                           "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};

// Words for 0 to 999; a larger or negative number would index outside kHundreds. Zero gives an
// empty text, so callers test for it or write "CERO" themselves. For example, 115 becomes "CIENTO
// QUINCE".
std::string group(long long g) {
    if (g == 100) return "CIEN";
    std::string out = kHundreds[g / 100];
    const long long rest = g % 100;
    std::string tail;
    // The order of the branches matters: 10 to 19 have words of their own, 21 to 29 are written as
    // one word, and 20 falls through to the tens table, as do 30 and above. So 25 is "VEINTICINCO"
    // while 35 is "TREINTA Y CINCO".
    if (rest >= 10 && rest <= 19) {
        tail = kTeens[rest - 10];
    } else if (rest >= 21 && rest <= 29) {
        tail = std::string("VEINTI") + kUnits[rest - 20];
    } else if (rest >= 20) {
        tail = kTens[rest / 10];
        // Round tens stop here: 40 is "CUARENTA", with no "Y" after it.
        if (rest % 10) tail += std::string(" Y ") + kUnits[rest % 10];
    } else if (rest > 0) {
        tail = kUnits[rest];
    }
    if (!tail.empty()) out += (out.empty() ? "" : " ") + tail;
    return out;
}

// Splits the number into millions, thousands and the last three digits, joining the pieces that
// are not zero. 1,002,345 becomes "UN MILLÓN DOS MIL TRESCIENTOS CUARENTA Y CINCO". Zero yields an
// empty text, which amountInWords replaces with "CERO".
std::string words(long long n) {
    std::string out;
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    if (n >= 1'000'000) {
        const long long millions = n / 1'000'000;
        // Recursion lets the count of millions itself exceed 999: 2,500,000,000 reads "DOS MIL
        // QUINIENTOS MILLONES". It ends because each step divides by a million.
        add(millions == 1 ? "UN MILLÓN" : words(millions) + " MILLONES");
        n %= 1'000'000;
    }
    if (n >= 1000) {
        const long long thousands = n / 1000;
        // One thousand is just "MIL", without "UN". The millions are already taken off, so the
        // count is at most 999 and within the range group() needs.
        add(thousands == 1 ? "MIL" : group(thousands) + " MIL");
        n %= 1000;
    }
    if (n > 0) add(group(n));
    return out;
}

}  // namespace

// Returns an empty text for a method it does not know. The ticket then prints the raw code for a
// part of a mixed payment, or "Contado" for a single one.
std::string ticketPaymentLabel(const std::string& method) {
    if (method == "CASH") return "Efectivo";
    if (method == "YAPE") return "Yape/Plin";
    if (method == "CARD") return "Tarjeta";
    if (method == "TRANSFER") return "Transferencia";
    if (method == "CREDIT") return "Crédito";
    if (method == "MIXED") return "Mixto";
    return {};
}

// Picks the name at the head of the receipt and the lines below it. With the trade name "Bodega
// Sol", the legal name "SOL SAC" and a tax number, the title is "Bodega Sol" and "SOL SAC" goes
// underneath as a subtitle.
IssuerHeader issuerHeader(const Json& store) {
    IssuerHeader h;
    const std::string trade = trimmed(store, "tradeName"), legal = trimmed(store, "businessName"),
                      ruc = trimmed(store, "taxId");
    // A trade name that starts with "negocio de " is taken as not filled in by the store, and the
    // legal name is tried instead.
    const bool placeholder = core::lower_case(trade).rfind("negocio de ", 0) == 0;
    // The legal name may serve as title only when there is a tax number as well. Failing both, a
    // fixed text is used, so the title is never empty.
    if (!trade.empty() && !placeholder) {
        h.title = trade;
    } else if (!ruc.empty() && !legal.empty()) {
        h.title = legal;
    } else {
        h.title = "Datos del negocio sin completar";
    }
    // Compared without regard to case, so a legal name that already is the title, or differs from
    // it just in capitals, is not printed twice.
    if (!ruc.empty() && !legal.empty() && core::lower_case(legal) != core::lower_case(h.title))
        h.subtitles.push_back(legal);
    // Has to be the first detail: saleReceiptBlocks prints detail 0 in bold when the issuer has a
    // tax number, relying on this position.
    if (!ruc.empty()) h.details.push_back("R.U.C. N° " + ruc);
    for (const char* f : {"address", "city"}) {
        if (const std::string v = trimmed(store, f); !v.empty()) h.details.push_back(v);
    }
    if (const std::string phone = trimmed(store, "phone"); !phone.empty()) h.details.push_back("Tel: " + phone);
    h.slogan = trimmed(store, "ticketSlogan");
    return h;
}

// 1234.50 becomes "SON: MIL DOSCIENTOS TREINTA Y CUATRO Y 50/100 SOLES". The sign is dropped, and
// an infinite or NaN amount is written as zero.
std::string amountInWords(double amount) {
    if (!std::isfinite(amount)) amount = 0;
    const money::Cents cents = money::safeCents(std::fabs(amount));
    const long long whole = cents / 100;
    // Room for two digits and the terminator; the remainder of a non-negative amount by 100 lies
    // between 0 and 99, so it fits.
    char cc[4];
    std::snprintf(cc, sizeof cc, "%02lld", static_cast<long long>(cents % 100));
    return "SON: " + (whole == 0 ? std::string("CERO") : words(whole)) + " Y " + cc + "/100 SOLES";
}

// Decides which fiscal notice the receipt carries. The checks go from strongest to weakest: a
// simulated status wins over everything, demo wins over the tax authority's answer, and the
// signature data is looked at last.
FiscalState fiscalState(const Json& sale) {
    const std::string status = text_of(sale, "sunatStatus");
    if (status == "SIMULADO") return FiscalState::Simulated;
    bool demo;
    // An isSimulation value that is set settles the question by itself, and one that is not a
    // boolean counts as false. The texts below are consulted only when it is missing or null.
    if (const Json* s = member(sale, "isSimulation"); s && !s->is_null()) {
        demo = s->is_boolean() && s->get<bool>();
    } else {
        const std::string description = text_of(sale, "sunatCdrDescription");
        const std::string code = text_of(sale, "sunatCdrResponseCode");
        // Without the flag, an empty response code is enough to count as demo. Such a sale reaches
        // the later states only when it has a code other than "DEMO" and neither phrase in its
        // description.
        demo = description.find("MODO DEMO") != std::string::npos ||
               description.find("EMULACION") != std::string::npos || code == "DEMO" || code.empty();
    }
    if (demo) return FiscalState::Demo;
    if (status == "ACEPTADO" || status == "OBSERVADO") return FiscalState::Accepted;
    if (status == "RECHAZADO") return FiscalState::Rejected;
    // A signed receipt needs both hash and QR data; with just one of them it is still pending.
    if (present(sale, "sunatHash") && present(sale, "sunatQrData")) return FiscalState::Signed;
    return FiscalState::Pending;
}

// Correlative 42 in series B001 gives "B001-000042". Numbers longer than six digits are kept
// whole.
std::string receiptDocumentNumber(const Json& sale) {
    std::string series = text_of(sale, "series");
    if (series.empty()) series = "B001";
    const double c = number_of(sale, "correlative");
    // Zero or a negative correlative is printed as 1, and the cast cuts off any decimals.
    std::string digits = std::to_string(c > 0 ? static_cast<long long>(c) : 1);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return series + "-" + digits;
}

// Any type other than the two tested is titled as a boleta, an empty one included.
std::string receiptDocumentTitle(const Json& sale) {
    const std::string type = text_of(sale, "documentType");
    if (type == "FACTURA") return "FACTURA ELECTRÓNICA";
    if (type == "NOTA_VENTA") return "NOTA DE VENTA";
    return "BOLETA DE VENTA ELECTRÓNICA";
}

// Builds the product text with its packaging: "Agua" in "Caja" with 12 units becomes "Caja de Agua
// x12". Packaging without a numeric unitsPerPackage is left out, and with fewer than 2 units its
// name simply follows the product.
std::string itemDescription(const Json& item) {
    std::string product = text_of(item, "productName");
    if (product.empty()) product = "Producto";
    const std::string packaging = trimmed(item, "packagingName");
    const Json* units = member(item, "unitsPerPackage");
    if (packaging.empty() || !units || !units->is_number()) return product;
    const double n = units->get<double>();
    if (n < 2) return product + " " + packaging;
    const std::string times = " x" + money::numberText(n);
    std::string rest = packaging;
    // A packaging name that already ends in the count, such as "Caja X12", loses it here in any
    // case of letters; otherwise the line would read "Caja X12 de Agua x12". The size test comes
    // first because the subtraction is unsigned and would wrap around for a short name.
    if (rest.size() >= times.size() &&
        core::lower_case(rest.substr(rest.size() - times.size())) == core::lower_case(times)) {
        rest = std::string(core::trim(rest.substr(0, rest.size() - times.size())));
    }
    return rest.empty() ? product + times : rest + " de " + product + times;
}

// Works out the document code first, then its label. A factura with a document number is always
// R.U.C., whatever type the sale states; next comes the stated type; last the length, 11
// characters for R.U.C. and 8 for D.N.I.
std::string customerDocLabel(const Json& sale) {
    const std::string doc = text_of(sale, "customerDocumentNumber");
    std::string code;
    if (text_of(sale, "documentType") == "FACTURA" && !doc.empty()) {
        code = "6";
    } else if (const std::string given = text_of(sale, "customerDocumentType"); !given.empty()) {
        code = given;
    } else if (doc.size() == 11) {
        code = "6";
    } else if (doc.size() == 8) {
        code = "1";
    }
    // Every label returned ends in a colon. receiptModel removes the last character on that
    // assumption, so a new label must end the same way.
    if (code == "1") return "D.N.I.:";
    if (code == "4") return "C.E.:";
    if (code == "6") return "R.U.C.:";
    if (code == "7") return "PASAPORTE:";
    return "DOC.:";
}

// The preview asks for seconds; the ticket and the PDF leave them out.
std::string receiptDate(const std::string& createdAt, bool seconds) {
    return core::lima_date_time_text(createdAt, seconds);
}

// True when the sale is in cash or when at least one part of its payment is, so a mixed payment
// with a cash part opens the drawer too.
bool shouldOpenDrawer(const Json& sale) {
    if (text_of(sale, "paymentMethod") == "CASH") return true;
    for (const auto& p : paymentsOf(sale)) {
        if (text_of(p, "method") == "CASH") return true;
    }
    return false;
}

// The single place where the sale and store records are interpreted for the three receipt shapes.
// A field that all of them need belongs here, so that they cannot read it differently.
ReceiptContent receiptContent(const Json& sale, const Json& store) {
    ReceiptContent c;
    c.issuer = issuerHeader(store);
    c.issuerHasRuc = !trimmed(store, "taxId").empty();
    c.documentTitle = receiptDocumentTitle(sale);
    c.number = receiptDocumentNumber(sale);
    // Left unset when the sale has no order number, and set for any other value. The renderers
    // tell the two apart by whether the optional holds something.
    if (const Json* o = member(sale, "orderNumber"); o && !o->is_null()) c.order = orderNumberText(sale);
    c.serviceHeader = serviceHeader(sale);
    c.warranty = warrantyText(sale);
    c.createdAt = text_of(sale, "createdAt");
    for (const auto& p : paymentsOf(sale)) c.payments.push_back({text_of(p, "method"), number_of(p, "amount")});
    c.paymentMethod = text_of(sale, "paymentMethod");
    c.cashierName = text_of(sale, "cashierName");
    c.terminalName = text_of(sale, "terminalName");
    c.customerDocument = text_of(sale, "customerDocumentNumber");
    // The label stays empty without a document number; the renderers check the number before they
    // use the label.
    if (!c.customerDocument.empty()) c.customerDocLabel = customerDocLabel(sale);
    c.customerName = text_of(sale, "customerBusinessName");
    c.anonymousBoleta = text_of(sale, "documentType") == "BOLETA" && c.customerDocument.empty();
    c.lines = receiptLines(sale);
    // The split is worked out first because the rows for rounded cash are derived from its total,
    // and so match the total printed above them.
    c.split = money::displayTaxSplit(sale);
    c.rate = rateText(sale);
    c.discounts = discountTotal(sale);
    c.payable = payableRows(sale, c.split.total);
    c.credit = c.paymentMethod == "CREDIT";
    c.internal = isInternal(sale);
    c.cancelled = text_of(sale, "status") == "CANCELLED";
    c.fiscalState = fiscalState(sale);
    // QR data and hash are copied independently of the fiscal state; whether they are shown is
    // decided by each renderer.
    if (present(sale, "sunatQrData")) c.qrData = text_of(sale, "sunatQrData");
    if (present(sale, "sunatHash")) c.hash = text_of(sale, "sunatHash");
    const std::string footer = trimmed(store, "ticketFooter");
    c.footer = footer.empty() ? "¡GRACIAS POR SU COMPRA!" : footer;
    // Anything but "58mm" is treated as 80 mm paper, a missing setting included.
    c.paperWidth = text_of(store, "paperWidth") == "58mm" ? "58mm" : "80mm";
    if (present(store, "logoUrl")) c.logoUrl = text_of(store, "logoUrl");
    return c;
}

// Blocks are pushed in the order in which they are printed. The balance is optional and is read
// only for a sale on credit, so passing one with a cash sale has no effect.
std::vector<ReceiptBlock> saleReceiptBlocks(const ReceiptContent& c, std::optional<double> creditBalance) {
    using B = ReceiptBlock;
    std::vector<B> b;
    const IssuerHeader& h = c.issuer;
    b.push_back(B::textBlock(h.title, "center", true));
    for (const auto& s : h.subtitles) b.push_back(B::textBlock(s, "center"));
    // Bold is for the tax number alone, which issuerHeader puts first when the store has one.
    // Without it, the first detail may be the address and stays in normal weight.
    for (std::size_t i = 0; i < h.details.size(); ++i)
        b.push_back(B::textBlock(h.details[i], "center", i == 0 && c.issuerHasRuc));
    if (!h.slogan.empty()) b.push_back(B::textBlock(h.slogan, "center"));
    b.push_back(B::separator());
    b.push_back(B::textBlock(c.documentTitle, "center", true));
    b.push_back(B::textBlock(c.number, "center", true, 2));
    // The ticket omits an order that is empty or "0"; the preview and the PDF model test just that
    // an order is set.
    if (c.order && !c.order->empty() && *c.order != "0")
        b.push_back(B::textBlock("ORDEN " + *c.order, "center", true, 2));
    if (!c.serviceHeader.empty()) b.push_back(B::textBlock(c.serviceHeader, "center", true));
    b.push_back(B::separator());
    b.push_back(B::columns("Fecha:", receiptDate(c.createdAt, false)));
    b.push_back(B::columns("Moneda:", "SOLES (PEN)"));
    // Two or more parts are listed one by one under the count. With one part or none, the sale's
    // own paymentMethod gives the label and the part is not consulted.
    if (c.payments.size() > 1) {
        b.push_back(B::columns("Forma de pago:", "MIXTO (" + std::to_string(c.payments.size()) + ")"));
        for (const auto& p : c.payments) {
            const std::string label = ticketPaymentLabel(p.method);
            b.push_back(B::columns("  " + (label.empty() ? p.method : label), soles(p.amount)));
        }
    } else {
        const std::string label = ticketPaymentLabel(c.paymentMethod);
        b.push_back(B::columns("Forma de pago:", label.empty() ? "Contado" : label));
    }
    b.push_back(B::columns("Cajero:", c.cashierName.empty() ? "Cajero" : c.cashierName));
    if (!c.customerDocument.empty()) b.push_back(B::columns(c.customerDocLabel, c.customerDocument));
    if (!c.customerName.empty()) b.push_back(B::textBlock("Adquiriente: " + c.customerName));
    if (c.anonymousBoleta) b.push_back(B::columns("Adquiriente:", "CLIENTES VARIOS"));
    b.push_back(B::separator());
    for (const auto& l : c.lines) {
        // Components are indented under the lines around them and skip the price row, since their
        // amounts are empty.
        if (l.component) {
            b.push_back(B::textBlock("   " + l.quantity + " x " + l.description));
            continue;
        }
        b.push_back(B::textBlock(core::upper_case(l.description)));
        // Two units at 5.00 with a discount of 1.00 print "  2 x 5.00" against "10.00", then "
        // Descuento" against "-1.00". The 10.00 is the list amount from lineAmount, not the net
        // 9.00.
        b.push_back(B::columns("  " + l.quantity + " x " + l.unitPrice, l.total));
        if (!l.discount.empty()) b.push_back(B::columns("  Descuento", l.discount));
    }
    b.push_back(B::separator());
    b.push_back(B::columns("OP. GRAVADA:", soles(c.split.base)));
    b.push_back(B::columns("I.G.V. (" + c.rate + "%):", soles(c.split.igv)));
    if (c.discounts > 0) b.push_back(B::columns("DESCUENTOS:", soles(c.discounts)));
    b.push_back(B::columns("IMPORTE TOTAL:", soles(c.split.total), true));
    for (const auto& row : c.payable) b.push_back(B::columns(row.label + ":", row.value));
    b.push_back(B::textBlock(amountInWords(c.split.total)));
    if (c.credit) {
        b.push_back(B::separator());
        b.push_back(B::textBlock("VENTA AL CRÉDITO", "center", true));
        if (creditBalance) b.push_back(B::columns("Saldo pendiente:", soles(*creditBalance), true));
    }
    if (!c.warranty.empty()) {
        b.push_back(B::separator());
        b.push_back(B::textBlock(c.warranty));
    }
    b.push_back(B::separator());
    // The internal test comes before the fiscal state, so a sales note prints its own notice even
    // if its record holds a state or QR data.
    if (c.internal) {
        b.push_back(B::textBlock("DOCUMENTO NO VÁLIDO COMO COMPROBANTE DE PAGO", "center", true));
    } else {
        switch (c.fiscalState) {
            case FiscalState::Pending:
                b.push_back(B::textBlock("PENDIENTE DE EMISIÓN ELECTRÓNICA", "center", true));
                b.push_back(B::textBlock(
                    "Se firmará y enviará a SUNAT al volver la conexión. Solicite la reimpresión con código QR.",
                    "center"));
                break;
            case FiscalState::Rejected:
                b.push_back(B::textBlock("COMPROBANTE RECHAZADO POR SUNAT", "center", true));
                break;
            case FiscalState::Demo: b.push_back(B::textBlock("MODO DEMO (SIN VALIDEZ FISCAL)", "center", true)); break;
            case FiscalState::Simulated:
                b.push_back(B::textBlock("SIMULACION - SIN VALOR TRIBUTARIO", "center", true));
                break;
            // Both states print the same legal text; the line about the CDR is added for the
            // accepted one. QR and hash are tested separately because an accepted sale gets its
            // state from the status alone and may lack either.
            case FiscalState::Accepted:
            case FiscalState::Signed:
                if (!c.qrData.empty()) b.push_back(B::qr(c.qrData));
                if (!c.hash.empty()) b.push_back(B::textBlock("Hash: " + c.hash, "center"));
                if (c.fiscalState == FiscalState::Accepted) {
                    b.push_back(B::textBlock("CON CDR ACEPTADO POR SUNAT", "center", true));
                }
                b.push_back(B::textBlock("Representación impresa del Comprobante de Pago Electrónico.", "center"));
                b.push_back(B::textBlock("Consulte en " + site(), "center"));
                break;
        }
    }
    b.push_back(B::separator());
    b.push_back(B::textBlock(c.footer, "center", true));
    return b;
}

std::vector<ReceiptBlock> saleReceiptBlocks(const Json& sale, const Json& store, std::optional<double> creditBalance) {
    return saleReceiptBlocks(receiptContent(sale, store), creditBalance);
}

// Produces finished texts, amounts included, so the screen has nothing to calculate. Keys such as
// "order", "credit", "warranty", a line's "discount" and the notice's "hash" exist only when there
// is something to show, while "logoUrl" and "slogan" are always there and may be null.
Json receiptPreview(const ReceiptContent& c) {
    const IssuerHeader& h = c.issuer;
    Json facts = Json::array();
    // The indent flag marks the parts of a mixed payment, which belong to the "MIXTO" row above
    // them.
    const auto fact = [&](std::string label, std::string value, bool indent = false) {
        facts.push_back({{"label", std::move(label)}, {"value", std::move(value)}, {"indent", indent}});
    };
    fact("Fecha de Emisión:", receiptDate(c.createdAt, true));
    fact("Moneda:", "SOLES (PEN)");
    if (c.payments.size() > 1) {
        fact("Forma de Pago:", "MIXTO (" + std::to_string(c.payments.size()) + ")");
        for (const auto& p : c.payments) fact("· " + previewPartLabel(p.method) + ":", soles(p.amount), true);
    } else {
        fact("Forma de Pago:", previewPaymentLabel(c.paymentMethod));
    }
    const std::string cashier = c.cashierName.empty() ? "Cajero" : c.cashierName;
    fact("Cajero:", c.terminalName.empty() ? cashier : c.terminalName + " - " + cashier);
    if (!c.customerDocument.empty()) fact(c.customerDocLabel, c.customerDocument);
    if (!c.customerName.empty()) fact("Adquiriente:", c.customerName);
    if (c.anonymousBoleta) fact("Adquiriente:", "CLIENTES VARIOS");

    Json items = Json::array();
    for (const auto& l : c.lines) {
        if (l.component) {
            // A component row has one ready text instead of quantity, description and amounts, so
            // the reader must look at "component" before using the other keys.
            items.push_back({{"component", true}, {"text", l.quantity + " x " + l.description}});
            continue;
        }
        Json row = {{"component", false},
                    {"quantity", l.quantity},
                    {"description", core::upper_case(l.description)},
                    {"unitPrice", l.unitPrice},
                    {"total", l.total}};
        if (!l.discount.empty()) row["discount"] = l.discount;
        items.push_back(std::move(row));
    }
    // The two rows at "S/ 0.00" are fixed text, not read from the sale, and appear in the preview
    // alone.
    Json totals = Json::array({{{"label", "OP. GRAVADA:"}, {"value", soles(c.split.base)}},
                               {{"label", "OP. INAFECTA:"}, {"value", "S/ 0.00"}},
                               {{"label", "OP. EXONERADA:"}, {"value", "S/ 0.00"}},
                               {{"label", "I.G.V. (" + c.rate + "%):"}, {"value", soles(c.split.igv)}}});
    if (c.discounts > 0) totals.push_back({{"label", "DESCUENTOS:"}, {"value", soles(c.discounts)}});
    // Starts as an explicit array, so that a sale without rounding sends [] and not null.
    Json payable = Json::array();
    for (const auto& row : c.payable) payable.push_back({{"label", row.label + ":"}, {"value", row.value}});

    Json notice = {{"lines", Json::array()}};
    // Appends to the notice in display order. The bold flag separates the headline of a state from
    // the explanation below it.
    const auto line = [&](std::string text, bool bold) {
        notice["lines"].push_back({{"text", std::move(text)}, {"bold", bold}});
    };
    const FiscalState state = c.fiscalState;
    if (c.internal) {
        line("DOCUMENTO NO VÁLIDO COMO COMPROBANTE DE PAGO", true);
    } else if (state == FiscalState::Accepted || state == FiscalState::Signed) {
        // Drawn 140 pixels wide with a border of one module. qrSvg returns an empty text when the
        // data cannot be encoded, and that empty text is then the value of the key.
        if (!c.qrData.empty()) notice["qrSvg"] = qrSvg(c.qrData, 140, 1);
        if (!c.hash.empty()) notice["hash"] = "Código Hash: " + c.hash;
        if (state == FiscalState::Accepted) line("COMPROBANTE CON CDR ACEPTADO POR SUNAT", true);
        line("Representación impresa del Comprobante de Pago Electrónico.", false);
        line("Consulte su comprobante en: " + site(), false);
    } else if (state == FiscalState::Pending) {
        line("PENDIENTE DE EMISIÓN ELECTRÓNICA", true);
        line("Se firmará y enviará a SUNAT al volver la conexión. Solicite la reimpresión con código QR.", false);
    } else if (state == FiscalState::Rejected) {
        line("COMPROBANTE RECHAZADO POR SUNAT", true);
    } else if (state == FiscalState::Demo) {
        line("MODO DEMO / EMULACION LOCAL (SIN VALIDEZ FISCAL)", true);
    } else {
        line("SIMULACION - SIN VALOR TRIBUTARIO", true);
    }
    // The slogan gets its quotation marks here; the ticket prints it without them.
    Json view = {{"paperWidth", c.paperWidth},
                 {"logoUrl", c.logoUrl ? Json(*c.logoUrl) : Json(nullptr)},
                 {"issuer",
                  {{"title", h.title},
                   {"subtitles", h.subtitles},
                   {"details", h.details},
                   {"slogan", h.slogan.empty() ? Json(nullptr) : Json("\"" + h.slogan + "\"")}}},
                 {"documentTitle", c.documentTitle},
                 {"number", c.number},
                 {"cancelled", c.cancelled},
                 {"facts", facts},
                 {"items", items},
                 {"totals", totals},
                 {"total", {{"label", "IMPORTE TOTAL:"}, {"value", soles(c.split.total)}}},
                 {"amountInWords", amountInWords(c.split.total)},
                 {"payable", payable},
                 {"notice", notice},
                 {"footer", c.footer},
                 {"brand", "Emitido con Tiquel"}};
    if (c.order) view["order"] = "ORDEN " + *c.order;
    if (!c.serviceHeader.empty()) view["serviceHeader"] = c.serviceHeader;
    if (c.credit) view["credit"] = "VENTA AL CRÉDITO";
    if (!c.warranty.empty()) view["warranty"] = c.warranty;
    return view;
}

Json receiptPreview(const Json& sale, const Json& store) { return receiptPreview(receiptContent(sale, store)); }

// The PDF's version of the content. Labels of facts and totals have no colon, a mixed payment
// shows the number of parts without listing them, and cashier, slogan and warranty are not carried
// over.
ReceiptModel receiptModel(const ReceiptContent& c) {
    ReceiptModel m;
    m.issuerTitle = c.issuer.title;
    m.issuerLines = c.issuer.subtitles;
    m.issuerLines.insert(m.issuerLines.end(), c.issuer.details.begin(), c.issuer.details.end());
    m.documentTitle = c.documentTitle;
    m.number = c.number;
    if (c.order) m.extraHeader.push_back("ORDEN " + *c.order);
    if (!c.serviceHeader.empty()) m.extraHeader.push_back(c.serviceHeader);
    m.facts.push_back({"Fecha de emisión", receiptDate(c.createdAt, false)});
    m.facts.push_back({"Moneda", "SOLES (PEN)"});
    m.facts.push_back({"Forma de pago", c.payments.size() > 1 ? "Mixto (" + std::to_string(c.payments.size()) + ")"
                                                              : previewPaymentLabel(c.paymentMethod)});
    if (!c.customerDocument.empty()) {
        std::string label = c.customerDocLabel;
        // The label cannot be empty at this point: it was filled because the customer document is
        // not empty. The colon is a single byte, so removing one char leaves valid UTF-8.
        label.pop_back();  // without its colon
        m.facts.push_back({label, c.customerDocument});
    }
    if (!c.customerName.empty()) m.facts.push_back({"Cliente", c.customerName});
    if (c.anonymousBoleta) m.facts.push_back({"Cliente", "CLIENTES VARIOS"});
    m.lines = c.lines;
    m.totals.push_back({"OP. GRAVADA", soles(c.split.base)});
    m.totals.push_back({"I.G.V. (" + c.rate + "%)", soles(c.split.igv)});
    if (c.discounts > 0) m.totals.push_back({"DESCUENTOS", soles(c.discounts)});
    m.total = soles(c.split.total);
    m.amountInWords = amountInWords(c.split.total);
    m.payable = c.payable;
    m.fiscalState = c.fiscalState;
    m.isInternalNote = c.internal;
    m.cancelled = c.cancelled;
    const std::string consult = "Consulte su comprobante en " + site();
    if (m.isInternalNote) {
        m.notices = {"DOCUMENTO NO VÁLIDO COMO COMPROBANTE DE PAGO"};
    } else {
        switch (m.fiscalState) {
            case FiscalState::Accepted:
                m.notices = {"COMPROBANTE CON CDR ACEPTADO POR SUNAT",
                             "Representación impresa del Comprobante de Pago Electrónico.", consult};
                break;
            case FiscalState::Signed:
                m.notices = {"Representación impresa del Comprobante de Pago Electrónico.", consult};
                break;
            case FiscalState::Pending: m.notices = {"PENDIENTE DE EMISIÓN ELECTRÓNICA"}; break;
            case FiscalState::Rejected: m.notices = {"COMPROBANTE RECHAZADO POR SUNAT"}; break;
            case FiscalState::Demo: m.notices = {"MODO DEMO / EMULACION LOCAL (SIN VALIDEZ FISCAL)"}; break;
            case FiscalState::Simulated: m.notices = {"SIMULACION - SIN VALOR TRIBUTARIO"}; break;
        }
        // QR data and hash are handed on for these two states alone, so layoutReceipt needs no
        // state check and just tests whether they are empty.
        if (m.fiscalState == FiscalState::Accepted || m.fiscalState == FiscalState::Signed) {
            m.qrData = c.qrData;
            m.hash = c.hash;
        }
    }
    m.footer = c.footer;
    return m;
}

ReceiptModel receiptModel(const Json& sale, const Json& store) { return receiptModel(receiptContent(sale, store)); }

namespace {

// Points, 72 to the inch, which makes the page 80 mm wide. The content width is the page less two
// margins (226.77 - 24) and the centre is half the page; both are written out, so a new page width
// means changing them too.
constexpr double kPageWidth = 226.77, kMargin = 12, kContent = 202.77, kCentre = 113.385;
constexpr double kRight = kMargin + kContent;

// Lays the receipt out from the top; without a page it only measures.
double layoutReceipt(const ReceiptModel& m, PdfPage* page) {
    // The top of the next free strip. Text is drawn at y plus its size, because PdfPage takes the
    // baseline. Both passes have to move y by the same amounts, so each advance stays outside the
    // page checks; one placed inside would make the measured height too small.
    double y = 12;
    const auto centred = [&](const std::string& text, double size, bool bold, const Rgb& color = kDarkText) {
        for (const auto& l : wrapPdfText(text, kContent, size, bold)) {
            if (page) page->textCentered(kCentre, y + size, l, {size, bold, color});
            y += size + 3;
        }
    };
    const auto rule = [&] {
        y += 3;
        if (page) page->line(kMargin, y, kRight, y, 0.6, kRule);
        y += 5;
    };
    // The value is wrapped to 60% of the content width and aligned right, while the label stays on
    // one line at the left. Two lines of value at size 8 take 2 x 10 + 2 = 22 points.
    const auto pair = [&](const std::string& label, const std::string& value, double size, bool bold) {
        const auto lines = wrapPdfText(value, kContent * 0.6, size, bold);
        if (page) {
            page->text(kMargin, y + size, label, {size, bold, bold ? kDarkText : kMutedText});
            for (std::size_t i = 0; i < lines.size(); ++i) {
                page->textRight(kRight, y + size + static_cast<double>(i) * (size + 2), lines[i],
                                {size, bold, kDarkText});
            }
        }
        y += static_cast<double>(lines.size()) * (size + 2) + 2;
    };
    centred(core::upper_case(m.issuerTitle), 11, true);
    for (const auto& l : m.issuerLines) centred(l, 7.5, false, kMutedText);
    rule();
    centred(m.documentTitle, 9, true);
    centred(m.number, 11, true);
    for (const auto& e : m.extraHeader) centred(e, 8, true);
    if (m.cancelled) centred("ANULADA", 10, true);
    rule();
    for (const auto& f : m.facts) pair(f.label, f.value, 8, false);
    rule();
    // Right edge of the unit price column, 46 points in from the right margin; the line totals
    // occupy the space between.
    const double unitX = kRight - 46;
    if (page) {
        const TextStyle head{7, true, kDarkText};
        page->text(kMargin, y + 7, "CANT", head);
        page->text(kMargin + 26, y + 7, "DESCRIPCIÓN", head);
        page->textRight(unitX, y + 7, "P.U.", head);
        page->textRight(kRight, y + 7, "TOTAL", head);
    }
    y += 11;
    for (const auto& l : m.lines) {
        if (l.component) {
            const auto lines = wrapPdfText(core::upper_case(l.quantity + " x " + l.description), 128.77, 7, false);
            for (const auto& t : lines) {
                if (page) page->text(kMargin + 32, y + 7, t, {7, false, kMutedText});
                y += 9;
            }
            continue;
        }
        // Descriptions start 26 points inside the margin and wrap at 88.77, so they end at 126.77.
        // That leaves 42 points for the unit price, whose right edge is at 168.77.
        const auto lines = wrapPdfText(core::upper_case(l.description), 88.77, 7.5, false);
        if (page) {
            // Quantity, price and total sit beside the first line of the description; further
            // lines run on below with nothing next to them.
            page->text(kMargin, y + 7.5, l.quantity, {7.5, true, kDarkText});
            for (std::size_t i = 0; i < lines.size(); ++i) {
                page->text(kMargin + 26, y + 7.5 + static_cast<double>(i) * 9.5, lines[i], {7.5, false, kDarkText});
            }
            page->textRight(unitX, y + 7.5, l.unitPrice, {7.5, false, kDarkText});
            page->textRight(kRight, y + 7.5, l.total, {7.5, true, kDarkText});
        }
        // The row is as tall as its description: two lines take 2 x 9.5 + 1 = 20 points.
        y += static_cast<double>(lines.size()) * 9.5 + 1;
        if (!l.discount.empty()) {
            if (page) {
                page->text(kMargin + 26, y + 7, "DESCUENTO", {7, false, kMutedText});
                page->textRight(kRight, y + 7, l.discount, {7, false, kMutedText});
            }
            y += 9;
        }
    }
    rule();
    for (const auto& t : m.totals) pair(t.label, t.value, 8, false);
    pair("IMPORTE TOTAL", m.total, 10, true);
    for (const auto& t : m.payable) pair(t.label, t.value, 8, false);
    centred(m.amountInWords, 7, true);
    rule();
    if (!m.qrData.empty()) {
        const auto modules = qrModules(m.qrData);
        if (!modules.empty() && page) {
            // The symbol always fills 96 points, whatever its number of modules: with 25 to a
            // side, each is 3.84 points wide.
            const double cell = 96.0 / static_cast<double>(modules.size());
            const double left = kCentre - 48;
            for (std::size_t r = 0; r < modules.size(); ++r) {
                // Joins neighbouring dark modules into one rectangle, which keeps the PDF small: a
                // row of dark, dark, dark, light, dark gives two rectangles, three cells and one
                // cell wide. The loop header has no increment because the body moves past either
                // one light module or a whole run.
                for (std::size_t c = 0; c < modules[r].size();) {
                    if (!modules[r][c]) {
                        ++c;
                        continue;
                    }
                    std::size_t run = c;
                    while (run < modules[r].size() && modules[r][run]) ++run;
                    // The extra 0.05 makes adjoining rectangles overlap a little, so no thin white
                    // line shows between rows.
                    page->rect(left + static_cast<double>(c) * cell, y + static_cast<double>(r) * cell,
                               static_cast<double>(run - c) * cell + 0.05, cell + 0.05, {0, 0, 0});
                    c = run;
                }
            }
        }
        // The 96 points of the symbol plus 6 of space. It is added even when nothing was drawn, so
        // measuring and drawing stay in step.
        y += 102;
    }
    if (!m.hash.empty()) centred("Código Hash: " + m.hash, 6.5, false, kMutedText);
    for (const auto& n : m.notices) {
        // Weight follows the wording: a notice written wholly in capitals is bold, any other is
        // regular. Changing the case of a notice in receiptModel therefore changes its look here.
        const bool upper = core::upper_case(n) == n;
        centred(n, 7, upper);
    }
    rule();
    centred(core::upper_case(m.footer), 8, true);
    centred("Emitido con Tiquel", 6.5, false, kMutedText);
    return y + 12;
}

}  // namespace

// The height must be known before the page exists, because the document is created with one page
// size. The first pass gets no page and returns the height, which is rounded up so the content
// still fits; the second pass draws the same model on it.
std::vector<std::uint8_t> receiptPdf(const ReceiptModel& m) {
    const double height = std::ceil(layoutReceipt(m, nullptr));
    PdfDocument doc(kPageWidth, height, m.documentTitle + " " + m.number);
    layoutReceipt(m, &doc.addPage());
    return doc.toBytes();
}

// A boleta numbered "B001-000042" becomes "boleta-B001-000042.pdf". The kind is told by the start
// of the title, so rewording "FACTURA" in receiptDocumentTitle would change the file name as well.
std::string receiptFileName(const ReceiptModel& m) {
    std::string prefix = m.isInternalNote                           ? "nota-de-venta-"
                         : m.documentTitle.rfind("FACTURA", 0) == 0 ? "factura-"
                                                                    : "boleta-";
    std::string number;
    for (char c : m.number) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may have for bytes beyond ASCII. Characters not kept become "_", so a slash in a series
        // cannot act as a folder separator.
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        number += keep ? c : '_';
    }
    return prefix + number + ".pdf";
}

// Square grid of the QR symbol, true for dark, without a border. Version 0 lets the library pick
// the smallest size that holds the data at error correction level M. When the library cannot
// encode the data the grid is empty, and callers check for that. The pointer's deleter frees the
// symbol on every return path.
std::vector<std::vector<bool>> qrModules(const std::string& data) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    if (!code) return {};
    const auto n = static_cast<std::size_t>(code->width);
    std::vector<std::vector<bool>> rows(n, std::vector<bool>(n));
    for (std::size_t r = 0; r < n; ++r) {
        // The library stores one byte per module, row after row. The lowest bit is the colour; the
        // others describe the module's role and are masked off.
        for (std::size_t c = 0; c < n; ++c) rows[r][c] = (code->data[r * n + c] & 1) != 0;
    }
    return rows;
}

// The grid as a standalone SVG, or an empty text if there is none. Coordinates are in modules and
// the viewBox scales them to the pixel size: 25 modules with a margin of 1 give a box of 27 by 27.
std::string qrSvg(const std::string& data, int pixels, int margin) {
    const auto modules = qrModules(data);
    if (modules.empty()) return {};
    const std::size_t side = modules.size() + 2 * static_cast<std::size_t>(margin);
    std::string path;
    for (std::size_t r = 0; r < modules.size(); ++r) {
        for (std::size_t c = 0; c < modules.size();) {
            if (!modules[r][c]) {
                ++c;
                continue;
            }
            std::size_t run = c;
            while (run < modules.size() && modules[r][run]) ++run;
            // One closed shape per run of dark modules. Three of them at the top left with a
            // margin of 1 are written "M1 1h3v1h-3z": right by three, down by one, back by three,
            // close.
            path += "M" + std::to_string(c + static_cast<std::size_t>(margin)) + " " +
                    std::to_string(r + static_cast<std::size_t>(margin)) + "h" + std::to_string(run - c) + "v1h-" +
                    std::to_string(run - c) + "z";
            c = run;
        }
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(pixels) + "\" height=\"" +
           std::to_string(pixels) + "\" viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) +
           "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path d=\"" + path +
           "\" fill=\"#000\"/></svg>";
}

// Reduces what was typed to a nine-digit mobile number without country code, or nothing if it is
// not one. "+51 987 654 321" has eleven digits starting with 519, so the 51 is removed and
// 987654321 remains.
std::optional<std::string> normalizePhone(const std::string& typed) {
    std::string digits;
    for (char c : typed) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() == 11 && digits.rfind("519", 0) == 0) digits.erase(0, 2);
    // The length is tested first, so the first digit is never read from an empty string.
    if (digits.size() != 9 || digits[0] != '9') return std::nullopt;
    return digits;
}

// A given site must bring its own scheme and have no slash at the end, as "/b/" is appended
// directly. An empty one means the product's own host over https.
std::string receiptLink(const std::string& token, const std::string& site) {
    return (site.empty() ? "https://" + std::string(product::kWebHost) : site) + "/b/" + token;
}

std::string whatsappMessage(const Json& sale, const Json& store, const std::string& link) {
    const std::string name = text_of(sale, "customerBusinessName");
    // First word of the name. For a name without a space, find returns npos and substr then takes
    // all of it.
    const std::string first(core::trim(name).substr(0, core::trim(name).find(' ')));
    const std::string lowered = core::lower_case(first);
    // A generic customer such as "CLIENTES VARIOS" starts with one of the two words tested and
    // gets a plain "Hola", just like a sale without a name.
    const std::string greeting =
        first.empty() || lowered == "cliente" || lowered == "clientes" ? "Hola" : "Hola " + first;
    std::string business = issuerHeader(store).title;
    if (business.empty()) business = "nuestra tienda";
    const std::string type = text_of(sale, "documentType");
    const std::string label = type == "FACTURA" ? "Factura" : type == "NOTA_VENTA" ? "Nota de venta" : "Boleta";
    return greeting + ", gracias por tu compra en " + business + ". Tu " + label + " " + receiptDocumentNumber(sale) +
           " por S/ " + money(number_of(sale, "totalAmount")) + ": " + link;
}

// Expects the nine digits that normalizePhone returns, since the country code 51 is put in front
// here.
std::string whatsappLink(const std::string& phone, const std::string& message) {
    std::string encoded;
    // Percent-encodes byte by byte, which is right for UTF-8: a space becomes %20 and "é" becomes
    // %C3%A9. The unsigned type matters, because a negative char would print as more than two hex
    // digits and not fit the buffer.
    for (unsigned char c : message) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return std::string(product::kWhatsAppPrefix) + "51" + phone + "?text=" + encoded;
}

}  // namespace tiquel::documents
