/*
 * Keeps a store's private signing key in two halves: the sealed key bytes in a file of their own,
 * and a row in deviceSigningKeys with the certificate, the issuer data and the expiry. An import
 * checks the answer, seals the key, writes the file and then the row. Asking for the usable key
 * later joins both halves into a signer, and gives nothing when either is missing. The secret is
 * asked for again at each sealing and opening, so a key opens only while the device still has the
 * secret it was sealed under.
 */
#include "einvoice/signing_keys.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/sealed.hpp"
#include "core/text.hpp"
#include "store/database.hpp"

namespace tiquel::einvoice {

using core::text_of;
using nlohmann::json;

namespace {

// The sealing key: SHA-256 of the device's secret under this use's own label.
std::string sealing_key(const std::string& secret) { return core::sealing_key("tiquel:llave-de-firma:", secret); }

// Written whole or not at all, readable by this user only.
void write_private(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0700);
    // The bytes go first to a sibling name, "x.llave.nuevo" for "x.llave". Both are in the same
    // folder, so the rename swaps the file in one step and a reader finds the former key or the
    // new one, not a part of it.
    const std::filesystem::path partial = file.string() + ".nuevo";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("No se pudo guardar la llave de firma");
    // A short write counts as a failure, and the fsync comes before the rename so that the final
    // name is not given to bytes still waiting to be flushed.
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(partial.c_str(), file.c_str()) != 0) {
        std::filesystem::remove(partial);
        throw std::runtime_error("No se pudo guardar la llave de firma");
    }
}

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Falls back to the text as stored when no day can be drawn from it, so the status line still
// shows something.
std::string day_shown(const std::string& iso) {
    const std::string day = core::day_text(core::lima_day_of(iso));
    return day.empty() ? iso : day;
}

// The comparison is strict: at the very instant of expiry the key is already expired. A text that
// does not parse as a time counts as expired too.
bool valid_until(const std::string& expires, core::TimePoint now) {
    core::TimePoint until;
    return core::parse_iso_utc(expires, until) && until > now;
}

}  // namespace

// The id "a1-b2" gives "a1-b2.llave" inside the folder, while "../x" is refused because neither
// the dot nor the slash is in the accepted set. An empty id is refused as well.
std::filesystem::path SigningKeys::file_of(const std::string& storeId) const {
    // Store ids are the program's own UUIDs; anything else never names a file.
    const bool plain = !storeId.empty() && std::all_of(storeId.begin(), storeId.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!plain) throw UserError("La tienda no es valida para guardar la llave de firma");
    return folder_ / (storeId + ".llave");
}

void SigningKeys::import(const std::string& storeId, const json& k, const std::string& label, core::TimePoint now) {
    // The checks on the answer and the label all come before the first write, so a refused import
    // leaves the store's present key as it was.
    for (const char* field : {"private_key_pkcs8_base64", "certificate_der_base64", "certificate_sha256", "expires_at"})
        if (text_of(k, field).empty()) throw UserError(std::string("La llave de firma llego sin ") + field);
    const json issuer = k.value("issuer", json());
    if (!issuer.is_object()) throw UserError("La llave de firma llego sin issuer");
    // trade_name is not in this list: a key may come without one.
    for (const char* field : {"ruc", "legal_name", "address_line", "ubigeo", "department", "province", "district",
                              "establishment_code", "igv_rate"})
        if (text_of(issuer, field).empty()) throw UserError(std::string("La llave de firma llego sin ") + field);
    const std::string ruc = text_of(issuer, "ruc");
    if (ruc.size() != 11 || !std::all_of(ruc.begin(), ruc.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UserError("La llave de firma llego con un RUC invalido");
    const std::string name(core::trim(label));
    if (name.empty() || core::utf8_length(name) > 60)
        throw UserError("Escriba el nombre de la caja (hasta 60 caracteres).");
    auto pkcs8 = core::from_base64(text_of(k, "private_key_pkcs8_base64"));
    if (!pkcs8) throw UserError("La llave de firma no se pudo leer");
    const auto* p = reinterpret_cast<const unsigned char*>(pkcs8->data());
    // Parsed only to prove that the bytes hold a private key, then freed. OpenSSL moves the
    // pointer it is given, hence the separate p.
    EVP_PKEY* parsed = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8->size()));
    if (!parsed) {
        OPENSSL_cleanse(pkcs8->data(), pkcs8->size());
        throw UserError("La llave de firma no se pudo leer");
    }
    EVP_PKEY_free(parsed);
    const std::string sealed = core::seal(sealing_key(secret_()), *pkcs8);
    // The plain bytes are wiped as soon as the sealed copy exists, before the steps that can still
    // throw, such as a refused store id or a failed write.
    OPENSSL_cleanse(pkcs8->data(), pkcs8->size());
    const auto file = file_of(storeId);
    // The file goes before the row, so a new row is not stored unless its key is already on disk.
    write_private(file, sealed);
    try {
        db_.write({"deviceSigningKeys"}, [&](store::Transaction& tx) {
            tx.put("deviceSigningKeys", {{"tenantId", storeId},
                                         {"certificateDerBase64", text_of(k, "certificate_der_base64")},
                                         {"certificateSha256", text_of(k, "certificate_sha256")},
                                         {"expiresAt", text_of(k, "expires_at")},
                                         {"issuer", issuer},
                                         {"deviceLabel", name},
                                         {"importedAt", core::iso_utc(now)}});
        });
    } catch (...) {
        // When the row cannot be stored, the file goes too, so that no sealed key stays behind
        // from a failed import; the caller gets the original error.
        std::filesystem::remove(file);
        throw;
    }
}

