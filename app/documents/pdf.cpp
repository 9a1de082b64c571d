/*
 * Writes small PDF files by hand: page methods turn drawing calls into content-stream operators,
 * and the document then serialises everything into numbered objects with a cross-reference table.
 * Text takes two paths that must agree: it is measured from the Helvetica width tables, and it is
 * written as WinAnsi bytes, with both sides flattening line breaks in the same way first.
 * Wrapping, shortening and right or centred alignment all rest on that measurement. Callers add
 * pages and images, draw, and call toBytes last; it changes nothing in the document, so it can be
 * repeated.
 */
#include "documents/pdf.hpp"

#include <utf8proc.h>

#include <cmath>
#include <cstdio>

#include "core/text.hpp"

namespace tiquel::documents {

namespace {

// Adobe's Helvetica and Helvetica-Bold metrics for codes 32 to 126.
constexpr int kRegular[95] = {278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
                              556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
                              1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
                              667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
                              333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
                              556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
constexpr int kBold[95] = {278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
                           556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
                           975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
                           667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
                           333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
                           611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};

// The first character of a letter's canonical decomposition (á → a), or 0.
char32_t baseLetter(char32_t c) {
    utf8proc_int32_t parts[8];
    int last = 0;
    const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 8, UTF8PROC_DECOMPOSE, &last);
    // A negative count is a utf8proc error, and a count above 8 means the decomposition did not
    // fit the buffer, so both give 0 and the caller falls back to its default width.
    return n > 0 && n <= 8 ? static_cast<char32_t>(parts[0]) : 0;
}

// Width in thousandths of the font size. ASCII comes straight from the table, a few signs have
// their own value, and an accented letter takes the width of its base letter: ñ measures like n,
// 556 in regular. Whatever is left counts as 556.
int charWidth(char32_t c, bool bold) {
    const int* table = bold ? kBold : kRegular;
    if (c >= 32 && c <= 126) return table[c - 32];
    switch (c) {
        case U'¿': return 611;
        case U'¡': return 333;
        case U'°': return 400;
        case U'º': return 365;
        case U'ª': return 370;
        case U'€': return 556;
        case U'–': return 556;
        case U'—': return 1000;
        default: break;
    }
    const char32_t base = baseLetter(c);
    if (base != c && base >= 32 && base <= 126) return table[base - 32];
    return 556;
}

std::string colorText(const Rgb& c) { return pdfNumber(c[0]) + " " + pdfNumber(c[1]) + " " + pdfNumber(c[2]); }

// Runs of line breaks and tabs become one blank.
std::u32string flattened(std::string_view text) {
    std::u32string out;
    for (char32_t c : core::utf8_decode(text)) {
        const bool breakLike = c == U'\r' || c == U'\n' || c == U'\t';
        if (breakLike) {
            // The marker U+001F stands for a break until the end, so that only neighbouring breaks
            // merge and typed blanks are kept: "a", blank, two line feeds, "b" ends up with two
            // blanks, one typed and one from the breaks.
            if (out.empty() || out.back() != U'\x1F') out += U'\x1F';
        } else {
            out += c;
        }
    }
    for (auto& c : out) {
        if (c == U'\x1F') c = U' ';
    }
    return out;
}

// A PDF literal string ends at its closing parenthesis, so parentheses and backslashes need a
// backslash in front. Escaping runs on the encoded bytes, after winAnsi.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : winAnsi(text)) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The no-break space counts as a blank too, so wrapPdfText may break a line there.
bool isBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\f' || c == 0xA0; }

}  // namespace

std::string pdfNumber(double x) {
    if (!std::isfinite(x)) return "0";
    const long long hundredths = std::llround(x * 100);
    if (hundredths == 0) return "0";
    const unsigned long long a = static_cast<unsigned long long>(hundredths < 0 ? -hundredths : hundredths);
    std::string s = (hundredths < 0 ? "-" : "") + std::to_string(a / 100);
    const unsigned long long cents = a % 100;
    if (cents != 0) {
        s += '.';
        s += static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0) s += static_cast<char>('0' + cents % 10);
    }
    return s;
}

std::string winAnsi(std::string_view text) {
    std::string out;
    for (char32_t c : flattened(text)) {
        // These signs sit between 0x80 and 0x9F in WinAnsi, away from their Unicode values, so
        // they need a mapping of their own.
        switch (c) {
            case U'€': out += '\x80'; continue;
            case U'–': out += '\x96'; continue;
            case U'—': out += '\x97'; continue;
            case U'‘': out += '\x91'; continue;
            case U'’': out += '\x92'; continue;
            case U'“': out += '\x93'; continue;
            case U'”': out += '\x94'; continue;
            case U'•': out += '\x95'; continue;
            default: break;
        }
        // In these two ranges the WinAnsi byte equals the Unicode code point, so the cast is the
        // whole conversion.
        if ((c >= 32 && c <= 126) || (c >= 160 && c <= 255)) {
            out += static_cast<char>(c);
        } else {
            out += '?';
        }
    }
    return out;
}

