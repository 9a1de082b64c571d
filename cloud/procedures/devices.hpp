#pragma once
// Device access: a device's status, the access requests a new device files and an
// administrator answers, self-approval by an administrator, and the e-mailed codes that let an
// administrator trust a device for a remote session.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/accounts.hpp"
#include "auth/caller.hpp"
#include "context.hpp"

namespace tiquel::cloud {

class DeviceAccess {
public:
    DeviceAccess(CloudContext& ctx, Accounts& accounts) : ctx_(ctx), accounts_(accounts) {}

    // The device-access function: {step: "check" | "request", email, password, ...}.
    nlohmann::json check(const Caller& caller, const nlohmann::json& body);
    // The device procedures by name; nothing when `procedure` is none of them.
    std::optional<nlohmann::json> call(const Caller& caller, const std::string& procedure,
                                       const nlohmann::json& params);

private:
    struct Login;
    std::optional<Login> find_login(const std::string& email, const std::string& password, const std::string& client);
    nlohmann::json device_status(const Caller& caller);
    nlohmann::json request_access_notice(const Caller& caller, const nlohmann::json& params);
    nlohmann::json get_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json cancel_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json redeem_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json decide_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json set_device_status(const Caller& caller, const nlohmann::json& params);
    nlohmann::json file_access_request(const Caller& caller, const Login& login, const std::string& device_name,
                                       const std::string& nonce, const nlohmann::json& device_info);
    nlohmann::json self_approve(const Caller& caller, const nlohmann::json& params, const std::string& device_class,
                                bool derived);
    nlohmann::json begin_admin_trust(const Caller& caller);
    nlohmann::json confirm_admin_trust(const Caller& caller, const nlohmann::json& params);
    nlohmann::json start_remote_admin(const Caller& caller);

    CloudContext& ctx_;
    Accounts& accounts_;
};

}  // namespace tiquel::cloud
