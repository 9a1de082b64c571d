/*
 * Draws random bytes from OpenSSL and writes bytes as hex, base64 or a UUID. `new_uuid` takes its
 * bytes from `secure_random_bytes` and its digits from `to_hex`; the encoders keep no state and
 * read the `n` bytes they are pointed at.
 */
#include "core/random.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tiquel::core {

std::vector<unsigned char> secure_random_bytes(std::size_t n) {
    std::vector<unsigned char> out(n);
    // RAND_bytes takes an int, so `n` must fit in one; zero bytes need no call.
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        throw std::runtime_error("el generador aleatorio del sistema no respondio");
    }
    return out;
}

std::string to_hex(const unsigned char* data, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xF];
    }
    return out;
}

std::string new_uuid() {
    auto b = secure_random_bytes(16);
    // The high half of byte 6 becomes 4, the version: 0xAB turns into 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits become 10, the variant: 0x12 turns into 0x92.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const std::string hex = to_hex(b.data(), b.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string to_base64(const unsigned char* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3), '\0');
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is
    // not counted in `written`.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> from_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // The block decoder counts the padding as bytes: one for each "=".
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // For "QQ==" the decoder reports 3 bytes; taking off 2 leaves the single byte "A".
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

std::string to_base64url(const unsigned char* data, std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((n * 4 + 2) / 3);
    for (std::size_t i = 0; i < n; i += 3) {
        const std::uint32_t chunk = (std::uint32_t(data[i]) << 16) | (i + 1 < n ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                    (i + 2 < n ? std::uint32_t(data[i + 2]) : 0);
        // One byte left gives 2 characters, two give 3, three or more give 4; absent bytes count
        // as zero in `chunk`.
        const std::size_t chars = std::min<std::size_t>(4, (n - i) * 4 / 3 + ((n - i) % 3 != 0));
        for (std::size_t c = 0; c < chars; ++c) out += kAlphabet[(chunk >> (18 - 6 * c)) & 63];
    }
    return out;
}

}  // namespace tiquel::core
