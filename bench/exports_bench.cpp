// A spreadsheet of 100,000 rows × 12 mixed columns with totals and a chart, built into its file, beside the
// floor of a raw deflate (the same zlib settings) of that sheet's XML alone.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/resource.h>

#include "exports/workbook.hpp"

using namespace tiquel;
using nlohmann::json;

namespace {

// Builds one large export description in memory and times turning it into a finished file, beside
// compressing just the XML of its sheet. The description is made once and shared by both
// benchmarks. The floor gets its XML from the exporter's own parts before its loop starts, so only
// the compression is timed there.
constexpr int kRows = 100'000;

const json& description() {
    static const json d = [] {
        json columns = json::array();
        // Matched by position with the values c0 to c11 below: changing a kind means changing the
        // values of that column. The percent column, for one, gets fractions from 0 to 0.99.
        const char* kinds[] = {"text",    "money", "integer", "quantity", "date",    "datetime",
                               "percent", "text",  "money",   "money",    "integer", "text"};
        for (int k = 0; k < 12; ++k)
            columns.push_back(
                {{"key", "c" + std::to_string(k)}, {"header", "Columna " + std::to_string(k)}, {"kind", kinds[k]}});
        json rows = json::array();
        // Values repeat with different periods, so the data is neither constant nor random. The
        // date pads days below 10: i = 8 gives "2026-12-09" and i = 9 gives "2026-12-10".
        for (int i = 0; i < kRows; ++i)
            rows.push_back({{"c0", "Producto " + std::to_string(i % 977)},
                            {"c1", 1.5 + (i % 300) * 0.25},
                            {"c2", i % 50},
                            {"c3", (i % 70) * 0.125},
                            {"c4", "2026-12-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1)},
                            {"c5", "2026-12-10T15:00:00.000Z"},
                            {"c6", (i % 100) / 100.0},
                            {"c7", i % 2 ? "Boleta" : "Factura"},
                            {"c8", 12.5},
                            {"c9", (i % 13) * 1.1},
                            {"c10", i},
                            {"c11", "Nota de la fila " + std::to_string(i)}});
        // The chart of the export: a month's days, two series.
        json days = json::array(), cash = json::array(), digital = json::array();
        // Categories and both series grow in the same loop, which keeps them equally long. Day 1
        // gets 1013.75 in cash and 407.75 in digital.
        for (int d = 1; d <= 31; ++d) {
            days.push_back("Día " + std::to_string(d));
            cash.push_back(1000.5 + d * 13.25);
            digital.push_back(400.25 + d * 7.5);
        }
        const json chart = {
            {"kind", "bar"},
            {"title", "Ventas por día"},
            {"categoryHeader", "Día"},
            {"categories", days},
            {"series", {{{"name", "Efectivo"}, {"values", cash}}, {{"name", "Digital"}, {"values", digital}}}}};
        return json{
            {"charts", {chart}},
            {"sheets",
             {{{"name", "Ventas"},
               {"title", {{"business", "Bodega"}, {"report", "Ventas"}, {"generatedAt", "2026-12-20T17:00:00.000Z"}}},
               {"columns", columns},
               {"rows", rows}}}}};
    }();
    return d;
}

// Compresses in a single call and returns only the size. The negative window bits ask zlib for a
// raw stream, without header or checksum.
std::size_t deflate_size(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Must come after deflateInit2, as the bound depends on its settings. With this much room one
    // deflate call with Z_FINISH is enough to complete the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    // The cast is there because next_in may be declared without const; zlib only reads the input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

void BM_BuildSpreadsheet(benchmark::State& state) {
    const json& d = description();
    for (auto _ : state) benchmark::DoNotOptimize(exports::build_bytes(d, {}).size());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. It is the peak of the whole
    // process so far, including the description and any benchmark that ran earlier.
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
void BM_BuildSpreadsheet_floor(benchmark::State& state) {
    std::string sheet;
    // Runs once, before the timing, and keeps only the sheet's XML; the chart and the other parts
    // are left out of the floor.
    for (const auto& p : exports::build_parts(description(), {}))
        if (p.name == "xl/worksheets/sheet1.xml") sheet = p.data;
    for (auto _ : state) benchmark::DoNotOptimize(deflate_size(sheet));
}

}  // namespace

BENCHMARK(BM_BuildSpreadsheet_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSpreadsheet)->Unit(benchmark::kMillisecond);
