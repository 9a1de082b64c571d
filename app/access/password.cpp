/*
 * Derives and checks password hashes whose iteration count travels inside the salt text. Hashing
 * makes a salt and feeds its whole text, count prefix included, to PBKDF2. Checking reads the
 * count back from the stored salt, derives again and compares, so hashes made with different
 * counts can stand side by side.
 */
#include "access/password.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "core/random.hpp"
#include "core/text.hpp"

namespace tiquel::access {

int salt_iterations(std::string_view salt) {
    const auto dollar = salt.find('$');
    // At most 7 digits keeps the count within an int. "600000$ab" has its dollar at 6 and gives
    // 600000; "9999$ab" has it at 4 and falls back to 100,000.
    if (dollar == std::string_view::npos || dollar < 5 || dollar > 7 || dollar + 1 == salt.size()) {
        return kDefaultIterations;
    }
    int count = 0;
    for (char c : salt.substr(0, dollar)) {
        if (c < '0' || c > '9') return kDefaultIterations;
        count = count * 10 + (c - '0');
    }
    for (char c : salt.substr(dollar + 1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return kDefaultIterations;
    }
    return count;
}

std::string new_salt(int iterations) {
    const auto bytes = core::secure_random_bytes(16);
    std::string hex = core::to_hex(bytes.data(), bytes.size());
    // The default count is left out because salt_iterations reads a bare salt as 100,000; a count
    // of fewer than 5 or more than 7 digits would be read back as that too.
    return iterations == kDefaultIterations ? hex : std::to_string(iterations) + "$" + hex;
}

std::string hash_with_salt(std::string_view password, std::string_view salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          salt_iterations(salt), EVP_sha256(), sizeof out, out) != 1) {
        throw std::runtime_error("PBKDF2 fallo");
    }
    return core::to_hex(out, sizeof out);
}

PasswordHash hash_password(std::string_view password, int iterations) {
    std::string salt = new_salt(iterations);
    std::string hash = hash_with_salt(password, salt);
    return {std::move(hash), std::move(salt)};
}

bool verify_password(std::string_view password, const PasswordHash& stored) {
    if (password.empty() || stored.hash.empty() || stored.salt.empty()) return false;
    // The stored form may carry stray spaces or capitals; anything else is not a hash.
    std::string expected(core::trim(stored.hash));
    if (expected.size() != 64) return false;
    for (char& c : expected) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    std::string computed;
    try {
        computed = hash_with_salt(password, stored.salt);
    } catch (const std::exception&) {
        return false;
    }
    // Both sides hold 64 characters by now: the stored one was checked above, and 32 bytes make 64
    // digits.
    return CRYPTO_memcmp(computed.data(), expected.data(), 64) == 0;
}

}  // namespace tiquel::access
