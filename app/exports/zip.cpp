/*
 * Turns zero-based column positions into letters and gives the Lima day.
 */
#include "exports/zip.hpp"

namespace tiquel::exports {

std::string column_letters(std::size_t index) {
    std::string out;
    std::size_t n = index + 1;
    while (n > 0) {
        const std::size_t r = (n - 1) % 26;
        out.insert(out.begin(), static_cast<char>('A' + r));
        // Index 27: n 28 gives B, then n 1 gives A: AB.
        n = (n - 1) / 26;
    }
    return out;
}

std::string today_text(core::TimePoint now) { return core::lima_day(now); }

}  // namespace tiquel::exports
