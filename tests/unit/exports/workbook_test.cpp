/*
 * Builds workbooks from JSON descriptions and checks them at three levels: the raw package parts,
 * the cells and charts as openpyxl reads them, and what LibreOffice shows after loading the file.
 * The helpers write the bytes to a scratch file, run a Python tool on it and parse its JSON
 * output. Two shared descriptions, one of plain sheets and one of charts, feed several tests, so a
 * change to either moves the cell addresses and totals expected in all of them. Other tests cover
 * refused descriptions, the structural checker itself and exact decimal totals.
 */
#include "exports/workbook.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "run_tool.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::exports;
using nlohmann::json;

namespace {

tiquel::core::TimePoint at(const char* iso) {
    tiquel::core::TimePoint t;
    EXPECT_TRUE(tiquel::core::parse_iso_utc(iso, t));
    return t;
}

// The first sheet has a title block, every column kind and a third row with gaps: a date that is
// not one, a null and missing keys. The second is empty, and the third is hidden with a name that
// differs from the second only in case. The empty rows need json::array(), because empty braces in
// this notation make a null and not an array.
const json kSales = {{"title", "Ventas de diciembre"},
                     {"sheets",
                      {{{"name", "Ventas: enero/febrero"},
                        {"title",
                         {{"business", "Panadería El Trigal"},
                          {"report", "Ventas"},
                          {"store", "Barranco"},
                          {"period", "Diciembre 2026"},
                          {"generatedAt", "2027-01-01T04:30:00.000Z"}}},
                        {"columns",
                         {{{"key", "day"}, {"header", "Fecha"}, {"kind", "date"}},
                          {{"key", "at"}, {"header", "  Hora  de venta "}, {"kind", "datetime"}},
                          {{"key", "doc"}, {"header", "Comprobante"}, {"kind", "text"}},
                          {{"key", "total"}, {"header", "Total"}, {"kind", "money"}},
                          {{"key", "units"}, {"header", "Unidades"}, {"kind", "quantity"}},
                          {{"key", "lines"}, {"header", "Líneas"}, {"kind", "integer"}},
                          {{"key", "share"}, {"header", "Participación"}, {"kind", "percent"}}}},
                        {"rows",
                         {{{"day", "2025-03-01"},
                           {"at", "2026-01-01T04:30:00.000Z"},
                           {"doc", "B001-000001"},
                           {"total", 0.1},
                           {"units", 1.0005},
                           {"lines", 2},
                           {"share", 0.352}},
                          {{"day", "2025-03-02"},
                           {"at", "2026-01-01T15:00:00.000Z"},
                           {"doc", " con espacios "},
                           {"total", 0.2},
                           {"units", 2.5},
                           {"lines", 3},
                           {"share", 0.648}},
                          {{"day", "no es fecha"}, {"doc", "A & B <c>"}, {"total", 10.005}, {"units", nullptr}}}}},
                       {{"name", "Caja"}, {"columns", {{{"key", "x"}, {"header", "X"}}}}, {"rows", json::array()}},
                       {{"name", "caja"},
                        {"hidden", true},
                        {"columns", {{{"key", "x"}, {"header", "X"}}}},
                        {"rows", {{{"x", "oculto"}}}}}}}};

// One of the test tools of tests/tools over a file.
tiquel::test::ToolResult python_tool(const char* tool, const std::string& path) {
    // Error output is merged into the result, so a warning or a traceback also breaks a comparison
    // with "ok\n" and shows up in the failure message.
    return tiquel::test::run_tool(std::string("/usr/bin/python3 ") + TIQUEL_SOURCE_DIR + "/tests/tools/" + tool + " " +
                                  path + " 2>&1");
}

// The workbook as openpyxl reads it, once unzip and the structural checker passed it.
json read_back(const std::string& bytes) {
    tiquel::test::ScratchDir dir;
    const std::string path = (dir.path() / "libro.xlsx").string();
    std::ofstream(path, std::ios::binary) << bytes;
    // The echo runs only if unzip succeeds, so the exact output "ok\n" stands for an intact
    // archive. EXPECT is used because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(tiquel::test::run_tool("unzip -t " + path + " > /dev/null 2>&1 && echo ok").out, "ok\n");
    EXPECT_EQ(python_tool("xlsx_check.py", path).out, "ok\n");
    const auto r = python_tool("xlsx_read.py", path);
    EXPECT_EQ(r.status, 0) << r.out;
    // With exceptions off, output that is not JSON gives a discarded value. That is not an object,
    // so callers assert is_object() before reading any cell.
    return json::parse(r.out, nullptr, false);
}

// What LibreOffice makes of the file: its chart objects and each sheet as shown, by rows.
json libreoffice_read(const std::string& bytes) {
    tiquel::test::ScratchDir dir;
    const std::string path = (dir.path() / "libro.xlsx").string();
    std::ofstream(path, std::ios::binary) << bytes;
    // LibreOffice gets the file directly, without the archive and structure checks that read_back
    // makes first.
    const auto r = python_tool("xlsx_libreoffice.py", path);
    EXPECT_EQ(r.status, 0) << r.out;
    return json::parse(r.out, nullptr, false);
}

}  // namespace

