#pragma once
// Times as the records keep them (ISO-8601 UTC with milliseconds and Z) and the calendar
// day of Lima, where the businesses are.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tiquel::core {

using TimePoint = std::chrono::system_clock::time_point;

// The one way "now" reaches code that needs it: a clock given in, the wall clock unless a test
// gives one it moves.
using Clock = std::function<TimePoint()>;
Clock wall_clock();
std::int64_t millis_of(TimePoint t);
TimePoint from_millis(std::int64_t ms);

// "2025-03-01T14:05:09.123Z"
std::string iso_utc(TimePoint t);
std::string now_iso();
// Milliseconds since the epoch, as the lockout and polling records keep them.
std::int64_t now_millis();

// The Lima calendar day (UTC-5, no daylight saving since 1994) of an instant: "2025-03-01".
std::string lima_day(TimePoint t);
// The same for a stored time text; empty when the text is not an ISO-8601 UTC time.
std::string lima_day_of(std::string_view iso);
std::string lima_today();
// A calendar day "YYYY-MM-DD" as screens and sheets write it, "DD/MM/YYYY"; empty for another text.
std::string day_text(std::string_view day);
// "13/12/2026, 14:05" (with ":09" when `seconds`) in Lima for a stored time text; the text
// itself when it is not an ISO-8601 UTC time.
std::string lima_date_time_text(std::string_view iso, bool seconds);

// An instant as the shop's wall clock reads it in Lima.
struct LocalInstant {
    std::string day;  // YYYY-MM-DD
    int minutes = 0;  // since local midnight
    int weekday = 0;  // 0 = Sunday
};
LocalInstant lima_instant(TimePoint t);
// The day before a YYYY-MM-DD day, at the same minute, with its weekday.
LocalInstant previous_day(const LocalInstant& at);

// Reads "YYYY-MM-DDTHH:MM:SS(.mmm)Z"; false when the text is not such a time.
bool parse_iso_utc(std::string_view text, TimePoint& out);
// A time as the cloud writes it: any digits of fraction (kept to the millisecond) and "Z",
// "+00:00", "+0000" or "+00"; milliseconds since the epoch, nothing when it is not one.
std::optional<std::int64_t> parse_cloud_time(std::string_view text);

}  // namespace tiquel::core
