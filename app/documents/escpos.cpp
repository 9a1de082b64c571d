/*
 * Turns a receipt, described as a list of blocks, into the ESC/POS bytes a thermal printer takes.
 * Blocks come from the factory functions or from JSON; encodeReceipt() picks the printer profile
 * and code page, lays text out in characters with wrapText() and columnLines(), and collects
 * commands and text in a Writer. Layout works on decoded code points, and each one becomes a
 * single byte only when its line is written, so a character count is also a column count. Every
 * block puts back the styles it changed, which lets blocks be combined in any order.
 */
#include "documents/escpos.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/errors.hpp"
#include "core/product.hpp"
#include "core/text.hpp"

namespace tiquel::documents {

namespace {

// printerProfile() returns references into this list and falls back to its last entry, so the
// generic profile must stay at the end.
const std::vector<PrinterProfile>& profiles() {
    static const std::vector<PrinterProfile> all = {
        {"epson", "Epson TM", 0, 25, 250, true, 3, 6},
        {"bixolon", "Bixolon SRP", 0, 25, 250, true, 4, 6},
        {"xprinter", "Xprinter", 0, 50, 250, false, 4, 5},
        {"generic", "Generica ESC/POS", 0, 50, 250, false, 4, 5},
    };
    return all;
}

// The number the printer knows the page by. It must agree with the bytes codepageByte() gives for
// the same name, or accented letters print as other signs.
int codepageNumber(std::string_view codepage) {
    if (codepage == "cp437") return 0;
    if (codepage == "cp858") return 19;
    return 2;
}

// A parameter byte: an integer from 0 to 255.
std::uint8_t param(double value) {
    // Finiteness is tested first, then range and fraction: 255 passes, while 256, -1 and 2.5
    // throw. Without this the cast would quietly send a different byte.
    if (!std::isfinite(value) || value < 0 || value > 255 || std::floor(value) != value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", value);
        throw UserError(std::string("Byte ESC/POS invalido: ") + text);
    }
    return static_cast<std::uint8_t>(value);
}

// The line feed is left out because wrapText() has already split on it. The no-break space (0xA0)
// counts as a blank, so a line may break there too.
bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0xA0; }

class Writer {
public:
    explicit Writer(std::string codepage) : codepage_(std::move(codepage)) {}
    void raw(std::initializer_list<std::uint8_t> bytes) { out_.insert(out_.end(), bytes); }
    // Writes one byte per character and a line feed, which makes the printer print the line.
    void line(std::u32string_view text) {
        for (char32_t c : text) out_.push_back(codepageByte(c, codepage_));
        out_.push_back(10);
    }
    void qr(const std::string& data, double moduleSize) {
        const auto fn = [&](std::uint8_t f, const Bytes& args) {
            // The length counts the two bytes after it (49 and the function) plus the arguments,
            // low byte first. Storing 300 characters gives 301 arguments with the leading 48, so n
            // is 303 and is sent as 47, 1.
            const std::size_t n = args.size() + 2;
            raw({29, 40, 107, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8), 49, f});
            out_.insert(out_.end(), args.begin(), args.end());
        };
        // The fraction is cut off and the result held within 1 to 16: 0.5 becomes 1 and 20 becomes
        // 16.
        const double size = std::clamp(std::trunc(moduleSize), 1.0, 16.0);
        fn(65, {50, 0});
        fn(67, {static_cast<std::uint8_t>(size)});
        fn(69, {49});
        Bytes store{48};
        store.insert(store.end(), data.begin(), data.end());
        // The symbol's settings and data must reach the printer before function 81, which prints
        // what was stored.
        fn(80, store);
        fn(81, {48});
    }
    // Moves the bytes out, so it is the last call on a writer.
    Bytes take() { return std::move(out_); }

private:
    std::string codepage_;
    Bytes out_;
};

std::u32string repeat(char32_t c, std::size_t n) { return std::u32string(n, c); }

}  // namespace

