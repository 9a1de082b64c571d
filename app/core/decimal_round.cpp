/*
 * Rounds on the shortest decimal digits of the double, not by binary arithmetic, then reads the
 * edited digits back as a double.
 */
#include "core/decimal_round.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/numbers.hpp"

namespace tiquel::core {

double round_half_away(double value, int places) {
    if (!std::isfinite(value) || value == 0) return value == 0 ? 0.0 : value;
    const ShortestDigits d = shortest_digits(value);
    // For 1.005 to 2 places, the digits are 1005 and point is 1, so 3 are kept; the next is 5, and
    // 100 becomes 101, read as 101e-2.
    const int keep = d.point + places;  // digits kept
    if (keep >= static_cast<int>(d.digits.size())) return value;
    if (keep < 0) return 0.0;
    std::string kept = d.digits.substr(0, static_cast<std::size_t>(keep));
    if (d.digits[static_cast<std::size_t>(keep)] >= '5') {
        int i = keep - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
        // All kept digits were 9, or none was kept: 9.995 gives 1000e-2, and 0.5 to 0 places gives
        // 1.
        if (i < 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    if (kept.empty()) return 0.0;
    const double out = std::strtod(((d.negative ? "-" : "") + kept + "e" + std::to_string(-places)).c_str(), nullptr);
    return out == 0 ? 0.0 : out;
}

}  // namespace tiquel::core
