/*
 * Serves the interface files compiled into the program. A path is hashed to a single slot of the
 * generated table, the entry found there is compared with the path, and its Brotli data can then
 * be unpacked into a string. The tables are constant, so the returned pointers and spans stay
 * valid for the whole run.
 */
#include "embedded/embedded_files.hpp"

#include <brotli/decode.h>

#include <stdexcept>

#include "embedded/embedded_data.hpp"
#include "embedded/perfect_hash.hpp"

namespace tiquel::host {

const EmbeddedFile* find_embedded_file(std::string_view path) {
    using namespace embedded_data;
    if (path == "/" || path.empty()) path = "/index.html";
    // With no files there is no slot to look at, and slot 0 would lie outside the table.
    if (kFileCount == 0) return nullptr;
    const auto hash = path_hash(path);
    const auto slot = slot_of(hash, kDisplacements[bucket_of(hash, kBucketCount)], kFileCount);
    const EmbeddedFile& file = kFiles[slot];
    // The hash sends unknown paths to some slot too, so only this comparison tells a real match
    // from a stranger. It is exact: a query string or different case finds nothing.
    return file.path == path ? &file : nullptr;
}

std::span<const EmbeddedFile> embedded_files() { return {embedded_data::kFiles, embedded_data::kFileCount}; }

std::string read_embedded_file(const EmbeddedFile& file) {
    std::string out(file.raw_size, '\0');
    std::size_t decoded = out.size();
    const auto result =
        BrotliDecoderDecompress(file.size, file.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    // raw_size must be the exact unpacked size: a larger result does not fit the buffer, and a
    // smaller one is caught by comparing decoded.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.raw_size) {
        throw std::runtime_error("archivo embebido danado: " + std::string(file.path));
    }
    return out;
}

std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& t : kTypes) {
        // The ending includes the dot, so "app.mjs" does not match ".js". Upper-case endings, and
        // a path that is nothing but an ending, get the default type.
        if (path.size() > t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return t.type;
    }
    return "application/octet-stream";
}

std::span<const std::string_view> embedded_script_hashes() {
    return {embedded_data::kScriptHashes, embedded_data::kScriptHashCount};
}

}  // namespace tiquel::host