// Widths are thousandths of the font size: regular "Hi" is 722 + 222 = 944 units, or 9.44 points
// at size 10. The text is flattened as in winAnsi so that what is measured is what gets drawn.
double textWidth(std::string_view text, double size, bool bold) {
    double units = 0;
    for (char32_t c : flattened(text)) units += charWidth(c, bold);
    return units * size / 1000;
}

// Drops whole characters from the end, measuring with the dots included, then removes blanks left
// before the dots. Text that already fits comes back unchanged. If no character fits, the result
// is "..." even when that is wider than the limit.
std::string fitText(std::string_view text, double width, double size, bool bold) {
    if (textWidth(text, size, bold) <= width) return std::string(text);
    std::u32string chars = core::utf8_decode(text);
    while (!chars.empty() && textWidth(core::utf8_encode(chars) + "...", size, bold) > width) chars.pop_back();
    while (!chars.empty() && isBlank(chars.back())) chars.pop_back();
    return core::utf8_encode(chars) + "...";
}

// Greedy wrapping: words are added to the current line while the joined text fits. Runs of blanks
// between words shrink to one. Zero for maxLines means no limit.
std::vector<std::string> wrapPdfText(std::string_view text, double width, double size, bool bold,
                                     std::size_t maxLines) {
    const std::u32string all = core::utf8_decode(core::trim(text));
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < all.size();) {
        while (i < all.size() && isBlank(all[i])) ++i;
        if (i >= all.size()) break;
        std::size_t j = i;
        while (j < all.size() && !isBlank(all[j])) ++j;
        const std::string word = core::utf8_encode(all.substr(i, j - i));
        i = j;
        const std::string joined = current.empty() ? word : current + " " + word;
        if (textWidth(joined, size, bold) <= width) {
            current = joined;
            continue;
        }
        if (!current.empty()) lines.push_back(current);
        // A word wider than a whole line is shortened with dots, not split over several lines.
        current = textWidth(word, size, bold) <= width ? word : fitText(word, width, size, bold);
    }
    // The last line is pushed even when empty, so blank text gives one empty line and callers can
    // count on at least one row.
    lines.push_back(current);
    if (maxLines > 0 && lines.size() > maxLines) {
        // The last kept line is joined with the line after it before fitting. That line did not
        // fit there before, so the joined text normally overflows and ends in dots, showing that
        // something was cut.
        lines[maxLines - 1] = fitText(lines[maxLines - 1] + " " + lines[maxLines], width, size, bold);
        lines.resize(maxLines);
    }
    return lines;
}

// Here y is the baseline, not the top of the letters. PDF measures from the bottom of the page,
// hence height_ - y. F1 and F2 are the resource names that toBytes gives to the regular and bold
// fonts.
void PdfPage::text(double x, double y, std::string_view text, const TextStyle& s) {
    ops_.push_back("BT /" + std::string(s.bold ? "F2" : "F1") + " " + pdfNumber(s.size) + " Tf " + colorText(s.color) +
                   " rg " + pdfNumber(x) + " " + pdfNumber(height_ - y) + " Td (" + escaped(text) + ") Tj ET");
}

void PdfPage::textRight(double x, double y, std::string_view t, const TextStyle& s) {
    text(x - textWidth(t, s.size, s.bold), y, t, s);
}

void PdfPage::textCentered(double x, double y, std::string_view t, const TextStyle& s) {
    text(x - textWidth(t, s.size, s.bold) / 2, y, t, s);
}

void PdfPage::line(double x1, double y1, double x2, double y2, double width, const Rgb& color) {
    ops_.push_back(pdfNumber(width) + " w " + colorText(color) + " RG " + pdfNumber(x1) + " " +
                   pdfNumber(height_ - y1) + " m " + pdfNumber(x2) + " " + pdfNumber(height_ - y2) + " l S");
}

// PDF places a rectangle by its lower left corner while y is the top edge, so the height is
// subtracted as well: on a page 100 high, y 10 and height 20 give 70.
void PdfPage::rect(double x, double y, double width, double height, const Rgb& color) {
    ops_.push_back(colorText(color) + " rg " + pdfNumber(x) + " " + pdfNumber(height_ - y - height) + " " +
                   pdfNumber(width) + " " + pdfNumber(height) + " re f");
}

