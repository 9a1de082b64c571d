#pragma once
// Receipts for a direct (raw) receipt printer: a document described as blocks, turned into
// one ESC/POS byte stream for one printer model, paper width and code page. The stream
// carries no image; the store logo reaches paper only through the system print path.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::documents {

using Bytes = std::vector<std::uint8_t>;

struct ReceiptBlock {
    enum class Kind { Text, Columns, Separator, Qr, Feed };
    Kind kind = Kind::Text;
    std::string text;             // text; the left text of columns
    std::string right;            // columns
    std::string align = "left";   // text: left, center, right
    bool bold = false;            // text, columns
    int size = 1;                 // text: 1 or 2
    bool tall = false;            // text
    std::string character = "-";  // separator
    std::string data;             // qr
    double lines = 0;             // feed

    static ReceiptBlock textBlock(std::string text, std::string align = "left", bool bold = false, int size = 1);
    static ReceiptBlock columns(std::string left, std::string right, bool bold = false);
    static ReceiptBlock separator(std::string character = "-");
    static ReceiptBlock qr(std::string data);
    static ReceiptBlock feed(double lines);
};

// Blocks as the screens and the print settings send them ({kind, ...}).
std::vector<ReceiptBlock> blocksFromJson(const nlohmann::json& blocks);

struct PrinterProfile {
    std::string brand, label;
    double drawerPin = 0, drawerOn = 50, drawerOff = 250;
    bool partialCut = false;
    double feedBeforeCut = 4;
    double qrModuleSize = 5;
    int columns58 = 32, columns80 = 48;
};
// epson, bixolon, xprinter, generic; anything else is generic.
const PrinterProfile& printerProfile(std::string_view brand);

struct EncodeOptions {
    std::string brand = "generic";
    int paper = 80;                  // 58 or 80 mm
    std::string codepage = "cp850";  // cp437, cp850, cp858
    bool openDrawer = false;
    bool cut = true;
};

// The whole document as one byte stream. Throws a UserError ("Byte ESC/POS invalido: …",
// "El QR solo admite texto ASCII", "Datos del QR fuera de rango") and encodes nothing then.
Bytes encodeReceipt(const std::vector<ReceiptBlock>& blocks, const EncodeOptions& options);
// The five bytes that open the cash drawer.
Bytes drawerPulse(const PrinterProfile& profile);
// The settings screen's test page for a printer name.
std::vector<ReceiptBlock> testPageBlocks(const std::string& printerName, const PrinterProfile& profile);

// The layout rules, shared with the on-screen preview: lines of at most `width` characters.
std::vector<std::u32string> wrapText(std::u32string_view text, std::size_t width);
std::vector<std::u32string> columnLines(std::u32string_view left, std::u32string_view right, std::size_t width);
// One character in a code page: the byte, or "?" when the page cannot print it.
std::uint8_t codepageByte(char32_t c, std::string_view codepage);

}  // namespace tiquel::documents
