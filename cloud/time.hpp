#pragma once
// Cloud times: microseconds since 1970 in UTC, written as "2026-12-14T02:40:56.123456+00:00".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tiquel::cloud {

std::int64_t now_micros();
std::string format_time(std::int64_t micros);
// ISO-8601 date and time with "Z" or an offset, up to nine fractional digits; nothing when
// the text is not such a time.
std::optional<std::int64_t> parse_time(std::string_view text);

}  // namespace tiquel::cloud
