/*
 * Turns receipt blocks into printer bytes with encodeReceipt and checks them both as exact byte
 * sequences and through programs that do not share the encoder's code. For the second way,
 * decoded() writes the stream to a scratch file, runs a Python decoder on it and returns its JSON,
 * from which texts() takes the printed lines. Wrapping, columns, code pages and the drawer pulse
 * are also tested by direct calls. The tests need /usr/bin/python3 and zbarimg on the machine.
 */
#include "documents/escpos.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/product.hpp"
#include "core/text.hpp"
#include "run_tool.hpp"
#include "test_util.hpp"

using namespace tiquel::documents;
using nlohmann::json;
using tiquel::test::error_of;
using tiquel::test::run_tool;

namespace {

const std::string kDecoder = std::string(TIQUEL_SOURCE_DIR) + "/tests/tools/escpos_decode.py";

// The stream as a printer reads it, through the decoder written from the maker's reference.
json decoded(const Bytes& bytes, const std::string& qrPng = {}) {
    // The directory has to live until the decoder has run; only the parsed JSON leaves the
    // function.
    tiquel::test::ScratchDir s;
    const std::string file = s.write("stream.bin", bytes);
    // qrPng is a path prefix, not a file name: the scanning test passes one ending in "qr" and
    // then opens qr0.png.
    const auto r = run_tool("/usr/bin/python3 " + kDecoder + " " + file + (qrPng.empty() ? "" : " --qr-png " + qrPng));
    // This does not stop the function, so after a failed run the parse below still happens and
    // throws if the output is not JSON.
    EXPECT_EQ(r.status, 0) << r.out;
    return json::parse(r.out);
}

std::vector<std::string> texts(const json& d) {
    std::vector<std::string> out;
    for (const auto& l : d["lines"]) out.push_back(l["text"]);
    return out;
}

std::string u8(const std::u32string& s) { return tiquel::core::utf8_encode(s); }

}  // namespace

TEST(Escpos, AReceiptComesBackAsLaidOut) {
    const std::vector<ReceiptBlock> blocks = {
        ReceiptBlock::textBlock("PANADERÍA EL TRIGAL", "center", true, 2),
        ReceiptBlock::textBlock("Av. Los Próceres 123, Santiago de Surco\nRUC 20100070970", "center"),
        ReceiptBlock::separator(),
        ReceiptBlock::columns("2 x Pan francés", "S/ 1.00"),
        ReceiptBlock::columns("Forma de pago:", "Efectivo", true),
        ReceiptBlock::separator("="),
        ReceiptBlock::qr("20100070970|03|B001|1|1.10|7.20|2026-12-13|1|45678123|abc=|"),
        ReceiptBlock::textBlock("¡Gracias por su compra!", "right"),
        ReceiptBlock::feed(2),
    };
    // The last two options are the drawer pulse and the cut, in that order.
    const json d = decoded(encodeReceipt(blocks, {"epson", 58, "cp850", true, true}));
    EXPECT_EQ(d["codepage"], 2);
    // A 58 mm line holds 32 characters. "PANADERÍA EL" takes 12 of its 16 double-width places and
    // "TRIGAL" would make it 19. The address breaks after 30 characters because " de" would reach
    // 33.
    EXPECT_EQ(texts(d), (std::vector<std::string>{
                            "PANADERÍA EL",  // double width: 16 characters on 58 mm
                            "TRIGAL",
                            "Av. Los Próceres 123, Santiago",
                            "de Surco",
                            "RUC 20100070970",
                            "--------------------------------",
                            "2 x Pan francés          S/ 1.00",
                            "Forma de pago:          Efectivo",
                            "================================",
                            "",  // the line feed after the QR symbol
                            "¡Gracias por su compra!",
                        }));
    const auto& lines = d["lines"];
    EXPECT_EQ(lines[0]["align"], "center");
    EXPECT_TRUE(lines[0]["bold"]);
    EXPECT_EQ(lines[0]["width"], 2);
    EXPECT_EQ(lines[0]["height"], 2);
    EXPECT_EQ(lines[2]["width"], 1);
    EXPECT_FALSE(lines[6]["bold"]);
    EXPECT_TRUE(lines[7]["bold"]);
    EXPECT_EQ(lines[6]["align"], "left");  // every text block leaves the alignment as it found it
    EXPECT_EQ(lines[10]["align"], "right");
    ASSERT_EQ(d["qr"].size(), 1u);
    EXPECT_EQ(d["qr"][0]["data"], "20100070970|03|B001|1|1.10|7.20|2026-12-13|1|45678123|abc=|");
    EXPECT_EQ(d["qr"][0]["model"], 2);
    EXPECT_EQ(d["qr"][0]["size"], 6);
    EXPECT_EQ(d["qr"][0]["ec"], "M");
    EXPECT_EQ(d["qr"][0]["align"], "center");
    // The 2 is the feed block; the 3 is added by the encoder ahead of the cut.
    EXPECT_EQ(d["feeds"], json({2, 3}));
    EXPECT_EQ(d["cuts"], json({{{"type", "partial"}, {"feed", 0}}}));
    EXPECT_EQ(d["pulses"], json({{0, 25, 250}}));
    const auto& events = d["events"];
    // The paper is cut before the drawer opens, and nothing follows the pulse.
    EXPECT_EQ(events[events.size() - 2], "cut");
    EXPECT_EQ(events.back(), "pulse");
}

