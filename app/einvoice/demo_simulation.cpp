/*
 * Completes a sale with the results of a simulated electronic submission: an invoice XML, an
 * acceptance response, a hash and the QR text, all built locally. applyDemoSimulation computes the
 * hash first, because the invoice and the QR text both embed it, then writes everything into a
 * copy of the sale. The invoice and the QR text each work out the tax from the sale's items
 * instead of reading stored tax figures. The XML is written as nested open and close calls, so the
 * order of the closes decides where the next element lands.
 */
#include "einvoice/demo_simulation.hpp"

#include <openssl/sha.h>

#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "documents/receipt.hpp"
#include "einvoice/document_request.hpp"
#include "einvoice/xml_writer.hpp"
#include "money/igv.hpp"
#include "money/money.hpp"

namespace tiquel::einvoice {

namespace {

using core::number_of;
using core::text_of;

// One spelling of the number for the document ID, the hash and the QR text, so that they agree.
std::string correlativeText(const Json& sale) { return money::numberText(number_of(sale, "correlative")); }

using Attrs = XmlWriter::Attributes;

std::string money(money::Cents c) { return money::centsToText(c); }
const Attrs kPen = {{"currencyID", "PEN"}};

std::string documentId(const Json& sale) { return text_of(sale, "series") + "-" + correlativeText(sale); }

// Goes by length alone: 11 characters give "6", 8 give "1", and any other length, empty included,
// gives "0". simulationQrText repeats this rule inline, so a change belongs in both places.
std::string customerKind(const std::string& doc) { return doc.size() == 11 ? "6" : doc.size() == 8 ? "1" : "0"; }

// Closes only what it opens; the caller still has to close its own cac:TaxCategory. The document
// total and the invoice lines share it, so they name the same tax.
void taxScheme(XmlWriter& x) {
    x.open("cac:TaxScheme");
    x.leaf("cbc:ID", "1000");
    x.leaf("cbc:Name", "IGV");
    x.leaf("cbc:TaxTypeCode", "VAT");
    x.close();
}

}  // namespace

// Works in two passes: first a tax line per item and the totals over them, then the XML from top
// to bottom. The totals have to exist before any element is written, because the amount in words
// and the tax summary come ahead of the lines.
std::string demoInvoiceXml(const Json& sale, const Json& store, const Json& customer, const std::string& hash) {
    // A sale without its own rate takes the default. simulationQrText chooses the rate the same
    // way, which keeps both tax splits on one rate.
    const std::string rate =
        text_of(sale, "igvRate").empty() ? std::string(money::kDefaultIgvRate) : text_of(sale, "igvRate");
    const money::TaxContext context{rate, std::nullopt};
    std::vector<Json> items;
    // Missing or non-array items leave the list empty, and the document is then written without
    // invoice lines.
    if (const Json* list = core::member(sale, "items"); list && list->is_array())
        items = list->get<std::vector<Json>>();
    std::vector<money::TaxLine> lines;
    for (const auto& i : items) {
        money::TaxLineInput in;
        in.unitPriceWithTax = money::safeCents(number_of(i, "unitPrice"));
        in.quantity = money::DecimalArg(number_of(i, "quantity", 1));
        in.discount = money::safeCents(number_of(i, "discount"));
        // The subtotal is taken as already net of the discount, so the discount is added back to
        // get the amount before it. Two units at 10.00 with 1.50 off have a subtotal of 18.50, and
        // 1850 + 150 gives 2000 cents.
        in.amountWithTax = money::sumCents({money::safeCents(number_of(i, "subtotal")), in.discount});
        lines.push_back(money::computeTaxLine(in, context));
    }
    const money::TaxTotals totals = money::documentTotals(lines);
    const std::string created = text_of(sale, "createdAt");
    const std::string ruc(core::trim(text_of(store, "taxId")));
    const std::string legal(core::trim(text_of(store, "businessName")));
    std::string trade(core::trim(text_of(store, "tradeName")));
    if (trade.empty()) trade = legal;
    const std::string doc(core::trim(text_of(sale, "customerDocumentNumber")));
    // The name stored on the sale wins over the customer record, and the generic name is used only
    // when both are empty.
    std::string buyer = text_of(sale, "customerBusinessName");
    if (buyer.empty()) buyer = text_of(customer, "name");
    if (buyer.empty()) buyer = "CLIENTES VARIOS";

    XmlWriter x;
    x.open("Invoice", {{"xmlns", ublNamespace("Invoice-2")},
                       {"xmlns:cac", ublNamespace("CommonAggregateComponents-2")},
                       {"xmlns:cbc", ublNamespace("CommonBasicComponents-2")},
                       {"xmlns:ds", "http://www.w3.org/2000/09/xmldsig#"},
                       {"xmlns:ext", ublNamespace("CommonExtensionComponents-2")}});
    x.open("ext:UBLExtensions");
    x.open("ext:UBLExtension");
    x.open("ext:ExtensionContent");
    x.open("ds:Signature", {{"Id", "Signature-Panetro"}});
    x.open("ds:SignedInfo");
    x.leaf("ds:CanonicalizationMethod", "", {{"Algorithm", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"}});
    x.leaf("ds:SignatureMethod", "", {{"Algorithm", "http://www.w3.org/2000/09/xmldsig#rsa-sha1"}});
    x.open("ds:Reference", {{"URI", ""}});
    x.leaf("ds:DigestMethod", "", {{"Algorithm", "http://www.w3.org/2000/09/xmldsig#sha1"}});
    x.leaf("ds:DigestValue", hash);
    // Ends ds:Reference and ds:SignedInfo, so that the signature value becomes a sibling of
    // ds:SignedInfo inside ds:Signature.
    x.close();
    x.close();
    // A demo document carries no signature, only a placeholder where it would go.
    x.leaf("ds:SignatureValue", "SIMULACION-LOCAL-SIN-FIRMA");
    // These four closes leave ds:Signature and the three extension wrappers, returning to the
    // Invoice root for the body of the document.
    x.close();
    x.close();
    x.close();
    x.close();
    x.leaf("cbc:UBLVersionID", "2.1");
    x.leaf("cbc:CustomizationID", "2.0");
    x.leaf("cbc:ID", documentId(sale));
    // The shop's own day: an evening sale in Lima is not tomorrow's document.
    const auto issued = limaDateTime(created);
    // When limaDateTime gives nothing, the first ten characters of createdAt serve as the date and
    // the time stays empty.
    x.leaf("cbc:IssueDate", issued ? issued->first : created.substr(0, 10));
    x.leaf("cbc:IssueTime", issued ? issued->second : "");
    // Any type other than FACTURA is written as a boleta, "03"; simulationQrText and demoCdrXml
    // make the same choice.
    x.leaf("cbc:InvoiceTypeCode", text_of(sale, "documentType") == "FACTURA" ? "01" : "03", {{"listID", "0101"}});
    // amountInWords takes soles, not cents: a total of 11550 goes in as 115.5 and reads CIENTO
    // QUINCE Y 50/100 SOLES.
    x.leaf("cbc:Note", documents::amountInWords(money::centsToSoles(totals.total)), {{"languageLocaleID", "1000"}});
    x.leaf("cbc:DocumentCurrencyCode", "PEN");
    x.open("cac:AccountingSupplierParty");
    x.open("cac:Party");
    x.open("cac:PartyIdentification");
    x.leaf("cbc:ID", ruc.empty() ? "20000000001" : ruc, {{"schemeID", "6"}});
    x.close();
    x.open("cac:PartyName");
    x.leaf("cbc:Name", trade);
    x.close();
    x.open("cac:PartyLegalEntity");
    x.leaf("cbc:RegistrationName", legal);
    x.open("cac:RegistrationAddress");
    const std::string city(core::trim(text_of(store, "city")));
    x.leaf("cbc:CityName", city.empty() ? "Lima" : city);
    // UBL has no cbc:AddressLine: the line goes inside cac:AddressLine, after the city.
    x.open("cac:AddressLine");
    x.leaf("cbc:Line", std::string(core::trim(text_of(store, "address"))));
    x.close();
    x.open("cac:Country");
    x.leaf("cbc:IdentificationCode", "PE");
    x.close();
    // Ends the address, the legal entity, the party and the supplier, in that order, before the
    // customer starts at root level.
    x.close();
    x.close();
    x.close();
    x.close();
    x.open("cac:AccountingCustomerParty");
    x.open("cac:Party");
    x.open("cac:PartyIdentification");
    // The kind is judged from the real number, not from the zeros written in its place, so a
    // missing document gets "0" and not the "1" that eight characters would give.
    x.leaf("cbc:ID", doc.empty() ? "00000000" : doc, {{"schemeID", customerKind(doc)}});
    x.close();
    x.open("cac:PartyLegalEntity");
    x.leaf("cbc:RegistrationName", buyer);
    x.close();
    x.close();
    x.close();
    x.open("cac:TaxTotal");
    x.leaf("cbc:TaxAmount", money(totals.igv), kPen);
    x.open("cac:TaxSubtotal");
    x.leaf("cbc:TaxableAmount", money(totals.operGravadas), kPen);
    x.leaf("cbc:TaxAmount", money(totals.igv), kPen);
    x.open("cac:TaxCategory");
    taxScheme(x);
    x.close();
    x.close();
    x.close();
    x.open("cac:LegalMonetaryTotal");
    // The line amount is without tax while the other two include it: at 18%, a sale of 118.00
    // gives 100.00 here and 118.00 below.
    x.leaf("cbc:LineExtensionAmount", money(totals.operGravadas), kPen);
    x.leaf("cbc:TaxInclusiveAmount", money(totals.total), kPen);
    x.leaf("cbc:PayableAmount", money(totals.total), kPen);
    x.close();
    const money::DecimalArg rateArg(rate);
    for (std::size_t n = 0; n < items.size(); ++n) {
        const Json& item = items[n];
        // lines was filled in item order with one entry per item, so the same index pairs an item
        // with its tax. Skipping an item in the first loop would shift every later pair.
        const money::TaxLine& l = lines[n];
        x.open("cac:InvoiceLine");
        x.leaf("cbc:ID", std::to_string(n + 1));
        // The default quantity of 1 matches the one used for the tax line, so the printed quantity
        // and the computed amounts agree.
        x.leaf("cbc:InvoicedQuantity", money::numberText(number_of(item, "quantity", 1)),
               {{"unitCode", core::flag_of(item, "isService") ? "ZZ" : "NIU"}});
        x.leaf("cbc:LineExtensionAmount", money(l.taxableValue), kPen);
        x.open("cac:PricingReference");
        x.open("cac:AlternativeConditionPrice");
        // This is the price as sold, tax included; cac:Price at the end of the line carries the
        // unit value from computeTaxLine instead.
        x.leaf("cbc:PriceAmount", money::toFixedText(number_of(item, "unitPrice"), 2), kPen);
        x.leaf("cbc:PriceTypeCode", "01");
        x.close();
        x.close();
        if (l.discount > 0) {
            // The discount is stated without tax, as the gap between the base before the discount
            // and the taxable value. With a gross of 118.00 at 18% and a taxable value of 90.00,
            // the base is 100.00, the discount 10.00 and the factor 0.10000. Subtracting, instead
            // of splitting the discount by itself, makes base minus discount equal the taxable
            // value to the cent.
            const money::Cents grossBase = money::splitIgv(l.grossAmount, rateArg).base;
            const money::Cents discountBase = money::subtractCents(grossBase, l.taxableValue);
            x.open("cac:AllowanceCharge");
            x.leaf("cbc:ChargeIndicator", "false");
            x.leaf("cbc:AllowanceChargeReasonCode", "00");
            // The factor is a fraction of the base, not a percentage; a base of zero gets a fixed
            // text to avoid dividing by it.
            x.leaf("cbc:MultiplierFactorNumeric",
                   grossBase > 0
                       ? money::toFixedText(static_cast<double>(discountBase) / static_cast<double>(grossBase), 5)
                       : "0.00000");
            x.leaf("cbc:Amount", money(discountBase), kPen);
            x.leaf("cbc:BaseAmount", money(grossBase), kPen);
            x.close();
        }
        x.open("cac:TaxTotal");
        x.leaf("cbc:TaxAmount", money(l.igv), kPen);
        x.open("cac:TaxSubtotal");
        x.leaf("cbc:TaxableAmount", money(l.taxableValue), kPen);
        x.leaf("cbc:TaxAmount", money(l.igv), kPen);
        x.open("cac:TaxCategory");
        // The rate is kept as text and parsed here, so "10.5" is written as 10.50.
        x.leaf("cbc:Percent", money::toFixedText(money::parseUserNumber(rate), 2));
        x.leaf("cbc:TaxExemptionReasonCode", "10");
        taxScheme(x);
        x.close();
        x.close();
        x.close();
        x.open("cac:Item");
        x.leaf("cbc:Description", documents::itemDescription(item));
        x.close();
        x.open("cac:Price");
        x.leaf("cbc:PriceAmount", l.unitValue, kPen);
        x.close();
        x.close();
    }
    x.close();
    return x.document();
}

// Builds the acceptance from the sale, the store and the given time alone; it does not read the
// invoice XML, and its outcome is fixed as accepted.
std::string demoCdrXml(const Json& sale, const Json& store, const std::string& now) {
    const std::string id = documentId(sale);
    const bool factura = text_of(sale, "documentType") == "FACTURA";
    const std::string ruc(core::trim(text_of(store, "taxId")));
    const std::string name(core::trim(text_of(store, "businessName")));
    XmlWriter x;
    x.open("ApplicationResponse", {{"xmlns", ublNamespace("ApplicationResponse-2")},
                                   {"xmlns:cac", ublNamespace("CommonAggregateComponents-2")},
                                   {"xmlns:cbc", ublNamespace("CommonBasicComponents-2")}});
    x.leaf("cbc:UBLVersionID", "2.0");
    x.leaf("cbc:CustomizationID", "1.0");
    // The response has an ID of its own, the document's with "R-" in front; the references further
    // down use the bare ID.
    x.leaf("cbc:ID", "R-" + id);
    x.leaf("cbc:IssueDate", now.substr(0, 10));
    // Expects the form "2026-12-13T14:05:09", from which it cuts "14:05:09". The length check
    // matters because substr throws when the start lies beyond the end of a shorter text.
    x.leaf("cbc:IssueTime", now.size() >= 19 ? now.substr(11, 8) : "");
    x.leaf("cbc:ResponseDate", now.substr(0, 10));
    x.leaf("cbc:ResponseTime", now.size() >= 19 ? now.substr(11, 8) : "");
    x.open("cac:SenderParty");
    x.open("cac:PartyIdentification");
    x.leaf("cbc:ID", "20131312955", {{"schemeID", "6"}});
    x.close();
    x.open("cac:PartyLegalEntity");
    x.leaf("cbc:RegistrationName", "SUNAT - Superintendencia Nacional de Aduanas y de Administración Tributaria");
    x.close();
    x.close();
    x.open("cac:ReceiverParty");
    x.open("cac:PartyIdentification");
    x.leaf("cbc:ID", ruc.empty() ? "20000000001" : ruc, {{"schemeID", "6"}});
    x.close();
    x.open("cac:PartyLegalEntity");
    x.leaf("cbc:RegistrationName", name.empty() ? "EMPRESA" : name);
    x.close();
    x.close();
    x.open("cac:DocumentResponse");
    x.open("cac:Response");
    x.leaf("cbc:ReferenceID", id);
    x.leaf("cbc:ResponseCode", "0");
    x.leaf("cbc:Description", std::string("La ") + (factura ? "Factura" : "Boleta de Venta") + " numero " + id +
                                  " ha sido aceptada por SUNAT");
    x.close();
    x.open("cac:DocumentReference");
    x.leaf("cbc:ID", id);
    x.leaf("cbc:DocumentTypeCode", factura ? "01" : "03");
    x.close();
    x.close();
    x.close();
    return x.document();
}

// Hashes the issuer, series, number, total and creation time, joined with bars, so the same sale
// gives the same hash each time. It cannot cover the XML, which itself contains the hash. The
// 32-byte SHA-256 digest becomes 44 characters of base64.
std::string simulationHash(const Json& sale, const Json& store) {
    const std::string text = text_of(store, "taxId") + "|" + text_of(sale, "series") + "|" + correlativeText(sale) +
                             "|" + money::numberText(number_of(sale, "totalAmount")) + "|" + text_of(sale, "createdAt");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return core::to_base64(digest, sizeof digest);
}

// Joins ten fields, each followed by a bar, the last one included. The hash is passed in so that
// the QR text carries the same one as the invoice.
std::string simulationQrText(const Json& sale, const Json& store, const std::string& hash) {
    std::string ruc(core::trim(text_of(store, "taxId")));
    if (ruc.empty()) ruc = "20000000001";
    std::vector<money::ItemAmounts> amounts;
    if (const Json* items = core::member(sale, "items"); items && items->is_array()) {
        for (const auto& i : *items) {
            // Quantity defaults to 1 and missing amounts are read with number_of's own default, as
            // in demoInvoiceXml.
            amounts.push_back({number_of(i, "unitPrice"), number_of(i, "quantity", 1), number_of(i, "subtotal"),
                               number_of(i, "discount")});
        }
    }
    const std::string rate =
        text_of(sale, "igvRate").empty() ? std::string(money::kDefaultIgvRate) : text_of(sale, "igvRate");
    const auto totals = money::saleTotalsFromItems(amounts, rate);
    const std::string doc = text_of(sale, "customerDocumentNumber");
    const std::string kind = doc.size() == 11 ? "6" : doc.size() == 8 ? "1" : "0";
    const std::string created = text_of(sale, "createdAt");
    return ruc + "|" + (text_of(sale, "documentType") == "FACTURA" ? "01" : "03") + "|" + text_of(sale, "series") +
           "|" + correlativeText(sale) + "|" + money::toFixedText(totals.taxAmount, 2) + "|" +
           money::toFixedText(totals.totalAmount, 2) + "|" +
           (limaDateTime(created) ? limaDateTime(created)->first : created.substr(0, 10)) + "|" + kind + "|" +
           (doc.empty() ? "00000000" : doc) + "|" + hash + "|";
}

// Works on a copy, so the caller's sale is unchanged; fields of the same names that it already had
// are overwritten.
Json applyDemoSimulation(const Json& sale, const Json& store, const std::string& now, const Json& customer) {
    Json out = sale;
    const std::string hash = simulationHash(sale, store);
    out["xmlContent"] = demoInvoiceXml(sale, store, customer, hash);
    out["cdrContent"] = demoCdrXml(sale, store, now);
    out["sunatStatus"] = "ACEPTADO";
    out["sunatHash"] = hash;
    out["sunatQrData"] = simulationQrText(sale, store, hash);
    out["sunatCdrResponseCode"] = "0";
    out["sunatCdrDescription"] = kDemoCdrDescription;
    out["sunatSentAt"] = now;
    // Set along with the ACEPTADO status, so that a reader of the sale can tell this acceptance
    // was produced locally.
    out["isSimulation"] = true;
    return out;
}

}  // namespace tiquel::einvoice
