#pragma once
// The cloud login on this device: one account's session (its access and refresh tokens),
// kept in the settings file, which only the user can read, so that it outlives a restart.
// The access token is refreshed before it runs out; a refused refresh ends the session, a
// network failure keeps it. Lives on the application loop; every call runs through the offload.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/lifetime.hpp"
#include "sync/runner.hpp"

namespace tiquel::store {
class SettingsStore;
}

namespace tiquel::sync {

inline constexpr const char* kCloudSessionKey = "tiquel_cloud_session";

struct CloudSessionOptions {
    store::SettingsStore* settings = nullptr;
    core::Timers* timers = nullptr;
    core::Background offload;
    std::function<std::optional<CloudConnection>()> connection;
    // The device's headers (the token is the session's own).
    std::function<CloudIdentity()> device;
};

class CloudSession {
public:
    explicit CloudSession(CloudSessionOptions options);
    ~CloudSession();
    CloudSession(const CloudSession&) = delete;
    CloudSession& operator=(const CloudSession&) = delete;

    // The signed-in account's e-mail (lower case), when there is a session.
    std::optional<std::string> email() const;
    // The access token; "" without a session.
    std::string token() const;

    // Signs in with e-mail and password; on success the session replaces any other. The
    // cloud's answer is passed on as it came.
    void sign_in(const std::string& email, const std::string& password, std::function<void(CloudAnswer)> done);
    // Whether the account accepts this password, with a sign-in of its own that keeps no
    // session: it is signed out at once and this device's login is not touched. The answer
    // carries no tokens.
    void check_password(const std::string& email, const std::string& password, std::function<void(CloudAnswer)> done);
    // Creates an account; on success its session replaces any other.
    void sign_up(const std::string& email, const std::string& password, std::function<void(CloudAnswer)> done);
    // A procedure called as the signed-in account.
    void rpc(const std::string& name, const nlohmann::json& params, std::function<void(CloudAnswer)> done);
    // A cloud function (/functions/v1/<name>) called as the signed-in account.
    void function(const std::string& name, const nlohmann::json& body, std::function<void(CloudAnswer)> done);
    // Leaves the cloud on this device only: forgotten at once, the cloud told when reachable.
    void sign_out();
    // Renews the access token when it runs out within five minutes (and checks every minute
    // once started).
    void refresh_if_due(std::function<void()> done = {});
    void start();
    // Changes the signed-in account's password.
    void update_password(const std::string& password, std::function<void(CloudAnswer)> done);
    // Asks the cloud to mail a link to set a new password, coming back to `return_to`.
    void recover(const std::string& email, const std::string& return_to, std::function<void(CloudAnswer)> done);
    // Spends the token of a mailed link with the cloud; the session it gives becomes this
    // device's cloud login. The answer carries the link's "type".
    void redeem_link(const std::string& token, std::function<void(CloudAnswer)> done);
    // Takes a session the cloud handed over in a link (recovery, invitation).
    bool adopt(const nlohmann::json& session);

private:
    std::optional<nlohmann::json> stored() const;
    bool store(const nlohmann::json& session);
    void run(std::function<CloudAnswer(const CloudClient&)> call, const std::string& token,
             std::function<void(CloudAnswer)> then);
    void arm();
    std::function<void(CloudAnswer)> keeping(std::function<void(CloudAnswer)> done);

    CloudSessionOptions options_;
    bool refreshing_ = false;
    core::Timers::Id timer_ = 0;
    core::Lifetime alive_;
};

}  // namespace tiquel::sync
