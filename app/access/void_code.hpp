#pragma once
// The administrator's 4-digit code: a time-based one-time password (HMAC-SHA-1, five-minute
// windows, RFC 6238 over RFC 4226's truncation) on a 20-byte seed the business keeps, read
// out to a cashier who has no connection to send a request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tiquel::access {

inline constexpr std::int64_t kVoidCodeWindowMs = 300'000;

// 40 lower-case hexadecimal digits from 20 secure random bytes.
std::string new_void_code_seed();
// Whether `seed` is a seed this program can use: an even number of hexadecimal digits.
bool valid_void_code_seed(std::string_view seed);

// The RFC 4226 value of `seed` (hexadecimal) at `counter`: the 31-bit dynamic truncation.
std::uint32_t hotp_value(std::string_view seed, std::uint64_t counter);
// The code of the window holding `now_ms` (milliseconds since 1970): 4 digits.
std::string void_code_at(std::string_view seed, std::int64_t now_ms);
// Seconds left in the window holding `now_ms`, from 300 down to 1.
int void_code_seconds_left(std::int64_t now_ms);
// Whether `typed` (trimmed) is exactly 4 digits and the code of the current window or of the one
// before it.
bool void_code_matches(std::string_view seed, std::string_view typed, std::int64_t now_ms);

}  // namespace tiquel::access