// An image is drawn as a unit square, so the matrix scales it to width by height and moves it into
// place. The q and Q pair keeps that matrix from affecting later operations. The name has to be
// one returned by addJpeg.
void PdfPage::image(const std::string& name, double x, double y, double width, double height) {
    ops_.push_back("q " + pdfNumber(width) + " 0 0 " + pdfNumber(height) + " " + pdfNumber(x) + " " +
                   pdfNumber(height_ - y - height) + " cm /" + name + " Do Q");
}

PdfDocument::PdfDocument(double width, double height, std::string title)
    : width_(width), height_(height), title_(std::move(title)) {}

// The reference points into the page vector, so finish drawing on a page before adding the next
// one, which may move the storage.
PdfPage& PdfDocument::addPage() {
    pages_.emplace_back(height_);
    return pages_.back();
}

// The JPEG data is embedded as it stands, without decoding. Width and height must match it, and
// toBytes declares it as RGB with 8 bits per component.
std::string PdfDocument::addJpeg(std::vector<std::uint8_t> bytes, int width, int height) {
    const std::string name = "Im" + std::to_string(images_.size() + 1);
    images_.push_back({name, std::move(bytes), width, height});
    return name;
}

// Object numbers follow the order of writing, while several references are computed before their
// target exists. Adding or moving an object therefore means adjusting firstImage, the page numbers
// and the fixed references 1 to 4 together.
std::vector<std::uint8_t> PdfDocument::toBytes() const {
    // The four bytes above 127 in the second line mark the file as binary for tools that would
    // otherwise treat it as text.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    // Bodies are written straight into the file: the streams are the bulk of it.
    const auto begin = [&] {
        // The offset must be taken before the object header is written, because the
        // cross-reference table points at the object number itself.
        offsets.push_back(out.size());
        out += std::to_string(offsets.size());
        out += " 0 obj\n";
    };
    const auto end = [&] { out += "\nendobj\n"; };
    const auto object = [&](std::string_view body) {
        begin();
        out += body;
        end();
    };
    const auto stream = [&](std::string_view dict, std::string_view bytes) {
        begin();
        out += "<< ";
        out += dict;
        if (!dict.empty()) out += ' ';
        // Length covers the data alone; the line break before endstream is not counted.
        out += "/Length " + std::to_string(bytes.size()) + " >>\nstream\n";
        out += bytes;
        out += "\nendstream";
        end();
    };
    // A document without pages is written with one blank page, so the page tree is not empty.
    const std::vector<PdfPage> blank{PdfPage(height_)};
    const std::vector<PdfPage>& pages = pages_.empty() ? blank : pages_;
    std::size_t estimate = 4096;
    for (const auto& im : images_) estimate += im.bytes.size();
    for (const auto& p : pages) {
        for (const auto& op : p.operations()) estimate += op.size() + 1;
    }
    out.reserve(estimate);
    // Objects: catalog, pages, two fonts, the images, then content and page per page, info.
    const std::size_t firstImage = 5;
    const std::size_t firstPage = firstImage + images_.size();
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Every page takes two objects, content first and then the page itself, hence the + 1.
        // Without images firstPage is 5, so the first page is object 6 and the second is object 8.
        kids += (i ? " " : "") + std::to_string(firstPage + 2 * i + 1) + " 0 R";
    }
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    std::string xobjects;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const Image& im = images_[i];
        stream("/Type /XObject /Subtype /Image /Width " + std::to_string(im.width) + " /Height " +
                   std::to_string(im.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
               std::string_view(reinterpret_cast<const char*>(im.bytes.data()), im.bytes.size()));
        xobjects += (i ? " /" : "/") + im.name + " " + std::to_string(firstImage + i) + " 0 R";
    }
    std::string resources = "/Font << /F1 3 0 R /F2 4 0 R >>";
    if (!images_.empty()) resources += " /XObject << " + xobjects + " >>";
    std::string content;
    for (const auto& page : pages) {
        content.clear();
        for (const auto& op : page.operations()) {
            if (!content.empty()) content += '\n';
            content += op;
        }
        stream("", content);
        // This argument is built before object() records a new offset, so offsets.size() is still
        // the number of the content stream just written.
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(width_) + " " + pdfNumber(height_) +
               "] /Resources << " + resources + " >> /Contents " + std::to_string(offsets.size()) + " 0 R >>");
    }
    std::string title;
    for (char c : winAnsi(title_)) {
        if (c == '(' || c == ')' || c == '\\') title += '\\';
        title += c;
    }
    object("<< /Title (" + title + ") /Producer (Tiquel) >>");
    const std::size_t xref = out.size();
    char line[32];
    // Entry 0 is the head of the free list, so the count is one more than the objects. The format
    // needs entries of exactly 20 bytes, which is why a blank stands before each line feed.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    // The info object was written last, so its number equals the count of objects.
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /Info " +
           std::to_string(offsets.size()) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return {out.begin(), out.end()};
}

}  // namespace tiquel::documents
