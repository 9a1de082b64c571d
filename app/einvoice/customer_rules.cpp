/*
 * Picks the document-type code for a customer and finds the first problem with the customer of a
 * factura or boleta. validateCustomerDocument cleans the number and name, takes a fixed path for
 * FACTURA, and for BOLETA asks customerDocTypeFor which code applies before checking the number
 * against that code's format. No state is kept between calls.
 */
#include "einvoice/customer_rules.hpp"

#include <algorithm>
#include <cctype>

#include "core/ruc.hpp"
#include "core/text.hpp"

namespace tiquel::einvoice {

namespace {

// Compares against '0' to '9' directly, so the locale plays no part; a wrong length fails before
// any character is read.
bool digits(std::string_view s, std::size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string upper_trimmed(std::string_view text) {
    std::string out(core::trim(text));
    // The unsigned char cast is needed because toupper is undefined for negative values, which
    // bytes of accented letters can be.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> customerDocTypeFor(std::string_view documentType, std::string_view doc,
                                              const std::optional<std::string>& givenType) {
    if (documentType == "FACTURA") return "6";
    // A given kind beats the length: "12345678" with kind "4" stays "4". An empty kind counts as
    // not given.
    if (givenType && !givenType->empty()) return givenType;
    if (digits(doc, 11)) return "6";
    if (digits(doc, 8)) return "1";
    return std::nullopt;
}

std::optional<std::string> validateCustomerDocument(std::string_view documentType, money::Cents total,
                                                    std::string_view docIn, std::string_view nameIn,
                                                    const std::optional<std::string>& docType) {
    const std::string doc = upper_trimmed(docIn);
    const std::string name(core::trim(nameIn));
    if (documentType == "FACTURA") {
        if (!digits(doc, 11)) return "Para Factura Electrónica, el RUC debe tener exactamente 11 dígitos.";
        if (name.empty()) return "Para Factura Electrónica, debes ingresar la Razón Social.";
        // Comes after the length check, so isValidRuc only ever gets 11 digits here.
        if (!core::isValidRuc(doc)) return "RUC invalido: el digito verificador no corresponde.";
        return std::nullopt;
    }
    if (documentType != "BOLETA") return std::nullopt;
    if (!doc.empty()) {
        const auto type = customerDocTypeFor(documentType, doc, docType);
        // An absent type equals none of these codes and so ends in the last branch.
        if (type == "6") {
            if (!digits(doc, 11)) return "El RUC debe tener 11 digitos.";
            if (!core::isValidRuc(doc)) return "RUC invalido: el digito verificador no corresponde.";
        } else if (type == "1") {
            if (!digits(doc, 8)) return "El DNI debe tener 8 digitos.";
        } else if (type == "4" || type == "7") {
            const bool ok = doc.size() <= 12 && std::all_of(doc.begin(), doc.end(), [](char c) {
                                return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                            });
            if (!ok) return "El carne de extranjeria o pasaporte lleva hasta 12 letras o digitos.";
        } else {
            return "El documento del cliente debe ser DNI de 8 digitos o RUC de 11; para extranjeros elija C.E. o "
                   "pasaporte.";
        }
    }
    // Cents: exactly S/ 700.00 passes, 70001 needs both document and name.
    if (total > 70000) {
        if (doc.empty()) return "Boleta mayor a S/ 700.00: identifique al cliente con DNI, C.E., pasaporte o RUC.";
        if (name.empty()) return "Boleta mayor a S/ 700.00: ingrese el nombre del cliente.";
    }
    return std::nullopt;
}

}  // namespace tiquel::einvoice
