/*
 * Checks a link byte by byte and only then hands it to the caller's launch function; a refused
 * link and a failed launch both end in UserError.
 */
#include "open_external.hpp"

#include "core/errors.hpp"

namespace tiquel::host {
namespace {

constexpr std::size_t kMinLength = 14;
constexpr std::size_t kMaxLength = 4096;

bool is_link_character(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // '%' is matched as a plain character and not decoded. Spaces, double quotes, control bytes
    // and non-ASCII bytes are refused.
    constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
    return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_permitted_external_link(std::string_view url, std::string_view prefix) {
    if (url.size() < kMinLength || url.size() > kMaxLength) return false;
    // substr clamps to the end, so a url shorter than the prefix compares unequal.
    if (url.substr(0, prefix.size()) != prefix) return false;  // case matters: "HTTPS://" is refused
    for (unsigned char c : url) {
        if (!is_link_character(c)) return false;
    }
    return true;
}

void open_external(std::string_view url, std::string_view prefix,
                   const std::function<bool(const std::string&)>& launch) {
    if (!is_permitted_external_link(url, prefix)) throw UserError("Enlace no permitido");
    if (!launch(std::string(url))) throw UserError("No se pudo abrir el navegador");
}

}  // namespace tiquel::host