TEST(Workbook, OpenpyxlReadsTheSheetsAsWritten) {
    const json book = read_back(build_bytes(kSales, at("2027-01-01T15:00:00.000Z")));
    ASSERT_TRUE(book.is_object());
    ASSERT_EQ(book["sheets"].size(), 3u);
    const json& s = book["sheets"][0];
    EXPECT_EQ(s["name"], "Ventas enero febrero");
    EXPECT_EQ(book["sheets"][1]["name"], "Caja");
    // "caja" equals "Caja" when case is ignored, and a hidden sheet has to be unique as well.
    EXPECT_EQ(book["sheets"][2]["name"], "caja (2)");
    EXPECT_EQ(book["sheets"][2]["state"], "hidden");
    // The addresses below follow from the layout: title lines in rows 1 to 5, a blank row 6, the
    // header in row 7, data in rows 8 to 10 and totals in row 11. One more title line would shift
    // them all.
    const json& c = s["cells"];
    // The title block, then the header two rows below its last line.
    EXPECT_EQ(c["A1"]["value"], "Panadería El Trigal");
    EXPECT_TRUE(c["A1"]["bold"]);
    EXPECT_EQ(c["A3"]["value"], "Tienda: Barranco");
    EXPECT_EQ(c["A4"]["value"], "Periodo: Diciembre 2026");
    EXPECT_EQ(c["A5"]["value"], "Generado el 31/12/2026, 23:30");
    EXPECT_EQ(c["B7"]["value"], "Hora de venta");
    EXPECT_EQ(c["A7"]["fill"], "FF4F46E5");
    // Freezing at A8 keeps the title block and the header, rows 1 to 7, in view while the data
    // scrolls.
    EXPECT_EQ(s["freeze"], "A8");
    // A calendar day is that day; a stored instant is Lima's wall clock.
    EXPECT_EQ(c["A8"]["value"], "2025-03-01T00:00:00");
    EXPECT_EQ(c["A8"]["format"], "dd/mm/yyyy");
    EXPECT_EQ(c["B8"]["value"], "2025-12-31T23:30:00");
    EXPECT_EQ(c["B8"]["format"], "dd/mm/yyyy hh:mm");
    // A value that cannot be read as a date is kept as text, so nothing from the row is lost.
    EXPECT_EQ(c["A10"]["value"], "no es fecha");
    EXPECT_EQ(c["C9"]["value"], " con espacios ");
    EXPECT_EQ(c["C10"]["value"], "A & B <c>");
    EXPECT_EQ(c["D8"]["value"], 0.1);
    EXPECT_EQ(c["D8"]["format"], "\"S/ \"#,##0.00;-\"S/ \"#,##0.00");
    // Money is rounded to two decimals, so 10.005 becomes 10.01; quantities keep three, so 1.0005
    // becomes 1.001.
    EXPECT_EQ(c["D10"]["value"], 10.01);
    EXPECT_EQ(c["E8"]["value"], 1.001);
    EXPECT_EQ(c["G8"]["format"], "0.00%");
    EXPECT_FALSE(c.contains("E10"));  // null leaves the cell out
    // Totals: SUBTOTAL over the data with exact cached sums.
    EXPECT_EQ(c["A11"]["value"], "Total");
    EXPECT_EQ(c["D11"]["value"], "=SUBTOTAL(109,D8:D10)");
    // The total adds the rounded cells: 0.10 + 0.20 + 10.01 = 10.31. Units add 1.001 + 2.5 = 3.501
    // because the null counts for nothing, and the lines column adds 2 + 3.
    EXPECT_EQ(c["D11"]["cached"], 10.31);
    EXPECT_EQ(c["E11"]["cached"], 3.501);
    EXPECT_EQ(c["F11"]["cached"], 5);
    EXPECT_FALSE(c.contains("G11"));  // a percent has no total unless asked
    // The table covers the header and the data but stops before the totals in row 11.
    EXPECT_EQ(s["tables"], json({{"Tabla1", "A7:G10"}}));
    EXPECT_EQ(s["paper"], 9);
    EXPECT_EQ(s["orientation"], "landscape");
    EXPECT_EQ(s["margins"], json({0.5, 0.5, 0.75, 0.75, 0.3, 0.3}));
    // An empty sheet: the message under the header, no table.
    EXPECT_EQ(book["sheets"][1]["cells"]["A2"]["value"], "Sin movimientos");
    EXPECT_TRUE(book["sheets"][1]["tables"].empty());
    // Tables are numbered by the tables that exist and not by sheet: the empty sheet has none, so
    // the third sheet gets Tabla2. Without a title block the header is in row 1.
    EXPECT_EQ(book["sheets"][2]["tables"], json({{"Tabla2", "A1:A2"}}));
}

