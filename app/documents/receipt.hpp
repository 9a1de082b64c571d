#pragma once
// The sale receipt: one content in one order, rendered three ways: the printed ticket
// (receipt blocks for the ESC/POS encoder), the on-screen preview (also what the system
// print dialog prints) and a PDF copy; plus the link and message that send it by WhatsApp.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/escpos.hpp"
#include "money/igv.hpp"

namespace tiquel::documents {

using Json = nlohmann::json;

struct IssuerHeader {
    std::string title;
    std::vector<std::string> subtitles, details;
    std::string slogan;
};
IssuerHeader issuerHeader(const Json& store);

// A sale's payment method as the ticket names it ("Efectivo", "Yape/Plin", "Mixto"...); empty
// for an unknown one.
std::string ticketPaymentLabel(const std::string& method);

// "SON: CIENTO QUINCE Y 50/100 SOLES".
std::string amountInWords(double soles);

enum class FiscalState { Pending, Signed, Accepted, Rejected, Demo, Simulated };
FiscalState fiscalState(const Json& sale);

std::string receiptDocumentNumber(const Json& sale);  // B001-000042
std::string receiptDocumentTitle(const Json& sale);   // BOLETA DE VENTA ELECTRÓNICA
std::string itemDescription(const Json& item);        // Paquete de Gaseosa 500 ml x6
std::string customerDocLabel(const Json& sale);       // "D.N.I.:", "R.U.C.:", "DOC.:"
// "13/12/2026, 14:05" (":09" more with seconds), Lima time.
std::string receiptDate(const std::string& createdAt, bool seconds);
bool shouldOpenDrawer(const Json& sale);

struct ReceiptPair {
    std::string label, value;
};
// A sale line as every rendering prints it: a combo's component is its quantity and product
// name; any other line its description, unit price, list amount and discount ("-1.50").
struct ReceiptLine {
    std::string quantity, description, unitPrice, total, discount;
    bool component = false;
};

// What a sale's receipt says, read from the sale and its store once; the three renderings
// below only lay it out, each with its own labels.
struct ReceiptContent {
    IssuerHeader issuer;
    bool issuerHasRuc = false;
    std::string documentTitle, number;
    std::optional<std::string> order;  // the restaurant order's number, when the sale has one
    std::string serviceHeader, warranty;
    std::string createdAt;
    struct Payment {
        std::string method;
        double amount = 0;
    };
    std::vector<Payment> payments;  // the parts of a mixed payment
    std::string paymentMethod;
    std::string cashierName, terminalName;
    std::string customerDocLabel, customerDocument, customerName;
    bool anonymousBoleta = false;  // a BOLETA with no customer document: CLIENTES VARIOS
    std::vector<ReceiptLine> lines;
    money::DisplaySplit split;
    std::string rate;  // "18", "10.5"
    double discounts = 0;
    std::vector<ReceiptPair> payable;  // the cash rounding and what was paid, under the total
    bool credit = false, internal = false, cancelled = false;
    FiscalState fiscalState = FiscalState::Pending;
    std::string qrData, hash;
    std::string footer;
    std::string paperWidth;  // "58mm" or "80mm"
    std::optional<std::string> logoUrl;
};
ReceiptContent receiptContent(const Json& sale, const Json& store);

// The printed ticket. `creditBalance`: the customer's pending balance when it could be read.
std::vector<ReceiptBlock> saleReceiptBlocks(const ReceiptContent& c,
                                            std::optional<double> creditBalance = std::nullopt);
std::vector<ReceiptBlock> saleReceiptBlocks(const Json& sale, const Json& store,
                                            std::optional<double> creditBalance = std::nullopt);
// The on-screen receipt, ready to draw.
Json receiptPreview(const ReceiptContent& c);
Json receiptPreview(const Json& sale, const Json& store);

// The PDF copy's layout.
struct ReceiptModel {
    using Pair = ReceiptPair;
    using Line = ReceiptLine;
    std::string issuerTitle;
    std::vector<std::string> issuerLines;
    std::string documentTitle, number;
    std::vector<std::string> extraHeader;
    std::vector<Pair> facts;
    std::vector<Line> lines;
    std::vector<Pair> totals;
    std::string total, amountInWords;
    std::vector<Pair> payable;  // the cash rounding and what was paid, under the total
    FiscalState fiscalState = FiscalState::Pending;
    std::vector<std::string> notices;
    std::string qrData, hash, footer;
    bool cancelled = false, isInternalNote = false;
};
ReceiptModel receiptModel(const ReceiptContent& c);
ReceiptModel receiptModel(const Json& sale, const Json& store);
std::vector<std::uint8_t> receiptPdf(const ReceiptModel& model);
std::string receiptFileName(const ReceiptModel& model);

// A QR symbol (error correction M) as rows of dark modules, and as an SVG image with a
// quiet zone of `margin` modules.
std::vector<std::vector<bool>> qrModules(const std::string& data);
std::string qrSvg(const std::string& data, int pixels, int margin = 1);

// Sending the receipt: the customer's phone as 9 digits starting with 9, or nothing.
std::optional<std::string> normalizePhone(const std::string& typed);
// https://<web host>/b/<token>; `site` ("http://127.0.0.1:54321") when another site serves the
// receipts (a cloud on this machine).
std::string receiptLink(const std::string& token, const std::string& site = {});
std::string whatsappMessage(const Json& sale, const Json& store, const std::string& link);
std::string whatsappLink(const std::string& phone, const std::string& message);

}  // namespace tiquel::documents