ReceiptBlock ReceiptBlock::textBlock(std::string text, std::string align, bool bold, int size) {
    ReceiptBlock b;
    b.kind = Kind::Text;
    b.text = std::move(text);
    b.align = std::move(align);
    b.bold = bold;
    b.size = size;
    return b;
}
ReceiptBlock ReceiptBlock::columns(std::string left, std::string right, bool bold) {
    ReceiptBlock b;
    b.kind = Kind::Columns;
    b.text = std::move(left);
    b.right = std::move(right);
    b.bold = bold;
    return b;
}
ReceiptBlock ReceiptBlock::separator(std::string character) {
    ReceiptBlock b;
    b.kind = Kind::Separator;
    b.character = std::move(character);
    return b;
}
ReceiptBlock ReceiptBlock::qr(std::string data) {
    ReceiptBlock b;
    b.kind = Kind::Qr;
    b.data = std::move(data);
    return b;
}
ReceiptBlock ReceiptBlock::feed(double lines) {
    ReceiptBlock b;
    b.kind = Kind::Feed;
    b.lines = lines;
    return b;
}

// Reads leniently: a value that is not an array gives no blocks, and entries that are not objects
// or have an unknown kind are skipped while the rest still print.
std::vector<ReceiptBlock> blocksFromJson(const nlohmann::json& blocks) {
    std::vector<ReceiptBlock> out;
    if (!blocks.is_array()) return out;
    // A missing field and one that is not a string both give the fallback, so a numeric "align"
    // ends as "left".
    const auto text = [](const nlohmann::json& b, const char* f, const char* fallback = "") {
        const auto it = b.find(f);
        return it != b.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    for (const auto& b : blocks) {
        if (!b.is_object()) continue;
        const std::string kind = text(b, "kind");
        if (kind == "text") {
            // Only size 2 enlarges; a 3 is read as 1. The factory has no parameter for `tall`, so
            // it is set afterwards.
            auto block = ReceiptBlock::textBlock(text(b, "text"), text(b, "align", "left"), b.value("bold", false),
                                                 b.value("size", 1) == 2 ? 2 : 1);
            block.tall = b.value("tall", false);
            out.push_back(std::move(block));
        } else if (kind == "columns") {
            out.push_back(ReceiptBlock::columns(text(b, "left"), text(b, "right"), b.value("bold", false)));
        } else if (kind == "separator") {
            out.push_back(ReceiptBlock::separator(text(b, "char", "-")));
        } else if (kind == "qr") {
            out.push_back(ReceiptBlock::qr(text(b, "data")));
        } else if (kind == "feed") {
            const auto it = b.find("lines");
            out.push_back(ReceiptBlock::feed(it != b.end() && it->is_number() ? it->get<double>() : 0));
        }
    }
    return out;
}

// The brand must match exactly, including case; an unknown one prints with the generic profile
// instead of failing.
const PrinterProfile& printerProfile(std::string_view brand) {
    for (const auto& p : profiles()) {
        if (p.brand == brand) return p;
    }
    return profiles().back();
}

// Maps a character to its byte in the page: plain ASCII first, then the accent tables, then the
// bare letter, and '?' at last. Every result is 32 or more, so a control character inside a text
// becomes '?' and does not reach the printer as a command.
std::uint8_t codepageByte(char32_t c, std::string_view codepage) {
    if (c >= 32 && c <= 126) return static_cast<std::uint8_t>(c);
    // These letters have the same byte in all three pages. The capitals in the second table exist
    // only in cp850 and cp858, so cp437 has to skip it.
    static const std::map<char32_t, std::uint8_t> common = {
        {U'á', 160}, {U'é', 130}, {U'í', 161}, {U'ó', 162}, {U'ú', 163}, {U'ñ', 164}, {U'Ñ', 165},
        {U'ü', 129}, {U'Ü', 154}, {U'É', 144}, {U'¿', 168}, {U'¡', 173}, {U'°', 248}};
    static const std::map<char32_t, std::uint8_t> latin = {{U'Á', 181}, {U'Í', 214}, {U'Ó', 224}, {U'Ú', 233}};
    if (const auto it = common.find(c); it != common.end()) return it->second;
    if (codepage != "cp437") {
        if (const auto it = latin.find(c); it != latin.end()) return it->second;
        if (codepage == "cp858" && c == U'€') return 213;
    }
    // A letter with marks prints as its base letter when the page lacks it (Á as A in cp437).
    utf8proc_int32_t parts[8];
    int last = 0;
    // Splits a letter into its base and combining marks (0x300 to 0x36F) and drops the marks. The
    // base is used only if it is the single character left and is printable ASCII; a euro sign
    // outside cp858 does not split and prints as '?'. A negative count is an error and one above 8
    // did not fit, so both end as '?'.
    const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 8, UTF8PROC_DECOMPOSE, &last);
    if (n > 0 && n <= 8) {
        std::vector<utf8proc_int32_t> kept;
        for (utf8proc_ssize_t i = 0; i < n; ++i) {
            if (parts[i] < 0x300 || parts[i] > 0x36F) kept.push_back(parts[i]);
        }
        if (kept.size() == 1 && kept[0] >= 32 && kept[0] <= 126) return static_cast<std::uint8_t>(kept[0]);
    }
    return '?';
}

