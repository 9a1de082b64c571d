/*
 * Keeps the cloud's address, its public key and an optional application host in the settings,
 * checking them on the way in and handing them back as one connection. Both addresses pass through
 * checked_address, which drops trailing slashes and asks is_local_cloud whether plain http is
 * acceptable. Reading needs address and key together, so half a pair counts as no connection.
 */
#include "sync/cloud_settings.hpp"

#include "core/errors.hpp"
#include "store/settings.hpp"

namespace tiquel::sync {

namespace {

// Tokens and device secrets travel in every request: plain http only to this same machine.
std::string checked_address(std::string url, const char* what, const char* remote_refused) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw UserError(std::string("La direccion ") + what + " debe empezar con http:// o https://");
    if (url.rfind("http://", 0) == 0 && !is_local_cloud(url)) throw UserError(remote_refused);
    return url;
}

}  // namespace

void save_cloud_connection(store::SettingsStore& settings, const CloudConnection& connection) {
    const std::string url = checked_address(connection.url, "de la nube", "Una nube en otra maquina necesita https://");
    if (connection.public_key.empty()) throw UserError("Falta la clave publica de la nube");
    settings.set(kCloudUrlKey, url);
    settings.set(kCloudPublicKeyKey, connection.public_key);
    // An empty app_host leaves a host stored earlier in place; removing it takes a direct call to
    // save_application_host with an empty string.
    if (!connection.app_host.empty()) save_application_host(settings, connection.app_host);
}

void save_application_host(store::SettingsStore& settings, const std::string& host) {
    if (host.empty()) return settings.remove(kAppHostKey);
    settings.set(kAppHostKey,
                 checked_address(host, "de la aplicacion", "La aplicacion en otra maquina necesita https://"));
}

std::optional<CloudConnection> cloud_connection(const store::SettingsStore& settings) {
    auto url = settings.get(kCloudUrlKey);
    auto key = settings.get(kCloudPublicKeyKey);
    if (!url || !key || url->empty() || key->empty()) return std::nullopt;
    const auto host = settings.get(kAppHostKey);
    return CloudConnection{*url, *key, host.value_or(std::string())};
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
