#pragma once
// Rounding a stored amount to a number of decimals, half away from zero, on the exact
// decimal text the number reads as (1.005 is "1.005", so it rounds to 1.01).
namespace tiquel::core {

double round_half_away(double value, int places);

}  // namespace tiquel::core