TEST(Workbook, FormulasListsAndTextColumns) {
    // There is no title here, so the header is row 1, the data rows 2 and 3, and the totals row 4.
    // Each amount given in the rows is the cached result of the formula for that row.
    const json order = {{"sheets",
                         {{{"name", "Pedido"},
                           {"columns",
                            {{{"key", "sku"}, {"header", "Código"}, {"kind", "text"}, {"textInput", true}},
                             {{"key", "price"}, {"header", "Precio"}, {"kind", "money"}},
                             {{"key", "qty"}, {"header", "Cantidad"}, {"kind", "integer"}, {"dropdown", "\"1,2,3\""}},
                             {{"key", "amount"},
                              {"header", "Importe"},
                              {"kind", "formula"},
                              {"formula", "={price}*{qty}"},
                              {"total", "sum"}}}},
                           {"rows",
                            {{{"sku", "007"}, {"price", 2.5}, {"qty", 2}, {"amount", 5.0}},
                             {{"sku", "010"}, {"price", 1.2}, {"qty", 3}, {"amount", 3.6}}}}}}}};
    const json book = read_back(build_bytes(order, at("2027-01-01T15:00:00.000Z")));
    ASSERT_TRUE(book.is_object());
    const json& s = book["sheets"][0];
    // The code stays text with its leading zeros; as a number it would turn into 7.
    EXPECT_EQ(s["cells"]["A2"]["value"], "007");
    EXPECT_EQ(s["cells"]["A2"]["format"], "@");
    // Each {key} becomes that column's cell in the current row: price is column B and qty column
    // C, so row 2 gets B2*C2.
    EXPECT_EQ(s["cells"]["D2"]["value"], "=B2*C2");
    EXPECT_EQ(s["cells"]["D2"]["cached"], 5);
    EXPECT_EQ(s["cells"]["D2"]["format"], "\"S/ \"#,##0.00;-\"S/ \"#,##0.00");
    EXPECT_EQ(s["cells"]["D4"]["value"], "=SUBTOTAL(109,D2:D3)");
    EXPECT_EQ(s["cells"]["D4"]["cached"], 8.6);
    EXPECT_EQ(s["validations"], json::parse(R"([{"ref":"C2:C3","list":"\"1,2,3\""}])"));
    // A formula's money total is summed in céntimos, as its cells show: 1.01 + 2.01, not 3.01.
    json halves = order;
    // The doubles nearest to 1.005 and 2.005 lie just below those values, so rounding the binary
    // value would give 1.00 and 2.00. Getting 3.02 takes rounding by decimal digits, cell by cell,
    // before adding.
    halves["sheets"][0]["rows"][0]["amount"] = 1.005;
    halves["sheets"][0]["rows"][1]["amount"] = 2.005;
    // Entry 7 is xl/worksheets/sheet1.xml, a position that the test of the entries' order pins
    // down. The raw XML is searched because the exact text of the cached value matters here.
    const std::string sheet = build_parts(halves, {})[7].data;
    EXPECT_NE(sheet.find("<f>SUBTOTAL(109,D2:D3)</f><v>3.02</v>"), std::string::npos) << sheet;
    // A formula row without its value leaves the total without a cached one.
    json partial = order;
    // With one amount unknown a cached sum would be wrong, so the total keeps its formula and has
    // no value element at all.
    partial["sheets"][0]["rows"][1].erase("amount");
    const auto parts = build_parts(partial, {});
    EXPECT_NE(parts[7].data.find("<f>SUBTOTAL(109,D2:D3)</f></c>"), std::string::npos);

    using tiquel::test::error_of;
    json bad = order;
    bad["sheets"][0]["columns"][3]["formula"] = "={price}*{iva}";
    EXPECT_EQ(error_of([&] { build_parts(bad, {}); }), "Formula con una columna que no existe: iva");
    // Erasing the formula also takes away the unknown {iva}, so the missing formula is the only
    // fault left in the description.
    bad["sheets"][0]["columns"][3].erase("formula");
    EXPECT_EQ(error_of([&] { build_parts(bad, {}); }), "La columna \"Importe\" es formula pero no tiene formula");
    bad = order;
    // One character over the limit of 255.
    bad["sheets"][0]["columns"][2]["dropdown"] = std::string(256, 'x');
    EXPECT_EQ(error_of([&] { build_parts(bad, {}); }),
              "La lista de la columna \"Cantidad\" pasa de 255 caracteres, más de lo que admite Excel.");
}

