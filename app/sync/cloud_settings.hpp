#pragma once
// Where the cloud is: its address and the public key every request carries. Both are
// settings of the device, kept across restarts; the launcher may set them at start.
#include <optional>
#include <string>

namespace tiquel::store {
class SettingsStore;
}

namespace tiquel::sync {

inline constexpr const char* kCloudUrlKey = "tiquel.cloud.url";
inline constexpr const char* kCloudPublicKeyKey = "tiquel.cloud.publicKey";
// Where the billing service's /api/... paths go; the cloud's own address when unset.
inline constexpr const char* kAppHostKey = "tiquel.app.host";

struct CloudConnection {
    std::string url;            // "http://127.0.0.1:54321", no trailing slash
    std::string public_key;     // the signed public client key
    std::string app_host = {};  // the application host for /api/...; empty: `url`
};

// Stores a new connection; refuses an address that is not http(s) or a key that is empty.
void save_cloud_connection(store::SettingsStore& settings, const CloudConnection& connection);
// Stores the application host (https://, or http:// on this same machine); empty removes it.
void save_application_host(store::SettingsStore& settings, const std::string& host);
// The stored connection, or nothing when the device was never pointed at a cloud.
std::optional<CloudConnection> cloud_connection(const store::SettingsStore& settings);
// A cloud on this machine over plain http (make run, tests): http://127.0.0.1, ::1 or localhost.
bool is_local_cloud(const std::string& url);

}  // namespace tiquel::sync
