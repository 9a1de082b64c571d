/*
 * Renders the same sales as a printer stream, an on-screen receipt and a PDF, and checks the texts
 * a customer would read on each. Helpers build a sale from defaults plus changes, then turn each
 * rendering back into plain text: a Python decoder reads the printer bytes, pdftotext reads the
 * PDF, and the preview's JSON is flattened here. One ordered search then serves all three. The
 * smaller tests cover the parts used in them, such as amounts in words, document labels, fiscal
 * state, file names and the WhatsApp message. The tests run external programs, so python3, qpdf,
 * the poppler tools and zbarimg must be installed.
 */
#include "documents/receipt.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/product.hpp"
#include "core/text.hpp"
#include "run_tool.hpp"
#include "test_util.hpp"

using namespace tiquel::documents;
using tiquel::test::run_tool;

namespace {

// Built from the source directory given at compile time, so the test can run from any working
// directory.
const std::string kDecoder = std::string(TIQUEL_SOURCE_DIR) + "/tests/tools/escpos_decode.py";

const Json kStore = {{"tradeName", "Panadería El Trigal"},
                     {"businessName", "EL TRIGAL SAC"},
                     {"taxId", "20100070970"},
                     {"address", "Av. Los Próceres 123"},
                     {"city", "Santiago de Surco"},
                     {"phone", "01 555 1234"},
                     {"ticketSlogan", "El pan de cada día"},
                     {"paperWidth", "80mm"}};

// The subtotal is rounded to cents as a sale would store it. Fields in extra are applied last and
// can replace it: the discount case sets 14.5 for a line of 1 x 16.50.
Json item(const char* name, double quantity, double price, Json extra = Json::object()) {
    Json i = {{"id", std::string("i-") + name},
              {"productName", name},
              {"quantity", quantity},
              {"unitPrice", price},
              {"subtotal", std::round(quantity * price * 100) / 100}};
    i.update(extra);
    return i;
}

// A BOLETA of S/ 7.20 paid with 10 in cash, simulated locally (demo store).
Json sale(Json extra = Json::object()) {
    // The change agrees with the payment, 10 less 7.20 being 2.80. The update at the end replaces
    // whole top-level fields, so a case that passes payments or items gives the complete list, and
    // one that changes only paymentMethod keeps the cash payment.
    Json s = {{"id", "s1"},
              {"documentType", "BOLETA"},
              {"series", "B001"},
              {"correlative", 42},
              {"createdAt", "2026-12-13T19:05:09.000Z"},
              {"status", "COMPLETED"},
              {"totalAmount", 7.2},
              {"igvRate", "18"},
              {"paymentMethod", "CASH"},
              {"payments", {{{"id", "p1"}, {"method", "CASH"}, {"amount", 10}}}},
              {"changePEN", 2.8},
              {"cashierName", "Lucía Torres"},
              {"items", {item("Inca Kola 500 ml", 1, 3), item("Leche Gloria 400 g", 1, 4.2)}},
              {"isSimulation", true},
              {"sunatStatus", "ACEPTADO"}};
    s.update(extra);
    return s;
}

// Checks that the texts appear in this order.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts, const std::string& what) {
    // Each search starts after the previous match, so a repeated text needs its own occurrence:
    // "3.00" after "1 x 3.00" must be found a second time. Text between the parts is ignored.
    std::size_t at = 0;
    for (const auto& p : parts) {
        const auto found = text.find(p, at);
        // ASSERT leaves only this helper, so the caller goes on with the other renderings and one
        // run reports the failures of each.
        ASSERT_NE(found, std::string::npos)
            << what << ": falta \"" << p << "\" después de la posición " << at << " en:\n"
            << text;
        at = found + p.size();
    }
}

