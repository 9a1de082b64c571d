#pragma once
// The texts an electronic document carries as the tax authority's readers expect them: the
// amount in words of its legend and the numbers of the XML.
#include <string>
#include <string_view>

#include "money/money.hpp"

namespace tiquel::einvoice {

// "SON: DOS MILLONES QUINIENTOS MIL CON 00/100 SOLES". Refused past 999,999,999,999 soles
// ("Numero fuera de rango para letras: <n>") and for a negative amount.
std::string legendInWords(money::Cents amount);

// A money amount of the XML: céntimos with exactly two decimals ("12.50").
std::string xmlAmount(money::Cents amount);

// Any other number of the XML (quantities, rates, prices of up to 10 decimals) in shortest form:
// no leading zeros, no trailing fractional zeros, no point for a whole number, "0" for zero.
// Refused (`DeviceSigningUnsupported`): a negative number, more than 14 significant or integer
// digits or, below 1, more than 3 zeros after the point, and more than 10 decimals.
std::string xmlNumber(std::string_view decimal_text);

// The refusals that send a document to the billing service instead of signing it here.
class DeviceSigningUnsupported : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tiquel::einvoice