// Breaks text at blanks into lines of at most `width` characters. At width 7, "uno dos tres" gives
// "uno dos" and "tres". Runs of blanks shrink to one space and leading ones vanish. Each line feed
// starts a new line, so empty text still gives one empty line and blank lines survive.
std::vector<std::u32string> wrapText(std::u32string_view text, std::size_t width) {
    // A width of 0 would keep the splitting loop below from ever shortening the word.
    width = std::max<std::size_t>(width, 1);
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(U'\n', start);
        const std::u32string_view paragraph = text.substr(start, end == std::u32string_view::npos ? end : end - start);
        std::u32string current;
        std::size_t i = 0;
        while (i < paragraph.size()) {
            while (i < paragraph.size() && isSpace(paragraph[i])) ++i;
            if (i >= paragraph.size()) break;
            std::size_t j = i;
            while (j < paragraph.size() && !isSpace(paragraph[j])) ++j;
            std::u32string word(paragraph.substr(i, j - i));
            i = j;
            if (word.size() > width) {
                // A word longer than the line is cut into full-width pieces, after the line in
                // progress is closed to keep the order. At width 3, "abcdefgh" gives "abc" and
                // "def", and "gh" stays open so the next word may join it.
                if (!current.empty()) lines.push_back(std::exchange(current, {}));
                while (word.size() > width) {
                    lines.push_back(word.substr(0, width));
                    word.erase(0, width);
                }
                current = std::move(word);
            } else if (current.empty()) {
                current = std::move(word);
            } else if (current.size() + 1 + word.size() <= width) {
                current += U' ';
                current += word;
            } else {
                lines.push_back(std::exchange(current, std::move(word)));
            }
        }
        lines.push_back(std::move(current));
        if (end == std::u32string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::u32string> columnLines(std::u32string_view left, std::u32string_view rightIn, std::size_t width) {
    const std::u32string right(rightIn.substr(0, width));
    // Signed on purpose: a right text as wide as the paper gives -1, which unsigned arithmetic
    // would turn into a huge room. The 1 reserves at least one space between the columns.
    const std::ptrdiff_t room = static_cast<std::ptrdiff_t>(width) - static_cast<std::ptrdiff_t>(right.size()) - 1;
    if (room >= 1 && left.size() <= static_cast<std::size_t>(room)) {
        std::u32string line(left);
        // At width 32 a right text of 8 leaves room for 23; a left text of 17 is then followed by
        // 7 spaces.
        line += repeat(U' ', width - right.size() - left.size());
        line += right;
        return {line};
    }
    // When both do not fit together, the left text takes as many lines as it needs and the right
    // one follows alone, flush right, so an amount is not broken up.
    auto lines = wrapText(left, width);
    lines.push_back(repeat(U' ', width - right.size()) + right);
    return lines;
}

Bytes encodeReceipt(const std::vector<ReceiptBlock>& blocks, const EncodeOptions& options) {
    const PrinterProfile& profile = printerProfile(options.brand);
    // Any other page name falls back to cp850, and any paper but 58 uses the 80 mm columns.
    const std::string codepage =
        options.codepage == "cp437" || options.codepage == "cp858" ? options.codepage : std::string("cp850");
    const std::size_t width = static_cast<std::size_t>(options.paper == 58 ? profile.columns58 : profile.columns80);
    Writer w(codepage);
    // The reset comes first because it would undo a code page chosen before it.
    w.raw({27, 64, 27, 116, param(codepageNumber(codepage))});
    for (const auto& b : blocks) {
        switch (b.kind) {
            case ReceiptBlock::Kind::Text: {
                const int size = b.size == 2 ? 2 : 1;
                const int height = b.tall ? 2 : size;
                const std::uint8_t align = b.align == "center" ? 1 : b.align == "right" ? 2 : 0;
                w.raw({27, 97, align, 27, 69, static_cast<std::uint8_t>(b.bold ? 1 : 0), 29, 33,
                       static_cast<std::uint8_t>((size - 1) * 16 + (height - 1))});
                // Double-width letters take two columns, so 32 columns wrap at 16. Extra height
                // alone leaves the width unchanged.
                for (const auto& l : wrapText(core::utf8_decode(b.text), width / static_cast<std::size_t>(size)))
                    w.line(l);
                w.raw({29, 33, 0, 27, 69, 0, 27, 97, 0});
                break;
            }
            case ReceiptBlock::Kind::Columns:
                w.raw({27, 69, static_cast<std::uint8_t>(b.bold ? 1 : 0)});
                for (const auto& l : columnLines(core::utf8_decode(b.text), core::utf8_decode(b.right), width))
                    w.line(l);
                w.raw({27, 69, 0});
                break;
            case ReceiptBlock::Kind::Separator: {
                const auto chars = core::utf8_decode(b.character);
                // Only the first character is repeated; an empty text draws dashes.
                w.line(repeat(chars.empty() ? U'-' : chars[0], width));
                break;
            }
            case ReceiptBlock::Kind::Qr: {
                const auto chars = core::utf8_decode(b.data);
                for (char32_t c : chars) {
                    if (c > 126) throw UserError("El QR solo admite texto ASCII");
                }
                // After the ASCII check each character is one byte, so this count is also the
                // number of bytes stored. Throwing here abandons the whole receipt, as no bytes
                // have been returned yet.
                if (chars.empty() || chars.size() > 7089) throw UserError("Datos del QR fuera de rango");
                w.raw({27, 97, 1});
                w.qr(b.data, profile.qrModuleSize);
                w.raw({10, 27, 97, 0});
                break;
            }
            case ReceiptBlock::Kind::Feed: {
                // Brought into range beforehand so that param() does not throw: 2.9 feeds 2 lines,
                // 300 feeds 255, and a negative or infinite value feeds none.
                const double n = std::isfinite(b.lines) ? std::clamp(std::trunc(b.lines), 0.0, 255.0) : 0.0;
                w.raw({27, 100, param(n)});
                break;
            }
        }
    }
    if (options.cut) {
        // The paper advances first because the cutter sits beyond the print head; otherwise the
        // cut would fall on the last lines.
        w.raw({27, 100, param(profile.feedBeforeCut), 29, 86, static_cast<std::uint8_t>(profile.partialCut ? 66 : 65),
               0});
    }
    if (options.openDrawer) {
        const Bytes pulse = drawerPulse(profile);
        for (auto b : pulse) w.raw({b});
    }
    return w.take();
}

// A complete command on its own, so the drawer can be opened without printing a receipt. Pulse
// times outside 0 to 255 throw.
Bytes drawerPulse(const PrinterProfile& profile) {
    return {27, 112, static_cast<std::uint8_t>(profile.drawerPin), param(profile.drawerOn), param(profile.drawerOff)};
}

// Exercises double size, accents, columns, both separators and the QR code in one print. The
// accent line reveals the page in use: in cp437 the capitals Á, Í, Ó and Ú come out without their
// marks, but É keeps its own.
std::vector<ReceiptBlock> testPageBlocks(const std::string& printerName, const PrinterProfile& profile) {
    return {ReceiptBlock::textBlock("PRUEBA DE IMPRESION", "center", true, 2),
            ReceiptBlock::textBlock(printerName + " - " + profile.label, "center"),
            ReceiptBlock::separator(),
            ReceiptBlock::textBlock("Tildes: á é í ó ú Á É Í Ó Ú ñ Ñ ¿? ¡!"),
            ReceiptBlock::columns("Columna izquierda", "S/ 12.50"),
            ReceiptBlock::separator("="),
            ReceiptBlock::qr("https://" + std::string(product::kTaxAuthoritySite))};
}

}  // namespace tiquel::documents
