#include <gtest/gtest.h>

#include "login/login_commands.hpp"
#include "test_util.hpp"

using tiquel::login::check_new_password;
using tiquel::login::token_from_pasted_link;
using tiquel::test::error_of;

// What a person pastes from the mail: the whole link, the token alone, or something else.
TEST(LoginRules, TheTokenOfAPastedLink) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://app.tiquel.pe/#/acceso?token=Ab-3_x9&type=recovery", "Ab-3_x9"},
        {"  https://app.tiquel.pe/#/acceso?token=Ab-3_x9  \n", "Ab-3_x9"},
        {"Ab-3_x9", "Ab-3_x9"},
        {"token=Zz", "Zz"},
        {"https://app.tiquel.pe/#/acceso?type=recovery", std::nullopt},  // no token in it
        {"Ab 3", std::nullopt},                                          // not one token
        {"https://app.tiquel.pe/?token=", std::nullopt},
        {"", std::nullopt},
        {std::string(1990, ' ') + "token=abcdefghijklmnop", "abcd"},  // read up to 2000 characters
    };
    for (const auto& [pasted, token] : cases) EXPECT_EQ(token_from_pasted_link(pasted), token) << pasted.substr(0, 60);
}

TEST(LoginRules, ANewPasswordHasSixCharactersOrMore) {
    EXPECT_EQ(error_of([] { check_new_password("12345"); }), "La contraseña debe tener al menos 6 caracteres");
    EXPECT_EQ(error_of([] { check_new_password(""); }), "La contraseña debe tener al menos 6 caracteres");
    EXPECT_EQ(error_of([] { check_new_password("123456"); }), "(sin error)");
}
