/*
 * Checks how the form for a new business is cleaned and refused. One valid form is the base of
 * both tests: the first reads the normalised fields, and the second spoils one field at a time and
 * compares the message of the UserError.
 */
#include "login/new_business.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace {

using nlohmann::json;
using tiquel::login::checked_new_business;

// Valid but untidy on purpose: spaces around the name and the email, capitals in the email, and
// blanks where a default or no value at all is accepted.
json good() {
    return {{"ownerName", " Carmen Quispe "},
            {"email", " Carmen@Panaderia.PE"},
            {"password", "clave-segura"},
            {"businessName", "panadería quispe"},
            {"tradeName", ""},
            {"taxId", ""},
            {"address", "Jr. Lima 1"},
            {"paperWidth", ""},
            {"businessType", ""}};
}

TEST(NewBusiness, TheFormIsNormalised) {
    const auto b = checked_new_business(good());
    EXPECT_EQ(b.ownerName, "Carmen Quispe");
    EXPECT_EQ(b.email, "carmen@panaderia.pe");
    EXPECT_EQ(b.businessName, "PANADERÍA QUISPE");
    EXPECT_EQ(b.tradeName, "panadería quispe");  // the trade name defaults to the name as typed
    EXPECT_EQ(b.paperWidth, "80mm");
    EXPECT_EQ(b.businessType, "GENERAL");
}

TEST(NewBusiness, EachBadFieldSaysWhat) {
    // Several values sit one step past a limit: 81 characters for 80, 5 for 6, 10 digits for 11.
    // The tax numbers fail in turn by length, by a letter and by the check digit.
    const struct {
        const char* field;
        json value;
        const char* message;
    } table[] = {
        {"ownerName", "  ", "Escriba su nombre."},
        {"ownerName", std::string(81, 'a'), "Su nombre debe tener hasta 80 caracteres."},
        {"email", "carmen", "Escriba un correo válido."},
        {"email", "carmen @x.pe", "Escriba un correo válido."},
        {"password", "12345", "La contraseña debe tener al menos 6 caracteres"},
        {"password", std::string(1025, 'x'), "La contraseña es demasiado larga"},
        {"businessName", "", "Escriba la razón social del negocio."},
        {"taxId", "2012345678", "El RUC tiene 11 números."},
        {"taxId", "2012345678A", "El RUC tiene 11 números."},
        {"taxId", "20123456789", "El RUC no es válido. Revisa sus 11 dígitos."},  // its check digit is 6
        {"paperWidth", "72mm", "El papel del ticket es de 58 u 80 mm."},
        {"businessType", "CASINO", "Elija el tipo de negocio."},
    };
    for (const auto& row : table) {
        // A fresh form for each row, so a single field is wrong and the message must be about it.
        json form = good();
        form[row.field] = row.value;
        try {
            checked_new_business(form);
            ADD_FAILURE() << row.field << " was accepted";
        } catch (const tiquel::UserError& e) {
            EXPECT_STREQ(e.what(), row.message) << row.field;
        }
    }
}

}  // namespace
