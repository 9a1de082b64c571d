/*
 * Turns numbers into range-checked whole thousandths and back through exact decimals: 1.0005 is
 * held as 1001 and reads 1.001.
 */
#include "money/quantity.hpp"

#include <cmath>

namespace tiquel::money {

Quantity Quantity::ofNumber(double number) {
    return ofThousandths(checkedCents(rescale(decimalFromNumber(number), 3)));
}

double Quantity::number() const { return toNumber(DecimalValue{BigInt(thousandths_), 3}); }

std::string Quantity::text() const { return numberText(number()); }

}  // namespace tiquel::money
