/*
 * Builds a UBL invoice or credit note from a request, signs it with XML-DSig and returns the XML,
 * its digest and the QR text. The request is first screened for what this code does not sign, then
 * its amounts are recomputed and compared with the total charged. The document is held as a tree
 * of Node, so the same content can be written in canonical form for hashing and signing and in
 * ordinary form for output. The digest must be taken before the signature is put in the tree, and
 * the signature covers SignedInfo, which holds that digest.
 */
#include "einvoice/signed_invoice.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "einvoice/xml_writer.hpp"
#include "money/igv.hpp"
#include "money/money.hpp"

namespace tiquel::einvoice {

namespace {

using core::text_of;

constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";

// The document as a tree: it is serialised once and canonicalised twice (whole, and SignedInfo).
struct Node {
    // Carries its prefix, as in "cbc:ID"; the prefixes are bound by the declarations on the root
    // element.
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Node> children;
    std::string text;
    bool cdata = false;

    // The returned reference lasts until the next add on the same parent, which may reallocate its
    // children. References deeper down survive, because moving a child keeps its own children's
    // storage in place; that is why ExtensionContent can be held while the root goes on growing.
    Node& add(std::string child, std::string value = {}, bool as_cdata = false,
              std::vector<std::pair<std::string, std::string>> attrs = {}) {
        children.push_back(Node{std::move(child), std::move(attrs), {}, std::move(value), as_cdata});
        return children.back();
    }
};

// Attributes keep their insertion order and empty elements are written in the short form. Neither
// affects the signature, since a verifier parses this text and canonicalises it again.
void serialise(const Node& n, std::string& out) {
    out += "<" + n.name;
    for (const auto& [k, v] : n.attributes) out += " " + k + "=\"" + XmlWriter::escapeAttribute(v) + "\"";
    if (n.children.empty() && n.text.empty()) {
        out += "/>";
        return;
    }
    out += ">";
    if (n.cdata)
        out += "<![CDATA[" + n.text + "]]>";
    else
        out += XmlWriter::escapeText(n.text);
    for (const auto& c : n.children) serialise(c, out);
    out += "</" + n.name + ">";
}

// The escapes are those Canonical XML prescribes for attribute values: ">" stays as it is, while
// tab, line feed and carriage return become references. A single different byte would give another
// digest.
std::string c14n_attribute(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#x9;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            default: out += c;
        }
    }
    return out;
}

// In text, ">" is escaped, but quotes, tabs and line feeds stay literal, the reverse of the
// attribute rules.
std::string c14n_text(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#xD;"; break;
            default: out += c;
        }
    }
    return out;
}

// The colon matters: "xmlns:cac" is a declaration, whereas a name that merely starts with "xmlns"
// is not.
bool is_namespace(const std::string& attribute) { return attribute == "xmlns" || attribute.rfind("xmlns:", 0) == 0; }

// Inclusive Canonical XML 1.0: namespace declarations first, then the other attributes, each
// sorted by name; start and end tags always; CDATA as escaped text. `inherited` are the
// declarations in scope that the apex of a subtree writes on its own start tag.
void canonical(const Node& n, std::string& out, const std::vector<std::pair<std::string, std::string>>& inherited,
               const Node* skip) {
    if (&n == skip) return;
    // At the apex, the inherited declarations are merged with the node's own before sorting, so
    // they come out in one ordered run.
    std::vector<std::pair<std::string, std::string>> namespaces = inherited, others;
    for (const auto& a : n.attributes) (is_namespace(a.first) ? namespaces : others).push_back(a);
    std::sort(namespaces.begin(), namespaces.end());
    std::sort(others.begin(), others.end());
    out += "<" + n.name;
    for (const auto& [k, v] : namespaces) out += " " + k + "=\"" + c14n_attribute(v) + "\"";
    for (const auto& [k, v] : others) out += " " + k + "=\"" + c14n_attribute(v) + "\"";
    out += ">" + c14n_text(n.text);
    // Children get no inherited declarations: the apex has written them, and canonical form does
    // not repeat one already in effect.
    for (const auto& c : n.children) canonical(c, out, {}, skip);
    out += "</" + n.name + ">";
}

// Encodes the raw digest bytes, not their hexadecimal form: 20 bytes give 28 characters.
std::string sha1_base64(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
    return core::to_base64(digest, size);
}

