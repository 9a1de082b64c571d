/*
 * Converts between time points, UTC text, milliseconds since 1970 and Lima's calendar day and
 * minute. Lima values come from shifting the UTC time by five hours and then splitting it into day
 * and time of day. Both UTC readers share parse_utc, which is strict for records and lenient for
 * cloud times, and report bad text instead of throwing.
 */
#include "core/clock.hpp"

#include <cstdio>

namespace tiquel::core {
namespace {

using namespace std::chrono;

// Lima keeps UTC-5 all year, so a constant does the work of a time zone database.
constexpr auto kLimaOffset = hours(-5);

std::string day_text(sys_days day) {
    const year_month_day ymd(day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    out = 0;
    // The bounds are checked before any character is read, so a short text fails cleanly. After a
    // failure `out` may hold a partial number.
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string iso_utc(TimePoint t) {
    const auto ms = time_point_cast<milliseconds>(t);
    // floor rounds down even before 1970, where a plain cast would round towards zero and leave a
    // negative time of day.
    const auto day = floor<days>(ms);
    const year_month_day ymd(day);
    const hh_mm_ss hms(ms - day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
                  int(hms.subseconds().count()));
    return buf;
}

std::string now_iso() { return iso_utc(system_clock::now()); }

Clock wall_clock() {
    return [] { return system_clock::now(); };
}

std::int64_t millis_of(TimePoint t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

TimePoint from_millis(std::int64_t ms) { return TimePoint(milliseconds(ms)); }

std::int64_t now_millis() { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); }

// The shift comes before the cut to days: 2025-03-01T03:00Z is 22:00 of the day before in Lima, so
// the answer is "2025-02-28".
std::string lima_day(TimePoint t) { return day_text(floor<days>(t + kLimaOffset)); }

std::string lima_today() { return lima_day(system_clock::now()); }

namespace {

LocalInstant local_day(sys_days date, int minutes) {
    // The weekday counts from 0 for Sunday to 6 for Saturday.
    return {day_text(date), minutes, static_cast<int>(weekday(date).c_encoding())};
}

}  // namespace

LocalInstant lima_instant(TimePoint t) {
    const auto local = t + kLimaOffset;
    const auto date = floor<days>(local);
    // Minutes since Lima's midnight: 03:30Z is 22:30 there, so 22 * 60 + 30 = 1350.
    return local_day(date, static_cast<int>(duration_cast<minutes>(local - date).count()));
}

LocalInstant previous_day(const LocalInstant& at) {
    int y = 0;
    unsigned m = 0, d = 0;
    std::sscanf(at.day.c_str(), "%d-%u-%u", &y, &m, &d);
    // Subtracting on the day count crosses month and year ends correctly: the day before
    // 2025-03-01 is 2025-02-28. The minutes stay as they were.
    return local_day(sys_days(year(y) / month(m) / day(d)) - days(1), at.minutes);
}

namespace {

// The one reader of UTC times: strictly the records' form, or leniently the cloud's.
bool parse_utc(std::string_view s, TimePoint& out, bool lenient) {
    int y, mo, d, h, mi, se, ms = 0;
    // The size test stands before the first direct index. 20 is the shortest valid length, seconds
    // followed by "Z", and it also covers s[19] below.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, se)) {
        return false;
    }
    std::size_t pos = 19;
    if (s[pos] == '.' && !lenient) {
        // The strict form takes exactly three decimals; with more or fewer, the text fails here or
        // at the zone.
        if (!digits(s, pos + 1, 3, ms)) return false;
        pos += 4;
    } else if (s[pos] == '.') {
        // The lenient form takes any number of decimals and cuts them to milliseconds: ".5" is
        // padded to 500 and ".123456" gives 123.
        int places = 0;
        for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++places)
            if (places < 3) ms = ms * 10 + (s[pos] - '0');
        for (; places < 3; ++places) ms *= 10;
    }
    const std::string_view zone = s.substr(pos);
    if (zone != "Z" && !(lenient && (zone == "+00:00" || zone == "+0000" || zone == "+00"))) return false;
    const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
    // ok() refuses dates such as 30 February. Only upper limits are needed for the time, since
    // digits cannot yield a negative number. `out` is written after this, so a failed parse leaves
    // it untouched.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return false;
    out = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + milliseconds(ms);
    return true;
}

}  // namespace

bool parse_iso_utc(std::string_view s, TimePoint& out) { return parse_utc(s, out, false); }

std::optional<std::int64_t> parse_cloud_time(std::string_view s) {
    TimePoint t;
    if (!parse_utc(s, t, true)) return std::nullopt;
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

std::string lima_day_of(std::string_view iso) {
    TimePoint t;
    return parse_iso_utc(iso, t) ? lima_day(t) : std::string();
}

std::string day_text(std::string_view day) {
    if (day.size() != 10) return {};
    return std::string(day.substr(8, 2)) + "/" + std::string(day.substr(5, 2)) + "/" + std::string(day.substr(0, 4));
}

std::string lima_date_time_text(std::string_view iso, bool seconds) {
    TimePoint t;
    // Text that cannot be read is shown as it came.
    if (!parse_iso_utc(iso, t)) return std::string(iso);
    // The `seconds` parameter hides the duration type of that name, hence the full qualification.
    const auto lima = std::chrono::floor<std::chrono::seconds>(t - std::chrono::hours(5));
    const auto day = std::chrono::floor<std::chrono::days>(lima);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss time(lima - day);
    char out[40];
    std::snprintf(out, sizeof out, "%02u/%02u/%04d, %02ld:%02ld", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()));
    std::string text = out;
    if (seconds) {
        std::snprintf(out, sizeof out, ":%02ld", static_cast<long>(time.seconds().count()));
        text += out;
    }
    return text;
}

}  // namespace tiquel::core