// Sends the sale through the encoder and reads the bytes back as text. widest returns the columns
// taken by the longest line, which the caller compares with the paper.
std::string printed(const Json& sale, int paper, std::size_t& widest) {
    tiquel::test::ScratchDir s;
    // The paper width is passed here and not taken from the store's "80mm", so one store serves
    // both widths.
    const auto file =
        s.write("t.bin", encodeReceipt(saleReceiptBlocks(sale, kStore), {"epson", paper, "cp858", false, true}));
    const auto r = run_tool("/usr/bin/python3 " + kDecoder + " " + file);
    EXPECT_EQ(r.status, 0) << r.out;
    const Json d = Json::parse(r.out);
    std::string text;
    widest = 0;
    std::size_t line = 0, qr = 0;
    // Lines and QR symbols in the order the printer meets them.
    for (const auto& event : d["events"]) {
        // Lines and QR symbols sit in separate arrays, and only the event list tells how they are
        // mixed. Each array has its own counter, which must move only on its own kind of event.
        if (event == "line") {
            const auto& l = d["lines"][line++];
            const std::string t = l["text"];
            // Columns are characters times the width factor, not bytes: a title of 10 letters in
            // double width takes 20 columns, and an accent still counts as one character.
            widest = std::max(widest, tiquel::core::utf8_decode(t).size() * l["width"].get<std::size_t>());
            text += t + "\n";
        } else if (event == "qr") {
            text += "[QR " + d["qr"][qr++]["data"].get<std::string>() + "]\n";
        }
    }
    return text;
}

// Joins the preview's fields in a fixed order. The expected lists rely on that order and on the
// single spaces between values, so a change here changes what the cases must contain.
std::string previewText(const Json& p) {
    std::string t = p["issuer"]["title"].get<std::string>() + "\n";
    for (const auto& f : p["facts"]) t += f["label"].get<std::string>() + " " + f["value"].get<std::string>() + "\n";
    for (const auto& i : p["items"]) {
        // A component line has only its text, without quantity or prices, so the other fields are
        // read only when the flag is false. The flag has to be a JSON boolean, or the conversion
        // throws.
        t += i["component"] ? i["text"].get<std::string>()
                            : i["quantity"].get<std::string>() + " " + i["description"].get<std::string>() + " " +
                                  i["unitPrice"].get<std::string>() + " " + i["total"].get<std::string>();
        // Kept on the line of its item, so a case can tell that the discount belongs to that
        // product.
        if (i.contains("discount")) t += " DESCUENTO " + i["discount"].get<std::string>();
        t += "\n";
    }
    for (const auto& r : p["totals"]) t += r["label"].get<std::string>() + " " + r["value"].get<std::string>() + "\n";
    t += p["total"]["label"].get<std::string>() + " " + p["total"]["value"].get<std::string>() + "\n";
    for (const auto& r : p["payable"]) t += r["label"].get<std::string>() + " " + r["value"].get<std::string>() + "\n";
    t += p["amountInWords"].get<std::string>() + "\n";
    for (const auto& l : p["notice"]["lines"]) t += l["text"].get<std::string>() + "\n";
    t += p["footer"].get<std::string>() + "\n";
    return t;
}

// The file is first checked by qpdf, since pdftotext may still get text out of a damaged PDF. The
// -layout option keeps the columns side by side, so a wrapped description shows its prices between
// its two halves.
std::string pdfText(const Json& sale) {
    tiquel::test::ScratchDir s;
    const auto model = receiptModel(sale, kStore);
    const auto file = s.write("r.pdf", receiptPdf(model));
    // Error output is joined to the normal output so that a failed check shows its reason in the
    // test message.
    const auto check = run_tool("qpdf --check " + file + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
    return run_tool("pdftotext -layout " + file + " -").out;
}

}  // namespace