TEST(Workbook, TheEntriesInTheirOrderAndTheDescriptionsRefused) {
    // The time has milliseconds so that the creation date below can show they are dropped.
    const auto parts = build_parts(kSales, at("2027-01-01T15:00:00.123Z"));
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(p.name);
    // Each sheet is followed directly by its relationships and its table. The empty second sheet
    // has neither, and the shared strings close the list. The numeric indexes into parts used in
    // these tests rely on this order.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                         "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                         "xl/worksheets/_rels/sheet1.xml.rels", "xl/tables/table1.xml", "xl/worksheets/sheet2.xml",
                         "xl/worksheets/sheet3.xml", "xl/worksheets/_rels/sheet3.xml.rels", "xl/tables/table2.xml",
                         "xl/sharedStrings.xml"}));
    EXPECT_NE(parts[2].data.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2027-01-01T15:00:00Z<"),
              std::string::npos);
    EXPECT_NE(parts[2].data.find("<dc:title>Ventas de diciembre</dc:title>"), std::string::npos);
    // fullCalcOnLoad asks the program that opens the file to compute every formula again; the
    // cached values serve readers that do not calculate.
    EXPECT_NE(parts[4].data.find("calcId=\"191029\" fullCalcOnLoad=\"1\""), std::string::npos);
    EXPECT_NE(parts[6].data.find("<cellXfs count=\"18\">"), std::string::npos);
    EXPECT_NE(parts.back().data.find("<t xml:space=\"preserve\"> con espacios </t>"), std::string::npos);
    // Every part is well-formed XML.
    tiquel::test::ScratchDir dir;
    // xmllint with --noout prints nothing but errors, which are reported next to the name of the
    // part they belong to.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string path = (dir.path() / ("part" + std::to_string(i) + ".xml")).string();
        std::ofstream(path, std::ios::binary) << parts[i].data;
        const auto lint = tiquel::test::run_tool("xmllint --noout " + path + " 2>&1");
        EXPECT_EQ(lint.status, 0) << parts[i].name << ": " << lint.out;
    }

    using tiquel::test::error_of;
    EXPECT_EQ(error_of([] { build_parts(json::object(), {}); }), "El libro de Excel no tiene hojas");
    EXPECT_EQ(error_of([] {
                  build_parts({{"sheets", {{{"name", "A"}, {"columns", {{{"key", "k"}}, {{"key", "k"}}}}}}}}, {});
              }),
              "La hoja \"A\" repite una clave de columna");
    EXPECT_EQ(error_of([] {
                  build_parts({{"sheets", {{{"name", "A"}, {"hidden", true}}}}}, {});
              }),
              "El libro de Excel necesita al menos una hoja visible.");
}

