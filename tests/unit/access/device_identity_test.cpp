// The device identity's rules, the derived identities checked against Python's hashlib/hmac.
#include "access/device_identity.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "run_tool.hpp"

using namespace tiquel;
using nlohmann::json;

namespace {

// 43 characters is the length of 32 bytes in URL-safe base64 without padding, the form of the
// derived secrets below.
const access::DeviceIdentity kBase{"0f3c2a1b-9d8e-4f70-8a6b-5c4d3e2f1a0b", std::string(43, 's')};
constexpr std::string_view kLabel = "tiquel.pos/business-identity/1";

TEST(DeviceIdentity, OnlyWellFormedIdentitiesCount) {
    // Each refused row breaks one rule: capitals in the id, a secret one character short, an id
    // without hyphens, no secret, and a value that is not an object.
    const std::pair<json, bool> cases[] = {
        {{{"deviceId", kBase.deviceId}, {"secret", kBase.secret}}, true},
        {{{"deviceId", "0F3C2A1B-9D8E-4F70-8A6B-5C4D3E2F1A0B"}, {"secret", kBase.secret}}, false},
        {{{"deviceId", kBase.deviceId}, {"secret", std::string(42, 's')}}, false},
        {{{"deviceId", "0fe8e310f4c7a1731f988c3b31c8dab2"}, {"secret", kBase.secret}}, false},
        {{{"deviceId", kBase.deviceId}}, false},
        {json::array(), false},
    };
    for (const auto& [value, valid] : cases) EXPECT_EQ(access::valid_identity(value).has_value(), valid) << value;
    const auto made = access::new_identity();
    EXPECT_TRUE(access::valid_identity({{"deviceId", made.deviceId}, {"secret", made.secret}}));
    EXPECT_EQ(made.secret.size(), 43u);
    EXPECT_NE(access::new_identity(), made);
}

TEST(DeviceIdentity, EachBusinessGetsItsOwnStableIdentity) {
    const auto a = access::business_identity(kBase, "negocio-a", kLabel);
    EXPECT_EQ(access::business_identity(kBase, "negocio-a", kLabel), a);
    EXPECT_NE(access::business_identity(kBase, "negocio-b", kLabel).deviceId, a.deviceId);
    // The 8 that opens the third group and the 8, 9, a or b that opens the fourth are the UUID
    // version and variant marks.
    EXPECT_TRUE(std::regex_match(a.deviceId,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    // Python rebuilds the id from the first 16 bytes of a SHA-256 and the secret as an HMAC keyed
    // with the device's secret. The masks set the UUID marks: a byte 6 of 0x3c becomes 0x0c, then
    // 0x8c.
    const auto py = test::run_tool(
        "/usr/bin/python3 -c \"import hashlib,hmac,base64;L='tiquel.pos/business-identity/1';"
        "d=bytearray(hashlib.sha256((L+'|0f3c2a1b-9d8e-4f70-8a6b-5c4d3e2f1a0b|negocio-a').encode()).digest()[:16]);"
        "d[6]=d[6]&15|128;d[8]=d[8]&63|128;h=d.hex();"
        "print(h[:8]+'-'+h[8:12]+'-'+h[12:16]+'-'+h[16:20]+'-'+h[20:]);"
        "print(base64.urlsafe_b64encode(hmac.new(b'" +
        std::string(43, 's') + "',(L+'|negocio-a').encode(),hashlib.sha256).digest()).decode().rstrip('='))\"");
    ASSERT_EQ(py.status, 0);
    // Python's print ends both lines with a newline, hence the two added here.
    EXPECT_EQ(a.deviceId + "\n" + a.secret + "\n", py.out);
}

// The code shows the first twelve hexadecimal digits of the id, in capitals and groups of four.
TEST(DeviceIdentity, TheCodeReadOutToAnAdministrator) {
    EXPECT_EQ(access::terminal_fingerprint(kBase.deviceId), "TERM-0F3C-2A1B-9D8E");
}

}  // namespace
