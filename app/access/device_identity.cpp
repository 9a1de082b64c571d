#include "access/device_identity.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <regex>
#include <stdexcept>

namespace tiquel::access {

namespace {

std::string uuid_text(unsigned char b[16]) {
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x80);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

}  // namespace

std::string base64url(const unsigned char* bytes, std::size_t n) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acc = (acc << 8) | bytes[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
    return out;
}

std::optional<DeviceIdentity> valid_identity(const nlohmann::json& value) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    if (!value.is_object()) return std::nullopt;
    const auto id = value.find("deviceId");
    const auto secret = value.find("secret");
    if (id == value.end() || secret == value.end() || !id->is_string() || !secret->is_string()) return std::nullopt;
    if (!std::regex_match(id->get_ref<const std::string&>(), uuid)) return std::nullopt;
    if (secret->get_ref<const std::string&>().size() < 43) return std::nullopt;
    return DeviceIdentity{id->get<std::string>(), secret->get<std::string>()};
}

DeviceIdentity new_identity() {
    unsigned char id[16], secret[32];
    if (RAND_bytes(id, sizeof id) != 1 || RAND_bytes(secret, sizeof secret) != 1)
        throw std::runtime_error("No se pudo generar la llave del equipo");
    // A random UUID: version 4.
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[id[i] >> 4];
        text += hex[id[i] & 15];
    }
    return {text, base64url(secret, sizeof secret)};
}

DeviceIdentity business_identity(const DeviceIdentity& base, std::string_view key, std::string_view label) {
    const std::string text = std::string(label) + "|" + base.deviceId + "|" + std::string(key);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    const std::string id = uuid_text(digest);
    const std::string message = std::string(label) + "|" + std::string(key);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), base.secret.data(), static_cast<int>(base.secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return {id, base64url(mac, length)};
}

std::string terminal_fingerprint(std::string_view deviceId) {
    std::string digits;
    for (char c : deviceId) {
        if (c == '-') continue;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (digits.size() == 12) break;
    }
    if (digits.size() < 12) digits.resize(12, '0');
    return "TERM-" + digits.substr(0, 4) + "-" + digits.substr(4, 4) + "-" + digits.substr(8, 4);
}

}  // namespace tiquel::access
