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

json read_back(const std::string& bytes) {
    tiquel::test::ScratchDir dir;
    const std::string path = (dir.path() / "libro.xlsx").string();
    std::ofstream(path, std::ios::binary) << bytes;
    const auto tested = tiquel::test::run_tool("unzip -t " + path + " > /dev/null 2>&1 && echo ok");
    EXPECT_EQ(tested.out, "ok\n");
    const auto r = tiquel::test::run_tool(std::string("/usr/bin/python3 ") + TIQUEL_SOURCE_DIR +
                                          "/tests/tools/xlsx_read.py " + path + " 2>&1");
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
    EXPECT_EQ(book["sheets"][2]["name"], "caja (2)");
    EXPECT_EQ(book["sheets"][2]["state"], "hidden");
    const json& c = s["cells"];
    // The title block, then the header two rows below its last line.
    EXPECT_EQ(c["A1"]["value"], "Panadería El Trigal");
    EXPECT_TRUE(c["A1"]["bold"]);
    EXPECT_EQ(c["A3"]["value"], "Tienda: Barranco");
    EXPECT_EQ(c["A4"]["value"], "Periodo: Diciembre 2026");
    EXPECT_EQ(c["A5"]["value"], "Generado el 31/12/2026, 23:30");
    EXPECT_EQ(c["B7"]["value"], "Hora de venta");
    EXPECT_EQ(c["A7"]["fill"], "FF4F46E5");
    EXPECT_EQ(s["freeze"], "A8");
    // A calendar day is that day; a stored instant is Lima's wall clock.
    EXPECT_EQ(c["A8"]["value"], "2025-03-01T00:00:00");
    EXPECT_EQ(c["A8"]["format"], "dd/mm/yyyy");
    EXPECT_EQ(c["B8"]["value"], "2025-12-31T23:30:00");
    EXPECT_EQ(c["B8"]["format"], "dd/mm/yyyy hh:mm");
    EXPECT_EQ(c["A10"]["value"], "no es fecha");
    EXPECT_EQ(c["C9"]["value"], " con espacios ");
    EXPECT_EQ(c["C10"]["value"], "A & B <c>");
    EXPECT_EQ(c["D8"]["value"], 0.1);
    EXPECT_EQ(c["D8"]["format"], "\"S/ \"#,##0.00;-\"S/ \"#,##0.00");
    EXPECT_EQ(c["D10"]["value"], 10.01);
    EXPECT_EQ(c["E8"]["value"], 1.001);
    EXPECT_EQ(c["G8"]["format"], "0.00%");
    EXPECT_FALSE(c.contains("E10"));  // null leaves the cell out
    // Totals: SUBTOTAL over the data with exact cached sums.
    EXPECT_EQ(c["A11"]["value"], "Total");
    EXPECT_EQ(c["D11"]["value"], "=SUBTOTAL(109,D8:D10)");
    EXPECT_EQ(c["D11"]["cached"], 10.31);
    EXPECT_EQ(c["E11"]["cached"], 3.501);
    EXPECT_EQ(c["F11"]["cached"], 5);
    EXPECT_FALSE(c.contains("G11"));  // a percent has no total unless asked
    EXPECT_EQ(s["tables"], json({{"Tabla1", "A7:G10"}}));
    EXPECT_EQ(s["paper"], 9);
    EXPECT_EQ(s["orientation"], "landscape");
    EXPECT_EQ(s["margins"], json({0.5, 0.5, 0.75, 0.75, 0.3, 0.3}));
    // An empty sheet: the message under the header, no table.
    EXPECT_EQ(book["sheets"][1]["cells"]["A2"]["value"], "Sin movimientos");
    EXPECT_TRUE(book["sheets"][1]["tables"].empty());
    EXPECT_EQ(book["sheets"][2]["tables"], json({{"Tabla2", "A1:A2"}}));
}

TEST(Workbook, FormulasListsAndTextColumns) {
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
    EXPECT_EQ(s["cells"]["A2"]["value"], "007");
    EXPECT_EQ(s["cells"]["A2"]["format"], "@");
    EXPECT_EQ(s["cells"]["D2"]["value"], "=B2*C2");
    EXPECT_EQ(s["cells"]["D2"]["cached"], 5);
    EXPECT_EQ(s["cells"]["D2"]["format"], "\"S/ \"#,##0.00;-\"S/ \"#,##0.00");
    EXPECT_EQ(s["cells"]["D4"]["value"], "=SUBTOTAL(109,D2:D3)");
    EXPECT_EQ(s["cells"]["D4"]["cached"], 8.6);
    EXPECT_EQ(s["validations"], json::parse(R"([{"ref":"C2:C3","list":"\"1,2,3\""}])"));
    // A formula row without its value leaves the total without a cached one.
    json partial = order;
    partial["sheets"][0]["rows"][1].erase("amount");
    const auto parts = build_parts(partial, {});
    EXPECT_NE(parts[7].data.find("<f>SUBTOTAL(109,D2:D3)</f></c>"), std::string::npos);

    using tiquel::test::error_of;
    json bad = order;
    bad["sheets"][0]["columns"][3]["formula"] = "={price}*{iva}";
    EXPECT_EQ(error_of([&] { build_parts(bad, {}); }), "Formula con una columna que no existe: iva");
    bad["sheets"][0]["columns"][3].erase("formula");
    EXPECT_EQ(error_of([&] { build_parts(bad, {}); }), "La columna \"Importe\" es formula pero no tiene formula");
    bad = order;
    bad["sheets"][0]["columns"][2]["dropdown"] = std::string(256, 'x');
    EXPECT_EQ(error_of([&] { build_parts(bad, {}); }),
              "La lista de la columna \"Cantidad\" pasa de 255 caracteres, más de lo que admite Excel.");
}

TEST(Workbook, TheEntriesInTheirOrderAndTheDescriptionsRefused) {
    const auto parts = build_parts(kSales, at("2027-01-01T15:00:00.123Z"));
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                         "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                         "xl/worksheets/_rels/sheet1.xml.rels", "xl/tables/table1.xml", "xl/worksheets/sheet2.xml",
                         "xl/worksheets/sheet3.xml", "xl/worksheets/_rels/sheet3.xml.rels", "xl/tables/table2.xml",
                         "xl/sharedStrings.xml"}));
    EXPECT_NE(parts[2].data.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2027-01-01T15:00:00Z<"),
              std::string::npos);
    EXPECT_NE(parts[2].data.find("<dc:title>Ventas de diciembre</dc:title>"), std::string::npos);
    EXPECT_NE(parts[4].data.find("calcId=\"191029\" fullCalcOnLoad=\"1\""), std::string::npos);
    EXPECT_NE(parts[6].data.find("<cellXfs count=\"18\">"), std::string::npos);
    EXPECT_NE(parts.back().data.find("<t xml:space=\"preserve\"> con espacios </t>"), std::string::npos);
    // Every part is well-formed XML.
    tiquel::test::ScratchDir dir;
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