// Characters a signed document may not carry (the service's writer would change them).
bool clean_text(std::string_view s) {
    // "]]>" would end a CDATA section early, and names and descriptions are written as CDATA.
    if (s.find("]]>") != std::string_view::npos) return false;
    for (char32_t c : core::utf8_decode(s))
        if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) return false;
    return true;
}

// Compares values, not spellings: "18" and "18.00" are both brought to scale 2 and match. Text
// that does not parse counts as a different rate, so the caller refuses the document instead of
// passing on a parse error.
bool same_rate(const std::string& a, const std::string& b) {
    try {
        const auto x = money::parseDecimal(a), y = money::parseDecimal(b);
        const int scale = std::max(x.scale, y.scale);
        return money::rescale(x, scale) == money::rescale(y, scale);
    } catch (const std::exception&) {
        return false;
    }
}

using Attributes = std::vector<std::pair<std::string, std::string>>;
Attributes pen() { return {{"currencyID", "PEN"}}; }

void tax_scheme(Node& category, const char* id, const char* name, const char* code) {
    Node& scheme = category.add("cac:TaxScheme");
    scheme.add("cbc:ID", id);
    scheme.add("cbc:Name", name);
    scheme.add("cbc:TaxTypeCode", code);
}

}  // namespace

// Parses the private key once and returns a signer whose function holds it. Copies of that
// function share the one key, which is freed with the last of them.
Signer opensslSigner(std::string pkcs8Der, std::string certificateDerBase64) {
    const auto* p = reinterpret_cast<const unsigned char*>(pkcs8Der.data());
    EVP_PKEY* raw = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8Der.size()));
    // Wipes this function's copy of the key bytes before the null check, so that a failed parse
    // wipes them too.
    OPENSSL_cleanse(pkcs8Der.data(), pkcs8Der.size());
    if (!raw) throw std::runtime_error("La llave de firma no se pudo leer");
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    // Each call makes its own digest context, so no signing state passes from one document to the
    // next. The result is the raw signature bytes; Base64 is applied by the caller.
    return {std::move(certificateDerBase64), [key](std::string_view data) {
                std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
                std::size_t size = 0;
                // The call with a null output only asks for the largest possible size; the second
                // call signs and sets the real one, hence the resize after it.
                if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1 ||
                    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size()) != 1)
                    throw std::runtime_error("No se pudo firmar el comprobante");
                std::string out(size, '\0');
                if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
                    throw std::runtime_error("No se pudo firmar el comprobante");
                out.resize(size);
                return out;
            }};
}

// Collects every reason instead of stopping at the first, so the error can name them all; an empty
// list means the request may be signed. The strings also serve as keys: build_signed removes some
// by their exact text, so a wording changed here must change there.
std::vector<std::string> signingRefusals(const Json& r) {
    std::vector<std::string> reasons;
    const std::string type = text_of(r, "document_type");
    if (type != "01" && type != "03") reasons.emplace_back("tipo de comprobante");
    const Json payment = r.value("payment", Json::object());
    if (text_of(r, "currency") != "PEN" || text_of(payment, "method") != "CONTADO")
        reasons.emplace_back("moneda o forma de pago");
    const Json customer = r.value("customer", Json::object());
    // An address is a reason to refuse because the buyer block built below has no place for one.
    if (!text_of(customer, "address").empty()) reasons.emplace_back("direccion del cliente");
    const Json items = r.value("items", Json::array());
    // An empty list is refused along with any line whose code is not "10", as each line is later
    // written with that code and taxed at the one rate.
    if (items.empty() ||
        std::any_of(items.begin(), items.end(), [](const Json& i) { return text_of(i, "affectation_code") != "10"; }))
        reasons.emplace_back("afectacion");
    // The mere presence of the key counts, even with an empty value.
    if (std::any_of(items.begin(), items.end(), [](const Json& i) { return i.contains("discount"); }))
        reasons.emplace_back("descuento");
    bool clean = clean_text(text_of(customer, "name")) && clean_text(text_of(customer, "document_number"));
    for (const auto& i : items)
        clean = clean && clean_text(text_of(i, "description")) && clean_text(text_of(i, "code"));
    if (!clean) reasons.emplace_back("texto con caracteres no admitidos");
    return reasons;
}

