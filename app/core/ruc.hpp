#pragma once
// Peru's taxpayer number (RUC): 11 digits, a known first pair and the tax authority's check digit.
#include <string_view>

namespace tiquel::core {

bool isValidRuc(std::string_view ruc);

}  // namespace tiquel::core
