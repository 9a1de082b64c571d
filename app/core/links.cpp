/*
 * Builds chat links by reducing a typed phone to its digits and appending the percent-encoded
 * message to a fixed prefix.
 */
#include "core/links.hpp"

#include "core/product.hpp"

namespace tiquel::core {

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // Works byte by byte, so a letter outside ASCII gives several escapes: ñ becomes %C3%B1.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> whatsapp_link(std::string_view typed_phone, std::string_view message) {
    std::string digits;
    for (char c : typed_phone) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // The prefix is dropped only when there are more than 9 digits, so 11 digits starting with 51
    // become 9.
    if (digits.size() > 9 && digits.rfind("51", 0) == 0) digits.erase(0, 2);
    // The length is tested first, so digits[0] is never read from an empty text.
    if (digits.size() != 9 || digits[0] != '9') return std::nullopt;
    std::string link(product::kWhatsAppPrefix);
    link += "51";
    link += digits;
    link += "?text=";
    link += percent_encode(message);
    return link;
}

}  // namespace tiquel::core
