/*
 * Writes documents with PdfDocument and has them read by outside programs, so that the writer is
 * not judged by its own reading. The first test follows text, title and image from the drawing
 * calls to the extracted text and a rendered page. The second walks the cross-reference table by
 * hand, and the third checks measuring, wrapping, encoding and number format. The tests need qpdf,
 * the pdf command-line tools and ImageMagick's convert.
 */
#include "documents/pdf.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "run_tool.hpp"
#include "test_util.hpp"

using namespace tiquel::documents;
using tiquel::test::read_disk;
using tiquel::test::run_tool;

namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    const std::string s = read_disk(p);
    return {s.begin(), s.end()};
}

}  // namespace

TEST(Pdf, AThreePageDocumentPassesTheCheckersAndReadsBack) {
    tiquel::test::ScratchDir s;
    // A red JPEG made by ImageMagick, not by us.
    ASSERT_EQ(run_tool("convert -size 60x40 xc:'#ff0000' " + (s.path() / "red.jpg").string()).status, 0);
    // Parentheses and the backslash are special inside PDF strings, so this title tests their
    // escaping; pdfinfo must give it back unchanged.
    PdfDocument doc(595.28, 841.89, "Orden de compra (OC-001) \\ Tiquel");
    const std::string im = doc.addJpeg(file_bytes(s.path() / "red.jpg"), 60, 40);
    EXPECT_EQ(im, "Im1");
    // The JPEG is added once, and its returned name is drawn on all three pages.
    for (int n = 1; n <= 3; ++n) {
        PdfPage& page = doc.addPage();
        page.text(40, 60, "Página " + std::to_string(n) + " de 3", {14, true});
        page.text(40, 90, "Paréntesis (a) y barra \\ b");
        page.text(40, 110, "Año: ñandú, café, 25° → fin", {10, false, kMutedText});
        page.textRight(555, 130, "S/ 1,234.50");
        page.line(40, 140, 555, 140);
        page.rect(40, 150, 100, 20, {0.9, 0.9, 0.9});
        page.image(im, 40, 200, 120, 80);
    }
    const auto bytes = doc.toBytes();
    s.write("doc.pdf", bytes);
    const std::string pdf = (s.path() / "doc.pdf").string();

    const auto check = run_tool("qpdf --check " + pdf + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

    const auto text = run_tool("pdftotext -layout " + pdf + " -");
    ASSERT_EQ(text.status, 0);
    // The dot of std::regex does not match line breaks, hence [\s\S]* between the parts. The arrow
    // drawn above comes back as a question mark.
    const std::regex order(
        "Página 1 de 3[\\s\\S]*Paréntesis \\(a\\) y barra \\\\ b[\\s\\S]*Año: ñandú, café, 25° \\? fin"
        "[\\s\\S]*S/ 1,234.50[\\s\\S]*Página 2 de 3[\\s\\S]*Página 3 de 3");
    EXPECT_TRUE(std::regex_search(text.out, order)) << text.out;

    const auto info = run_tool("pdfinfo " + pdf);
    EXPECT_NE(info.out.find("Title:           Orden de compra (OC-001) \\ Tiquel"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Pages:           3"), std::string::npos) << info.out;
    const auto images = run_tool("pdfimages -list " + pdf);
    EXPECT_EQ(std::count(images.out.begin(), images.out.end(), '\n'), 2 + 3) << images.out;  // header + one per page
    EXPECT_NE(images.out.find("   60    40  rgb     3   8  jpeg"), std::string::npos) << images.out;

    // Rendered at 72 dpi, the image sits at (40, 200) to (160, 280) and is red.
    ASSERT_EQ(run_tool("pdftoppm -r 72 -f 1 -l 1 -png " + pdf + " " + (s.path() / "page").string()).status, 0);
    // At 72 dpi one point is one pixel, and this is the image's centre: 40 + 120/2 and 200 + 80/2.
    // Hitting it also shows that y is counted down from the top of the page.
    const auto pixel =
        run_tool("convert " + (s.path() / "page-1.png").string() + " -format '%[pixel:p{100,240}]' info:");
    // JPEG is lossy, so a red slightly below 255 passes as well.
    EXPECT_TRUE(pixel.out == "red" || pixel.out.find("srgb(25") == 0 || pixel.out.find("srgb(254") == 0) << pixel.out;
    if (const char* keep = TIQUEL_DEFAULT_ARTIFACTS) {
        std::filesystem::create_directories(keep);
        // Without overwrite_existing a second run would throw on the picture left by the first.
        std::filesystem::copy_file(s.path() / "page-1.png", std::filesystem::path(keep) / "pdf-page.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Nothing is drawn at this point, so a page painted red all over would fail here.
    const auto blank =
        run_tool("convert " + (s.path() / "page-1.png").string() + " -format '%[pixel:p{300,600}]' info:");
    EXPECT_TRUE(blank.out == "white" || blank.out == "srgb(255,255,255)") << blank.out;
}

TEST(Pdf, TheCrossReferencePointsAtEveryObject) {
    PdfDocument doc(200, 100, "x");
    doc.addPage().text(10, 20, "hola");
    const auto bytes = doc.toBytes();
    const std::string pdf(bytes.begin(), bytes.end());
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    EXPECT_EQ(pdf.substr(9, 6), "%\xE2\xE3\xCF\xD3\n");
    // The leading line break keeps the search from stopping inside "startxref"; the + 1 then steps
    // over it to the word itself.
    const auto xref = pdf.rfind("\nxref\n") + 1;
    const auto startxref = pdf.rfind("startxref\n");
    // "startxref" and its line break are 10 characters, so the number begins right after them.
    EXPECT_EQ(std::stoul(pdf.substr(startxref + 10)), xref);
    std::istringstream table(pdf.substr(xref));
    std::string word;
    std::size_t first = 0, count = 0;
    table >> word >> first >> count;
    ASSERT_EQ(count, 8u);  // free entry, catalog, pages, two fonts, content, page, info
    std::string line;
    // The first getline only takes the rest of the line left behind by >>; the second reads entry
    // 0.
    std::getline(table, line);
    std::getline(table, line);
    EXPECT_EQ(line, "0000000000 65535 f ");
    for (std::size_t n = 1; n < count; ++n) {
        std::getline(table, line);
        // An entry is 20 bytes including its line break, which getline drops.
        ASSERT_EQ(line.size(), 19u);
        const std::size_t offset = std::stoul(line.substr(0, 10));
        // The object header must start exactly at the offset: for object 1 these are the 7
        // characters "1 0 obj".
        EXPECT_EQ(pdf.substr(offset, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj") << n;
    }
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    // An empty document still has one page.
    const auto empty = PdfDocument().toBytes();
    EXPECT_NE(std::string(empty.begin(), empty.end()).find("/Count 1"), std::string::npos);
}

TEST(Pdf, MeasuringWrappingAndTextEncoding) {
    // At size 1000 the result equals the font's own width units, and other sizes scale it: 833
    // units at size 10 are 8.33.
    EXPECT_DOUBLE_EQ(textWidth("W", 1000), 944);
    EXPECT_DOUBLE_EQ(textWidth("m", 10), 8.33);
    EXPECT_DOUBLE_EQ(textWidth("m", 10, true), 8.89);
    EXPECT_DOUBLE_EQ(textWidth("á", 1000), textWidth("a", 1000));
    EXPECT_DOUBLE_EQ(textWidth("¿—", 1000), 611 + 1000);
    EXPECT_DOUBLE_EQ(textWidth("→", 1000), 556);

    const std::string fitted = fitText("Supercalifragilisticoexpialidoso", 60, 10);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
    // The three dots count towards the 60 points, so the shortened text still fits.
    EXPECT_LE(textWidth(fitted, 10), 60);
    EXPECT_EQ(fitText("corto", 60, 10), "corto");

    // A word wider than the line has to be broken, or one of the lines would exceed the width.
    const auto one = wrapPdfText("Pan Supercalifragilisticoexpialidoso", 60, 10);
    for (const auto& l : one) EXPECT_LE(textWidth(l, 10), 60) << l;
    // The last argument limits the lines; text left over is marked by dots on the last one kept.
    const auto two = wrapPdfText("uno dos tres cuatro cinco seis siete ocho nueve diez once doce", 60, 10, false, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].substr(two[1].size() - 3), "...");
    EXPECT_EQ(wrapPdfText("   ", 60, 10), std::vector<std::string>{""});

    // The run of tab and line breaks is one blank, beside the blank that follows it.
    EXPECT_EQ(winAnsi("ñé°€–\t\r\n x→"), "\xF1\xE9\xB0\x80\x96  x?");
    // At most two decimals are written and trailing zeros are dropped: 3.0 becomes 3, 0.004 rounds
    // to 0 and -2.345 becomes -2.35.
    struct Case {
        double x;
        const char* text;
    } numbers[] = {{12.5, "12.5"}, {3.0, "3"}, {841.89, "841.89"}, {0.004, "0"}, {-2.345, "-2.35"}, {0.1, "0.1"}};
    for (const auto& n : numbers) EXPECT_EQ(pdfNumber(n.x), n.text);
}
