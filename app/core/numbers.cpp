/*
 * Splits a double into its shortest round-trip digits and a decimal point position, then lays them
 * out in JavaScript's number format.
 */
#include "core/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tiquel::core {

ShortestDigits shortest_digits(double value) {
    ShortestDigits out;
    // Also catches negative zero, which leaves with negative still false.
    if (value == 0) {
        out.digits = "0";
        return out;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // "-1.2345e+02"
    if (sci.front() == '-') {
        out.negative = true;
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    for (char ch : sci.substr(0, e)) {
        if (ch != '.') out.digits += ch;
    }
    // Scientific form has one digit before the point and this form has none, hence the 1:
    // 1.2345e+02 gives digits 12345 and point 3.
    out.point = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;
    return out;
}

std::string js_number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return "0";
    const ShortestDigits d = shortest_digits(value);
    const int k = static_cast<int>(d.digits.size());
    const int n = d.point;
    std::string out = d.negative ? "-" : "";
    // A whole number padded with zeros: digits 12 with n = 4 give 1200.
    if (k <= n && n <= 21) {
        out += d.digits + std::string(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += d.digits.substr(0, static_cast<std::size_t>(n)) + "." + d.digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // Digits 12 with n = -3 give 0.00012.
        out += "0." + std::string(static_cast<std::size_t>(-n), '0') + d.digits;
    } else {
        // Digits 15 with n = -6 give 1.5e-7; a single digit takes no point, as in 1e+21.
        out += d.digits.substr(0, 1);
        if (k > 1) out += "." + d.digits.substr(1);
        out += (n - 1 >= 0) ? "e+" : "e-";
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

}  // namespace tiquel::core
