/*
 * Turns a suggested name into one that stays in its folder and finds a free path for it.
 * available_path cleans the name with safe_file_name, then tries numbered variants until no file
 * has that name.
 */
#include "exports/saving.hpp"

#include "core/text.hpp"

namespace tiquel::exports {

std::string safe_file_name(std::string_view name) {
    std::u32string kept;
    for (char32_t c : core::utf8_decode(name)) {
        if (c == U'/' || c == U'\\' || c < 0x20 || c == 0x7F || c == 0xFFFD) continue;
        kept += c;
    }
    std::string out(core::trim(core::utf8_encode(kept)));
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
    return out.empty() ? "archivo" : out;
}

std::filesystem::path available_path(const std::filesystem::path& folder, std::string_view name) {
    const std::string safe = safe_file_name(name);
    std::filesystem::path candidate = folder / safe;
    if (!std::filesystem::exists(candidate)) return candidate;
    const auto dot = safe.rfind('.');
    // The number goes before the last extension, so "a.tar.gz" becomes "a.tar (2).gz"; a name with
    // no dot gets it at the end.
    const std::string stem = dot == std::string::npos || dot == 0 ? safe : safe.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : safe.substr(dot);
    for (int n = 2;; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!std::filesystem::exists(candidate)) return candidate;
    }
}

}  // namespace tiquel::exports
