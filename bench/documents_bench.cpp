// Encoding an 80 mm receipt of 30 lines with a QR, and writing a 3-page PDF with a JPEG,
// each beside the floor of copying the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "documents/escpos.hpp"
#include "documents/pdf.hpp"

using namespace tiquel::documents;

namespace {

// Mixes styled text, columns, separators and a QR so that one encoding passes through each kind of
// block. The content is fixed, so the output size is the same on each run.
std::vector<ReceiptBlock> receipt() {
    std::vector<ReceiptBlock> b = {ReceiptBlock::textBlock("PANADERÍA EL TRIGAL", "center", true, 2),
                                   ReceiptBlock::textBlock("Av. Los Próceres 123, Santiago de Surco - Lima", "center"),
                                   ReceiptBlock::separator()};
    for (int i = 0; i < 30; ++i) {
        b.push_back(
            ReceiptBlock::columns(std::to_string(1 + i % 4) + " x Pan francés con ajonjolí " + std::to_string(i),
                                  "S/ " + std::to_string(10 + i) + ".50"));
    }
    b.push_back(ReceiptBlock::separator("="));
    b.push_back(ReceiptBlock::columns("TOTAL", "S/ 345.00", true));
    b.push_back(ReceiptBlock::qr(
        "20100070970|03|B001|123|52.63|345.00|2026-12-13|1|45678123|v4pHwndcDfhc3AczLzXcnvPV42Irjw1WwSXO0wnrhTk=|"));
    b.push_back(ReceiptBlock::textBlock("¡Gracias por su compra!", "center"));
    return b;
}

// A small but real baseline JPEG is not needed for the writer: it copies the bytes as they are.
std::vector<std::uint8_t> jpeg() { return std::vector<std::uint8_t>(20000, 0xAB); }

std::vector<std::uint8_t> pdf(const std::vector<std::uint8_t>& image) {
    PdfDocument doc(595.28, 841.89, "Orden de compra OC-000123");
    // The image is added once and drawn on three pages by the returned name.
    const std::string name = doc.addJpeg(image, 300, 200);
    for (int p = 0; p < 3; ++p) {
        PdfPage& page = doc.addPage();
        page.image(name, 40, 40, 150, 100);
        for (int l = 0; l < 40; ++l) {
            const double y = 160 + l * 16;
            page.text(40, y, "Harina preparada Nicolini 50 kg - línea " + std::to_string(l));
            page.textRight(555, y, "S/ 1,234.50");
            page.line(40, y + 4, 555, y + 4);
        }
    }
    return doc.toBytes();
}

void BM_EncodeReceipt(benchmark::State& state) {
    // Built outside the loop, so only the encoding is timed; DoNotOptimize keeps the compiler from
    // discarding the unused result.
    const auto blocks = receipt();
    const EncodeOptions options{"epson", 80, "cp850", true, true};
    for (auto _ : state) benchmark::DoNotOptimize(encodeReceipt(blocks, options));
}

void copyFloor(benchmark::State& state, std::size_t n) {
    const std::vector<std::uint8_t> source(n, 7);
    for (auto _ : state) {
        // The allocation is inside the loop on purpose of the measure: the floor pays for a new
        // zero-filled buffer as well as the copy.
        std::vector<std::uint8_t> copy(source.size());
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["bytes"] = static_cast<double>(n);
}

void BM_EncodeReceipt_floor(benchmark::State& state) {
    // One real encoding gives the byte count. The options must match those of BM_EncodeReceipt, or
    // the ratio would compare different outputs.
    copyFloor(state, encodeReceipt(receipt(), {"epson", 80, "cp850", true, true}).size());
}

void BM_WritePdf(benchmark::State& state) {
    const auto image = jpeg();
    // Each iteration builds the whole document, pages included, not just the final bytes; only the
    // image is prepared beforehand.
    for (auto _ : state) benchmark::DoNotOptimize(pdf(image));
}

void BM_WritePdf_floor(benchmark::State& state) { copyFloor(state, pdf(jpeg()).size()); }

}  // namespace

// The names matter: the reporter in bench_main pairs a benchmark with the one named the same plus
// "_floor". It converts times to nanoseconds, so the differing display units do not affect the
// ratio.
BENCHMARK(BM_EncodeReceipt_floor);
BENCHMARK(BM_EncodeReceipt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritePdf_floor);
BENCHMARK(BM_WritePdf)->Unit(benchmark::kMicrosecond);
