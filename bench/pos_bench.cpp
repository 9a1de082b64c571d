// The counter with 100,000 products in the store: a search as the cashier types and a
// barcode scan that adds to the ticket, each beside the bare indexed SQLite lookup of the
// same product measured in the same run. The search also reports its 99th percentile.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "pos/sales_screen.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"

using namespace tiquel;
using store::Json;
namespace fs = std::filesystem;

namespace {

// Times the sales screen's search, barcode scan and opening against one prepared lookup by barcode
// in the same database. The first benchmark to call fixture() fills a store in a temporary
// directory, and the others reuse it. A product's document follows from its number alone, so
// keystrokes() and the scans draw a number at random and rebuild the name or barcode without
// reading the store. The generators have fixed seeds, so runs with the same settings draw the same
// products.
const long kProducts = [] {
    const char* v = std::getenv("TIQUEL_BENCH_PRODUCTS");
    return v ? std::atol(v) : 100'000L;
}();
constexpr const char* kTenant = "tenant-bench";
// After this many scans BM_BarcodeAdd clears the ticket, so the value sets how long a ticket grows
// while it is measured.
const long kTicketLines = [] {
    const char* v = std::getenv("TIQUEL_BENCH_TICKET_LINES");
    return v ? std::atol(v) : 20L;
}();

const char* const kWords[] = {"Pan",   "Galleta",   "Gaseosa",     "Leche",  "Queso",     "Yogur",
                              "Arroz", "Azúcar",    "Aceite",      "Fideos", "Atún",      "Café",
                              "Té",    "Chocolate", "Mantequilla", "Jabón",  "Champú",    "Detergente",
                              "Papel", "Cerveza",   "Agua",        "Jugo",   "Ñoquis",    "Harina",
                              "Avena", "Menestra",  "Lenteja",     "Frejol", "Mermelada", "Caramelo"};
const char* const kKinds[] = {"integral", "clásico",  "light",       "familiar",   "premium", "económico",
                              "andino",   "de fresa", "de vainilla", "sin azúcar", "con sal", "picante"};

// Ten digits follow the prefix, so number 42 gives 7751000000042 and the length stays at 13 for
// numbers below 9,000,000,000.
std::string barcode(long i) { return "775" + std::to_string(1000000000 + i); }

Json product(long i) {
    // Word and kind together repeat every 360 products; the two remainders after them keep whole
    // names distinct up to number 1,794,599. Number 31 becomes Galleta clásico marca 31 131 g. The
    // 30 and 12 must match the lengths of the arrays above.
    const std::string name = std::string(kWords[i % 30]) + " " + kKinds[(i / 30) % 12] + " marca " +
                             std::to_string(i % 997) + " " + std::to_string(100 + i % 900) + " g";
    return {{"id", "prod-" + std::to_string(i)},
            {"tenantId", kTenant},
            {"name", name},
            {"category", "Categoría " + std::to_string(i % 40)},
            {"price", 1.5 + double(i % 100)},
            {"costPrice", 0.9 + double(i % 70)},
            {"currentStock", 500},
            {"barcode", barcode(i)},
            {"unit", "UND"},
            {"allowFractionalSale", false},
            {"createdAt", "2025-01-01T00:00:00.000Z"},
            {"updatedAt", "2025-01-01T00:00:00.000Z"}};
}

struct Fixture {
    fs::path dir;
    std::unique_ptr<store::Database> db;
    std::unique_ptr<pos::SalesScreen> screen;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tiquel-bench-pos-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
        dir = mkdtemp(pattern.data());
        db = std::make_unique<store::Database>(dir / "Panetro_LocalDB.sqlite");
        db->write({"tenants", "products"}, [](store::Transaction& tx) {
            tx.put("tenants", {{"id", kTenant}, {"tradeName", "Bodega de prueba"}});
            for (long i = 0; i < kProducts; ++i) tx.put("products", product(i));
        });
        screen = std::make_unique<pos::SalesScreen>(*db, [] {
            return tiquel::shell::Session{kTenant, {{"id", "u1"}}};
        });
    }
    ~Fixture() {
        // The screen was built on the database and goes first; both are closed here because the
        // directory is deleted in this body, ahead of the automatic destruction of the members.
        screen.reset();
        db.reset();
        if (std::getenv("TIQUEL_BENCH_KEEP")) {
            std::printf("datos en %s\n", dir.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// What a cashier types: each prefix of a product's name, one keystroke at a time, some of
// them on a category.
std::vector<std::pair<std::string, std::optional<std::string>>> keystrokes() {
    std::mt19937_64 r(7);
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (int n = 0; n < 40; ++n) {
        const Json p = product(static_cast<long>(r() % kProducts));
        const std::string name = p["name"];
        std::optional<std::string> category;
        if (n % 4 == 0) category = p["category"].get<std::string>();
        // The length counts bytes, not letters, and stops at 18. Té takes three bytes, so length 1
        // gives T, length 2 is skipped because the next byte continues the letter, and length 3
        // gives Té. At the full length name[len] reads the terminating zero, which lets the whole
        // name through.
        for (std::size_t len = 1; len <= std::min<std::size_t>(name.size(), 18); ++len) {
            if ((static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) continue;  // inside a letter
            out.emplace_back(name.substr(0, len), category);
        }
    }
    return out;
}

void BM_SearchKeystroke(benchmark::State& state) {
    auto& f = fixture();
    const auto typed = keystrokes();
    // A till that has been open a while has the store's pages mapped.
    for (const auto& [text, category] : typed) benchmark::DoNotOptimize(f.screen->products(category, text, 0));
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [text, category] = typed[i++ % typed.size()];
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.screen->products(category, text, 0));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // This must run before the sort below: ms[k] belongs to keystroke k % typed.size() only while
    // the times are in measured order.
    if (std::getenv("TIQUEL_BENCH_SLOWEST")) {
        std::vector<std::pair<double, std::string>> slow;
        for (std::size_t k = 0; k < ms.size(); ++k) slow.emplace_back(ms[k], typed[k % typed.size()].first);
        std::sort(slow.rbegin(), slow.rend());
        for (std::size_t k = 0; k < std::min<std::size_t>(slow.size(), 15); ++k) {
            std::printf("%8.2f ms  \"%s\"\n", slow[k].first, slow[k].second.c_str());
        }
    }
    std::sort(ms.begin(), ms.end());
    // With 1000 samples the index is 990, the 991st smallest time, which leaves nine above it; the
    // min keeps the index inside the vector.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}

void BM_SearchKeystroke_floor(benchmark::State& state) {
    auto& f = fixture();
    auto& s = f.db->statement("SELECT doc FROM products WHERE c_barcode = ?");
    std::mt19937_64 r(3);
    for (auto _ : state) {
        s.bind(1, barcode(static_cast<long>(r() % kProducts)));
        benchmark::DoNotOptimize(s.step());
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        s.reset();
    }
}

void BM_BarcodeAdd(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937_64 r(5);
    long n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.screen->scan(barcode(static_cast<long>(r() % kProducts))));
        if (++n % kTicketLines == 0) f.screen->clear();
    }
}

void BM_BarcodeAdd_floor(benchmark::State& state) { BM_SearchKeystroke_floor(state); }

// Opening the screen reads the categories and the first page, not the catalogue.
void BM_OpenScreen(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.screen->open());
}

void BM_OpenScreen_floor(benchmark::State& state) { BM_SearchKeystroke_floor(state); }

}  // namespace

BENCHMARK(BM_SearchKeystroke_floor);
// A fixed count gives the percentile a known number of samples, whatever the speed of the machine.
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_BarcodeAdd_floor);
BENCHMARK(BM_BarcodeAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenScreen_floor);
BENCHMARK(BM_OpenScreen)->Unit(benchmark::kMillisecond);