TEST(Receipt, AmountInWords) {
    // The cases cover the irregular forms: one is UN before the currency, exactly 100 is CIEN but
    // 101 is CIENTO UN, and 1000 is MIL without UN. For 2500.75 the parts are DOS MIL, QUINIENTOS
    // and 75/100. Negative amounts are written without a sign, and a value that is not a number
    // reads as zero.
    const std::pair<double, const char*> cases[] = {
        {0.5, "SON: CERO Y 50/100 SOLES"},
        {1, "SON: UN Y 00/100 SOLES"},
        {21, "SON: VEINTIUN Y 00/100 SOLES"},
        {100, "SON: CIEN Y 00/100 SOLES"},
        {101, "SON: CIENTO UN Y 00/100 SOLES"},
        {115.5, "SON: CIENTO QUINCE Y 50/100 SOLES"},
        {1000, "SON: MIL Y 00/100 SOLES"},
        {2001, "SON: DOS MIL UN Y 00/100 SOLES"},
        {2500.75, "SON: DOS MIL QUINIENTOS Y 75/100 SOLES"},
        {21000, "SON: VEINTIUN MIL Y 00/100 SOLES"},
        {0.05, "SON: CERO Y 05/100 SOLES"},
        {-16, "SON: DIECISÉIS Y 00/100 SOLES"},
        {99.99, "SON: NOVENTA Y NUEVE Y 99/100 SOLES"},
        {222, "SON: DOSCIENTOS VEINTIDOS Y 00/100 SOLES"},
        {999999.99, "SON: NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE Y 99/100 SOLES"},
        {1250000, "SON: UN MILLÓN DOSCIENTOS CINCUENTA MIL Y 00/100 SOLES"},
        {std::nan(""), "SON: CERO Y 00/100 SOLES"},
    };
    for (const auto& [amount, text] : cases) EXPECT_EQ(amountInWords(amount), text) << amount;
}

TEST(Receipt, IssuerHeaderAndDerivedTexts) {
    IssuerHeader h = issuerHeader(kStore);
    EXPECT_EQ(h.title, "Panadería El Trigal");
    EXPECT_EQ(h.subtitles, std::vector<std::string>{"EL TRIGAL SAC"});
    EXPECT_EQ(h.details, (std::vector<std::string>{"R.U.C. N° 20100070970", "Av. Los Próceres 123", "Santiago de Surco",
                                                   "Tel: 01 555 1234"}));
    // Here the legal name takes the title instead of the trade name, and then it is not repeated
    // as a subtitle.
    h = issuerHeader({{"tradeName", "Negocio de Ana"}, {"businessName", "ANA SAC"}, {"taxId", "10467793549"}});
    EXPECT_EQ(h.title, "ANA SAC");
    EXPECT_TRUE(h.subtitles.empty());
    // A name of only spaces counts as missing.
    EXPECT_EQ(issuerHeader({{"tradeName", " "}}).title, "Datos del negocio sin completar");

    // A size already written in the packaging name is removed before the units are added, whatever
    // its case or trailing space, so "Caja X12 " gives "x12" once. With one unit per package the
    // name is only a variant and follows the product.
    const std::pair<Json, const char*> descriptions[] = {
        {item("Gaseosa 500 ml", 1, 1, {{"packagingName", "Paquete x6"}, {"unitsPerPackage", 6}}),
         "Paquete de Gaseosa 500 ml x6"},
        {item("Gaseosa 500 ml", 1, 1, {{"packagingName", "Caja X12 "}, {"unitsPerPackage", 12}}),
         "Caja de Gaseosa 500 ml x12"},
        {item("Gaseosa 500 ml", 1, 1, {{"packagingName", "Six pack"}, {"unitsPerPackage", 6}}),
         "Six pack de Gaseosa 500 ml x6"},
        {item("Café", 1, 1, {{"packagingName", "Grande"}, {"unitsPerPackage", 1}}), "Café Grande"},
        {item("Pan", 1, 1), "Pan"},
        {Json::object(), "Producto"},
    };
    for (const auto& [i, text] : descriptions) EXPECT_EQ(itemDescription(i), text);

    EXPECT_EQ(customerDocLabel({{"documentType", "FACTURA"}, {"customerDocumentNumber", "20100070970"}}), "R.U.C.:");
    EXPECT_EQ(customerDocLabel({{"documentType", "BOLETA"}, {"customerDocumentNumber", "45678123"}}), "D.N.I.:");
    // A given document type decides the label; the last case has neither a type nor a number of a
    // known form and gets the general "DOC.:".
    EXPECT_EQ(customerDocLabel({{"customerDocumentNumber", "AB12"}, {"customerDocumentType", "7"}}), "PASAPORTE:");
    EXPECT_EQ(customerDocLabel({{"customerDocumentNumber", "123"}}), "DOC.:");
    // Times are shown in Lima, five hours behind UTC, so 03:00 on the 14th is 22:00 on the 13th
    // and the printed day changes too. The flag adds the seconds.
    EXPECT_EQ(receiptDate("2026-12-13T19:05:09.000Z", false), "13/12/2026, 14:05");
    EXPECT_EQ(receiptDate("2026-12-14T03:00:00.000Z", true), "13/12/2026, 22:00:00");
    // An empty sale still gets a complete number, with a default series and correlative.
    EXPECT_EQ(receiptDocumentNumber(Json::object()), "B001-000001");
    EXPECT_TRUE(shouldOpenDrawer(sale({{"paymentMethod", "MIXED"}})));
    // The payments have to be replaced too, because the default sale carries a cash payment that
    // could open the drawer by itself.
    EXPECT_FALSE(shouldOpenDrawer(sale({{"paymentMethod", "YAPE"}, {"payments", {{{"method", "YAPE"}}}}})));
}

