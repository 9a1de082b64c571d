#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace tiquel::host {

// Whether open_external may hand this text to the desktop: the click-to-chat prefix,
// 14..4096 bytes, and only the URI's unreserved and reserved characters plus '%'.
bool is_permitted_external_link(std::string_view url, std::string_view prefix);

// Checks the link, then asks the desktop to open it. Throws UserError with
// "Enlace no permitido" or "No se pudo abrir el navegador".
// `launch` returns false when the desktop could not open it.
void open_external(std::string_view url, std::string_view prefix,
                   const std::function<bool(const std::string&)>& launch);

}  // namespace tiquel::host
