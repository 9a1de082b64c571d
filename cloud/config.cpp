/*
 * Builds the settings the cloud starts with and keeps its signing secret on disk. Command line
 * values are collected first, the JSON file is laid over the defaults, and the collected flags are
 * applied last, so a flag beats the file wherever it stands. The checks run on the merged result,
 * whichever source a value came from. The secret is handled separately: it is read from the data
 * folder, or generated and stored there when no usable one is found.
 */
#include "config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/tokens.hpp"

namespace tiquel::cloud {
namespace fs = std::filesystem;
namespace {

// An empty variable counts as unset. With HOME=/root and no XDG_DATA_HOME the result is
// /root/.local/share/com.tiquel.cloud; without either it is relative to the working directory.
std::string default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/com.tiquel.cloud";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/com.tiquel.cloud";
}

// Accepts zero and positive values that fit an int. stoi stops at the first character it cannot
// use, so "80a" gives used = 2 against a size of 3 and is refused; its exceptions for "abc" or an
// overflowing number end in the same error.
int whole_number(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const int n = std::stoi(text, &used);
        if (used == text.size() && n >= 0) return n;
    } catch (const std::exception&) {
    }
    throw std::runtime_error("Valor no valido para " + what + ": " + text);
}

}  // namespace

// Looks only at the file, not at the jwt_secret setting. The data folder must already exist, since
// it is not created here and opening the temporary file would fail.
std::string signing_secret(const std::string& data_dir) {
    const fs::path path = fs::path(data_dir) / "jwt-secret";
    std::ifstream in(path);
    std::string secret;
    // getline drops the newline written below, so later starts return exactly the string the first
    // one did. A first line under 32 characters counts as no secret and is replaced.
    if (in && std::getline(in, secret) && secret.size() >= 32) return secret;
    secret = random_token(48);
    // Created whole under a temporary name with owner-only rights, then renamed into place.
    const fs::path tmp = path.string() + ".tmp";
    // O_TRUNC discards what an interrupted start may have left under the temporary name.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("No se pudo crear " + path.string());
    const std::string line = secret + "\n";
    // A short write counts as failure. The fsync comes before the rename so that a crash cannot
    // leave the final name pointing at a file whose contents never reached the disk.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("No se pudo escribir " + path.string());
    fs::rename(tmp, path);
    return secret;
}

