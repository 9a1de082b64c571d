/*
 * Checks the text and number conversions that a workbook's cells, sheet names and headers go
 * through. Names are cleaned first and then made unique, with the suffix counted in the length
 * limit. Dates become day serials, and instants are moved to Lima time before they are converted.
 */
#include "exports/sheet_text.hpp"

#include <gtest/gtest.h>

using namespace tiquel::exports;
using Names = std::vector<std::string>;

TEST(SheetText, XmlTextEscapesAndDropsWhatXmlCannotHold) {
    EXPECT_EQ(xml_text("A & B <c> \"d\" 'e'"), "A &amp; B &lt;c&gt; &quot;d&quot; &apos;e&apos;");
    // The literals are split because a "b" or "c" right after \x01 or \x1f would be read as
    // another hex digit. Tab, line feed and carriage return are the control characters that
    // survive.
    EXPECT_EQ(xml_text(std::string("a\x01"
                                   "b\x1f"
                                   "c\td\ne\rf",
                                   11)),
              "abc\td\ne\rf");
    EXPECT_EQ(xml_text("ok\xEF\xBF\xBE\xEF\xBF\xBF"), "ok");  // U+FFFE, U+FFFF
    EXPECT_EQ(xml_text("Pe\xF1"
                       "a"),
              "Pe\xEF\xBF\xBD"
              "a");                                 // a Latin-1 byte
    EXPECT_EQ(xml_text("\xED\xA0\x80x"), "x");      // a surrogate
    EXPECT_EQ(xml_text("  Ñandú  "), "  Ñandú  ");  // spaces kept
}

TEST(SheetText, SheetNamesAsAWorkbookTakesThem) {
    EXPECT_EQ(sheet_names({"Ventas: enero/febrero"}), Names({"Ventas enero febrero"}));
    EXPECT_EQ(sheet_names({"Caja", "caja", "CAJA"}), Names({"Caja", "caja (2)", "CAJA (3)"}));
    // Outer spaces and apostrophes are trimmed, so the first two names both end up empty and share
    // the default "Hoja".
    EXPECT_EQ(sheet_names({"", "  ''  ", "'Stock'"}), Names({"Hoja", "Hoja (2)", "Stock"}));
    // Excel reserves this name, so it is numbered even with no other sheet beside it.
    EXPECT_EQ(sheet_names({"History"}), Names({"History (2)"}));
    EXPECT_EQ(sheet_names({"a[1]*?\\x"}), Names({"a 1 x"}));
    // 31 characters, counted in characters and never inside one, suffix included.
    const std::string longest = "Movimientos de caja del período de diciembre";
    const Names two = sheet_names({longest, longest});
    EXPECT_EQ(two[0], "Movimientos de caja del período");
    // The suffix " (2)" takes 4 of the 31 characters, which leaves 27 for the name.
    EXPECT_EQ(two[1], "Movimientos de caja del per (2)");
    EXPECT_EQ(sheet_names({"Ñáéíóúñáéíóúñáéíóúñáéíóúñáéíóúñáé"})[0], "Ñáéíóúñáéíóúñáéíóúñáéíóúñáéíóúñ");
    // Names are compared without regard to case or accents, so "areas" collides with "Áreas".
    EXPECT_EQ(sheet_names({"Ventas", "Áreas", "areas"}), Names({"Ventas", "Áreas", "areas (2)"}));
    EXPECT_EQ(unique_sheet_name("GRAFICOS", {"Ventas", "GRAFICOS"}), "GRAFICOS (2)");
}

TEST(SheetText, HeadersAreNamedAndNumbered) {
    EXPECT_EQ(header_names({"  Fecha   de\temisión ", "", "Total", "total", "TOTAL"}),
              Names({"Fecha de emisión", "Columna 2", "Total", "total 2", "TOTAL 3"}));
}

TEST(SheetText, DatesAreTheShopsDaysAndTimesLimasWallClock) {
    // A calendar day is written as it is: 2025-03-01 is 01/03/2025, not the day before.
    EXPECT_EQ(date_serial("2025-03-01"), 45717.0);
    EXPECT_EQ(date_serial("1899-12-31"), 1.0);
    // An impossible day gives no serial; it does not roll over into March.
    EXPECT_EQ(date_serial("2025-02-30"), std::nullopt);
    EXPECT_EQ(date_serial("01/03/2025"), std::nullopt);
    // 04:30 UTC on New Year's Day is 23:30 on the 31st in Lima.
    const auto serial = datetime_serial("2026-01-01T04:30:00.000Z");
    ASSERT_TRUE(serial);
    EXPECT_EQ(static_cast<long>(*serial), static_cast<long>(*date_serial("2025-12-31")));
    // The fraction of the serial is the time of day, 23.5 hours out of 24, compared with a
    // tolerance because it has no exact binary form.
    EXPECT_NEAR(*serial - static_cast<double>(static_cast<long>(*serial)), 23.5 / 24.0, 1e-9);
    EXPECT_EQ(datetime_serial("ayer"), std::nullopt);
}
