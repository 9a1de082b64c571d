/*
 * Seeds a small store and checks the report workbooks built from it, first as JSON descriptions
 * and then as a finished spreadsheet. The fixture hands the exporter its session and clock as
 * functions over its own fields, so a test can change the user halfway and see the permissions
 * follow. Dates asked for are Lima days, five hours behind the UTC instants stored. The last test
 * carries one workbook the whole way: description, base64 file, bytes on disk, and cells read back
 * by a Python tool.
 */
#include "exports/export_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <openssl/evp.h>

#include "run_tool.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::exports;
using nlohmann::json;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

// A store with sales on both sides of a Lima midnight, a closed shift and two movements.
struct Store {
    // The store must be declared before exports, which is built from *s.db. The constructor body
    // runs after every member exists, so the rows are written last.
    tiquel::test::TempStore s;
    json user = {{"id", "a1"}, {"tenantId", "t1"}, {"name", "Rosa"}, {"role", "ADMIN"}};
    // 17:00 UTC is noon in Lima, so the day in the file name is the 20th in both zones.
    tiquel::core::TimePoint now = [] {
        tiquel::core::TimePoint t;
        tiquel::core::parse_iso_utc("2026-12-20T17:00:00.000Z", t);
        return t;
    }();
    // Both lambdas capture this and read user and now at the time of the call, not when the
    // fixture is built.
    ExportCommands exports{*s.db, [this] { return tiquel::shell::Session{"t1", user, "POS"}; }, [this] { return now; }};
    Store() {
        s.db->write({"tenants", "sales", "cashShifts", "cashMovements"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega Sol"}});
            // The total includes 18% tax, which is split back out: 20.00 gives a base of about
            // 16.95 and a tax of about 3.05. Taking the tax as the remainder keeps the two parts
            // adding up to the total.
            const auto sale = [&](const char* id, const char* at, double total, const char* status) {
                tx.put("sales", {{"id", id},
                                 {"tenantId", "t1"},
                                 {"createdAt", at},
                                 {"documentType", "BOLETA"},
                                 {"series", "B001"},
                                 {"correlative", 42},
                                 {"paymentMethod", "CASH"},
                                 {"subtotalAmount", total / 1.18},
                                 {"taxAmount", total - total / 1.18},
                                 {"totalAmount", total},
                                 {"status", status},
                                 {"sunatStatus", "ACEPTADO"}});
            };
            sale("s1", "2026-12-01T04:59:00.000Z", 10.0, "COMPLETED");  // 23:59 on the 30th in Lima
            sale("s2", "2026-12-01T05:01:00.000Z", 20.0, "COMPLETED");  // 00:01 on the 1st
            // A cancelled sale inside the range asked for: the sheet must list it while the chart
            // leaves it out.
            sale("s3", "2026-12-15T15:00:00.000Z", 30.5, "CANCELLED");
            tx.put("cashShifts", {{"id", "sh1"},
                                  {"tenantId", "t1"},
                                  {"status", "CLOSED"},
                                  {"cashierName", "Lucía"},
                                  {"terminalName", "Caja 1"},
                                  {"openedAt", "2026-12-10T13:00:00.000Z"},
                                  {"closedAt", "2026-12-10T23:00:00.000Z"},
                                  {"expectedCash", 150.0},
                                  {"actualCash", 148.5},
                                  {"difference", -1.5}});
            tx.put("cashMovements", {{"id", "m1"},
                                     {"tenantId", "t1"},
                                     {"shiftId", "sh1"},
                                     {"cashierName", "Lucía"},
                                     {"type", "OUT"},
                                     {"reason", "PAGO_PROVEEDOR"},
                                     {"amount", 40.0},
                                     {"authorizedBy", "Rosa"},
                                     {"createdAt", "2026-12-10T18:00:00.000Z"}});
        });
    }
};

// Expects padded base64 without line breaks, its length a multiple of four. The decoder writes
// three bytes for every four characters, so a buffer as long as the text is enough. "TQ==" decodes
// to 3 bytes with a padding of 2, which leaves the single byte "M".
std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // The block decoder counts the padding as bytes: one for each "=".
    const std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace

