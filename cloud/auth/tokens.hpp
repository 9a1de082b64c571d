#pragma once
// Signed access tokens (JWT, HS256) and the digests the cloud stores instead of secrets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tiquel::cloud {

std::string sign_token(const nlohmann::json& claims, std::string_view secret);
// The claims of a token signed with `secret`, not expired at `now_seconds`; nothing otherwise.
std::optional<nlohmann::json> verify_token(std::string_view token, std::string_view secret, std::int64_t now_seconds);

std::string sha256_hex(std::string_view data);
bool constant_time_equal(std::string_view a, std::string_view b);
std::string random_token(std::size_t bytes = 32);  // URL-safe base64

}  // namespace tiquel::cloud
