#pragma once
// An administrator's entry on a device that is not a till: the cloud login, a code e-mailed
// once per device (the device is then trusted for that administrator), the remote session
// naming the business, and the business's data downloaded. The device may then be managed,
// but it does not sell. Lives on the application loop.
#include <functional>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/lifetime.hpp"
#include "device/device_access.hpp"
#include "sync/cloud_session.hpp"

namespace tiquel::device {

inline constexpr const char* kAdminNeedsInternet =
    "Se necesita internet para entrar como administrador en este equipo.";
inline constexpr const char* kAdminNoCloud = "Sin conexión con la nube. Intente de nuevo.";
inline constexpr const char* kAdminBadLogin = "Correo o contraseña incorrectos.";

struct RemoteAdminOptions {
    DeviceAccess* access = nullptr;
    store::SettingsStore* settings = nullptr;
    // The device's cloud login, which the remote session uses.
    sync::CloudSession* cloud = nullptr;
    core::Background offload;
    std::function<std::optional<sync::CloudConnection>()> connection;
    std::function<bool()> online = [] { return true; };
    // Downloads a business's data (true when it arrived whole).
    std::function<void(const std::string& business, std::function<void(bool)> done)> download;
    // Removes a business's data from the device unless some of it waits to be uploaded.
    std::function<void(const std::string& business)> wipe = [](const std::string&) {};
    // Whether the local user with this e-mail has a manager role.
    std::function<bool(const std::string& email)> local_manager;
};

class RemoteAdmin {
public:
    explicit RemoteAdmin(RemoteAdminOptions options);
    ~RemoteAdmin();

    // Step "credentials": ends with nothing (in), "CODE" (a code was e-mailed) or the text of
    // the failure.
    void enter(const std::string& email, const std::string& password,
               std::function<void(std::optional<std::string> outcome)> done);
    // Step "code": the six digits from the e-mail.
    void confirm(const std::string& code, std::function<void(std::optional<std::string> outcome)> done);
    // The cloud login of the remote session (for the calls made on its behalf).
    std::string token() const { return options_.cloud->token(); }
    std::optional<std::string> business() const;
    bool awaiting_code() const { return !code_email_.empty(); }
    // The session stands but the business is still coming down: nobody is signed in yet.
    bool entering() const { return entering_; }
    // Logging out ends the remote session.
    void end();

private:
    using Answer = sync::CloudAnswer;
    using Outcome = std::function<void(std::optional<std::string>)>;
    sync::CloudClient client(const std::string& token) const;
    void run(std::function<Answer(const sync::CloudClient&)> call, const std::string& token,
             std::function<void(Answer)> then);
    void sign_in(const std::string& email, const std::string& password, Outcome done, std::function<void()> next);
    void start_session(const std::string& email, Outcome done);
    void sign_out();
    void forget();

    RemoteAdminOptions options_;
    // Kept in memory only while a code is awaited.
    std::string code_email_, code_password_;
    bool entering_ = false;
    core::Lifetime alive_;
};

}  // namespace tiquel::device
