#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tiquel::host {

// One user-interface file compiled into the program, Brotli-compressed.
struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/app.js", ...
    const unsigned char* data;
    std::size_t size;
    std::size_t raw_size;
};

// nullptr for a path that is not embedded. "/" is the start page.
const EmbeddedFile* find_embedded_file(std::string_view path);
std::span<const EmbeddedFile> embedded_files();
// The original bytes.
std::string read_embedded_file(const EmbeddedFile& file);
std::string_view content_type_for(std::string_view path);
// 'sha256-...' digests of every script file and of the start page's inline scripts.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace tiquel::host