namespace {

// Ten positive slices (and one of nothing) for a pie: the two smallest gather into "Otros".
json pie_chart(const char* kind) {
    json categories = json::array(), values = json::array();
    // The zero is dropped, which leaves ten slices. The eight largest, 90 down to 20, keep their
    // own place, and 0.105 and 0.205 are gathered, so nine are drawn. The values are used for two
    // series to show that a pie ignores the second one.
    const double amounts[] = {90, 80, 70, 60, 50, 40, 30, 20, 0.105, 0.205, 0};
    for (std::size_t i = 0; i < std::size(amounts); ++i) {
        categories.push_back("Categoría " + std::to_string(i + 1));
        values.push_back(amounts[i]);
    }
    return {{"kind", kind},
            {"title", "Ventas por categoría"},
            {"categoryHeader", "Categoría"},
            {"categories", categories},
            {"series", {{{"name", "Ventas"}, {"values", values}}, {{"name", "Otra"}, {"values", values}}}}};
}

// The only data sheet already has the name meant for the charts' sheet, which forces a numbered
// one. Of the five charts, the first has a null among its values and the last has no categories,
// so there are figures for five blocks but only four drawings.
const json kCharts = {
    {"sheets", {{{"name", "GRAFICOS"}, {"columns", {{{"key", "x"}, {"header", "X"}}}}, {"rows", {{{"x", "dato"}}}}}}},
    {"charts",
     {{{"kind", "bar"},
       {"title", "Ventas por día"},
       {"categoryHeader", "Día"},
       {"categories", {"Lun", "Mar", "Mié"}},
       {"series",
        {{{"name", "Efectivo"}, {"values", {10.505, nullptr, 30}}}, {{"name", "Yape"}, {"values", {5, 6.25, 7}}}}}},
      {{"kind", "line"},
       {"title", "Tickets"},
       {"categoryHeader", "Día"},
       {"valueKind", "integer"},
       {"categories", {"Lun", "Mar", "Mié"}},
       {"series", {{{"name", "Tickets"}, {"values", {3, 5, 4}}}}}},
      pie_chart("pie"),
      {{"kind", "doughnut"},
       {"title", "Medios de pago"},
       {"categoryHeader", "Medio"},
       {"categories", {"Efectivo", "Yape", "Tarjeta"}},
       {"series", {{{"name", "Monto"}, {"values", {10, 30, 20}}}}}},
      {{"kind", "bar"},
       {"title", "Mermas"},
       {"categoryHeader", "Producto"},
       {"categories", json::array()},
       {"series", {{{"name", "Unidades"}, {"values", json::array()}}}}}}}};

}  // namespace