TEST(Receipt, FiscalState) {
    const Json live = {{"isSimulation", false}};
    // A SIMULADO status is told apart from the simulation flag: with the same flag, ACEPTADO is
    // Demo and not Simulated.
    EXPECT_EQ(fiscalState({{"sunatStatus", "SIMULADO"}, {"isSimulation", true}}), FiscalState::Simulated);
    EXPECT_EQ(fiscalState({{"sunatStatus", "ACEPTADO"}, {"isSimulation", true}}), FiscalState::Demo);
    EXPECT_EQ(fiscalState({{"sunatStatus", "ACEPTADO"}}), FiscalState::Demo);  // no CDR code and no flag
    // A CDR response code proves the acceptance even when the sale has no simulation flag.
    EXPECT_EQ(fiscalState({{"sunatStatus", "ACEPTADO"}, {"sunatCdrResponseCode", "0"}}), FiscalState::Accepted);
    // OBSERVADO counts as accepted.
    EXPECT_EQ(fiscalState({{"sunatStatus", "OBSERVADO"}, {"isSimulation", false}}), FiscalState::Accepted);
    EXPECT_EQ(fiscalState({{"sunatStatus", "RECHAZADO"}, {"isSimulation", false}}), FiscalState::Rejected);
    EXPECT_EQ(fiscalState({{"sunatStatus", "PENDIENTE_ENVIO"}, {"isSimulation", false}}), FiscalState::Pending);
    // With both hash and QR data the document is already signed and only waits to be sent, so it
    // must not be shown as merely pending.
    EXPECT_EQ(
        fiscalState(
            {{"sunatStatus", "PENDIENTE_ENVIO"}, {"isSimulation", false}, {"sunatHash", "h"}, {"sunatQrData", "q"}}),
        FiscalState::Signed);
}

