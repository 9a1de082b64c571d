#pragma once
// The login form as the window sees it: sign in (locally, then as a remote administrator, then
// by asking for this device's access), the code of a remote administrator's first entry, the
// automatic login once the device is approved, and the password reset mail. An operation runs
// in the background; the window reads its end in `login.view`.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/async.hpp"
#include "core/clock.hpp"
#include "core/lifetime.hpp"
#include "device/device_access.hpp"
#include "device/remote_admin.hpp"
#include "login/login.hpp"
#include "login/new_business.hpp"
#include "login/waiter_pin.hpp"
#include "shell/shell_commands.hpp"

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::login {

inline constexpr const char* kAccountNotHereYet =
    "Tu cuenta todavía no llega a este equipo. Déjalo con internet un momento y vuelve a pulsar Ingresar.";

// The token of a mailed link pasted into the form: the whole link ("…token=…") or the token
// alone; nothing when the text is neither.
std::optional<std::string> token_from_pasted_link(std::string_view pasted);
// A new password the cloud will take; UserError with the form's text when it will not.
void check_new_password(const std::string& password);

struct LoginCommandsOptions {
    LoginService* service = nullptr;
    store::Lockout* lockout = nullptr;
    device::DeviceAccess* access = nullptr;
    device::RemoteAdmin* remote_admin = nullptr;
    sync::CloudSession* cloud = nullptr;
    shell::ShellState* shell = nullptr;
    store::Database* db = nullptr;
    store::SettingsStore* settings = nullptr;
    store::SettingsStore* session = nullptr;
    std::string platform = "DESKTOP";
    core::Clock clock = core::wall_clock();
    core::Background background;
};

class LoginCommands {
public:
    explicit LoginCommands(LoginCommandsOptions options);
    ~LoginCommands();

    void register_commands(core::CommandTable& table);
    nlohmann::json view();
    void submit(const std::string& email, const std::string& password);
    // "Crear mi negocio" with the form's fields; UserError for a field that does not do.
    void create_business(const nlohmann::json& form);

    // The floor's PIN pad: the waiter the PIN names, checked on a worker.
    nlohmann::json identify_waiter(const std::string& pin);
    // A mailed link came back with a session of the cloud.
    nlohmann::json link_session(const nlohmann::json& args);
    nlohmann::json redeem_link(const std::string& pasted);
    nlohmann::json set_password(const std::string& password);
    nlohmann::json cancel_password();
    nlohmann::json confirm_code(const std::string& code);
    nlohmann::json cancel_code();
    nlohmann::json forgot(const std::string& email, const std::string& return_to);

    // Opens the session of a user who proved who they are.
    void enter(const nlohmann::json& user);
    // The same for the local user of an address the cloud vouched for (a remote
    // administrator); the error text when there is no such user.
    std::optional<std::string> enter_known(const std::string& email);

private:
    std::string device_tenant() const;
    void begin();
    void fail(const std::string& message);
    void try_other_business(const std::string& email, const std::string& password);
    void check_with_cloud(const std::string& email, const std::string& password);
    void count_failure(const std::string& email);
    void enter_remote(const std::string& email);
    void auto_login();
    nlohmann::json pin_view() const;
    void create_business(const NewBusiness& b);
    void register_business(const NewBusiness& b);
    void leave_password_form();
    void may_leave() const;

    LoginCommandsOptions o_;
    bool busy_ = false;
    std::optional<std::string> error_, notice_;
    // The password form a mailed link opened: "recovery" or "invite"; empty when none.
    std::string password_form_;
    // A remote administrator's first entry waits for the mailed code.
    std::string code_email_;
    // The floor's PIN pad: the waiter it identified last, for the store in use.
    WaiterPinPad pad_;
    bool pin_busy_ = false;
    std::optional<std::string> pin_error_;
    nlohmann::json pin_waiter_;
    core::Lifetime alive_;
};

}  // namespace tiquel::login
