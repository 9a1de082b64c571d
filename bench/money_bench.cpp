// The IGV engine on a 20-line ticket and per split, beside the same arithmetic done
// directly on int64 céntimos (no big integers, no checks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "money/igv.hpp"

using namespace tiquel::money;

namespace {

std::vector<ItemAmounts> ticket() {
    std::vector<ItemAmounts> items;
    for (int i = 0; i < 20; ++i) {
        const double price = 0.5 + i * 1.25;
        const double quantity = (i % 4 == 0) ? 1.25 : double(1 + i % 3);
        const double gross = solesTimesQuantity(price, quantity);
        const double discount = i % 5 == 0 ? 0.1 : 0;
        items.push_back({price, quantity, subtractSoles(gross, discount), discount});
    }
    return items;
}

void BM_SaleTotalsTicket20(benchmark::State& state) {
    const auto items = ticket();
    for (auto _ : state) benchmark::DoNotOptimize(saleTotalsFromItems(items, "18"));
}
BENCHMARK(BM_SaleTotalsTicket20);

// Floor: the same sums and splits on int64 céntimos with a hand-written rounding.
std::int64_t div_round(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b, r = a % b;
    return (2 * (r < 0 ? -r : r) >= b) ? q + (a < 0 ? -1 : 1) : q;
}

// Floor: the same computation from the same stored soles, on int64 céntimos: naive
// conversion and the split of each line, kept line by line (the totals carry no unit value).
void BM_SaleTotalsTicket20_floor(benchmark::State& state) {
    const auto items = ticket();
    struct Line {
        std::int64_t base, igv;
    };
    std::vector<Line> lines(items.size());
    for (auto _ : state) {
        std::int64_t base = 0, igv = 0, total = 0;
        for (std::size_t k = 0; k < items.size(); ++k) {
            const auto& i = items[k];
            const std::int64_t net = std::llround(i.subtotal * 100);
            const std::int64_t discount = std::llround(i.discount * 100);
            const std::int64_t gross = net + discount;
            const std::int64_t b = div_round((gross - discount) * 100, 118);
            lines[k] = {b, net - b};
            base += b;
            igv += net - b;
            total += net;
        }
        benchmark::DoNotOptimize(lines.data());
        benchmark::DoNotOptimize(base);
        benchmark::DoNotOptimize(igv);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SaleTotalsTicket20_floor);

void BM_SplitIgv(benchmark::State& state) {
    std::int64_t amount = 1;
    const DecimalArg rate("18");
    for (auto _ : state) benchmark::DoNotOptimize(splitIgv(amount++ % 1000000, rate));
}
BENCHMARK(BM_SplitIgv);

void BM_SplitIgv_floor(benchmark::State& state) {
    std::int64_t amount = 1;
    for (auto _ : state) {
        const std::int64_t a = amount++ % 1000000;
        const std::int64_t base = div_round(a * 100, 118);
        benchmark::DoNotOptimize(base);
        benchmark::DoNotOptimize(a - base);
    }
}
BENCHMARK(BM_SplitIgv_floor);

}  // namespace
