#pragma once
// Who an electronic document is for: the kind of the customer's document (SUNAT's catalogue 6)
// and the checks a boleta or factura makes of it, at the counter and when the document is built.
#include <optional>
#include <string>
#include <string_view>

#include "money/money.hpp"

namespace tiquel::einvoice {

// "6" for any FACTURA; else the given kind; else "6" for 11 digits and "1" for 8; else none.
std::optional<std::string> customerDocTypeFor(std::string_view documentType, std::string_view doc,
                                              const std::optional<std::string>& givenType);
// The first problem of a customer for a FACTURA or BOLETA of `total`, or nothing.
std::optional<std::string> validateCustomerDocument(std::string_view documentType, money::Cents total,
                                                    std::string_view doc, std::string_view name,
                                                    const std::optional<std::string>& docType);
// A document number as the documents carry it: trimmed, upper case.
std::string upper_trimmed(std::string_view text);

}  // namespace tiquel::einvoice