TEST(Workbook, ChartsAreDrawnBesideTheirFiguresOnTheirOwnSheet) {
    const json book = read_back(build_bytes(kCharts, at("2027-01-01T15:00:00.000Z")));
    ASSERT_TRUE(book.is_object());
    ASSERT_EQ(book["sheets"].size(), 2u);
    const json& g = book["sheets"][1];
    // A data sheet took the name: the charts' sheet is made unique like any other.
    EXPECT_EQ(g["name"], "GRAFICOS (2)");
    const json& c = g["cells"];
    EXPECT_EQ(c["A1"]["value"], "Ventas por día");
    EXPECT_TRUE(c["A1"]["bold"]);
    EXPECT_EQ(c["A2"]["value"], "Día");
    EXPECT_EQ(c["C2"]["value"], "Yape");
    EXPECT_EQ(c["B3"]["value"], 10.51);  // money to céntimos
    EXPECT_FALSE(c.contains("B4"));      // a gap
    EXPECT_EQ(c["B3"]["format"], "\"S/ \"#,##0.00;-\"S/ \"#,##0.00");
    // Each block takes at least the chart's 18 rows, plus 2 blank ones.
    EXPECT_EQ(c["A21"]["value"], "Tickets");
    // The second chart asks for integers through valueKind, so its figures carry no currency
    // format, unlike those of the first chart.
    EXPECT_EQ(c["B23"]["format"], "#,##0");
    // Blocks start every 20 rows, at 1, 21, 41, 61 and 81. Inside a block come the title, the
    // headers and then the data, so this chart's first category is in row 43 and its ninth slice
    // in row 51.
    EXPECT_EQ(c["A41"]["value"], "Ventas por categoría");
    EXPECT_EQ(c["A43"]["value"], "Categoría 1");
    EXPECT_EQ(c["A51"]["value"], "Otros");
    EXPECT_EQ(c["B51"]["value"], 0.32);  // 0.11 + 0.21 in céntimos, not 0.105 + 0.205 rounded
    EXPECT_FALSE(c.contains("A52"));     // the slice of nothing is left out
    EXPECT_FALSE(c.contains("C42"));     // a pie draws its first series only
    EXPECT_EQ(c["A61"]["value"], "Medios de pago");
    EXPECT_EQ(c["A81"]["value"], "Mermas");
    // A chart without categories still gets its title and headers, with this message where the
    // figures would be.
    EXPECT_EQ(c["A83"]["value"], "Sin movimientos");
    EXPECT_EQ(g["widths"]["A"], 14);
    EXPECT_EQ(g["widths"]["B"], 16);

    // The chart without categories draws nothing; the others in their order.
    const json& charts = g["charts"];
    ASSERT_EQ(charts.size(), 4u);
    EXPECT_EQ(charts[0]["type"], "barChart");
    EXPECT_EQ(charts[0]["title"], "Ventas por día");
    // The anchor is a zero-based column and row. Two series fill columns A to C, so the chart
    // starts in the fourth column, index 3; the charts with a single column of figures start at
    // index 2.
    EXPECT_EQ(charts[0]["from"], json({3, 0}));
    EXPECT_EQ(charts[0]["gapWidth"], 80);
    EXPECT_EQ(charts[0]["overlap"], -8);
    EXPECT_EQ(charts[0]["legend"], "b");
    const json& cash = charts[0]["series"][0];
    // The sheet name has spaces and parentheses, so references to it need the single quotes.
    EXPECT_EQ(cash["name"], "'GRAFICOS (2)'!$B$2");
    EXPECT_EQ(cash["values"], "'GRAFICOS (2)'!$B$3:$B$5");
    EXPECT_EQ(cash["categories"], "'GRAFICOS (2)'!$A$3:$A$5");
    // Cached points keep their position: the null at index 1 is skipped, and 30 stays at index 2
    // instead of closing the gap.
    EXPECT_EQ(cash["cached"], json::parse("[[0, 10.51], [2, 30]]"));
    EXPECT_EQ(cash["categoryCache"], json({"Lun", "Mar", "Mié"}));
    EXPECT_EQ(charts[0]["series"][1]["values"], "'GRAFICOS (2)'!$C$3:$C$5");

    EXPECT_EQ(charts[1]["type"], "lineChart");
    EXPECT_EQ(charts[1]["from"], json({2, 20}));
    EXPECT_EQ(charts[1]["legend"], nullptr);  // one series needs no legend
    EXPECT_EQ(charts[1]["series"][0]["marker"], json({"circle", 6}));

    EXPECT_EQ(charts[2]["type"], "pieChart");
    EXPECT_EQ(charts[2]["from"], json({2, 40}));
    EXPECT_EQ(charts[2]["legend"], "r");
    ASSERT_EQ(charts[2]["series"].size(), 1u);
    const json& slices = charts[2]["series"][0];
    EXPECT_EQ(slices["values"], "'GRAFICOS (2)'!$B$43:$B$51");
    ASSERT_EQ(slices["points"].size(), 9u);
    EXPECT_EQ(slices["points"][0], json({0, "4F46E5"}));
    EXPECT_EQ(slices["points"][1], json({1, "38BDF8"}));
    // The ninth point is "Otros", the last row of the range above.
    EXPECT_EQ(slices["points"][8], json({8, "A8A29E"}));

    // The values 10, 30 and 20 come out in the order 30, 20, 10, which puts Yape first, then
    // Tarjeta and Efectivo.
    EXPECT_EQ(charts[3]["type"], "doughnutChart");
    EXPECT_EQ(charts[3]["holeSize"], 60);
    // Largest first.
    EXPECT_EQ(charts[3]["series"][0]["categoryCache"], json({"Yape", "Tarjeta", "Efectivo"}));
}

TEST(Workbook, ChartDescriptionsRefused) {
    using tiquel::test::error_of;
    // Puts the chart beside one visible sheet and returns the message thrown, so the refusal
    // concerns the chart and not the rest of the workbook.
    const auto with_chart = [](json chart) {
        json d = {{"sheets", {{{"name", "A"}}}}, {"charts", {std::move(chart)}}};
        return error_of([&] { build_parts(d, {}); });
    };
    json chart = kCharts["charts"][0];
    chart["series"] = json::array();
    EXPECT_EQ(with_chart(chart), "El grafico \"Ventas por día\" no tiene series");
    chart["series"] = json::array();
    // Nine series are one too many. Each has three values for the three categories, so their
    // number is the only fault.
    for (int i = 0; i < 9; ++i) chart["series"].push_back({{"name", "S"}, {"values", {1, 2, 3}}});
    EXPECT_EQ(with_chart(chart), "El grafico \"Ventas por día\" tiene mas de 8 series");
    // Two values against three categories; a null would be the way to leave a gap.
    chart["series"] = {{{"name", "Yape"}, {"values", {1, 2}}}};
    EXPECT_EQ(with_chart(chart), "La serie \"Yape\" del grafico \"Ventas por día\" no tiene un valor por categoria");
}

