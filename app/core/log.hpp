#pragma once
#include <string_view>

// Diagnostic lines on standard error, each with a bracketed area tag: "[host] ...".
// Never pass a secret (token, password, device secret) to these functions.
namespace tiquel::log {

void info(std::string_view area, std::string_view message);
void warn(std::string_view area, std::string_view message);
// Only written when the environment has TIQUEL_LOG=debug.
void debug(std::string_view area, std::string_view message);
bool debug_enabled();

}  // namespace tiquel::log
