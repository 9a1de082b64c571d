/*
 * Pins the exact text and fingerprint computed for JSON values, so that they agree with a
 * JavaScript implementation of the same recipe. A value is first written as canonical text, with
 * sorted keys and JavaScript number forms, and the fingerprint is taken from that; the tests check
 * both stages. record_fingerprint adds rules by table on top, leaving some user fields out.
 */
#include "records/fingerprint.hpp"

#include <gtest/gtest.h>

using namespace tiquel::store;
using nlohmann::json;

namespace {

// Expected texts and fingerprints computed by a separate JavaScript implementation of the
// recipe (JSON.stringify for scalars, keys sorted as JavaScript sorts strings).
struct Vector {
    const char8_t* input;
    const char8_t* canonical;
    // The part before the dash is the length of the canonical text in UTF-16 units: "solo texto"
    // with its quotes gives 12, and an emoji counts as two.
    const char* fingerprint;
};

// u8 literals have type char8_t in C++20, while the JSON parser and std::string work with char.
// The bytes are the same UTF-8.
std::string text(const char8_t* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

TEST(Fingerprint, MatchesTheReferenceVectors) {
    // The vector with accented keys fixes the sort order: the emoji is stored as surrogates
    // starting at D83D, so it sorts before U+FFFF, although its code point is higher.
    const Vector vectors[] = {
        {u8R"~({"id":"a","b":1,"a":[1,2,{"z":true,"y":null}]})~",
         u8R"~({"a":[1,2,{"y":null,"z":true}],"b":1,"id":"a"})~", "46-ggqx02"},
        {u8R"~({"name":"Café con leche ñandú","price":3.5})~", u8R"~({"name":"Café con leche ñandú","price":3.5})~",
         "43-wmm8k5"},
        {u8R"~({"n":[1e21,1e-7,-0,0.30000000000000004,123456789012345680000,0.000001,1.5e-10,100,2.5]})~",
         u8R"~({"n":[1e+21,1e-7,0,0.30000000000000004,123456789012345680000,0.000001,1.5e-10,100,2.5]})~", "87-cu94yg"},
        {u8R"~({"é":1,"e":2,"Z":3,"a":4,"ÿ":5,"😀":6,"￿":7})~",
         u8R"~({"Z":3,"a":4,"e":2,"é":1,"ÿ":5,"😀":6,"￿":7})~", "44-4djnu9"},
        {u8R"~({"s":"line\nbreak \"quoted\" back\\slash \u0001 \u001f tab\t"})~",
         u8R"~({"s":"line\nbreak \"quoted\" back\\slash \u0001 \u001f tab\t"})~", "62-14yv26a"},
        {u8R"~({"nested":{"b":{"d":[],"c":{}},"a":"x"},"empty":""})~",
         u8R"~({"empty":"","nested":{"a":"x","b":{"c":{},"d":[]}}})~", "51-3w3fa5"},
        {u8R"~("solo texto")~", u8R"~("solo texto")~", "12-2gxarg"},
        {u8R"~([null,true,false,-1.25])~", u8R"~([null,true,false,-1.25])~", "23-qo50sa"},
    };
    for (const auto& v : vectors) {
        const json value = json::parse(text(v.input));
        // Checked before the fingerprint, so a failure shows whether the text or the hashing of it
        // went wrong.
        EXPECT_EQ(canonical_text(value), text(v.canonical)) << text(v.input);
        EXPECT_EQ(fingerprint(value), v.fingerprint) << text(v.input);
    }
}

TEST(Fingerprint, NumbersAreWrittenAsJavaScriptWritesThem) {
    // The pairs sit on both sides of the limits where JavaScript changes notation: 1e20 is written
    // out and 1e21 is not, 1e-6 is written out and 1e-7 is not. Infinity and NaN have no JSON form
    // and become null.
    const std::pair<double, const char*> cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1e-7, "1e-7"},
        {1e-6, "0.000001"},
        {-0.0, "0"},
        {-1.5, "-1.5"},
        {123.456, "123.456"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.5e-8, "2.5e-8"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(js_number_text(value), expected) << expected;

    // Whole numbers read from stored text: beyond 2^53 JavaScript holds the nearest double.
    EXPECT_EQ(canonical_text(json::parse("[0,-7,9007199254740992,9007199254740993,-9007199254740993,"
                                         "18446744073709551615]")),
              "[0,-7,9007199254740992,9007199254740992,-9007199254740992,18446744073709552000]");
}

TEST(Fingerprint, PropertyOrderDoesNotMatter) {
    const json a = json::parse(R"({"b":1,"a":{"y":2,"x":[3,{"k":1,"j":2}]}})");
    const json b = json::parse(R"({"a":{"x":[3,{"j":2,"k":1}],"y":2},"b":1})");
    EXPECT_EQ(fingerprint(a), fingerprint(b));
    // Only object keys are sorted. The order of an array is part of its value, so moving the 3 to
    // the end must change the fingerprint.
    EXPECT_NE(fingerprint(a), fingerprint(json::parse(R"({"a":{"x":[{"j":2,"k":1},3],"y":2},"b":1})")));
}

TEST(Fingerprint, PrivateUserFieldsDoNotCount) {
    const json cashier = json::parse(R"({"id":"u1","role":"CASHIER","passwordHash":"ab","salt":"cd"})");
    json with_pin = cashier;
    with_pin["pin"] = "1234";
    with_pin["password"] = "x";
    EXPECT_EQ(record_fingerprint("users", cashier), record_fingerprint("users", with_pin));
    // A cashier's passwordHash does count, unlike pin and password, so changing it changes the
    // fingerprint.
    json other_hash = cashier;
    other_hash["passwordHash"] = "zz";
    EXPECT_NE(record_fingerprint("users", cashier), record_fingerprint("users", other_hash));

    // For an ADMIN the same change of passwordHash goes unnoticed, so the role in the record
    // decides whether the field counts.
    const json admin = json::parse(R"({"id":"u2","role":"ADMIN","passwordHash":"ab","salt":"cd"})");
    json admin_rehashed = admin;
    admin_rehashed["passwordHash"] = "zz";
    EXPECT_EQ(record_fingerprint("users", admin), record_fingerprint("users", admin_rehashed));
    // Other tables keep every field.
    EXPECT_NE(record_fingerprint("products", with_pin), record_fingerprint("products", cashier));
}
