#pragma once
// Secrets kept at rest: AES-256-GCM (a fresh nonce, the cipher text, the tag) under a key
// derived from a secret of this installation and the use's own label.
#include <optional>
#include <string>
#include <string_view>

namespace tiquel::core {

// SHA-256 of the label followed by the secret: one key per use of the same secret.
std::string sealing_key(std::string_view label, std::string_view secret);
// Throws when OpenSSL fails.
std::string seal(const std::string& key, const std::string& plain);
// Nothing when the bytes were not sealed with this key or were changed.
std::optional<std::string> open_sealed(const std::string& key, const std::string& sealed);

}  // namespace tiquel::core
