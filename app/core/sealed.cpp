/*
 * Hashes a label and a secret into a key, then encrypts with it into one string: 12 bytes of
 * nonce, the cipher text, 16 bytes of tag. Opening cuts the string at the same sizes and hands
 * back the plain text only when the tag verifies. The two directions share nothing but this
 * layout, so changing a size or the order makes strings already stored unreadable.
 */
#include "core/sealed.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace tiquel::core {

namespace {

constexpr std::size_t kNonce = 12, kTag = 16;

}  // namespace

std::string sealing_key(std::string_view label, std::string_view secret) {
    const std::string input = std::string(label) + std::string(secret);
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
    // The key is the 32 raw digest bytes, the length AES-256 takes; it may hold NULs, so it is not
    // printable text.
    return std::string(reinterpret_cast<char*>(digest), size);
}

std::string seal(const std::string& key, const std::string& plain) {
    std::string nonce(kNonce, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(kNonce));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(plain.size(), '\0');
    int n = 0, tail = 0;
    std::string tag(kTag, '\0');
    // The cipher reads 32 bytes from the key whatever its size, so pass what sealing_key returned.
    // The tag exists only after the final step, hence the order of these calls.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag.data()) != 1)
        throw std::runtime_error("No se pudo cifrar el secreto");
    return nonce + out + tag;
}

std::optional<std::string> open_sealed(const std::string& key, const std::string& sealed) {
    // 28 bytes is the least a sealed text can have (an empty plain text); the check also keeps the
    // subtractions below from wrapping.
    if (sealed.size() < kNonce + kTag) return std::nullopt;
    const std::string nonce = sealed.substr(0, kNonce), tag = sealed.substr(sealed.size() - kTag);
    const std::string body = sealed.substr(kNonce, sealed.size() - kNonce - kTag);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(body.size(), '\0');
    int n = 0, tail = 0;
    // The expected tag must be set before the final step, which is where it is compared; until
    // then the decrypted bytes are unverified.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), const_cast<char*>(tag.data())) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
        // The update step may already have written plain text here, so it is wiped before the
        // failure is reported.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace tiquel::core