// Checks the cheap conditions first (row, expiry, file) and unseals the key last, so an expired
// key is not decrypted. An empty result covers each of these cases without telling them apart.
std::optional<UsableKey> SigningKeys::usable(const std::string& storeId, core::TimePoint now) {
    const auto row =
        db_.read({"deviceSigningKeys"}, [&](store::Transaction& tx) { return tx.get("deviceSigningKeys", storeId); });
    if (!row || !valid_until(text_of(*row, "expiresAt"), now)) return std::nullopt;
    const auto file = file_of(storeId);
    if (!std::filesystem::exists(file)) return std::nullopt;
    auto pkcs8 = core::open_sealed(sealing_key(secret_()), read_all(file));
    if (!pkcs8) return std::nullopt;  // sealed under another secret: this device cannot use it
    const json i = row->value("issuer", json::object());
    Issuer issuer{text_of(i, "ruc"),          text_of(i, "legal_name"), text_of(i, "trade_name"),
                  text_of(i, "address_line"), text_of(i, "ubigeo"),     text_of(i, "department"),
                  text_of(i, "province"),     text_of(i, "district"),   text_of(i, "establishment_code"),
                  text_of(i, "igv_rate")};
    return UsableKey{std::move(issuer), opensslSigner(std::move(*pkcs8), text_of(*row, "certificateDerBase64")),
                     text_of(*row, "expiresAt")};
}

// The row goes first: without it usable() already returns nothing, even if deleting the file then
// fails. A file that is already gone is no error.
void SigningKeys::remove(const std::string& storeId) {
    db_.write({"deviceSigningKeys"}, [&](store::Transaction& tx) { tx.remove("deviceSigningKeys", storeId); });
    std::filesystem::remove(file_of(storeId));
}

// Answers from the row alone and does not unseal the key.
json SigningKeys::status(const std::string& storeId, const json& store, core::TimePoint now) {
    const auto row =
        db_.read({"deviceSigningKeys"}, [&](store::Transaction& tx) { return tx.get("deviceSigningKeys", storeId); });
    if (!row) return {{"text", "Sin llave en esta caja"}, {"enabled", false}, {"warning", nullptr}};
    const std::string expires = text_of(*row, "expiresAt");
    const bool valid = valid_until(expires, now);
    const json i = row->value("issuer", json::object());
    // The same name in other capitals or spacing is the same company.
    const auto same = [&](const char* mine, const char* keys) {
        return core::search_fold(core::trim(text_of(store, mine))) == core::search_fold(core::trim(text_of(i, keys)));
    };
    // One differing field of the four is enough for the warning. It does not disable the key,
    // since "enabled" depends on the expiry only.
    const bool changed = !same("taxId", "ruc") || !same("businessName", "legal_name") ||
                         !same("tradeName", "trade_name") || !same("address", "address_line");
    return {{"text", (valid ? "Habilitada hasta el " : "Llave vencida el ") + day_shown(expires)},
            {"enabled", valid},
            {"label", text_of(*row, "deviceLabel")},
            {"warning", changed ? json("Los datos de la empresa cambiaron. Vuelva a habilitar la firma para que los "
                                       "comprobantes salgan con los datos nuevos.")
                                : json(nullptr)}};
}

}  // namespace tiquel::einvoice
