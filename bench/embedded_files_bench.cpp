// Serving an embedded file: the perfect-hash lookup and the Brotli decode, each beside its
// floor (a hash-map lookup; copying the bytes already decoded).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "embedded/embedded_files.hpp"

using namespace tiquel::host;

namespace {

// Built on the first call and kept for the whole run. Its keys and pointers refer to the entries
// of embedded_files(), so those must live as long as the map.
const std::unordered_map<std::string_view, const EmbeddedFile*>& plain_map() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const EmbeddedFile*> m;
        for (const auto& f : embedded_files()) m.emplace(f.path, &f);
        return m;
    }();
    return map;
}

void BM_FindEmbeddedFile(benchmark::State& state) {
    const auto files = embedded_files();
    std::size_t i = 0;
    for (auto _ : state) {
        // Walks through all files in turn instead of repeating one path. The list must not be
        // empty because of the modulo, and the floor uses the same indexing so that its cost
        // weighs on both sides.
        benchmark::DoNotOptimize(find_embedded_file(files[i++ % files.size()].path));
    }
}
BENCHMARK(BM_FindEmbeddedFile);

void BM_FindEmbeddedFile_floor(benchmark::State& state) {
    const auto files = embedded_files();
    // Fetched before the loop, so building the map is not timed.
    const auto& map = plain_map();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(files[i++ % files.size()].path));
    }
}
BENCHMARK(BM_FindEmbeddedFile_floor);

void BM_ReadStartScript(benchmark::State& state) {
    // The path must name an embedded file, since the result is dereferenced.
    const EmbeddedFile* file = find_embedded_file("/assets/vendor/preact.mjs");
    for (auto _ : state) benchmark::DoNotOptimize(read_embedded_file(*file));
    // Counts decoded bytes, as the floor does, so both throughputs can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file->raw_size));
}
BENCHMARK(BM_ReadStartScript);

void BM_ReadStartScript_floor(benchmark::State& state) {
    // Decoded once beforehand; the loop then times only a string copy of the same size.
    const std::string raw = read_embedded_file(*find_embedded_file("/assets/vendor/preact.mjs"));
    for (auto _ : state) benchmark::DoNotOptimize(std::string(raw));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ReadStartScript_floor);

}  // namespace
