#pragma once
// A device's identity as the application keeps it: the rules of a valid identity, the stored
// identity made when the host has none, the identity derived for each further business, and
// the code a user reads out to an administrator.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tiquel::access {

struct DeviceIdentity {
    std::string deviceId;
    std::string secret;
    bool operator==(const DeviceIdentity&) const = default;
};

// A lower-case 8-4-4-4-12 UUID and a secret of at least 43 characters; anything else is
// ignored wherever it is read.
std::optional<DeviceIdentity> valid_identity(const nlohmann::json& value);
// A new random identity (random UUID, 32 random bytes in URL-safe Base64).
DeviceIdentity new_identity();
// The identity the device uses for the business `key` (its root store).
DeviceIdentity business_identity(const DeviceIdentity& base, std::string_view key, std::string_view label);
// "TERM-XXXX-XXXX-XXXX": the first 12 hexadecimal digits of the identifier.
std::string terminal_fingerprint(std::string_view deviceId);
// The first 16 bytes of a digest as a version-8 UUID (RFC 4122 variant), in lower case.
std::string uuid_v8(const unsigned char* digest);

}  // namespace tiquel::access
