/*
 * Turns stored JSON, random bytes or an existing identity into a device identity.
 * business_identity hashes its inputs and passes the digest through uuid_v8, so a derived
 * identifier has the shape that valid_identity demands of a stored one. No function keeps state,
 * and equal inputs to business_identity give equal results, so a derived identity can be computed
 * again at need.
 */
#include "access/device_identity.hpp"

#include "core/random.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

namespace tiquel::access {

std::string uuid_v8(const unsigned char* digest) {
    unsigned char b[16];
    std::copy(digest, digest + 16, b);
    // Overwrites the top bits with the version and the variant: 0xAB in byte 6 becomes 0x8B, and
    // 0xFF in byte 8 becomes 0xBF. The other 122 bits come from the digest.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x80);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const std::string hex = core::to_hex(b, sizeof b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::optional<DeviceIdentity> valid_identity(const nlohmann::json& value) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    if (!value.is_object()) return std::nullopt;
    const auto id = value.find("deviceId");
    const auto secret = value.find("secret");
    if (id == value.end() || secret == value.end() || !id->is_string() || !secret->is_string()) return std::nullopt;
    if (!std::regex_match(id->get_ref<const std::string&>(), uuid)) return std::nullopt;
    // 32 random bytes take 43 Base64 characters without padding, since 256 bits at 6 a character
    // round up to 43.
    if (secret->get_ref<const std::string&>().size() < 43) return std::nullopt;
    return DeviceIdentity{id->get<std::string>(), secret->get<std::string>()};
}

DeviceIdentity new_identity() {
    const auto secret = core::secure_random_bytes(32);
    return {core::new_uuid(), core::to_base64url(secret.data(), secret.size())};
}

DeviceIdentity business_identity(const DeviceIdentity& base, std::string_view key, std::string_view label) {
    const std::string text = std::string(label) + "|" + base.deviceId + "|" + std::string(key);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    const std::string id = uuid_v8(digest);
    const std::string message = std::string(label) + "|" + std::string(key);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The key is the text of the secret as stored, not the bytes it encodes; decoding it first
    // would change the derived secrets.
    HMAC(EVP_sha256(), base.secret.data(), static_cast<int>(base.secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return {id, core::to_base64url(mac, length)};
}

std::string terminal_fingerprint(std::string_view deviceId) {
    std::string digits;
    for (char c : deviceId) {
        if (c == '-') continue;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (digits.size() == 12) break;
    }
    // Pads a short identifier, so that "ab-12" gives TERM-AB12-0000-0000.
    if (digits.size() < 12) digits.resize(12, '0');
    return "TERM-" + digits.substr(0, 4) + "-" + digits.substr(4, 4) + "-" + digits.substr(8, 4);
}

}  // namespace tiquel::access