TEST(Escpos, WrappingAndTwoColumns) {
    const std::u32string word40(40, U'x');
    // A word longer than the line is cut at the width. Its last piece is then treated like a
    // normal word, so in the next case " dos" joins the remaining 8 letters, while "uno" stays
    // alone in front.
    EXPECT_EQ(wrapText(word40, 32), (std::vector<std::u32string>{std::u32string(32, U'x'), std::u32string(8, U'x')}));
    EXPECT_EQ(wrapText(U"uno " + word40 + U" dos", 32),
              (std::vector<std::u32string>{U"uno", std::u32string(32, U'x'), std::u32string(8, U'x') + U" dos"}));
    // An empty line in the text is kept, and empty text gives one empty line instead of an empty
    // list.
    EXPECT_EQ(wrapText(U"a\n\nb", 32), (std::vector<std::u32string>{U"a", U"", U"b"}));
    EXPECT_EQ(wrapText(U"", 32), (std::vector<std::u32string>{U""}));
    // Each word is 5 characters but 7 bytes, and both blanks at the break disappear.
    EXPECT_EQ(wrapText(U"ñandú  ñandú", 5),
              (std::vector<std::u32string>{U"ñandú", U"ñandú"}));  // characters, not bytes

    // 14 + 8 characters leave 10 blanks between them, so the value starts at column 24 and ends at
    // 32.
    const auto one = columnLines(U"Forma de pago:", U"Efectivo", 32);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), 32u);
    EXPECT_EQ(one[0].substr(24), U"Efectivo");
    // No blank would be left before the value: it moves to its own line, flush right.
    const auto two = columnLines(U"Producto con nombre largo", U"S/ 1,234.50", 32);
    EXPECT_EQ(two,
              (std::vector<std::u32string>{U"Producto con nombre largo", std::u32string(21, U' ') + U"S/ 1,234.50"}));

    // A double-size text on 80 mm wraps at 24 characters.
    const json d = decoded(encodeReceipt({ReceiptBlock::textBlock(std::string(30, 'A') + " B", "left", false, 2)},
                                         {"generic", 80, "cp850", false, false}));
    EXPECT_EQ(texts(d), (std::vector<std::string>{std::string(24, 'A'), std::string(6, 'A') + " B"}));
}

TEST(Escpos, CodePages) {
    // The byte column shows different outcomes: the character's own byte, as 165 for Ñ; the bare
    // letter, as O for Ó on cp437; or a question mark, as for the arrow and the tab.
    struct Case {
        char32_t c;
        const char* page;
        int byte;
    } cases[] = {
        {U'Ñ', "cp437", 165}, {U'ñ', "cp850", 164}, {U'Ó', "cp437", 'O'},  {U'Ó', "cp850", 224},
        {U'€', "cp850", '?'}, {U'€', "cp858", 213}, {U'ç', "cp850", 'c'},  {U'→', "cp850", '?'},
        {U'°', "cp437", 248}, {U'A', "cp437", 'A'}, {U'\t', "cp850", '?'},
    };
    for (const auto& c : cases) EXPECT_EQ(codepageByte(c.c, c.page), c.byte) << u8(std::u32string(1, c.c)) << c.page;
    const Bytes b = encodeReceipt({ReceiptBlock::textBlock("Ñandú")}, {"generic", 80, "cp437", false, false});
    // The search runs inside the stream because setup bytes come before the text. The closing 10
    // is the line feed.
    const Bytes expected = {165, 97, 110, 100, 163, 10};
    EXPECT_NE(std::search(b.begin(), b.end(), expected.begin(), expected.end()), b.end());
}

