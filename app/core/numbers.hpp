#pragma once
// Numbers as JavaScript reads and writes them: the shortest decimal text that reads back
// to the same double. Stored amounts are doubles; their meaning is that text.
#include <string>

namespace tiquel::core {

struct ShortestDigits {
    bool negative = false;
    std::string digits;  // no leading zeros ("0" for zero)
    int point = 1;       // the value is 0.digits × 10^point
};

// For a finite number.
ShortestDigits shortest_digits(double value);

// As JavaScript's String(x) and JSON.stringify write it: exponent form below 1e-6 and from
// 1e21 on, "0" for -0, "NaN", "Infinity", "-Infinity".
std::string js_number_text(double value);

}  // namespace tiquel::core
