#pragma once
// Small PDF files of our own (receipt copies, purchase orders): PDF 1.4 with the two standard
// Helvetica fonts, text, lines, filled rectangles and JPEG images, pages of one size. Text is
// measured with the same width tables the file declares, so wrapping and right alignment are
// exact without a font file.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::documents {

using Rgb = std::array<double, 3>;
inline constexpr Rgb kDarkText = {0.11, 0.10, 0.09};
inline constexpr Rgb kMutedText = {0.42, 0.40, 0.38};
inline constexpr Rgb kRule = {0.84, 0.83, 0.81};

struct TextStyle {
    double size = 10;
    bool bold = false;
    Rgb color = kDarkText;
};

// Coordinates from the top left of the page, y growing downwards.
class PdfPage {
public:
    explicit PdfPage(double height) : height_(height) {}
    void text(double x, double y, std::string_view text, const TextStyle& style = {});
    void textRight(double x, double y, std::string_view text, const TextStyle& style = {});
    void textCentered(double x, double y, std::string_view text, const TextStyle& style = {});
    void line(double x1, double y1, double x2, double y2, double width = 0.5, const Rgb& color = kRule);
    void rect(double x, double y, double width, double height, const Rgb& color);
    void image(const std::string& name, double x, double y, double width, double height);
    const std::vector<std::string>& operations() const { return ops_; }

private:
    double height_;
    std::vector<std::string> ops_;
};

class PdfDocument {
public:
    explicit PdfDocument(double width = 595.28, double height = 841.89, std::string title = {});
    PdfPage& addPage();
    // Returns the image's name ("Im1", "Im2", ...).
    std::string addJpeg(std::vector<std::uint8_t> bytes, int width, int height);
    std::vector<std::uint8_t> toBytes() const;

private:
    struct Image {
        std::string name;
        std::vector<std::uint8_t> bytes;
        int width, height;
    };
    double width_, height_;
    std::string title_;
    std::vector<PdfPage> pages_;
    std::vector<Image> images_;
};

double textWidth(std::string_view text, double size, bool bold = false);
// The text shortened with "..." until it fits.
std::string fitText(std::string_view text, double width, double size, bool bold = false);
// Lines of at most `width` points; with a maximum, the last kept line ends with the fit of the rest.
std::vector<std::string> wrapPdfText(std::string_view text, double width, double size, bool bold = false,
                                     std::size_t maxLines = 0);
// A number as the content stream writes it: at most two decimals, no trailing zeros.
std::string pdfNumber(double x);
// A text as one WinAnsi byte per character, "?" for what the encoding lacks.
std::string winAnsi(std::string_view text);

}  // namespace tiquel::documents
