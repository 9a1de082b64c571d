#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tiquel::core {

// Percent-encodes a text the way a browser's encodeURIComponent does (UTF-8 bytes).
std::string percent_encode(std::string_view text);

// The WhatsApp click-to-chat link for a Peruvian mobile number and a message, or nothing
// when the number is not a 9-digit mobile beginning with 9 (after dropping a leading 51).
std::optional<std::string> whatsapp_link(std::string_view typed_phone, std::string_view message);

}  // namespace tiquel::core
