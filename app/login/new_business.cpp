/*
 * Turns the sign-up form's JSON into a checked NewBusiness, then builds from it the JSON records
 * of the store and of its administrator. Values are read, normalised and tested one after another,
 * and the first that fails throws a UserError, so a NewBusiness that is returned has passed all
 * the tests. The record builders check nothing themselves and rely on that. Ids, hash, salt and
 * time come from the caller, and both builders must get the same tenant id, since the owner's
 * tenantId refers to the store's id.
 */
#include "login/new_business.hpp"

#include <algorithm>
#include <array>

#include "core/errors.hpp"
#include "core/ruc.hpp"
#include "core/text.hpp"

namespace tiquel::login {

using nlohmann::json;

namespace {

constexpr std::array kBusinessTypes = {"PANADERIA", "BODEGA",   "FERRETERIA", "CAFETERIA", "RESTAURANTE",
                                       "FARMACIA",  "LIBRERIA", "TECNOLOGIA", "MECANICA",  "GENERAL"};

// A missing key and a value that is not a string both come back as empty text, so callers have a
// single "not given" case to handle.
std::string field(const json& form, const char* name) {
    if (!form.contains(name) || !form[name].is_string()) return {};
    return std::string(core::trim(form[name].get<std::string>()));
}

// Counts decoded characters, not bytes: "ñ" takes two bytes in UTF-8 but is one letter to the
// person typing.
std::size_t letters(const std::string& text) { return core::utf8_decode(text).size(); }

// For required texts. Exactly `max` letters still passes.
void limit(const std::string& text, std::size_t max, const char* empty_message, const std::string& too_long) {
    if (text.empty()) throw UserError(empty_message);
    if (letters(text) > max) throw UserError(too_long);
}

}  // namespace

NewBusiness checked_new_business(const json& form) {
    NewBusiness b;
    b.ownerName = field(form, "ownerName");
    limit(b.ownerName, 80, "Escriba su nombre.", "Su nombre debe tener hasta 80 caracteres.");
    b.email = core::lower_case(field(form, "email"));
    const auto at = b.email.find('@');
    if (b.email.size() > 160 || at == std::string::npos || at == 0 || b.email.find('.', at) == std::string::npos ||
        b.email.find(' ') != std::string::npos)
        throw UserError("Escriba un correo válido.");
    // Read without field(), because trimming would change a password that begins or ends with a
    // space.
    b.password = form.contains("password") && form["password"].is_string() ? form["password"].get<std::string>() : "";
    if (b.password.size() < 6) throw UserError("La contraseña debe tener al menos 6 caracteres");
    if (b.password.size() > 1024) throw UserError("La contraseña es demasiado larga");
    b.businessName = core::upper_case(field(form, "businessName"));
    limit(b.businessName, 120, "Escriba la razón social del negocio.",
          "La razón social debe tener hasta 120 caracteres.");
    b.tradeName = field(form, "tradeName");
    // Falls back to the name as typed, not to b.businessName: "Bodega Ana" gives the legal name
    // "BODEGA ANA" and the trade name "Bodega Ana".
    if (b.tradeName.empty()) b.tradeName = field(form, "businessName");
    if (letters(b.tradeName) > 120) throw UserError("El nombre comercial debe tener hasta 120 caracteres.");
    b.taxId = field(form, "taxId");
    // The RUC is optional, so empty skips both tests.
    if (!b.taxId.empty() && (b.taxId.size() != 11 ||
                             !std::all_of(b.taxId.begin(), b.taxId.end(), [](char c) { return c >= '0' && c <= '9'; })))
        throw UserError("El RUC tiene 11 números.");
    // The same rule as the business settings: a RUC the tax authority would refuse is not kept.
    if (!b.taxId.empty() && !core::isValidRuc(b.taxId)) throw UserError("El RUC no es válido. Revisa sus 11 dígitos.");
    b.address = field(form, "address");
    if (letters(b.address) > 200) throw UserError("La dirección debe tener hasta 200 caracteres.");
    b.paperWidth = field(form, "paperWidth").empty() ? "80mm" : field(form, "paperWidth");
    if (b.paperWidth != "80mm" && b.paperWidth != "58mm") throw UserError("El papel del ticket es de 58 u 80 mm.");
    b.businessType = field(form, "businessType").empty() ? "GENERAL" : field(form, "businessType");
    // The match is exact, capitals included: "bodega" is refused.
    if (std::find(kBusinessTypes.begin(), kBusinessTypes.end(), b.businessType) == kBusinessTypes.end())
        throw UserError("Elija el tipo de negocio.");
    return b;
}

json new_tenant_record(const NewBusiness& b, const std::string& tenant_id, const std::string& now_iso) {
    return {{"id", tenant_id},
            {"businessName", b.businessName},
            {"tradeName", b.tradeName},
            {"taxId", b.taxId},
            {"address", b.address},
            {"city", "Lima"},
            {"phone", ""},
            {"ticketFooter", "¡Gracias por su compra!"},
            {"paperWidth", b.paperWidth},
            {"businessType", b.businessType},
            {"currencySymbol", "S/"},
            {"isBranch", false},
            {"cashRoundingInFavour", true},
            {"createdAt", now_iso},
            {"updatedAt", now_iso}};
}

// The record carries the hash and salt given by the caller; b.password is not copied into it.
json new_owner_record(const NewBusiness& b, const std::string& user_id, const std::string& tenant_id,
                      const std::string& hash, const std::string& salt, const std::string& now_iso) {
    return {{"id", user_id},    {"tenantId", tenant_id}, {"name", b.ownerName},
            {"email", b.email}, {"role", "ADMIN"},       {"passwordHash", hash},
            {"salt", salt},     {"createdAt", now_iso},  {"updatedAt", now_iso}};
}

}  // namespace tiquel::login
