/*
 * Holds read_json to the behaviour of the general nlohmann parser. Generated values are written in
 * several layouts and read by both, and hand-written texts cover the spellings a generator would
 * not produce. For malformed text read_json must throw std::invalid_argument, and the general
 * parser must reject it too.
 */
#include "store/json_reader.hpp"

#include <gtest/gtest.h>

#include <random>

using nlohmann::json;
using tiquel::store::read_json;

namespace {

// Random values with the awkward parts: escapes, non-ASCII text, numbers of every kind.
json random_value(std::mt19937_64& rng, int depth) {
    // Beyond depth 3 the choice is limited to kinds 0 to 5, which are scalars, so the recursion
    // ends.
    const int kind = int(rng() % (depth > 3 ? 6 : 8));
    switch (kind) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        // The random shift of 0 to 63 bits spreads the integers over all sizes; unshifted, nearly
        // all would be huge.
        case 2: return static_cast<std::int64_t>(rng()) >> (rng() % 64);
        case 3: return static_cast<std::uint64_t>(rng());
        case 4: {
            const double values[] = {0.1, -0.0, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 123.456, -2.5};
            // The product can overflow to infinity, which dump writes as null. The test therefore
            // compares against the parsed text and not against the generated value.
            return values[rng() % 8] * (rng() % 2 ? 1 : double(rng() % 1000));
        }
        case 5: {
            const char* pieces[] = {"a", "ñ", "€", "😀", "\"", "\\", "\n", "\t", "\x01", "/", " ", "Ǆ", "\x7f"};
            std::string s;
            for (int i = int(rng() % 12); i > 0; --i) s += pieces[rng() % 13];
            return s;
        }
        case 6: {
            json a = json::array();
            for (int i = int(rng() % 5); i > 0; --i) a.push_back(random_value(rng, depth + 1));
            return a;
        }
        default: {
            json o = json::object();
            // Depth 9 forces a scalar, whose dump becomes the key, so keys contain quotes and
            // escapes as well. A repeated key overwrites the earlier member.
            for (int i = int(rng() % 6); i > 0; --i) o[random_value(rng, 9).dump()] = random_value(rng, depth + 1);
            return o;
        }
    }
}

}  // namespace

TEST(JsonReader, ReadsWhatTheGeneralParserReads) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 3000; ++i) {
        const json value = random_value(rng, 0);
        // The three layouts are compact, indented by two, and ASCII with every other character
        // escaped, where an emoji becomes a surrogate pair.
        for (const std::string& text : {value.dump(), value.dump(2), value.dump(-1, ' ', true)}) {
            const json ours = read_json(text);
            ASSERT_EQ(ours, json::parse(text)) << text;
            ASSERT_EQ(ours.dump(), json::parse(text).dump()) << text;  // same number kinds too
        }
    }
}

TEST(JsonReader, HandWrittenTexts) {
    // Includes a repeated key, where the last value counts, and integers just outside the 64-bit
    // ranges, which become doubles.
    const char* same[] = {
        R"({"a":1,"a":2})",
        R"("\u00e9\ud83d\ude00\/")",
        R"([-0, 0, -0.0, 1E2, 1e-2, 18446744073709551615])",
        R"([18446744073709551616, -9223372036854775809])",
        " \t\n{ \"x\" : [ ] , \"y\" : { } }\r\n",
        R"("\b\f\n\r\t\"\\")",
    };
    for (const char* text : same) EXPECT_EQ(read_json(text), json::parse(text)) << text;
    const char* bad[] = {
        "",         "{",        "[1,]",         R"({"a" 1})",       "01",      "1.",          ".5",           "+1",
        "nul",      "tru",      "\"abc",        "\"\x01\"",         R"("\x")", R"("\ud800")", R"("\udc00x")", "1e",
        "[1] [2]",  "\"\xC3\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "1e400",   "{\"a\":}",    "NaN",          "[",
        "\"\\u12\""};
    for (const char* text : bad) {
        EXPECT_THROW(read_json(text), std::invalid_argument) << text;
        // Guards the list itself: a text the general parser accepts does not belong among the bad
        // ones.
        EXPECT_TRUE(json::parse(text, nullptr, false).is_discarded()) << "el analizador general acepta " << text;
    }
}