TEST(Exports, SalesOfTheLimaDaysAsked) {
    Store st;
    const json book = st.exports.salesWorkbook("2026-12-01", "2026-12-31");
    const json& rows = book["sheets"][0]["rows"];
    ASSERT_EQ(rows.size(), 2u);  // the sale at 23:59 on the 30th in Lima stays out
    // The correlative 42 is padded to six digits after the series.
    EXPECT_EQ(rows[0]["number"], "B001-000042");
    EXPECT_EQ(rows[0]["document"], "Boleta");
    EXPECT_EQ(rows[0]["customer"], "Público general");
    EXPECT_EQ(rows[1]["status"], "Anulada");
    EXPECT_EQ(rows[0]["method"], "Efectivo");
    // The payment methods' chart counts the issued sales only.
    const json& chart = book["charts"][0];
    EXPECT_EQ(chart["kind"], "doughnut");
    EXPECT_EQ(chart["categories"], json({"Efectivo"}));
    // Only s2 counts: s1 falls on 30 November in Lima and s3, of 30.50, is cancelled.
    EXPECT_EQ(chart["series"][0]["values"], json({20.0}));
    EXPECT_EQ(book["sheets"][0]["title"]["period"], "01/12/2026 al 31/12/2026");
    // Both ends of the range are included, so the same date twice asks for that whole day.
    EXPECT_EQ(st.exports.shiftsWorkbook("2026-12-10", "2026-12-10")["sheets"][0]["rows"][0]["difference"], -1.5);
    EXPECT_EQ(st.exports.movementsWorkbook("2026-12-01", "2026-12-31")["sheets"][0]["rows"][0]["type"], "Salida");

    EXPECT_EQ(error_of([&] { st.exports.salesWorkbook("2026-12-31", "2026-12-01"); }),
              "La fecha inicial no puede ser posterior a la final.");
    EXPECT_EQ(error_of([&] { st.exports.salesWorkbook("", "2026-12-01"); }),
              "Elija las fechas del reporte (desde y hasta).");
    EXPECT_EQ(st.exports.available(),
              json({{"sales", true}, {"shifts", true}, {"cashMovements", true}, {"customers", true}}));
    // The same exporter now sees a cashier. Besides available saying no, the workbook call itself
    // must refuse, so a caller that skips available gets no data.
    st.user = {{"id", "c1"}, {"tenantId", "t1"}, {"role", "CASHIER"}, {"allowedModules", {"POS"}}};
    EXPECT_EQ(st.exports.available(),
              json({{"sales", false}, {"shifts", false}, {"cashMovements", false}, {"customers", false}}));
    EXPECT_NE(error_of([&] { st.exports.salesWorkbook("2026-12-01", "2026-12-31"); }).find("No tienes permisos"),
              std::string::npos);
}

TEST(Exports, TheFileIsASpreadsheetThatOpens) {
    Store st;
    const json file = st.exports.file(st.exports.salesWorkbook("2026-12-01", "2026-12-31"), "Ventas");
    EXPECT_EQ(file["fileName"], "Ventas_2026-12-20.xlsx");
    EXPECT_EQ(file["mediaType"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    tiquel::test::ScratchDir dir;
    const std::string path = (dir.path() / "ventas.xlsx").string();
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // tool opens the file. Binary mode keeps them untranslated.
    std::ofstream(path, std::ios::binary) << unbase64(file["data"]);
    const auto r = tiquel::test::run_tool(std::string("/usr/bin/python3 ") + TIQUEL_SOURCE_DIR +
                                          "/tests/tools/xlsx_read.py " + path + " 2>&1");
    // Stops here on failure, since the output would then hold error text that the parser below
    // throws on.
    ASSERT_EQ(r.status, 0) << r.out;
    const json book = json::parse(r.out);
    const json& cells = book["sheets"][0]["cells"];
    EXPECT_EQ(cells["A1"]["value"], "Bodega Sol");
    // Row 8 is s2 with 20 and row 9 the cancelled s3 with 30.50, so the total sits in row 10.
    EXPECT_EQ(cells["H8"]["value"], 20);
    EXPECT_EQ(cells["H10"]["cached"], 50.5);  // the total of the column, cancelled sale included
}