TEST(Escpos, QrDataMustBePlainText) {
    const EncodeOptions options;
    EXPECT_EQ(error_of([&] { encodeReceipt({ReceiptBlock::qr("año")}, options); }), "El QR solo admite texto ASCII");
    EXPECT_EQ(error_of([&] { encodeReceipt({ReceiptBlock::qr("")}, options); }), "Datos del QR fuera de rango");
    // 7089 is the longest data accepted. "(sin error)" is what error_of returns when nothing was
    // thrown.
    EXPECT_EQ(error_of([&] { encodeReceipt({ReceiptBlock::qr(std::string(7090, '1'))}, options); }),
              "Datos del QR fuera de rango");
    EXPECT_EQ(error_of([&] { encodeReceipt({ReceiptBlock::qr(std::string(7089, '1'))}, options); }), "(sin error)");
}

TEST(Escpos, EndingsOfTheDocument) {
    const Bytes epson = encodeReceipt({ReceiptBlock::textBlock("x")}, {"epson", 80, "cp850", true, true});
    // Three commands: 27 100 3 feeds three lines, 29 86 66 0 cuts, and 27 112 0 25 250 pulses the
    // drawer.
    EXPECT_EQ(Bytes(epson.end() - 12, epson.end()), (Bytes{27, 100, 3, 29, 86, 66, 0, 27, 112, 0, 25, 250}));
    // Without a cut the three-line feed is absent too. The stream opens with the printer reset, 27
    // 64, and the code page choice, 27 116 2; this brand's pulse has 50 where the epson one has
    // 25.
    const Bytes uncut = encodeReceipt({ReceiptBlock::feed(1)}, {"xprinter", 58, "cp850", true, false});
    EXPECT_EQ(uncut, (Bytes{27, 64, 27, 116, 2, 27, 100, 1, 27, 112, 0, 50, 250}));
    // A feed is one byte in the command, so 300.7 is limited to 255 and -2 to 0.
    const Bytes clamped =
        encodeReceipt({ReceiptBlock::feed(300.7), ReceiptBlock::feed(-2)}, {"?", 80, "x", false, false});
    EXPECT_EQ(clamped,
              (Bytes{27, 64, 27, 116, 2, 27, 100, 255, 27, 100, 0}));  // unknown brand and page: generic, cp850
    EXPECT_EQ(drawerPulse(printerProfile("bixolon")), (Bytes{27, 112, 0, 25, 250}));
    PrinterProfile broken = printerProfile("generic");
    // broken is a copy, so the change stays in this test. Unlike a feed, a pulse time that does
    // not fit a byte is refused instead of limited.
    broken.drawerOn = 300;
    EXPECT_EQ(error_of([&] { drawerPulse(broken); }), "Byte ESC/POS invalido: 300");
}

TEST(Escpos, TheQrOfTheStreamScansBackToItsText) {
    const std::string data = "20100070970|03|B001|123|1.10|7.20|2026-12-13|1|45678123|v4pHwndcDfhc3AczLzX=|";
    tiquel::test::ScratchDir scratch;
    const std::filesystem::path dir = scratch.path();
    const json d =
        decoded(encodeReceipt({ReceiptBlock::qr(data)}, {"epson", 80, "cp850", false, true}), (dir / "qr").string());
    // The decoder writes the picture from the QR data in the stream, and zbarimg reads it back on
    // its own.
    const auto scanned = run_tool("zbarimg --quiet --raw " + (dir / "qr0.png").string());
    EXPECT_EQ(scanned.status, 0);
    // The scanner ends its output with a line break, hence the trim.
    EXPECT_EQ(std::string(tiquel::core::trim(scanned.out)), data);
}

TEST(Escpos, TheTestPageShowsTheAccentsTheCodePageHas) {
    // The same blocks are encoded twice, so the code page is the only difference. On cp437 the
    // capitals Á, Í, Ó and Ú lose their accents, while É, Ñ and the small letters keep theirs.
    const auto blocks = testPageBlocks("Caja 1", printerProfile("epson"));
    const json cp850 = decoded(encodeReceipt(blocks, {"epson", 80, "cp850", false, true}));
    const json cp437 = decoded(encodeReceipt(blocks, {"epson", 80, "cp437", false, true}));
    EXPECT_EQ(texts(cp850)[0], "PRUEBA DE IMPRESION");
    EXPECT_EQ(texts(cp850)[1], "Caja 1 - Epson TM");
    EXPECT_EQ(texts(cp850)[3], "Tildes: á é í ó ú Á É Í Ó Ú ñ Ñ ¿? ¡!");
    EXPECT_EQ(texts(cp437)[3], "Tildes: á é í ó ú A É I O U ñ Ñ ¿? ¡!");
    EXPECT_EQ(cp850["qr"][0]["data"], "https://" + std::string(tiquel::product::kTaxAuthoritySite));
}