TEST(Workbook, ChartPartsInTheirOrder) {
    const auto parts = build_parts(kCharts, {});
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(p.name);
    // There are four chart parts for five descriptions because the chart without categories is not
    // drawn. The charts' sheet has a drawing and no table.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                         "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                         "xl/worksheets/_rels/sheet1.xml.rels", "xl/tables/table1.xml", "xl/worksheets/sheet2.xml",
                         "xl/worksheets/_rels/sheet2.xml.rels", "xl/drawings/drawing1.xml",
                         "xl/drawings/_rels/drawing1.xml.rels", "xl/charts/chart1.xml", "xl/charts/chart2.xml",
                         "xl/charts/chart3.xml", "xl/charts/chart4.xml", "xl/sharedStrings.xml"}));
    // Entry 16 is chart3.xml, the pie, and entry 14 below is chart1.xml, the bars.
    const std::string& pie = parts[16].data;
    EXPECT_NE(pie.find("<c:lang val=\"es-PE\"/>"), std::string::npos);
    EXPECT_NE(pie.find("<c:dLblPos val=\"outEnd\"/>"), std::string::npos);
    EXPECT_NE(pie.find("<c:showPercent val=\"1\"/>"), std::string::npos);
    EXPECT_NE(pie.find("<c:dispBlanksAs val=\"gap\"/>"), std::string::npos);
    EXPECT_NE(parts[14].data.find("<c:axId val=\"50010\"/><c:axId val=\"50020\"/>"), std::string::npos);
    EXPECT_NE(parts[14].data.find("sz=\"1200\" b=\"1\"><a:solidFill><a:srgbClr val=\"334155\"/>"), std::string::npos);
}

TEST(Workbook, LibreOfficeShowsTheFiguresAndDrawsEachChart) {
    const json book = libreoffice_read(build_bytes(kCharts, at("2027-01-01T15:00:00.000Z")));
    ASSERT_TRUE(book.is_object());
    std::vector<std::string> classes;
    for (const auto& c : book["charts"]) {
        EXPECT_EQ(c["sheet"], "GRAFICOS (2)");
        classes.push_back(c["class"]);
    }
    // LibreOffice uses its own type names: a pie is a circle and a doughnut is a ring. The order
    // is the one in the description.
    EXPECT_EQ(classes, (std::vector<std::string>{"chart:bar", "chart:line", "chart:circle", "chart:ring"}));
    EXPECT_EQ(book["charts"][0]["series"], 2);
    EXPECT_EQ(book["charts"][2]["series"], 1);
    const json& rows = book["sheets"]["GRAFICOS (2)"];
    // Rows count from zero here, so sheet row 83 is rows[82]. Indexing past the end of a constant
    // JSON array is undefined, hence the assertion first.
    ASSERT_GE(rows.size(), 83u);
    EXPECT_EQ(rows[2], json({"Lun", "S/ 10.51", "S/ 5.00"}));
    EXPECT_EQ(rows[3], json({"Mar", "", "S/ 6.25"}));
    EXPECT_EQ(rows[50], json({"Otros", "S/ 0.32", ""}));  // the rows are as wide as the widest block
    EXPECT_EQ(rows[82][0], "Sin movimientos");
    EXPECT_EQ(book["sheets"]["GRAFICOS"][1][0], "dato");
}

TEST(Workbook, LibreOfficeShowsDatesTotalsAndPercentsAsWritten) {
    const json book = libreoffice_read(build_bytes(kSales, at("2027-01-01T15:00:00.000Z")));
    ASSERT_TRUE(book.is_object());
    EXPECT_TRUE(book["charts"].empty());
    const json& rows = book["sheets"]["Ventas enero febrero"];
    // Sheet row 11, the totals, is rows[10], the last one read below.
    ASSERT_GE(rows.size(), 11u);
    EXPECT_EQ(rows[4][0], "Generado el 31/12/2026, 23:30");
    // The calendar day stays that day; the stored instant is Lima's evening before.
    EXPECT_EQ(rows[7][0], "01/03/2025");
    EXPECT_EQ(rows[7][1], "31/12/2025 23:30");
    EXPECT_EQ(rows[7][3], "S/ 0.10");
    // The stored fraction 0.352 is shown as 35.20% by the cell's format alone; the value itself is
    // not multiplied.
    EXPECT_EQ(rows[7][6], "35.20%");
    // The totals row as LibreOffice computes it again on load.
    EXPECT_EQ(rows[10][0], "Total");
    EXPECT_EQ(rows[10][3], "S/ 10.31");
    EXPECT_EQ(rows[10][4], "3.501");
}

