/*
 * Builds the identity this computer presents to the cloud: a device id computed anew on each call
 * from the machine identifier, and a random secret kept in a file. device_identity derives the id
 * first, so a machine without a usable identifier fails before a folder or a secret is created. It
 * then makes the secret's folder and reads the file, and generates and stores another secret only
 * when the stored one is absent or too short.
 */
#include "device_identity.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "access/device_identity.hpp"
#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace tiquel::host {

namespace {

std::string read_machine_id(const std::vector<std::filesystem::path>& files) {
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        if (in.bad()) continue;
        // The first file read without error ends the search, even if it is empty; derive_device_id
        // then throws for the empty text.
        return text.str();
    }
    throw UserError("No se pudo leer la identidad de este equipo");
}

// The stored secret; nothing when there is none. Any other failure to read it is an error.
std::optional<std::string> read_secret(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as "no secret". If a permission error did too,
        // device_identity would go on to replace a secret that still exists.
        if (errno == ENOENT) return std::nullopt;
        throw UserError("No se pudo leer la llave del equipo");
    }
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) throw UserError("No se pudo leer la llave del equipo");
    return std::string(core::trim(text));
}

// Written whole or not at all: a new file beside the old one (owner only), then renamed.
void store_secret(const std::filesystem::path& file, const std::string& secret) {
    // The temporary file shares the target's folder, so the rename stays within one filesystem and
    // replaces the old file in a single step.
    const std::string tmp = file.string() + ".tmp-" + core::new_uuid();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw UserError("No se pudo guardar la llave del equipo");
    // A short write counts as a failure. The fsync comes before the rename so that the final name
    // is not given to data still waiting to reach the disk.
    const bool written =
        ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw UserError("No se pudo guardar la llave del equipo");
    }
}

}  // namespace

std::string derive_device_id(std::string_view machine_id, std::string_view label) {
    std::string id(core::trim(machine_id));
    if (id.empty()) throw UserError("Identidad de equipo vacia");
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), label.data(), static_cast<int>(label.size()),
              reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest, &length))
        throw UserError("No se pudo leer la identidad de este equipo");
    return access::uuid_v8(digest);
}

nlohmann::json device_identity(const IdentitySources& sources) {
    const std::string device_id = derive_device_id(read_machine_id(sources.machine_id_files), sources.label);
    const auto folder = sources.secret_file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        throw UserError("No se pudo abrir el almacen de credenciales");
    auto secret = read_secret(sources.secret_file);
    // 32 random bytes are 256 bits, which take 43 base64 characters at 6 bits each without
    // padding: kSecretLength. A shorter text, such as an empty file, is replaced.
    if (!secret || secret->size() < kSecretLength) {
        std::vector<unsigned char> bytes;
        try {
            bytes = core::secure_random_bytes(32);
        } catch (const std::exception&) {
            throw UserError("No se pudo generar la llave del equipo");
        }
        secret = core::to_base64url(bytes.data(), bytes.size());
        store_secret(sources.secret_file, *secret);
    }
    return {{"deviceId", device_id}, {"secret", *secret}};
}

}  // namespace tiquel::host
