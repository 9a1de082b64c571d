#pragma once
// The device's signing keys, one per store: the key the billing service hands this till, kept
// encrypted under the device's own secret in a file only this user reads (never in the
// database, the synchronisation, the logs or the screens); its certificate and issuer data
// beside it in the store. A key is usable until it expires.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "einvoice/signed_invoice.hpp"

namespace tiquel::store {
class Database;
}

namespace tiquel::einvoice {

struct UsableKey {
    Issuer issuer;
    Signer signer;
    std::string expiresAt;
};

class SigningKeys {
public:
    // `folder`: where the encrypted keys live; `secret`: the device's secret they are sealed with.
    SigningKeys(store::Database& db, std::filesystem::path folder, std::function<std::string()> secret)
        : db_(db), folder_(std::move(folder)), secret_(std::move(secret)) {}

    // The billing service's answer `signing_key` taken for `storeId`; throws the first problem.
    void import(const std::string& storeId, const nlohmann::json& signingKey, const std::string& label,
                core::TimePoint now);
    std::optional<UsableKey> usable(const std::string& storeId, core::TimePoint now);
    void remove(const std::string& storeId);
    // "Sin llave en esta caja", "Habilitada hasta el dd/mm/yyyy", "Llave vencida el dd/mm/yyyy",
    // and the warning when the store's data no longer match the key's issuer.
    nlohmann::json status(const std::string& storeId, const nlohmann::json& store, core::TimePoint now);

private:
    std::filesystem::path file_of(const std::string& storeId) const;

    store::Database& db_;
    std::filesystem::path folder_;
    std::function<std::string()> secret_;
};

}  // namespace tiquel::einvoice
