/*
 * Checks how instants are written and read, which calendar day in Lima they fall on, and the form
 * of generated identifiers. The strict reader fills a TimePoint and answers with a bool, while the
 * cloud reader returns optional epoch milliseconds, so one table can put the same text through
 * both. Only the current time and the random identifiers vary between runs, so those are matched
 * by pattern.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/random.hpp"

using namespace tiquel::core;

TEST(Clock, TimesAreIsoUtcWithMilliseconds) {
    TimePoint t;
    ASSERT_TRUE(parse_iso_utc("2025-03-01T14:05:09.123Z", t));
    EXPECT_EQ(iso_utc(t), "2025-03-01T14:05:09.123Z");
    // The fraction may be absent on reading, but writing puts back three digits, so this text
    // returns longer than it came.
    ASSERT_TRUE(parse_iso_utc("2024-02-29T00:00:00Z", t));
    EXPECT_EQ(iso_utc(t), "2024-02-29T00:00:00.000Z");
    for (const char* bad : {"", "2025-03-01", "2025-03-01T14:05:09.123", "2025-02-30T00:00:00.000Z",
                            "2025-03-01 14:05:09.123Z", "2025-03-01T24:00:00.000Z", "2025-03-01T14:05:09.12Z"}) {
        EXPECT_FALSE(parse_iso_utc(bad, t)) << bad;
    }
    EXPECT_TRUE(std::regex_match(now_iso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

// The cloud writes its times in more ways than the records do; each reads as the same instant,
// and only the records' own form passes the strict reader.
TEST(Clock, CloudTimesInEachFormTheCloudWrites) {
    // Digits past the millisecond leave 123, while .12 means 120, hence at - 3 in that row.
    const std::int64_t at = 1740837909123;  // 2025-03-01T14:05:09.123Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
        bool strict;
    } cases[] = {
        {"2025-03-01T14:05:09.123Z", at, true},
        {"2025-03-01T14:05:09.123456+00:00", at, false},
        {"2025-03-01T14:05:09.1234+0000", at, false},
        {"2025-03-01T14:05:09.12+00", at - 3, false},
        {"2025-03-01T14:05:09Z", at - 123, true},
        {"2025-03-01T14:05:09.123-05:00", std::nullopt, false},  // only UTC
        {"2025-02-30T00:00:00Z", std::nullopt, false},
        {"2025-03-01T14:05:09.123", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_cloud_time(c.text), c.ms) << c.text;
        TimePoint t;
        EXPECT_EQ(parse_iso_utc(c.text, t), c.strict) << c.text;
    }
}

TEST(Clock, CalendarDaysAreLimas) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-01T04:59:59.999Z", "2025-02-28"},  // still the evening before in Lima
        {"2025-03-01T05:00:00.000Z", "2025-03-01"},
        {"2025-01-01T03:00:00.000Z", "2024-12-31"},
        {"2024-03-01T02:00:00.000Z", "2024-02-29"},
    };
    // Lima is five hours behind UTC, so its day turns at 05:00Z.
    for (const auto& [utc, day] : cases) EXPECT_EQ(lima_day_of(utc), day) << utc;
    EXPECT_EQ(lima_day_of("no es una hora"), "");
}

TEST(Random, UuidsAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = new_uuid();
        EXPECT_TRUE(
            std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
        seen.insert(id);
    }
    // The set drops repeats, so a full count proves there were none.
    EXPECT_EQ(seen.size(), 1000u);
}
