/*
 * Builds signed tax documents from sale JSON and checks them with independent tools: xmlsec1 for
 * signatures, xmllint for schemas and canonical form, openssl for the digest and a Python script
 * for amounts. A sale first becomes a request, through documentRequest or creditNoteRequest, and
 * the request is then signed. buildSignedInvoice is the till's path and throws
 * DeviceSigningUnsupported for what it leaves to the service, while buildServiceDocument also
 * takes credit notes and line discounts. Each test has its own Keys, which provides the signer,
 * the certificate and the directory for the files handed to the tools.
 */
#include "einvoice/signed_invoice.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/random.hpp"
#include "einvoice/document_request.hpp"
#include "money/money.hpp"
#include "service_key.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::einvoice;
namespace fs = std::filesystem;

namespace {

using Keys = tiquel::test::ServiceKey;

// The quotes, ampersand and angle brackets are deliberate: they would break the XML if a name or
// address were written unescaped outside a CDATA section.
const Issuer kIssuer = {"20131312955",
                        "PANADERÍA QUISPE E.I.R.L.",
                        "Panadería \"Quispe\" & Hijos",
                        "Jr. Lima 123 <altos>",
                        "080101",
                        "CUSCO",
                        "CUSCO",
                        "CUSCO",
                        "0000",
                        "18"};

// The amounts must stay consistent, because the till refuses a total that differs from its lines:
// 24 x 0.50 = 12.00 and 0.45 x 18.00 = 8.10 give 20.10. The second line has a product code and the
// first has none, so both forms are covered.
Json sale() {
    return {{"id", "s1"},
            {"tenantId", "t1"},
            {"documentType", "BOLETA"},
            {"series", "B001"},
            {"correlative", 15},
            {"totalAmount", 20.1},
            {"igvRate", "18"},
            {"createdAt", "2026-12-13T15:00:00.000Z"},
            {"items",
             {{{"productId", "pan"},
               {"productName", "Pan francés"},
               {"quantity", 24},
               {"unitPrice", 0.5},
               {"subtotal", 12.0}},
              {{"productId", "queso"},
               {"productName", "Queso fresco"},
               {"quantity", 0.45},
               {"unitPrice", 18.0},
               {"subtotal", 8.1},
               {"sunatProductCode", "50131801"}}}}};
}

TEST(SignedInvoice, TheSchemaTheSignatureAndTheDigestHold) {
    Keys keys;
    const SignedDocument doc = buildSignedInvoice(documentRequest(sale()), kIssuer, keys.signer());
    const fs::path file = keys.dir.path() / "boleta.xml";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // tool opens it. A named stream would need closing first.
    std::ofstream(file, std::ios::binary) << doc.xml;
    EXPECT_EQ(doc.xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Invoice xmlns=", 0), 0u);
    EXPECT_NE(doc.xml.find("<cbc:Note languageLocaleID=\"1000\"><![CDATA[SON: VEINTE CON 10/100 SOLES]]></cbc:Note>"),
              std::string::npos);
    EXPECT_NE(doc.xml.find("<![CDATA[Jr. Lima 123 <altos>]]>"), std::string::npos);
    EXPECT_NE(doc.xml.find("<cbc:PriceAmount currencyID=\"PEN\">0.5</cbc:PriceAmount>"), std::string::npos);
    EXPECT_NE(doc.xml.find("<cbc:ItemClassificationCode>50131801</cbc:ItemClassificationCode>"), std::string::npos);

    const auto verified = tiquel::test::run_tool("xmlsec1 --verify --trusted-der " + keys.certificate().string() + " " +
                                                 file.string() + " 2>&1");
    EXPECT_EQ(verified.status, 0) << verified.out;

    // The digest is SHA-1 of the canonical invoice without its signature, as xmllint writes it.
    std::string unsigned_xml = doc.xml;
    // The closing tag's length is added so that the erased range takes in the whole signature
    // element.
    const auto from = unsigned_xml.find("<ds:Signature "), to = unsigned_xml.find("</ds:Signature>");
    unsigned_xml.erase(from, to + std::string("</ds:Signature>").size() - from);
    std::ofstream(keys.dir.path() / "sin-firma.xml", std::ios::binary) << unsigned_xml;
    // The pipeline ends in base64, which adds a line break; that is why the comparison below
    // appends one to digestValue.
    const auto digest = tiquel::test::run_tool("cd " + keys.dir.path().string() +
                                               " && xmllint --c14n sin-firma.xml | openssl sha1 -binary | base64");
    EXPECT_EQ(digest.out, doc.digestValue + "\n");
    // IGV is the sum of the lines' taxes: 12.00 / 1.18 = 10.17 leaves 1.83, and 8.10 / 1.18 = 6.86
    // leaves 1.24, in total 3.07. A sale without a customer gets "-" and eight zeros in the two
    // customer fields.
    EXPECT_EQ(doc.qrText, "20131312955|03|B001|15|3.07|20.10|2026-12-13|-|00000000|" + doc.digestValue + "|");

    // A tampered copy no longer verifies.
    std::string tampered = doc.xml;
    tampered.replace(tampered.find("Queso fresco"), 12, "Queso añejo!");
    std::ofstream(keys.dir.path() / "alterada.xml", std::ios::binary) << tampered;
    // A missing tool would also give a nonzero status, so this check counts only together with the
    // successful verification above.
    EXPECT_NE(tiquel::test::run_tool("xmlsec1 --verify --trusted-der " + keys.certificate().string() + " " +
                                     (keys.dir.path() / "alterada.xml").string() + " > /dev/null 2>&1")
                  .status,
              0);
}

TEST(SignedInvoice, TheDocumentFollowsTheUblSchema) {
    // The OASIS schemas sit beside the project, not in it.
    const std::string schema = std::string(TIQUEL_SOURCE_DIR) + "/../shared/data/ubl-2.1/maindoc/UBL-Invoice-2.1.xsd";
    if (!fs::exists(schema)) GTEST_SKIP() << "sin el esquema UBL 2.1 en " << schema;
    Keys keys;
    Json factura = sale();
    factura["documentType"] = "FACTURA";
    factura["customerDocumentNumber"] = "20100047218";
    factura["customerBusinessName"] = "CREDICORP & ASOCIADOS";
    // The boleta goes without a customer and the factura with one, so the schema sees both shapes;
    // the ampersand in the business name tests escaping as well.
    for (const Json& s : {sale(), factura}) {
        const SignedDocument doc = buildSignedInvoice(documentRequest(s), kIssuer, keys.signer());
        const fs::path file = keys.dir.path() / "documento.xml";
        std::ofstream(file, std::ios::binary) << doc.xml;
        const auto valid = tiquel::test::run_tool("xmllint --noout --schema " + schema + " " + file.string() + " 2>&1");
        EXPECT_EQ(valid.status, 0) << valid.out;
    }
}

// The service's credit note of a cancelled boleta: a CreditNote that names it, valid and signed.
TEST(SignedInvoice, TheServicesCreditNotePassesTheSchemaAndVerifies) {
    const std::string schema =
        std::string(TIQUEL_SOURCE_DIR) + "/../shared/data/ubl-2.1/maindoc/UBL-CreditNote-2.1.xsd";
    Keys keys;
    // The braces hold the note's own series, number, time and reason. The note credits the whole
    // first line, as the quantity of 24 checked below shows.
    const Json note = creditNoteRequest(sale(), {}, {"BB01", 3, "2026-12-14T02:30:00.000Z", "Cliente & devolución"});
    EXPECT_THROW(buildSignedInvoice(note, kIssuer, keys.signer()), DeviceSigningUnsupported);  // never on a till
    const SignedDocument doc = buildServiceDocument(note, kIssuer, keys.signer());
    EXPECT_NE(doc.xml.find("<CreditNote xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2\""),
              std::string::npos);
    // The reference pads the correlative to six digits, unlike the QR text, which writes 15 as it
    // is.
    EXPECT_NE(doc.xml.find("<cbc:ReferenceID>B001-000015</cbc:ReferenceID>"), std::string::npos);
    EXPECT_NE(doc.xml.find("<cbc:Description><![CDATA[Cliente & devolución]]></cbc:Description>"), std::string::npos)
        << doc.xml;
    EXPECT_NE(doc.xml.find("<cbc:CreditedQuantity unitCode=\"NIU\">24</cbc:CreditedQuantity>"), std::string::npos);
    // The first 27 characters end just after the IGV, so the total, date, customer and digest of
    // the note's QR text are not compared here.
    EXPECT_EQ(doc.qrText.substr(0, 27), "20131312955|07|BB01|3|3.07|");
    EXPECT_TRUE(keys.verifies(doc.xml));
    // The skip comes this late so that the content and signature checks above still run where the
    // schema is absent.
    if (!fs::exists(schema)) GTEST_SKIP() << "sin el esquema UBL 2.1 en " << schema;
    const fs::path file = keys.dir.path() / "nota.xml";
    std::ofstream(file, std::ios::binary) << doc.xml;
    const auto valid = tiquel::test::run_tool("xmllint --noout --schema " + schema + " " + file.string() + " 2>&1");
    EXPECT_EQ(valid.status, 0) << valid.out;
}

// A line discount, which only the service signs: an allowance of the line's value without IGV.
TEST(SignedInvoice, TheServiceWritesALineDiscountAsAnAllowance) {
    Keys keys;
    Json s = sale();
    // The subtotal is what was charged after the discount, 12.00 - 1.20 = 10.80, and with the
    // cheese's 8.10 the total becomes 18.90. Change the three values together.
    s["items"][0]["subtotal"] = 10.8;
    s["items"][0]["discount"] = 1.2;
    s["totalAmount"] = 18.9;
    const Json request = documentRequest(s);
    EXPECT_THROW(buildSignedInvoice(request, kIssuer, keys.signer()), DeviceSigningUnsupported);
    const SignedDocument doc = buildServiceDocument(request, kIssuer, keys.signer());
    // All amounts here are without IGV. The base is 12.00 / 1.18 = 10.17, the charged 10.80 / 1.18
    // gives 9.15, and the difference is the allowance of 1.02. The factor is 1.02 / 10.17 =
    // 0.10029, to five decimals.
    EXPECT_NE(doc.xml.find("<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
                           "<cbc:AllowanceChargeReasonCode>00</cbc:AllowanceChargeReasonCode>"
                           "<cbc:MultiplierFactorNumeric>0.10029</cbc:MultiplierFactorNumeric>"
                           "<cbc:Amount currencyID=\"PEN\">1.02</cbc:Amount>"
                           "<cbc:BaseAmount currencyID=\"PEN\">10.17</cbc:BaseAmount></cac:AllowanceCharge>"),
              std::string::npos)
        << doc.xml;
    // The lines' value is after the discount, and the document's total is what was charged.
    EXPECT_NE(doc.xml.find("<cbc:LineExtensionAmount currencyID=\"PEN\">9.15</cbc:LineExtensionAmount>"),
              std::string::npos);
    EXPECT_NE(doc.xml.find("<cbc:PayableAmount currencyID=\"PEN\">18.90</cbc:PayableAmount>"), std::string::npos);
    EXPECT_TRUE(keys.verifies(doc.xml));
    const std::string schema = std::string(TIQUEL_SOURCE_DIR) + "/../shared/data/ubl-2.1/maindoc/UBL-Invoice-2.1.xsd";
    if (!fs::exists(schema)) GTEST_SKIP() << "sin el esquema UBL 2.1 en " << schema;
    const fs::path file = keys.dir.path() / "descuento.xml";
    std::ofstream(file, std::ios::binary) << doc.xml;
    const auto valid = tiquel::test::run_tool("xmllint --noout --schema " + schema + " " + file.string() + " 2>&1");
    EXPECT_EQ(valid.status, 0) << valid.out;
}

TEST(SignedInvoice, WhatTheDeviceLeavesToTheService) {
    Keys keys;
    // Turns the outcome into text, the exception's message or "firmado", so refusals and successes
    // can be compared alike. Another exception type is not caught and fails the test.
    const auto refusal = [&](const Json& request, const Issuer& issuer = kIssuer) {
        try {
            buildSignedInvoice(request, issuer, keys.signer());
        } catch (const DeviceSigningUnsupported& e) {
            return std::string(e.what());
        }
        return std::string("firmado");
    };
    Json r = documentRequest(sale());
    r["items"][0]["discount"] = "1.00";
    r["customer"]["address"] = "Av. Sol 1";
    // U+0001 is not allowed in XML 1.0 even inside CDATA, so escaping cannot rescue this name.
    r["customer"]["name"] = "ANA\x01";
    // One message lists the three reasons together, in an order that differs from the order of the
    // assignments above.
    EXPECT_EQ(refusal(r),
              "La caja no firma este comprobante: direccion del cliente, descuento, texto con caracteres no "
              "admitidos");
    Issuer other = kIssuer;
    other.igvRate = "10.5";
    EXPECT_EQ(refusal(documentRequest(sale()), other), "La empresa tiene IGV 10.5 y la caja calcula 18");
    other.igvRate = "18.00";  // the same rate written otherwise
    EXPECT_EQ(refusal(documentRequest(sale()), other), "firmado");
    r = documentRequest(sale());
    // The lines still add up to 20.10, ten centimos less than this total.
    r["pos_total"] = "20.20";
    EXPECT_EQ(refusal(r), "El total cobrado no cuadra con las lineas");
    // The bar separates the fields of the QR text, so one inside a value would shift those after
    // it.
    EXPECT_THROW(qrText({"A|B"}), DeviceSigningUnsupported);
}

// Every amount of many generated documents (the till's, the service's with discounts, credit
// notes) against Python's decimal module: each line splits what was charged into its value and
// IGV to the cent, discounts are written without IGV, and the totals are the lines' sums.
TEST(SignedInvoice, AmountsAgreeWithPythonsDecimal) {
    Keys keys;
    // The seed is fixed and the standard defines this generator's sequence, so a failing document
    // number can be reproduced. Adding or moving a draw changes the cases that follow.
    std::mt19937 random(20270102);
    // Formats with integers to avoid floating-point rounding: 1205 gives 12.05 and 5 gives 0.05.
    // It expects amounts that are not negative.
    const auto text = [](long long cents) {
        return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
    };
    std::ostringstream cases;
    int count = 0;
    for (int n = 0; n < 300; ++n) {
        const int kind = n % 3;  // 0: the till's, 1: the service's with discounts, 2: a credit note
        const bool factura = random() % 3 == 0;
        const char* rate = random() % 4 == 0 ? "10" : "18";
        Json items = Json::array(), sold = Json::array();
        long long total = 0;
        const int lines = 1 + static_cast<int>(random() % 6);
        for (int l = 0; l < lines; ++l) {
            const long long price = 10 + random() % 25000;                     // centimos, with IGV
            const long long milli = random() % 2 ? 1000 * (1 + random() % 30)  // whole units or
                                                 : 1 + random() % 20000;       // weighed, 3 decimals
            // Quantities are in thousandths, and adding 500 rounds half a centimo up: 1800 x 450 +
            // 500, divided by 1000, is 810. A tiny weight of a cheap product can round to 0.
            const long long gross = (price * milli + 500) / 1000;
            // The test for gross above 1 keeps the modulus from being zero or negative. The
            // discount is at most gross - 1, so a discounted line still charges at least one
            // centimo.
            const long long discount = kind == 1 && random() % 2 && gross > 1 ? 1 + random() % (gross - 1) : 0;
            const long long charged = gross - discount;
            Json item = {{"productId", "p" + std::to_string(l)},
                         {"productName", "Producto " + std::to_string(l)},
                         {"quantity", static_cast<double>(milli) / 1000},
                         {"unitPrice", tiquel::money::centsToSoles(price)},
                         {"subtotal", tiquel::money::centsToSoles(charged)}};
            if (discount > 0) item["discount"] = tiquel::money::centsToSoles(discount);
            items.push_back(item);
            // The checker gets the exact centimos as text, apart from the soles values that went
            // into the sale, so it has its own record of what was charged.
            sold.push_back({{"charged", text(charged)}, {"discount", text(discount)}});
            total += charged;
        }
        Json s = sale();
        s["documentType"] = factura ? "FACTURA" : "BOLETA";
        s["series"] = factura ? "F001" : "B001";
        s["correlative"] = n + 1;
        s["igvRate"] = rate;
        s["totalAmount"] = tiquel::money::centsToSoles(total);
        s["items"] = items;
        // Identified customers: a boleta above S/ 700 needs one.
        s["customerDocumentNumber"] = factura ? "20100070970" : "45678912";
        s["customerName"] = factura ? "Supermercados Peruanos S.A." : "Juana Quispe";
        Issuer issuer = kIssuer;
        // Sale and issuer must carry the same rate, or the till refuses to sign.
        issuer.igvRate = rate;
        const Json request =
            kind == 2
                ? creditNoteRequest(s, {}, {factura ? "FF01" : "BB01", n + 1, "2026-12-14T02:30:00.000Z", "Devolucion"})
                : documentRequest(s);
        // The first kind never has a discount, so the till's function can sign it; the other two
        // go through the service's.
        const SignedDocument doc = kind == 0 ? buildSignedInvoice(request, issuer, keys.signer())
                                             : buildServiceDocument(request, issuer, keys.signer());
        // dump escapes the line breaks inside the XML, which keeps each document on one line of
        // the input.
        cases << Json{{"xml", doc.xml}, {"rate", rate}, {"total", text(total)}, {"lines", sold}}.dump() << "\n";
        ++count;
    }
    const fs::path in = keys.dir.path() / "casos.jsonl";
    std::ofstream(in, std::ios::binary) << cases.str();
    const auto checked = tiquel::test::run_tool(std::string("/usr/bin/python3 ") + TIQUEL_SOURCE_DIR +
                                                "/tests/tools/ubl_amounts.py < " + in.string());
    // Stops here if the script failed, since its output would then not be a list of answers.
    ASSERT_EQ(checked.status, 0) << checked.out;
    std::istringstream answers(checked.out);
    int read = 0;
    // Expects one answer per document, in input order, with an empty list when the amounts agree.
    // The number in the message starts at 1, like the correlative.
    for (std::string line; std::getline(answers, line); ++read) EXPECT_EQ(line, "[]") << "documento " << read + 1;
    // Without this count, a script that printed nothing or stopped early would pass, because the
    // loop checks just the lines it receives.
    EXPECT_EQ(read, count);
}

}  // namespace