// The same sales in the three renderings: the printer stream (read back by the decoder),
// the on-screen receipt and the PDF copy (read back by pdftotext).
TEST(Receipt, ATableOfSalesInTheThreeRenderings) {
    const std::string site = std::string(tiquel::product::kTaxAuthoritySite);
    // Each list holds the parts to find in order, not the whole receipt. In the first sale 7.20 /
    // 1.18 gives a base of 6.10 and a tax of 1.10. In the rounded one 10.66 less 0.06 is 10.60
    // paid, and 20 less that is the 9.40 of change, while the amount in words stays at the full
    // 10.66.
    struct Case {
        const char* what;
        Json sale;
        std::vector<std::string> ticket, preview, pdf;
    } cases[] = {
        {"efectivo con vuelto (boleta demo)",
         sale(),
         {"Panadería El Trigal",
          "EL TRIGAL SAC",
          "R.U.C. N° 20100070970",
          "El pan de cada día",
          "BOLETA DE VENTA",
          "B001-000042",
          "Fecha:",
          "13/12/2026, 14:05",
          "Moneda:",
          "SOLES (PEN)",
          "Forma de pago:",
          "Efectivo",
          "Cajero:",
          "Lucía Torres",
          "Adquiriente:",
          "CLIENTES VARIOS",
          "INCA KOLA 500 ML",
          "1 x 3.00",
          "3.00",
          "LECHE GLORIA 400 G",
          "OP. GRAVADA:",
          "S/ 6.10",
          "I.G.V. (18%):",
          "S/ 1.10",
          "IMPORTE TOTAL:",
          "S/ 7.20",
          "SON: SIETE Y 20/100 SOLES",
          "MODO DEMO (SIN VALIDEZ FISCAL)",
          "¡GRACIAS POR SU COMPRA!"},
         {"Fecha de Emisión: 13/12/2026, 14:05:09", "Forma de Pago: Contado - Efectivo", "Cajero: Lucía Torres",
          "Adquiriente: CLIENTES VARIOS", "OP. INAFECTA: S/ 0.00", "IMPORTE TOTAL: S/ 7.20",
          "MODO DEMO / EMULACION LOCAL (SIN VALIDEZ FISCAL)"},
         {"PANADERÍA EL TRIGAL",
          "BOLETA DE VENTA ELECTRÓNICA",
          "B001-000042",
          "Fecha de emisión",
          "13/12/2026, 14:05",
          "Forma de pago",
          "Contado - Efectivo",
          "Cliente",
          "CLIENTES VARIOS",
          "CANT",
          "DESCRIPCIÓN",
          "INCA KOLA 500 ML",
          "OP. GRAVADA",
          "S/ 6.10",
          "IMPORTE TOTAL",
          "S/ 7.20",
          "SON: SIETE Y 20/100 SOLES",
          "MODO DEMO / EMULACION LOCAL (SIN VALIDEZ FISCAL)",
          "¡GRACIAS POR SU COMPRA!",
          "Emitido con Tiquel"}},
        {"mixto, con DNI",
         sale({{"paymentMethod", "MIXED"},
               {"customerDocumentNumber", "45678123"},
               {"customerDocumentType", "1"},
               {"payments", {{{"method", "CASH"}, {"amount", 5}}, {{"method", "YAPE"}, {"amount", 2.2}}}}}),
         {"Forma de pago:", "MIXTO (2)", "Efectivo", "S/ 5.00", "Yape/Plin", "S/ 2.20", "D.N.I.:", "45678123"},
         {"Forma de Pago: MIXTO (2)", "· Efectivo: S/ 5.00", "· Yape/Plin: S/ 2.20", "D.N.I.: 45678123"},
         {"Forma de pago", "Mixto (2)", "D.N.I.", "45678123"}},
        {"en dólares (el comprobante va en soles)",
         sale({{"currency", "USD"}, {"exchangeRate", 3.75}, {"amountPaidUSD", 2}, {"changeUSD", 0.08}}),
         {"SOLES (PEN)", "S/ 7.20"},
         {"Moneda: SOLES (PEN)"},
         {"SOLES (PEN)"}},
        {"descuentos y empaques",
         sale({{"totalAmount", 14.5},
               {"items",
                {item(
                    "Inca Kola 500 ml", 1, 16.5,
                    {{"packagingName", "Paquete x6"}, {"unitsPerPackage", 6}, {"discount", 2}, {"subtotal", 14.5}})}}}),
         // The line shows its list amount, so its "Descuento" is read once.
         {"PAQUETE DE INCA KOLA 500 ML X6", "1 x 16.50", "16.50", "Descuento", "-2.00", "DESCUENTOS:", "S/ 2.00",
          "IMPORTE TOTAL:", "S/ 14.50", "SON: CATORCE Y 50/100 SOLES"},
         {"PAQUETE DE INCA KOLA 500 ML X6 16.50 16.50 DESCUENTO -2.00", "DESCUENTOS: S/ 2.00"},
         {"PAQUETE DE INCA", "16.50", "16.50", "KOLA 500 ML X6", "DESCUENTO", "-2.00", "DESCUENTOS", "S/ 2.00"}},
        {"efectivo redondeado a favor del cliente",
         sale({{"totalAmount", 10.66},
               {"cashRounding", 0.06},
               {"changePEN", 9.4},
               {"payments", {{{"id", "p1"}, {"method", "CASH"}, {"amount", 20}}}},
               {"items", {item("Pan francés", 1, 10.66)}}}),
         {"IMPORTE TOTAL:", "S/ 10.66", "REDONDEO:", "-S/ 0.06", "TOTAL PAGADO:", "S/ 10.60",
          "SON: DIEZ Y 66/100 SOLES"},
         {"IMPORTE TOTAL: S/ 10.66", "REDONDEO: -S/ 0.06", "TOTAL PAGADO: S/ 10.60"},
         {"IMPORTE TOTAL", "S/ 10.66", "REDONDEO", "-S/ 0.06", "TOTAL PAGADO", "S/ 10.60"}},
        {"factura aceptada con RUC y QR",
         sale({{"documentType", "FACTURA"},
               {"series", "F001"},
               {"customerDocumentNumber", "20100070970"},
               {"customerBusinessName", "ACME SAC"},
               {"isSimulation", false},
               {"sunatCdrResponseCode", "0"},
               {"sunatHash", "v4pHwndcDfhc3AczLzX="},
               {"sunatQrData", "20100070970|01|F001|42|1.10|7.20|2026-12-13|6|20100070970|v4pHwndcDfhc3AczLzX=|"}}),
         {"FACTURA ELECTRÓNICA", "F001-000042", "R.U.C.:", "20100070970", "Adquiriente: ACME SAC",
          "[QR 20100070970|01|F001|42", "Hash: v4pHwndcDfhc3AczLzX=", "CON CDR ACEPTADO POR SUNAT",
          "Representación impresa del", "Consulte en " + site},
         {"R.U.C.: 20100070970", "Adquiriente: ACME SAC", "COMPROBANTE CON CDR ACEPTADO POR SUNAT",
          "Consulte su comprobante en: " + site},
         {"FACTURA ELECTRÓNICA", "F001-000042", "R.U.C.", "20100070970", "Cliente", "ACME SAC",
          "Código Hash: v4pHwndcDfhc3AczLzX=", "COMPROBANTE CON CDR ACEPTADO POR SUNAT",
          "Consulte su comprobante en " + site}},
        {"nota de venta",
         sale({{"documentType", "NOTA_VENTA"}, {"series", "N001"}}),
         {"NOTA DE VENTA", "N001-000042", "DOCUMENTO NO VÁLIDO COMO"},
         {"DOCUMENTO NO VÁLIDO COMO COMPROBANTE DE PAGO"},
         {"NOTA DE VENTA", "N001-000042", "DOCUMENTO NO VÁLIDO COMO COMPROBANTE DE PAGO"}},
        {"al crédito",
         sale({{"documentType", "NOTA_VENTA"},
               {"paymentMethod", "CREDIT"},
               {"customerBusinessName", "Rosa Pérez"},
               {"payments", {{{"method", "CREDIT"}, {"amount", 7.2}}}}}),
         {"Forma de pago:", "Crédito", "Adquiriente: Rosa Pérez", "VENTA AL CRÉDITO"},
         {"Forma de Pago: Crédito", "Adquiriente: Rosa Pérez"},
         {"Crédito", "Cliente", "Rosa Pérez"}},
        {"boleta pendiente de envío",
         sale({{"isSimulation", false}, {"sunatStatus", "PENDIENTE_ENVIO"}}),
         {"PENDIENTE DE EMISIÓN ELECTRÓNICA", "Se firmará y enviará a SUNAT"},
         {"PENDIENTE DE EMISIÓN ELECTRÓNICA"},
         {"PENDIENTE DE EMISIÓN ELECTRÓNICA"}},
    };
    for (const auto& c : cases) {
        // The same list must hold on both papers, so a long text is listed only up to where the
        // narrow one may break it.
        for (int paper : {58, 80}) {
            std::size_t widest = 0;
            const std::string ticket = printed(c.sale, paper, widest);
            expectInOrder(ticket, c.ticket, std::string(c.what) + " (ticket " + std::to_string(paper) + " mm)");
            // The limits are the columns of each paper, 32 on 58 mm and 48 on 80 mm; a longer line
            // would be wrapped by the printer and spoil the alignment.
            EXPECT_LE(widest, paper == 58 ? 32u : 48u) << c.what;
        }
        expectInOrder(previewText(receiptPreview(c.sale, kStore)), c.preview, std::string(c.what) + " (pantalla)");
        expectInOrder(pdfText(c.sale), c.pdf, std::string(c.what) + " (PDF)");
    }
}

