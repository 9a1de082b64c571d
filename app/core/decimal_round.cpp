#include "core/decimal_round.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tiquel::core {

double round_half_away(double value, int places) {
    if (!std::isfinite(value) || value == 0) return value == 0 ? 0.0 : value;
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int point = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // digits before the point
    const int keep = point + places;                                            // digits kept
    if (keep >= static_cast<int>(digits.size())) return value;                  // nothing to round
    if (keep < 0) return negative ? -0.0 : 0.0;
    std::string kept = digits.substr(0, static_cast<std::size_t>(keep));
    if (digits[static_cast<std::size_t>(keep)] >= '5') {
        int i = keep - 1;
        for (; i >= 0; --i) {
            if (kept[static_cast<std::size_t>(i)] == '9') {
                kept[static_cast<std::size_t>(i)] = '0';
            } else {
                ++kept[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (i < 0) {
            kept.insert(kept.begin(), '1');
            return std::strtod(((negative ? "-" : "") + kept + "e" + std::to_string(-places)).c_str(), nullptr);
        }
    }
    if (kept.empty()) return negative ? -0.0 : 0.0;
    const double out = std::strtod(((negative ? "-" : "") + kept + "e" + std::to_string(-places)).c_str(), nullptr);
    return out == 0 ? 0.0 : out;
}

}  // namespace tiquel::core
