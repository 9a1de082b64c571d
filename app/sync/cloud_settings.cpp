/*
 * Keeps the cloud's address and public key in the device's settings and reads them back as a pair.
 * Saving checks both values before the first write, so a refused connection leaves the stored one
 * as it was. Reading treats a missing or empty half as no connection at all.
 */
#include "sync/cloud_settings.hpp"

#include "core/errors.hpp"
#include "store/settings.hpp"

namespace tiquel::sync {

void save_cloud_connection(store::SettingsStore& settings, const CloudConnection& connection) {
    std::string url = connection.url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw UserError("La direccion de la nube debe empezar con http:// o https://");
    // Tokens travel in every request: plain http only to this same machine.
    if (url.rfind("http://", 0) == 0 && url.rfind("http://127.0.0.1", 0) != 0 &&
        url.rfind("http://localhost", 0) != 0 && url.rfind("http://[::1]", 0) != 0)
        throw UserError("Una nube en otra maquina necesita https://");
    if (connection.public_key.empty()) throw UserError("Falta la clave publica de la nube");
    settings.set(kCloudUrlKey, url);
    settings.set(kCloudPublicKeyKey, connection.public_key);
}

std::optional<CloudConnection> cloud_connection(const store::SettingsStore& settings) {
    auto url = settings.get(kCloudUrlKey);
    auto key = settings.get(kCloudPublicKeyKey);
    if (!url || !key || url->empty() || key->empty()) return std::nullopt;
    return CloudConnection{*url, *key};
}

bool is_local_cloud(const std::string& url) {
    for (const std::string_view host : {"http://127.0.0.1", "http://[::1]", "http://localhost"}) {
        if (url.compare(0, host.size(), host) != 0) continue;
        const std::string_view rest = std::string_view(url).substr(host.size());
        if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
    return false;
}

}  // namespace tiquel::sync
