/*
 * Checks the encoding of text for a URL and the building of a WhatsApp link from a phone number as
 * typed. The link carries the cleaned number with its country code, then the message; a number
 * that does not qualify gives an empty optional.
 */
#include "core/links.hpp"

#include <gtest/gtest.h>

using tiquel::core::percent_encode;
using tiquel::core::whatsapp_link;

TEST(PercentEncode, MatchesTheBrowsersComponentEncoding) {
    // Expected values from encodeURIComponent.
    EXPECT_EQ(percent_encode("Hola, ¿cómo está? 100% ñ & más"),
              "Hola%2C%20%C2%BFc%C3%B3mo%20est%C3%A1%3F%20100%25%20%C3%B1%20%26%20m%C3%A1s");
    EXPECT_EQ(percent_encode("A-z_0.9!~*'()"), "A-z_0.9!~*'()");
    EXPECT_EQ(percent_encode("línea\nnueva#"), "l%C3%ADnea%0Anueva%23");
}

TEST(WhatsAppLink, AcceptsOnlyPeruvianMobiles) {
    struct Case {
        const char* typed;
        const char* expected;  // nullptr: no link
    };
    // "+51 987-654-321" loses its plus, space and dashes to give 51987654321, while nine bare
    // digits starting with 9 gain the 51.
    const Case cases[] = {
        {"987654321", "https://wa.me/51987654321?text=Hola"},
        {"987 654 321", "https://wa.me/51987654321?text=Hola"},
        {"+51 987-654-321", "https://wa.me/51987654321?text=Hola"},
        {"51987654321", "https://wa.me/51987654321?text=Hola"},
        {"87654321", nullptr},    // 8 digits
        {"887654321", nullptr},   // not a mobile
        {"9876543210", nullptr},  // 10 digits
        {"01 4234567", nullptr},  // Lima landline
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto link = whatsapp_link(c.typed, "Hola");
        if (c.expected == nullptr) {
            EXPECT_FALSE(link.has_value()) << c.typed;
        } else {
            // Ends the test before an empty optional is dereferenced.
            ASSERT_TRUE(link.has_value()) << c.typed;
            EXPECT_EQ(*link, c.expected);
        }
    }
}