// Finding the QR text in the data would not show that it was drawn well, so the page is turned
// into an image and read by a real scanner.
TEST(Receipt, ThePdfCopyCarriesAQrThatScans) {
    tiquel::test::ScratchDir s;
    const std::string qr = "20100070970|01|F001|42|1.10|7.20|2026-12-13|6|20100070970|v4pHwndcDfhc3AczLzX=|";
    const Json accepted =
        sale({{"isSimulation", false}, {"sunatCdrResponseCode", "0"}, {"sunatHash", "h"}, {"sunatQrData", qr}});
    const auto model = receiptModel(accepted, kStore);
    EXPECT_EQ(receiptFileName(model), "boleta-B001-000042.pdf");
    const auto file = s.write("r.pdf", receiptPdf(model));
    // ASSERT, because the copy and the scan below both need the image; pdftoppm adds the page
    // number to the name it is given, which makes page-1.png.
    ASSERT_EQ(run_tool("pdftoppm -r 200 -png " + file + " " + (s.path() / "page").string()).status, 0);
    std::filesystem::create_directories(TIQUEL_DEFAULT_ARTIFACTS);
    // Keeps a picture to look at after the scratch directory is gone. Without overwrite_existing
    // the copy would throw on the second run.
    std::filesystem::copy_file(s.path() / "page-1.png",
                               std::filesystem::path(TIQUEL_DEFAULT_ARTIFACTS) / "receipt-pdf.png",
                               std::filesystem::copy_options::overwrite_existing);
    const auto scanned = run_tool("zbarimg --quiet --raw " + (s.path() / "page-1.png").string());
    // zbarimg ends its output with a line break, which has to go before the comparison.
    EXPECT_EQ(std::string(tiquel::core::trim(scanned.out)), qr);
    const auto info = run_tool("pdfinfo " + file);
    EXPECT_NE(info.out.find("BOLETA DE VENTA ELECTRÓNICA B001-000042"), std::string::npos) << info.out;
    // 80 mm is 80 / 25.4 * 72 = 226.77 points. The height is left open, as it is not part of the
    // check.
    EXPECT_NE(info.out.find("Page size:       226.77 x"), std::string::npos) << info.out;
    // The slash in the series becomes an underscore; left in, it would be read as a directory in
    // the file name.
    EXPECT_EQ(receiptFileName(receiptModel(sale({{"documentType", "NOTA_VENTA"}, {"series", "N/1"}}), kStore)),
              "nota-de-venta-N_1-000042.pdf");
}

