/*
 * Converts between UTC microseconds since 1970 and ISO-8601 text. Formatting splits the count into
 * a calendar day and a time of day; parsing checks the text at fixed positions, then reads an
 * optional fraction and a required zone, and turns the date into a day count. Both directions
 * handle times before 1970.
 */
#include "time.hpp"

#include <chrono>
#include <cstdio>

namespace tiquel::cloud {
namespace {

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe between 0 and 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n decimal digits. Signs and spaces are refused, and out is meaningful only when
// the result is true.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::int64_t now_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string format_time(std::int64_t micros) {
    const std::chrono::sys_time<std::chrono::microseconds> t{std::chrono::microseconds(micros)};
    // Floor, not truncation: -1 microsecond belongs to 1969-12-31 at 23:59:59.999999, and
    // truncating would leave a negative time of day.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld+00:00", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<long long>(hms.subseconds().count()));
    return buf;
}

std::optional<std::int64_t> parse_time(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The size test comes before the separators are indexed, so a short text is refused without
    // reading past its end.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // Second 60 is let through for leap seconds and counts as second 0 of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t at = 19;
    std::int64_t fraction = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        int count = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // Digits after the sixth are dropped, not rounded.
            if (count < 6) fraction = fraction * 10 + (s[at] - '0');
            ++count;
            ++at;
        }
        if (count == 0 || count > 9) return std::nullopt;
        // Scales short fractions up to microseconds: ".5" becomes 500000.
        for (int i = count; i < 6; ++i) fraction *= 10;
    }
    std::int64_t offset_seconds = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int sign = s[at] == '-' ? -1 : 1;
        int oh, om = 0;
        if (!digits(s, at + 1, 2, oh)) return std::nullopt;
        at += 3;
        // The colon is optional and so are the minutes: "+05:30", "+0530" and "+05" are accepted.
        if (at < s.size() && s[at] == ':') ++at;
        if (at < s.size()) {
            if (!digits(s, at, 2, om)) return std::nullopt;
            at += 2;
        }
        offset_seconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted to reach UTC: 01:00 at +01:00 on 1970-01-01 gives 0.
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
    return seconds * 1'000'000 + fraction;
}

}  // namespace tiquel::cloud
