#pragma once
// "Facturación electrónica": the store's registration with the billing service and its digital
// certificate, read and changed through the signed-in cloud account of the business. Saving
// asks the administrator's password; the SOL user and password are only passed on, never kept
// on this device.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "access/admin_password.hpp"
#include "core/async.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/lifetime.hpp"
#include "shell/session.hpp"
#include "sync/cloud_client.hpp"

namespace tiquel::store {
class Database;
}
namespace tiquel::pos {
class DocumentNumbering;
}
namespace tiquel::einvoice {
class SigningKeys;
}

namespace tiquel::settings {

using Json = nlohmann::json;

inline constexpr const char* kNoCloudSession = "Inicie sesion con la cuenta del negocio para cambiar la facturacion";
inline constexpr const char* kConfirmProduction =
    "Confirmo el paso a Producción: desde ahora cada comprobante se envía a SUNAT con las series reales F y B.";

// "Pruebas (BETA)", "Producción", "Simulación (no se envía a SUNAT)".
std::string environmentLabel(const std::string& environment);
// The error text of a settings answer: the service's own, else "El servicio de facturacion
// respondio <status>".
std::string billingSettingsError(const sync::CloudAnswer& answer);

class BillingSettings {
public:
    // `account`: a client speaking as the signed-in cloud account (nothing without a session).
    BillingSettings(store::Database& db, pos::DocumentNumbering& numbering, einvoice::SigningKeys& keys,
                    shell::SessionSource session, std::function<std::optional<sync::CloudClient>()> account,
                    access::PasswordCheck password_check, core::Background offload,
                    core::Clock clock = core::wall_clock());
    void register_commands(core::CommandTable& table);

    // {storeId, environments, company (nothing: not registered), certificate, message}.
    void load(core::CommandTable::Done done);
    void save(const Json& form, const std::string& password, core::CommandTable::Done done);
    void saveCertificate(const Json& form, const std::string& password, core::CommandTable::Done done);
    // "Firma en esta caja": the store's key asked for this till under `label`, or taken away.
    void enableDeviceSigning(const std::string& label, const std::string& password, core::CommandTable::Done done);
    Json removeDeviceSigning();

private:
    shell::Session admin();
    sync::CloudClient account_or_refuse();
    // The password checked, then `then` on the loop.
    void confirmed(const std::string& password, core::CommandTable::Done done,
                   std::function<void(core::CommandTable::Done)> then);
    std::string path(const std::string& store, const char* operation) const;
    Json device_signing_view(const std::string& store);

    store::Database& db_;
    pos::DocumentNumbering& numbering_;
    einvoice::SigningKeys& keys_;
    shell::SessionSource session_;
    std::function<std::optional<sync::CloudClient>()> account_;
    access::PasswordCheck password_check_;
    core::Background offload_;
    core::Clock clock_;
    core::Lifetime alive_;
};

}  // namespace tiquel::settings
