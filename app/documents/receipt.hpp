#pragma once
// The sale receipt: one content in one order, rendered three ways: the printed ticket
// (receipt blocks for the ESC/POS encoder), the on-screen preview (also what the system
// print dialog prints) and a PDF copy; plus the link and message that send it by WhatsApp.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/escpos.hpp"

namespace tiquel::documents {

using Json = nlohmann::json;

struct IssuerHeader {
    std::string title;
    std::vector<std::string> subtitles, details;
    std::string slogan;
};
IssuerHeader issuerHeader(const Json& store);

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

// The printed ticket. `creditBalance`: the customer's pending balance when it could be read.
std::vector<ReceiptBlock> saleReceiptBlocks(const Json& sale, const Json& store,
                                            std::optional<double> creditBalance = std::nullopt);
// The on-screen receipt, ready to draw.
Json receiptPreview(const Json& sale, const Json& store);

struct ReceiptModel {
    struct Pair {
        std::string label, value;
    };
    struct Line {
        std::string quantity, description, unitPrice, total, discount;
        bool component = false;
    };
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
