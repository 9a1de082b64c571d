#pragma once
// Signing in with e-mail and password. Store roles are checked against the hash kept on the
// device, so a cashier enters without internet; the administrative roles against the cloud's
// login. Failures are counted per e-mail. Hashing runs on the workers, so the window never
// waits on it; everything else runs on the application loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "access/password.hpp"
#include "core/async.hpp"
#include "core/clock.hpp"
#include "core/lifetime.hpp"
#include "store/lockout.hpp"

namespace tiquel::store {
class Database;
}
namespace tiquel::sync {
class CloudSession;
}

namespace tiquel::login {

inline constexpr const char* kBadCredentials = "Correo o contraseña incorrectos.";
inline constexpr const char* kWrongPassword = "Contraseña incorrecta. Intente nuevamente.";
inline constexpr const char* kAdminsNeedInternet =
    "Error de conexión. Los administradores necesitan internet para iniciar sesión.";
inline constexpr const char* kOtherBusiness = "Este equipo está autorizado para otro negocio.";
inline constexpr const char* kCashiersUseApp =
    "Los cajeros entran desde la app de Tiquel. Pide a tu administrador el instalador o descárgala en ";
inline constexpr const char* kLocalStoreError = "Error al consultar la base de datos local.";
inline constexpr const char* kLoginScope = "login";

struct LoginResult {
    bool ok = false;
    nlohmann::json user;  // the local user record, on success
    std::string error;
    // The address is not one of this device's business: another business may know it.
    bool otherBusiness = false;
};

struct LoginOptions {
    store::Database* db = nullptr;
    store::Lockout* lockout = nullptr;
    sync::CloudSession* cloud = nullptr;
    core::Background background;
    core::Clock clock = core::wall_clock();
    // "WEB" in a plain browser, where store roles may not enter.
    std::string platform = "DESKTOP";
    std::string download_page;
    // The store of a business (given by its root store) for which this device holds an
    // approved state.
    std::function<std::optional<std::string>(const std::string& business)> approved_store;
};

class LoginService {
public:
    explicit LoginService(LoginOptions options);
    ~LoginService();

    // `device_tenant`: the store this device serves.
    void login_with_password(const std::string& email, const std::string& password, const std::string& device_tenant,
                             std::function<void(LoginResult)> done);
    // A store's business: its parent store, or itself.
    std::string root_of(const std::string& tenant) const;

private:
    void finish_checked(const nlohmann::json& user, const std::string& email, const std::string& device_tenant,
                        std::function<void(LoginResult)> done);
    void finish(const nlohmann::json& user, const std::string& email, const std::string& device_tenant,
                const std::function<void(LoginResult)>& done);
    void fail_counted(const std::string& email, const std::string& message, std::function<void(LoginResult)> done);
    // Replaces the user's hash with one of the current strength; a failure changes nothing.
    void store_hash(const std::string& user_id, const access::PasswordHash& hash);

    LoginOptions options_;
    core::Lifetime alive_;
};

// Replaces the user's hash with `hash` (a newer password, or the same one hashed stronger);
// a failure is logged and changes nothing.
void store_user_hash(store::Database& db, const core::Clock& clock, const std::string& user_id,
                     const access::PasswordHash& hash);

// The local user with this address (trimmed, lower case), the earliest created when several.
std::optional<nlohmann::json> find_local_user(store::Database& db, const std::string& email);

}  // namespace tiquel::login
