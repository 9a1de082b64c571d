#pragma once
// Device access as the screens see it: the device access screen (status, request, countdown),
// the notice at the counter of a device that may not sell, and the gate of the shell.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/device_access.hpp"
#include "device/remote_admin.hpp"
#include "shell/shell_commands.hpp"

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::device {

inline constexpr const char* kNotATill =
    "Este equipo no está aprobado como caja. Cobre en una caja aprobada de la tienda.";

// The password of a device access request: typed, and of a sane length.
void check_request_password(const std::string& password);
// What the window reports about itself, cut to what the cloud keeps.
nlohmann::json reported_device_info(const std::string& user_agent, const std::string& renderer, std::int64_t processors,
                                    const std::string& platform);

class DeviceCommands {
public:
    // `business_of` gives a store's business (its root store).
    DeviceCommands(DeviceAccess& access, store::SettingsStore& settings, shell::ShellState& shell, std::string platform,
                   std::function<std::string(const std::string&)> business_of, RemoteAdmin* remote_admin = nullptr);

    void register_commands(core::CommandTable& table);
    // Opens the session of the administrator who just entered remotely; the error text when
    // it cannot.
    void on_remote_entry(std::function<std::optional<std::string>()> enter) { enter_ = std::move(enter); }
    // The shell's gate: "START" while the first check runs on a device without a stored state,
    // "DEVICE" while the device may not operate, "" when it may.
    std::string gate() const;
    bool may_sell() const;
    nlohmann::json view() const;
    // The counter's notice on a device that may not sell; `form_factor` "PHONE" on a phone.
    nlohmann::json notice(const std::string& form_factor) const;
    // The commands' operations; each answers the view.
    nlohmann::json check();
    nlohmann::json request_access(const std::string& email, const std::string& password,
                                  const std::string& device_name);
    nlohmann::json cancel_access();
    nlohmann::json resend_access();
    nlohmann::json self_approve(bool waiter);
    nlohmann::json notify_admin(const std::string& password);
    nlohmann::json admin_enter(const std::string& email, const std::string& password);
    nlohmann::json admin_code(const std::string& code);

private:
    // Runs an operation whose answer comes later; the screen reads its end in the view.
    void begin(const std::string& name, const std::function<void(Done)>& op,
               std::optional<std::string> success = std::nullopt);

    DeviceAccess& access_;
    store::SettingsStore& settings_;
    shell::ShellState& shell_;
    std::string platform_;
    std::function<std::string(const std::string&)> business_of_;
    RemoteAdmin* remote_admin_;
    std::function<std::optional<std::string>()> enter_ = [] { return std::optional<std::string>(); };
    std::string busy_;
    std::optional<std::string> error_, message_;
};

}  // namespace tiquel::device
