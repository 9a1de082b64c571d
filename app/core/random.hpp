#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::core {

// Bytes from the system's secure random source; throws when it cannot answer.
std::vector<unsigned char> secure_random_bytes(std::size_t n);
// A random version-4 UUID in lower case.
std::string new_uuid();
std::string to_hex(const unsigned char* data, std::size_t n);
// Standard base64 with padding.
std::string to_base64(const unsigned char* data, std::size_t n);
// Standard base64 read back; nothing when the text is not base64.
std::optional<std::string> from_base64(std::string_view text);
// URL-safe base64 without padding.
std::string to_base64url(const unsigned char* data, std::size_t n);

}  // namespace tiquel::core
