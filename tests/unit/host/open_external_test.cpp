/*
 * Checks which links the host hands to the desktop and what the caller learns when one is not
 * opened. A link goes first through the permission rule, which compares it with a prefix, and then
 * to a launcher passed in as a function. The tests pass lambdas as launchers, so no browser starts
 * and each call can be counted or made to fail. A refused link and a failed launch both come back
 * as a UserError, each with its own message.
 */
#include "open_external.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/links.hpp"
#include "core/product.hpp"

using tiquel::host::is_permitted_external_link;
using tiquel::host::open_external;

namespace {

constexpr std::string_view kPrefix = "https://wa.me/";

// n must be at least the prefix's 14 characters; a smaller one would wrap the unsigned subtraction
// into a huge count.
std::string link_of_length(std::size_t n) {
    std::string url(kPrefix);
    url.append(n - url.size(), 'a');
    return url;
}

}  // namespace

// The table below relies on this length: its 13-byte link is the prefix without the final slash,
// one character short.
TEST(OpenExternal, PrefixIsFourteenCharacters) { EXPECT_EQ(kPrefix.size(), 14u); }

TEST(OpenExternal, AcceptsAndRejectsLinks) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // The length limit is inclusive, 4096 passing and 4097 not. The prefix must match exactly,
    // case included, and at the very start. Its final slash matters, as it keeps out a longer host
    // name that merely begins the same way. Spaces, accents and the like pass only when
    // percent-encoded.
    const std::vector<Case> cases = {
        {"https://wa.me/", true},
        {"https://wa.me/51987654321?text=Hola%20mundo", true},
        {"https://wa.me/51987654321?text=Pedido%20N%C2%BA%2012%20%C3%A1", true},
        {"https://wa.me/51987654321?text=A-z_0.9!~*'()[]@$&+,;=:#", true},
        {link_of_length(4096), true},
        {link_of_length(4097), false},
        {"https://wa.me", false},  // 13 bytes
        {"", false},
        {"https://wa.me/51987654321?text=Hola mundo", false},  // space
        {"https://wa.me/51987654321?text=\"hola\"", false},    // quote
        {"https://wa.me/51987654321?text=<script>", false},
        {"https://wa.me/51987654321?text=est\xC3\xA1", false},  // accented letter
        {"https://wa.me/51987654321?text=tab\there", false},
        {"https://wa.me/51987654321?text=back\\slash", false},
        {"https://wa.me/51987654321?text=a|b", false},
        {"https://wa.me/51987654321?text=a^b`{}", false},
        {"HTTPS://WA.ME/51987654321", false},
        {"https://WA.me/51987654321", false},
        {"http://wa.me/51987654321", false},
        {"https://wa.me.evil.example/51987654321", false},
        {"https://evil.example/?https://wa.me/", false},
        {"javascript:alert(1)//https://wa.me/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_permitted_external_link(c.url, kPrefix), c.accepted) << c.url.substr(0, 80);
    }
}

TEST(OpenExternal, RefusedLinkNeverReachesTheDesktop) {
    int launches = 0;
    const auto launch = [&](const std::string&) {
        ++launches;
        return true;
    };
    // FAIL marks the case where nothing is thrown; the count afterwards shows the refusal came
    // before any launch.
    try {
        open_external("https://wa.me/51987654321?text=Hola mundo", kPrefix, launch);
        FAIL() << "aceptado";
    } catch (const tiquel::UserError& e) {
        EXPECT_STREQ(e.what(), "Enlace no permitido");
    }
    EXPECT_EQ(launches, 0);
}

TEST(OpenExternal, DesktopFailureIsReported) {
    std::string opened;
    // The launcher's true means the desktop took the link, and the link must arrive unchanged.
    open_external("https://wa.me/51987654321", kPrefix, [&](const std::string& url) {
        opened = url;
        return true;
    });
    EXPECT_EQ(opened, "https://wa.me/51987654321");
    try {
        open_external("https://wa.me/51987654321", kPrefix, [](const std::string&) { return false; });
        FAIL() << "sin error";
    } catch (const tiquel::UserError& e) {
        EXPECT_STREQ(e.what(), "No se pudo abrir el navegador");
    }
}

// A debt reminder with accents and "ñ" in its message is a link the host opens.
TEST(OpenExternal, AReminderWithAccentsIsAPermittedLink) {
    const auto link = tiquel::core::whatsapp_link(
        "51987654321", "Hola Ñuñez, te saluda Panadería Doña Rosa. Tienes un saldo pendiente de S/ 45.50.");
    // Fatal, since the optional is dereferenced from here on.
    ASSERT_TRUE(link);
    EXPECT_TRUE(is_permitted_external_link(*link, tiquel::product::kWhatsAppPrefix)) << *link;
    std::vector<std::string> opened;
    tiquel::host::open_external(*link, tiquel::product::kWhatsAppPrefix, [&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_EQ(opened, std::vector<std::string>{*link});
}
