/*
 * Makes and checks short codes that depend on a shared seed and the time. The time is cut into
 * five-minute windows, the window number is signed with the seed, and the result is reduced to
 * four digits. Showing and matching a code go through the same steps, so two devices agree when
 * their seeds match and their clocks are close.
 */
#include "access/void_code.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "core/random.hpp"
#include "core/text.hpp"

namespace tiquel::access {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<unsigned char> seed_bytes(std::string_view seed) {
    if (!valid_void_code_seed(seed)) throw std::invalid_argument("semilla del codigo de anulacion no valida");
    std::vector<unsigned char> out(seed.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(hex_digit(seed[2 * i]) * 16 + hex_digit(seed[2 * i + 1]));
    return out;
}

std::uint64_t window_of(std::int64_t now_ms) {
    // Times before 1970 share window 0; 650,000 ms falls in window 2.
    return static_cast<std::uint64_t>(now_ms < 0 ? 0 : now_ms / kVoidCodeWindowMs);
}

std::string four_digits(std::uint32_t value) {
    char text[8];
    // Padding keeps leading zeros: 1,230,042 gives "0042", which the text comparison needs.
    std::snprintf(text, sizeof text, "%04u", value % 10'000);
    return text;
}

}  // namespace

std::string new_void_code_seed() {
    const auto bytes = core::secure_random_bytes(20);
    return core::to_hex(bytes.data(), bytes.size());
}

bool valid_void_code_seed(std::string_view seed) {
    // An even length lets seed_bytes take the digits in pairs without reading past the end.
    if (seed.empty() || seed.size() % 2 != 0 || seed.size() > 256) return false;
    for (char c : seed) {
        if (hex_digit(c) < 0) return false;
    }
    return true;
}

std::uint32_t hotp_value(std::string_view seed, std::uint64_t counter) {
    const auto key = seed_bytes(seed);
    std::array<unsigned char, 8> message{};
    // The counter goes in big-endian, as RFC 4226 requires: counter 1 is seven zero bytes and then
    // 1.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac, &length) ||
        length < 20)
        throw std::runtime_error("no se pudo calcular el codigo de anulacion");
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20-byte
    // MAC.
    const unsigned offset = mac[length - 1] & 0x0F;
    return (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
           (static_cast<std::uint32_t>(mac[offset + 1]) << 16) | (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
           static_cast<std::uint32_t>(mac[offset + 3]);
}

std::string void_code_at(std::string_view seed, std::int64_t now_ms) {
    return four_digits(hotp_value(seed, window_of(now_ms)));
}

int void_code_seconds_left(std::int64_t now_ms) {
    const std::int64_t elapsed = now_ms < 0 ? 0 : now_ms % kVoidCodeWindowMs;
    const std::int64_t left_ms = kVoidCodeWindowMs - elapsed;
    // Rounds up, so a window with 1 ms left still shows 1 second.
    const auto seconds = static_cast<int>((left_ms + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

bool void_code_matches(std::string_view seed, std::string_view typed, std::int64_t now_ms) {
    const std::string_view code = core::trim(typed);
    // Malformed input is refused before the seed is used; with four digits typed, an invalid seed
    // throws.
    if (code.size() != 4) return false;
    for (char c : code) {
        if (c < '0' || c > '9') return false;
    }
    const std::uint64_t window = window_of(now_ms);
    if (four_digits(hotp_value(seed, window)) == code) return true;
    // Window 0 has no predecessor, and subtracting from it would wrap the unsigned number.
    return window > 0 && four_digits(hotp_value(seed, window - 1)) == code;
}

}  // namespace tiquel::access
