/*
 * Accepts a taxpayer number only when its length, digits, prefix and modulo-11 check digit all
 * agree.
 */
#include "core/ruc.hpp"

#include <algorithm>

namespace tiquel::core {

bool isValidRuc(std::string_view ruc) {
    if (ruc.size() != 11 || !std::all_of(ruc.begin(), ruc.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::string_view prefix = ruc.substr(0, 2);
    if (prefix != "10" && prefix != "15" && prefix != "16" && prefix != "17" && prefix != "20") return false;
    static constexpr int kWeights[] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
    int sum = 0;
    for (int i = 0; i < 10; ++i) sum += (ruc[i] - '0') * kWeights[i];
    // A weighted sum of 5 gives 6; remainders 1 and 0 give 10 and 11, which fold to the digits 0
    // and 1.
    int check = 11 - sum % 11;
    if (check == 10) check = 0;
    if (check == 11) check = 1;
    return check == ruc[10] - '0';
}

}  // namespace tiquel::core