Config load_config(const std::vector<std::string>& args) {
    Config c;
    // Stands unless the file or --port gives another.
    c.server.port = 54321;
    std::string config_file;
    std::vector<std::pair<std::string, std::string>> flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--print-public-key") {
            // Only recorded: the file is still read and all the checks below still apply.
            c.print_public_key = true;
        } else if (a == "--port" || a == "--data-dir" || a == "--postgres" || a == "--config" || a == "--bind" ||
                   a == "--sunat-beta-url" || a == "--sunat-production-url" || a == "--sunat-consult-url") {
            if (i + 1 >= args.size()) throw std::runtime_error("Falta el valor de " + a);
            // The next argument is taken as the value whatever it looks like: "--port --bind"
            // stores "--bind" as the port, which whole_number later refuses.
            flags.emplace_back(a, args[++i]);
            // `i` has already moved on to the value. If --config is repeated, the last file is the
            // one read.
            if (a == "--config") config_file = args[i];
        } else {
            throw std::runtime_error("Opcion desconocida: " + a +
                                     "\nUso: tiquel-cloud [--port P] [--data-dir DIR] [--postgres URL] [--config FILE] "
                                     "[--bind DIRECCION] [--sunat-beta-url URL] [--sunat-production-url URL] "
                                     "[--sunat-consult-url URL] [--print-public-key]");
        }
    }
    if (!config_file.empty()) {
        std::ifstream in(config_file);
        if (!in) throw std::runtime_error("No se pudo leer " + config_file);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object, so bad syntax and a top-level array end in the same error.
        const auto j = nlohmann::json::parse(text.str(), nullptr, false);
        if (!j.is_object()) throw std::runtime_error(config_file + " no es un objeto JSON");
        c.data_dir = j.value("data_dir", "");
        c.postgres_url = j.value("postgres", "");
        // Passing the current value as the fallback keeps the struct's default when the key is
        // absent. A key that is present with an incompatible type, such as a string for a number,
        // makes value() throw.
        c.pg_connections = j.value("pg_connections", c.pg_connections);
        c.server.bind = j.value("bind", c.server.bind);
        c.server.port = j.value("port", c.server.port);
        c.server.tls_cert = j.value("tls_cert", "");
        c.server.tls_key = j.value("tls_key", "");
        c.server.max_body_bytes = j.value("max_body_bytes", c.server.max_body_bytes);
        c.server.threads = j.value("threads", c.server.threads);
        c.server.trust_forwarded_for = j.value("trust_forwarded_for", c.server.trust_forwarded_for);
        c.server.connections.per_client = j.value("max_connections_per_client", c.server.connections.per_client);
        c.server.connections.header_seconds = j.value("header_timeout_seconds", c.server.connections.header_seconds);
        c.server.connections.body_pause_seconds =
            j.value("body_pause_seconds", c.server.connections.body_pause_seconds);
        c.service.listeners.total = j.value("max_listeners", c.service.listeners.total);
        c.service.listeners.per_business = j.value("max_listeners_per_business", c.service.listeners.per_business);
        c.service.jwt_secret = j.value("jwt_secret", "");
        c.service.password_iterations = j.value("password_iterations", c.service.password_iterations);
        c.service.access_token_seconds = j.value("access_token_seconds", c.service.access_token_seconds);
        c.service.refresh_token_seconds = j.value("refresh_token_seconds", c.service.refresh_token_seconds);
        c.service.access_request_seconds = j.value("access_request_seconds", c.service.access_request_seconds);
        c.service.public_url = j.value("public_url", "");
        // Entries that are not strings are skipped, and a value that is not an array is ignored.
        if (j.contains("redirect_urls") && j["redirect_urls"].is_array())
            for (const auto& u : j["redirect_urls"])
                if (u.is_string()) c.service.redirect_urls.push_back(u.get<std::string>());
        c.service.sunat_beta_url = j.value("sunat_beta_url", "");
        c.service.sunat_production_url = j.value("sunat_production_url", "");
        c.service.sunat_consult_url = j.value("sunat_consult_url", "");
        c.smtp.url = j.value("smtp_url", "");
        c.smtp.user = j.value("smtp_user", "");
        c.smtp.password = j.value("smtp_password", "");
        c.smtp.from = j.value("mail_from", "");
    }
    // Applied in the order given, so the last of a repeated flag wins. --config is in the list too
    // but matches no branch, having been used above.
    for (const auto& [flag, value] : flags) {
        if (flag == "--port") c.server.port = whole_number(value, "--port");
        if (flag == "--data-dir") c.data_dir = value;
        if (flag == "--postgres") c.postgres_url = value;
        if (flag == "--bind") c.server.bind = value;
        if (flag == "--sunat-beta-url") c.service.sunat_beta_url = value;
        if (flag == "--sunat-production-url") c.service.sunat_production_url = value;
        if (flag == "--sunat-consult-url") c.service.sunat_consult_url = value;
    }
    // Decided after file and flags, so an empty data_dir from either also falls back to the
    // default.
    if (c.data_dir.empty()) c.data_dir = default_data_dir();
    // True when exactly one of the two is set; both or neither pass.
    if (c.server.tls_cert.empty() != c.server.tls_key.empty())
        throw std::runtime_error("TLS necesita tls_cert y tls_key juntos");
    // Without TLS the server stays on loopback: tokens and passwords never cross a network in clear.
    if (c.server.tls_cert.empty() && c.server.bind != "127.0.0.1" && c.server.bind != "::1" &&
        c.server.bind != "localhost")
        throw std::runtime_error("Sin certificado TLS la nube solo escucha en 127.0.0.1");
    // Both bounds are allowed. No flag sets this value, so it is either the default or the file's.
    if (c.service.password_iterations < 10'000 || c.service.password_iterations > 9'999'999)
        throw std::runtime_error("password_iterations debe estar entre 10000 y 9999999");
    if (!c.smtp.url.empty() && c.smtp.url.rfind("smtp://", 0) != 0 && c.smtp.url.rfind("smtps://", 0) != 0)
        throw std::runtime_error("smtp_url debe empezar con smtp:// o smtps://");
    if (!c.smtp.url.empty() && c.smtp.from.empty()) throw std::runtime_error("Falta mail_from para enviar correos");
    // Checked after the merge, so 70000 is refused from the flag and from the file alike.
    if (c.server.port > 65535) throw std::runtime_error("Puerto fuera de rango");
    return c;
}

}  // namespace tiquel::cloud