TEST(Receipt, WhatsAppMessageAndLink) {
    // A valid number has nine digits and starts with 9, after removing spaces and the country code
    // 51. 87654321 is one digit short and 887654321 starts with 8, so neither gives a number.
    const std::pair<const char*, std::optional<std::string>> phones[] = {
        {"+51 987 654 321", "987654321"}, {"987654321", "987654321"},  {"87654321", std::nullopt},
        {"51987654321", "987654321"},     {"887654321", std::nullopt}, {"", std::nullopt}};
    for (const auto& [typed, expected] : phones) EXPECT_EQ(normalizePhone(typed), expected) << typed;
    const std::string link = receiptLink("AbCdEfGhIjKlMnOpQrStUv");
    EXPECT_EQ(link, "https://" + std::string(tiquel::product::kWebHost) + "/b/AbCdEfGhIjKlMnOpQrStUv");
    // The greeting uses only the first word of the customer's name. CLIENTES VARIOS, in the next
    // check, is a general label and not a person, so the greeting goes without a name.
    EXPECT_EQ(whatsappMessage(sale({{"customerBusinessName", "Rosa Pérez"}}), kStore, link),
              "Hola Rosa, gracias por tu compra en Panadería El Trigal. Tu Boleta B001-000042 por S/ 7.20: " + link);
    EXPECT_EQ(
        whatsappMessage(sale({{"customerBusinessName", "CLIENTES VARIOS"}, {"documentType", "FACTURA"}}), kStore, link),
        "Hola, gracias por tu compra en Panadería El Trigal. Tu Factura B001-000042 por S/ 7.20: " + link);
    // The country code is put back here, so the phone comes in its nine-digit form. The text is
    // encoded byte by byte, "ñ" as %C3%B1, and the "&" must become %26 or it would end the text
    // parameter.
    EXPECT_EQ(whatsappLink("987654321", "Hola, ñ & ok"),
              std::string(tiquel::product::kWhatsAppPrefix) + "51987654321?text=Hola%2C%20%C3%B1%20%26%20ok");
}
