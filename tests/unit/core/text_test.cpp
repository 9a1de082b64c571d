#include "core/text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// A cut by characters never splits one: the text stays valid UTF-8 wherever it goes (a split
// character makes the JSON writer throw).
TEST(Text, CutsByCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string prefix;
        std::size_t length;
    };
    const Case cases[] = {
        {"abc", 2, "ab", 3}, {"abc", 5, "abc", 3},    {"ñandú", 3, "ñan", 5}, {"ñandú", 0, "", 5},
        {"€uro", 1, "€", 4}, {"añ€😀b", 4, "añ€😀", 5}, {"", 3, "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tiquel::core::utf8_prefix(c.text, c.count), c.prefix) << c.text;
        EXPECT_EQ(tiquel::core::utf8_length(c.text), c.length) << c.text;
        EXPECT_NO_THROW((void)nlohmann::json(tiquel::core::utf8_prefix(c.text, c.count)).dump()) << c.text;
    }
}

// One form of an address for accounts, on the device and in the cloud alike.
TEST(Text, EmailAddressesAreTrimmedAndInLowerCase) {
    const std::pair<const char*, const char*> cases[] = {
        {" Lucia@Panaderia.PE \n", "lucia@panaderia.pe"},
        {"caja@eltrigal.pe", "caja@eltrigal.pe"},
        {"\t", ""},
        {"JOSÉ@Tienda.pe", "josÉ@tienda.pe"},  // only ASCII letters change, as stored accounts expect
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(tiquel::core::normalised_email(typed), kept) << typed;
}
