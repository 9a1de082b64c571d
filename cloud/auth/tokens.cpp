/*
 * Signs and checks compact HS256 JWTs, and supplies the hashing, comparison and random strings
 * that go with them. Signing encodes header and claims, joins them with a dot, MACs exactly that
 * text and appends the encoded MAC. Checking goes the other way: it recomputes the MAC over
 * everything before the last dot and parses the JSON only once the two agree. The functions share
 * no state; the caller passes in the secret and the clock.
 */
#include "auth/tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/random.hpp"

namespace tiquel::cloud {
namespace {

std::string base64url(std::string_view bytes) {
    return core::to_base64url(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Nothing for a character outside the alphabet, which includes "=" padding.
std::optional<std::string> from_base64url(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto index = alphabet.find(c);
        if (index == std::string_view::npos) return std::nullopt;
        // Each character adds 6 bits and each full 8 leave as a byte: "TWE" brings 18 bits, gives
        // "Ma" and drops the last 2. Old bits shifted off the top of the unsigned buffer are no
        // longer needed.
        buffer = (buffer << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
}

}  // namespace

std::string sign_token(const nlohmann::json& claims, std::string_view secret) {
    const std::string signing_input = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump());
    return signing_input + "." + base64url(hmac_sha256(secret, signing_input));
}

std::optional<nlohmann::json> verify_token(std::string_view token, std::string_view secret, std::int64_t now_seconds) {
    if (token.size() > 8192) return std::nullopt;
    const auto first = token.find('.');
    const auto second = token.rfind('.');
    // Needs two different dots. An extra dot falls inside the payload, where the decoder refuses
    // it.
    if (first == std::string_view::npos || second == first) return std::nullopt;
    const std::string_view signing_input = token.substr(0, second);
    const auto signature = from_base64url(token.substr(second + 1));
    if (!signature || !constant_time_equal(*signature, hmac_sha256(secret, signing_input))) return std::nullopt;
    const auto header = from_base64url(token.substr(0, first));
    const auto payload = from_base64url(token.substr(first + 1, second - first - 1));
    if (!header || !payload) return std::nullopt;
    const auto h = nlohmann::json::parse(*header, nullptr, false);
    if (!h.is_object() || h.value("alg", "") != "HS256") return std::nullopt;
    auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    // A token expires at the second named by exp, not after it; without exp it has no end.
    if (claims.contains("exp") && (!claims["exp"].is_number() || claims["exp"].get<double>() <= double(now_seconds)))
        return std::nullopt;
    return claims;
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    return core::to_hex(digest, len);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_token(std::size_t bytes) {
    const auto raw = core::secure_random_bytes(bytes);
    return core::to_base64url(raw.data(), raw.size());
}

}  // namespace tiquel::cloud
