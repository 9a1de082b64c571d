/*
 * Checks the four-digit codes against two independent references, the RFC 4226 values and the
 * oathtool program, and then the rules for accepting a typed code, counting down its window and
 * making seeds. A code depends only on the seed and on the 300-second window holding the given
 * time, so the tests pass times in milliseconds and never wait.
 */
#include "access/void_code.hpp"

#include <gtest/gtest.h>

#include <set>

#include "run_tool.hpp"

using namespace tiquel::access;

namespace {

// RFC 4226's test secret, "12345678901234567890" in ASCII.
constexpr const char* kRfcSeed = "3132333435363738393031323334353637383930";

// oathtool's 8-digit code for the window holding `seconds`; its last four digits are ours.
std::string oathtool_code(const std::string& seed, std::int64_t seconds) {
    // The seed is passed in hexadecimal, oathtool's default form.
    const auto r =
        tiquel::test::run_tool("oathtool --totp -s 300s -d 8 --now @" + std::to_string(seconds) + " " + seed);
    EXPECT_EQ(r.status, 0) << r.out;
    // The first cut drops the newline after the eight digits and the second keeps the last four:
    // "12345678" gives "5678". Output shorter than four characters makes the second substr throw,
    // which fails the test.
    return r.out.substr(0, 8).substr(4);
}

}  // namespace

TEST(VoidCode, TheRfc4226ValuesModuloTenThousand) {
    const std::uint32_t truncated[] = {1284755224, 1094287082, 137359152, 1726969429, 1640338314,
                                       868254676,  1918287922, 82162583,  673399871,  645520489};
    for (std::uint64_t counter = 0; counter < 10; ++counter) {
        EXPECT_EQ(hotp_value(kRfcSeed, counter), truncated[counter]) << counter;
        // The code of the window `counter` is the same value's last four digits.
        char expected[8];
        // The padding matters for counter 9: 645520489 modulo 10000 is 489, and the code must read
        // "0489".
        std::snprintf(expected, sizeof expected, "%04u", truncated[counter] % 10'000);
        EXPECT_EQ(void_code_at(kRfcSeed, static_cast<std::int64_t>(counter) * kVoidCodeWindowMs), expected);
    }
}

TEST(VoidCode, AgreesWithOathtoolAtTheWindowsEdges) {
    const std::string seed = new_void_code_seed();
    // Each start is a multiple of 300, so it opens a window: start + 299 is that window's last
    // second and start - 1 belongs to the window before.
    for (const std::int64_t start : {1'800'000'000LL, 1'799'999'700LL, 1'767'225'600LL}) {
        for (const std::int64_t at : {start, start + 299, start - 1}) {
            EXPECT_EQ(void_code_at(seed, at * 1000), oathtool_code(seed, at)) << at;
            // The last millisecond of a second must give the same code as its first.
            EXPECT_EQ(void_code_at(seed, at * 1000 + 999), oathtool_code(seed, at)) << at;
        }
    }
}

TEST(VoidCode, TheCurrentAndThePreviousWindowAreAccepted) {
    const std::string seed = new_void_code_seed();
    // 1,800,000,000,000 is a multiple of 300,000, so this moment lies 123.456 seconds into its
    // window.
    const std::int64_t now = 1'800'000'000'000 + 123'456;
    const std::string current = void_code_at(seed, now);
    const std::string previous = void_code_at(seed, now - kVoidCodeWindowMs);
    const std::string older = void_code_at(seed, now - 2 * kVoidCodeWindowMs);
    EXPECT_TRUE(void_code_matches(seed, current, now));
    EXPECT_TRUE(void_code_matches(seed, " " + previous + " ", now));
    // With 10,000 possible codes, a window two steps back can share its code with an accepted one,
    // and the refusal would then not hold.
    if (older != current && older != previous) {
        EXPECT_FALSE(void_code_matches(seed, older, now));
    }
    // Not four digits: refused whatever the code.
    for (const char* typed : {"", "123", "12345", "12a4", "1 34", "-123"})
        EXPECT_FALSE(void_code_matches(seed, typed, now)) << typed;
}

TEST(VoidCode, SecondsLeftAndSeeds) {
    const std::int64_t window = 1'800'000'000'000 - 1'800'000'000'000 % kVoidCodeWindowMs;
    EXPECT_EQ(void_code_seconds_left(window), 300);
    // Part of a second counts as a whole one: 299,999 ms left shows 300, and the single
    // millisecond left at window + 299,999 shows 1, not 0.
    EXPECT_EQ(void_code_seconds_left(window + 1), 300);
    EXPECT_EQ(void_code_seconds_left(window + 1000), 299);
    EXPECT_EQ(void_code_seconds_left(window + 299'001), 1);
    EXPECT_EQ(void_code_seconds_left(window + 299'999), 1);
    std::set<std::string> seeds;
    for (int i = 0; i < 20; ++i) {
        const std::string s = new_void_code_seed();
        // Forty hexadecimal digits are 20 bytes, the length of the RFC's secret as well.
        EXPECT_EQ(s.size(), 40u);
        EXPECT_TRUE(valid_void_code_seed(s));
        seeds.insert(s);
    }
    EXPECT_EQ(seeds.size(), 20u);
    for (const char* bad : {"", "abc", "zz", "12 4"}) EXPECT_FALSE(valid_void_code_seed(bad)) << bad;
}
