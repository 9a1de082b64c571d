#pragma once
// The device's identity for the cloud: an identifier derived from the machine's own (stable
// across reinstalls of the application) and a random secret kept for the user of the machine.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::host {

inline constexpr std::size_t kSecretLength = 43;

struct IdentitySources {
    // The machine identifier: the first file that can be read.
    std::vector<std::filesystem::path> machine_id_files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    // The secret, readable by its owner only.
    std::filesystem::path secret_file;
    std::string_view label;  // the 28-byte derivation key
};

// The identifier of a machine identifier (trimmed, lower-cased, HMAC-SHA-256 with the label,
// version 8 and variant bits set); "Identidad de equipo vacia" for an empty one.
std::string derive_device_id(std::string_view machine_id, std::string_view label);

// {deviceId, secret}; creates the secret when there is none or it is too short. Throws a
// UserError with the texts the interface shows.
nlohmann::json device_identity(const IdentitySources& sources);

}  // namespace tiquel::host