TEST(Workbook, TheStructuralCheckerFindsWhatExcelWouldRefuse) {
    // The checker must not pass everything: a package spoilt in three ways gets each fault named.
    auto parts = build_parts(kSales, at("2027-01-01T15:00:00.000Z"));
    // Edits the first match inside the named part. The assertion catches a text that is no longer
    // there, since a replacement that changed nothing would leave the checker with no fault to
    // find.
    const auto replace = [&](const std::string& part, const std::string& from, const std::string& to) {
        for (auto& p : parts)
            if (p.name == part) {
                const auto at = p.data.find(from);
                ASSERT_NE(at, std::string::npos) << from;
                p.data.replace(at, from.size(), to);
            }
    };
    replace("xl/tables/table1.xml", "name=\"Comprobante\"", "name=\"Documento\"");
    // The 9 goes in front of the digits already there, so a count of 12 would read 912. That is
    // why the message is matched only up to "uniqueCount 9".
    replace("xl/sharedStrings.xml", "uniqueCount=\"", "uniqueCount=\"9");
    // The sheet now has two rows numbered 1, which breaks the ascending order a worksheet needs.
    replace("xl/worksheets/sheet2.xml", "<row r=\"2\">", "<row r=\"1\">");
    tiquel::test::ScratchDir dir;
    const std::string path = (dir.path() / "roto.xlsx").string();
    // The altered parts are zipped directly, so the archive itself is valid and the faults are in
    // the contents.
    std::ofstream(path, std::ios::binary) << zip_archive(parts);
    const auto r = python_tool("xlsx_check.py", path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Tabla1: columna 'Documento' con encabezado 'Comprobante'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sharedStrings.xml: uniqueCount 9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("xl/worksheets/sheet2.xml: fila 1 despues de 1"), std::string::npos) << r.out;
}

TEST(Workbook, CachedTotalsEqualDecimalSumsOfTheWrittenCells) {
    // Amounts with a third decimal, as a weighed price gives them: every one rounds to céntimos
    // on its own, and the total is the sum of what the cells show.
    json rows = json::array();
    std::uint32_t seed = 20270102;
    // Unsigned arithmetic wraps at 32 bits, and the seed is fixed, so each run produces the same
    // 300 rows and a failure can be repeated. Values inside the braces are evaluated from left to
    // right, which fixes the draw each column gets.
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // Amounts run from 0 to 999.999 with three decimals, one more than money keeps, and weights
    // from 0 to 9.9999 with four, one more than a quantity keeps.
    for (int i = 0; i < 300; ++i)
        rows.push_back({{"amount", static_cast<double>(next() % 1000000) / 1000.0},
                        {"weight", static_cast<double>(next() % 100000) / 10000.0},
                        {"units", static_cast<int>(next() % 50)}});
    const json d = {{"sheets",
                     {{{"name", "Pesados"},
                       {"columns",
                        {{{"key", "label"}, {"header", "Detalle"}},
                         {{"key", "amount"}, {"header", "Importe"}, {"kind", "money"}},
                         {{"key", "weight"}, {"header", "Kilos"}, {"kind", "quantity"}},
                         {{"key", "units"}, {"header", "Unidades"}, {"kind", "integer"}}}},
                       {"rows", rows}}}}};
    const json book = read_back(build_bytes(d, {}));
    ASSERT_TRUE(book.is_object());
    const json& s = book["sheets"][0];
    for (const char* column : {"B", "C", "D"}) {
        // The header is row 1 and the 300 rows fill 2 to 301, so the totals are in row 302. Column
        // A is the label, which the rows leave empty.
        const json& total = s["cells"][std::string(column) + "302"];
        ASSERT_TRUE(total["cached"].is_number()) << column;
        // The comparison is exact on purpose. The tool's sum arrives as decimal text and is
        // converted once, while adding 300 doubles one after another could drift in the last
        // digits.
        EXPECT_EQ(total["cached"].get<double>(), std::stod(s["decimalSums"][column].get<std::string>())) << column;
    }
}