// Every field is followed by a bar, the last one included: "a" and "b" give "a|b|". A bar inside a
// field would shift the ones after it, so it is refused.
std::string qrText(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        if (f.find('|') != std::string::npos) throw DeviceSigningUnsupported("Un campo del QR no puede contener \"|\"");
        out += f + "|";
    }
    return out;
}

namespace {

// Does the work for both public builders; by_service only lifts refusals, and the steps after them
// are shared. It throws DeviceSigningUnsupported when the request is refused, the rates differ or
// the total does not match.
SignedDocument build_signed(const Json& r, const Issuer& issuer, const Signer& signer, bool by_service) {
    auto reasons = signingRefusals(r);
    // The service also issues credit notes and lines with a discount; the tills sign neither.
    if (by_service) {
        if (text_of(r, "document_type") == "07")
            reasons.erase(std::remove(reasons.begin(), reasons.end(), "tipo de comprobante"), reasons.end());
        reasons.erase(std::remove(reasons.begin(), reasons.end(), "descuento"), reasons.end());
    }
    // The issuer's texts give the same reason as the customer's or the items', so it is added only
    // when not yet listed.
    if (!clean_text(issuer.legalName) || !clean_text(issuer.tradeName) || !clean_text(issuer.addressLine))
        if (std::find(reasons.begin(), reasons.end(), "texto con caracteres no admitidos") == reasons.end())
            reasons.emplace_back("texto con caracteres no admitidos");
    if (!reasons.empty()) {
        std::string joined;
        for (const auto& reason : reasons) joined += (joined.empty() ? "" : ", ") + reason;
        throw DeviceSigningUnsupported("La caja no firma este comprobante: " + joined);
    }
    const std::string rate = text_of(r, "igv_rate");
    // The amounts come from the request's rate, so a company registered with another one must not
    // get a document computed with it.
    if (!same_rate(issuer.igvRate, rate))
        throw DeviceSigningUnsupported("La empresa tiene IGV " + issuer.igvRate + " y la caja calcula " + rate);

    // The lines as the till's tax engine computes them, every one taxed at the request's rate.
    // Each line as the till's tax engine computes it, after its discount; and before it, for
    // the discount's own amounts.
    std::vector<money::TaxLine> lines, before_discount;
    for (const auto& i : r["items"]) {
        money::TaxLineInput in;
        in.unitPriceWithTax = money::centsFromText(text_of(i, "unit_price_with_tax"));
        in.quantity = money::DecimalArg(money::parseDecimal(text_of(i, "quantity")));
        in.amountWithTax = money::centsFromText(text_of(i, "amount_with_tax"));
        // Computed before in.discount is set: the two results differ only by the discount, and
        // their difference is the allowance written on the line. Without a discount they are
        // equal.
        before_discount.push_back(money::computeTaxLine(in, {rate, std::nullopt}));
        if (const std::string d = text_of(i, "discount"); !d.empty()) in.discount = money::centsFromText(d);
        lines.push_back(money::computeTaxLine(in, {rate, std::nullopt}));
    }
    const money::TaxTotals totals = money::documentTotals(lines);
    // Compared in whole cents with no tolerance, so a document is signed only for the amount
    // actually charged.
    if (totals.total != money::centsFromText(text_of(r, "pos_total")))
        throw DeviceSigningUnsupported("El total cobrado no cuadra con las lineas");

    const std::string type = text_of(r, "document_type");
    const std::string series(core::trim(text_of(r, "series")));
    // Written without leading zeros: series F001 and number 123 give "F001-123".
    const std::string correlative = std::to_string(r.value("correlative", 0LL));
    const Json& customer = r["customer"];
    const bool note = type == "07";
    // Kept in a variable because it is used twice: on the root element, and as the inherited
    // declarations when SignedInfo is canonicalised alone. The two must stay identical.
    const Attributes namespaces = {{"xmlns", ublNamespace(note ? "CreditNote-2" : "Invoice-2")},
                                   {"xmlns:cac", ublNamespace("CommonAggregateComponents-2")},
                                   {"xmlns:cbc", ublNamespace("CommonBasicComponents-2")},
                                   {"xmlns:ds", kDsig},
                                   {"xmlns:ext", ublNamespace("CommonExtensionComponents-2")}};
    // UBL defines child elements as ordered sequences, so the order of the add calls from here on
    // is part of the format, not a matter of style.
    Node invoice{note ? "CreditNote" : "Invoice", namespaces, {}, {}, false};
    Node& content = invoice.add("ext:UBLExtensions").add("ext:UBLExtension").add("ext:ExtensionContent");
    invoice.add("cbc:UBLVersionID", "2.1");
    invoice.add("cbc:CustomizationID", "2.0");
    invoice.add("cbc:ID", series + "-" + correlative);
    invoice.add("cbc:IssueDate", text_of(r, "issue_date"));
    invoice.add("cbc:IssueTime", text_of(r, "issue_time"));
    // Only invoices carry this element; a credit note is told apart by its root element and
    // namespace.
    if (!note) invoice.add("cbc:InvoiceTypeCode", type, false, {{"listID", "0101"}});
    invoice.add("cbc:Note", legendInWords(totals.total), true, {{"languageLocaleID", "1000"}});
    invoice.add("cbc:DocumentCurrencyCode", "PEN");
    if (note) {
        // What the note cancels, and why.
        const Json& ref = r["reference"];
        Node& discrepancy = invoice.add("cac:DiscrepancyResponse");
        discrepancy.add("cbc:ReferenceID", text_of(ref, "document_number"));
        discrepancy.add("cbc:ResponseCode", text_of(ref, "reason_code"));
        discrepancy.add("cbc:Description", text_of(ref, "reason_description"), true);
        Node& billed = invoice.add("cac:BillingReference").add("cac:InvoiceDocumentReference");
        billed.add("cbc:ID", text_of(ref, "document_number"));
        billed.add("cbc:DocumentTypeCode", text_of(ref, "document_type"));
    }
    Node& signature = invoice.add("cac:Signature");
    signature.add("cbc:ID", "SIGN" + issuer.ruc);
    Node& signatory = signature.add("cac:SignatoryParty");
    signatory.add("cac:PartyIdentification").add("cbc:ID", issuer.ruc);
    signatory.add("cac:PartyName").add("cbc:Name", issuer.legalName, true);
    signature.add("cac:DigitalSignatureAttachment").add("cac:ExternalReference").add("cbc:URI", "#GREENTER-SIGN");
    Node& supplier = invoice.add("cac:AccountingSupplierParty").add("cac:Party");
    supplier.add("cac:PartyIdentification").add("cbc:ID", issuer.ruc, false, {{"schemeID", "6"}});
    // The legal name stands in for an empty trade name. A name of "0" counts as none and leaves
    // the element out, as a product code of "0" does further down.
    const std::string shown_name = issuer.tradeName.empty() ? issuer.legalName : issuer.tradeName;
    if (!shown_name.empty() && shown_name != "0") supplier.add("cac:PartyName").add("cbc:Name", shown_name, true);
    Node& legal = supplier.add("cac:PartyLegalEntity");
    legal.add("cbc:RegistrationName", issuer.legalName, true);
    Node& address = legal.add("cac:RegistrationAddress");
    address.add("cbc:ID", issuer.ubigeo);
    address.add("cbc:AddressTypeCode", issuer.establishmentCode);
    address.add("cbc:CitySubdivisionName", "-");
    address.add("cbc:CityName", issuer.province);
    address.add("cbc:CountrySubentity", issuer.department);
    address.add("cbc:District", issuer.district);
    address.add("cac:AddressLine").add("cbc:Line", issuer.addressLine, true);
    address.add("cac:Country").add("cbc:IdentificationCode", "PE");
    Node& buyer = invoice.add("cac:AccountingCustomerParty").add("cac:Party");
    buyer.add("cac:PartyIdentification")
        .add("cbc:ID", text_of(customer, "document_number"), false,
             {{"schemeID", std::string(core::trim(text_of(customer, "document_type")))}});
    buyer.add("cac:PartyLegalEntity").add("cbc:RegistrationName", text_of(customer, "name"), true);
    // The payment terms can be fixed text because the refusals let no method but CONTADO through;
    // type "03" and credit notes have no such block.
    if (type == "01") {
        Node& terms = invoice.add("cac:PaymentTerms");
        terms.add("cbc:ID", "FormaPago");
        terms.add("cbc:PaymentMeansID", "Contado");
    }
    Node& tax = invoice.add("cac:TaxTotal");
    tax.add("cbc:TaxAmount", xmlAmount(totals.igv + totals.icbper), false, pen());
    const auto subtotal = [&](money::Cents base, money::Cents amount, const char* id, const char* name,
                              const char* code) {
        Node& sub = tax.add("cac:TaxSubtotal");
        sub.add("cbc:TaxableAmount", xmlAmount(base), false, pen());
        // A zero amount is written as a bare "0" for the two untaxed groups, while the IGV group
        // keeps the usual amount format even at zero.
        sub.add("cbc:TaxAmount", amount == 0 && std::string(id) != "1000" ? "0" : xmlAmount(amount), false, pen());
        tax_scheme(sub.add("cac:TaxCategory"), id, name, code);
    };
    // The three groups are written even when their base is zero.
    subtotal(totals.operGravadas, totals.igv, "1000", "IGV", "VAT");
    subtotal(totals.operInafectas, 0, "9998", "INA", "FRE");
    subtotal(totals.operExoneradas, 0, "9997", "EXO", "VAT");
    Node& monetary = invoice.add("cac:LegalMonetaryTotal");
    const money::Cents bases = totals.operGravadas + totals.operExoneradas + totals.operInafectas;
    monetary.add("cbc:LineExtensionAmount", xmlAmount(bases), false, pen());
    monetary.add("cbc:TaxInclusiveAmount", xmlAmount(bases + totals.igv + totals.icbper), false, pen());
    monetary.add("cbc:PayableAmount", xmlAmount(totals.total), false, pen());
    const std::string percent = xmlNumber(rate);
    // lines, before_discount and the request's items run in parallel, so index k means the same
    // line in all three; the printed line number starts at 1.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Json& item = r["items"][k];
        const money::TaxLine& l = lines[k];
        Node& line = invoice.add(note ? "cac:CreditNoteLine" : "cac:InvoiceLine");
        line.add("cbc:ID", std::to_string(k + 1));
        line.add(note ? "cbc:CreditedQuantity" : "cbc:InvoicedQuantity", xmlNumber(text_of(item, "quantity")), false,
                 {{"unitCode", text_of(item, "unit")}});
        line.add("cbc:LineExtensionAmount", xmlAmount(l.taxableValue), false, pen());
        Node& price = line.add("cac:PricingReference").add("cac:AlternativeConditionPrice");
        price.add("cbc:PriceAmount", xmlNumber(text_of(item, "unit_price_with_tax")), false, pen());
        price.add("cbc:PriceTypeCode", "01");
        if (l.discount > 0) {
            // A discount that lowers the taxable value (catalogue 53, code 00), without IGV.
            const money::Cents base = before_discount[k].taxableValue;
            const money::Cents amount = base - l.taxableValue;
            // The factor is kept in hundred-thousandths and rounded half up in integers: 20.00 off
            // a base of 30.00 gives (2000 * 100000 + 1500) / 3000 = 66667, printed as 0.66667. A
            // zero base gives 0 instead of a division by zero.
            const long long factor = base > 0 ? (amount * 100'000 + base / 2) / base : 0;
            char factor_text[48];
            std::snprintf(factor_text, sizeof factor_text, "%lld.%05lld", factor / 100'000, factor % 100'000);
            Node& allowance = line.add("cac:AllowanceCharge");
            allowance.add("cbc:ChargeIndicator", "false");
            allowance.add("cbc:AllowanceChargeReasonCode", "00");
            allowance.add("cbc:MultiplierFactorNumeric", factor_text);
            allowance.add("cbc:Amount", xmlAmount(amount), false, pen());
            allowance.add("cbc:BaseAmount", xmlAmount(base), false, pen());
        }
        Node& line_tax = line.add("cac:TaxTotal");
        line_tax.add("cbc:TaxAmount", xmlAmount(l.igv), false, pen());
        Node& sub = line_tax.add("cac:TaxSubtotal");
        sub.add("cbc:TaxableAmount", xmlAmount(l.taxableValue), false, pen());
        sub.add("cbc:TaxAmount", xmlAmount(l.igv), false, pen());
        Node& category = sub.add("cac:TaxCategory");
        category.add("cbc:Percent", percent);
        category.add("cbc:TaxExemptionReasonCode", "10");
        tax_scheme(category, "1000", "IGV", "VAT");
        Node& described = line.add("cac:Item");
        described.add("cbc:Description", text_of(item, "description"), true);
        if (const std::string code = text_of(item, "code"); !code.empty() && code != "0")
            described.add("cac:SellersItemIdentification").add("cbc:ID", code);
        if (const std::string code = text_of(item, "sunat_product_code"); !code.empty())
            described.add("cac:CommodityClassification").add("cbc:ItemClassificationCode", code);
        // The unit value here is without tax; the price with tax stands under PricingReference.
        line.add("cac:Price").add("cbc:PriceAmount", xmlNumber(l.unitValue), false, pen());
    }

    // The digest below holds only if ExtensionContent is still empty, so anything added there
    // earlier must stop the signing.
    if (!content.children.empty()) throw DeviceSigningUnsupported("El comprobante ya esta firmado");
    // The digest over the whole invoice while its extension is still empty: the same bytes the
    // enveloped-signature transform leaves once the signature is inside.
    std::string whole;
    canonical(invoice, whole, {}, nullptr);
    const std::string digest = sha1_base64(whole);
    // The ds prefix is not declared here: it is bound on the root, where the finished signature
    // ends up.
    Node sig{"ds:Signature", {{"Id", "GreenterSign"}}, {}, {}, false};
    Node& info = sig.add("ds:SignedInfo");
    info.add("ds:CanonicalizationMethod", {}, false,
             {{"Algorithm", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"}});
    info.add("ds:SignatureMethod", {}, false, {{"Algorithm", std::string(kDsig) + "rsa-sha1"}});
    // An empty URI refers to the whole enclosing document; the transform then takes the signature
    // itself out before hashing.
    Node& reference = info.add("ds:Reference", {}, false, {{"URI", ""}});
    reference.add("ds:Transforms")
        .add("ds:Transform", {}, false, {{"Algorithm", std::string(kDsig) + "enveloped-signature"}});
    reference.add("ds:DigestMethod", {}, false, {{"Algorithm", std::string(kDsig) + "sha1"}});
    reference.add("ds:DigestValue", digest);
    std::string signed_info;
    // SignedInfo is canonicalised on its own but must give the bytes a verifier gets inside the
    // document, where the root's namespaces are in scope. Without them the signature would not
    // verify.
    canonical(info, signed_info, namespaces, nullptr);
    // The key signs SignedInfo, not the invoice; the digest inside it is what ties the signature
    // to the content.
    const std::string value = signer.sign(signed_info);
    sig.add("ds:SignatureValue", core::to_base64(reinterpret_cast<const unsigned char*>(value.data()), value.size()));
    sig.add("ds:KeyInfo").add("ds:X509Data").add("ds:X509Certificate", signer.certificateDerBase64);
    // Goes in after both canonical passes, and from here on the tree must not change: any edit
    // outside the signature would break the digest.
    content.children.push_back(std::move(sig));

    // The declaration and the line breaks around the root lie outside the canonical form, so they
    // do not affect the digest.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    serialise(invoice, xml);
    xml += "\n";
    // The QR fields are positional, so their order is fixed. The amounts come from the same totals
    // as the XML, and the last field is the same digest as in DigestValue.
    return {xml, digest,
            qrText({issuer.ruc, type, series, correlative, xmlAmount(totals.igv), xmlAmount(totals.total),
                    text_of(r, "issue_date"), std::string(core::trim(text_of(customer, "document_type"))),
                    std::string(core::trim(text_of(customer, "document_number"))), digest})};
}

}  // namespace

// For the tills: every refusal applies, credit notes and discounts included.
SignedDocument buildSignedInvoice(const Json& request, const Issuer& issuer, const Signer& signer) {
    return build_signed(request, issuer, signer, false);
}

// For the service: type "07" and discounted lines pass, while the remaining refusals and the rate
// and total checks still hold.
SignedDocument buildServiceDocument(const Json& request, const Issuer& issuer, const Signer& signer) {
    return build_signed(request, issuer, signer, true);
}

}  // namespace tiquel::einvoice
