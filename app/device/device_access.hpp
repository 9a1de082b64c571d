#pragma once
// This device to the cloud: its identity (the host's, else a stored one; a derived one for
// each further business), the headers every request carries, its access state with the
// periodic status check, and the ways it gets approved: an access request an administrator
// answers, self-approval by an administrator, and the notice a user sends from the counter.
// Lives on the application loop; every cloud call runs through the offload.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/device_identity.hpp"
#include "core/async.hpp"
#include "core/lifetime.hpp"
#include "device/device_rules.hpp"
#include "sync/runner.hpp"

namespace tiquel::store {
class SettingsStore;
}

namespace tiquel::device {

inline constexpr std::int64_t kCheckIntervalMs = 60'000;
inline constexpr std::int64_t kPollIntervalMs = 15'000;
inline constexpr long kStatusTimeoutSeconds = 8;

struct DeviceAccessOptions {
    store::SettingsStore* settings = nullptr;
    store::SettingsStore* session = nullptr;
    core::Timers* timers = nullptr;
    core::Background offload;
    // Where the cloud is (nothing: no cloud configured).
    std::function<std::optional<sync::CloudConnection>()> connection;
    // The signed-in administrator's cloud token ("" without a cloud login).
    std::function<std::string()> access_token = [] { return std::string(); };
    // The host's identity, when it gave one.
    std::optional<access::DeviceIdentity> native;
    std::string business_label;           // the derivation label of business identities
    nlohmann::json info;                  // what the device tells about itself
    std::function<double()> random_unit;  // [0, 1); the status check's jitter
};

// The outcome of an operation for the screen: nothing, or the text to show.
using Done = std::function<void(std::optional<std::string> error)>;

class DeviceAccess {
public:
    explicit DeviceAccess(DeviceAccessOptions options);
    ~DeviceAccess();
    DeviceAccess(const DeviceAccess&) = delete;
    DeviceAccess& operator=(const DeviceAccess&) = delete;

    // Identity.
    access::DeviceIdentity base() const;
    access::DeviceIdentity effective() const;
    std::vector<std::string> business_keys() const;
    std::optional<std::string> active_business() const;
    // Makes `key`'s derived identity the effective one when the device holds it, else the
    // base identity; true when the effective identifier changed.
    bool bind_business(const std::optional<std::string>& key);
    // The headers and token of a cloud call as this device.
    sync::CloudIdentity cloud_identity() const;

    std::int64_t now_ms() const { return options_.timers->now_ms(); }
    // What the window says about the device (its user agent, renderer, processors).
    void set_info(nlohmann::json info) { options_.info = std::move(info); }

    // State.
    DeviceState state() const;
    bool has_stored_state() const;
    // The state of the base identity, whatever business is in use.
    DeviceState base_state() const;
    std::optional<bool> reachable() const { return reachable_; }
    bool checking() const { return checking_; }
    nlohmann::json terminal_view() const;
    // Told when a stored state differs from the one before (before, after).
    void on_state_changed(std::function<void(const DeviceState&, const DeviceState&)> listener);

    // The status check: at start, every 60 seconds, when online again or visible again; one at
    // a time, callers during a check share its result (true: the cloud answered).
    void start();
    void check(std::function<void(bool answered)> done = {});
    void network_changed(bool online);
    bool online() const { return online_; }
    void became_visible();

    // Access request.
    std::optional<PendingRequest> pending() const;
    void request_access(const std::string& email, const std::string& password, const std::string& device_name,
                        const std::optional<std::string>& business, Done done);
    void poll(Done done = {});
    void cancel_request(Done done);
    void resend(Done done);
    bool redeeming() const { return redeeming_; }
    // The text of the last request's end, or of the last failure, for the screen.
    const std::optional<std::string>& request_message() const { return request_message_; }

    // From the counter.
    // `further_business`: the business key when the device already serves another business;
    // its derived identity is then registered through the base one.
    void self_approve(const std::optional<std::string>& tenant, const std::string& device_name, bool waiter,
                      const std::optional<std::string>& further_business, Done done);
    void notify_admin(const std::optional<std::string>& email, const std::string& password,
                      const std::string& device_name, Done done);

    // For the login form.
    // Whether the e-mail and password belong to a person of some business, and which
    // (`ok`, `businessId`, `tenantId` in the cloud's answer).
    void check_credentials(const std::string& email, const std::string& password,
                           std::function<void(sync::CloudAnswer)> done);
    // The e-mail of the request that got this device approved, while its credentials are kept
    // (in memory) for the first login.
    std::optional<std::string> approved_email() const;
    // Hands the kept credentials over once, forgetting them.
    std::optional<std::pair<std::string, std::string>> take_credentials();
    // Every state the device holds: the base identity's (no key) and each business's.
    std::vector<std::pair<std::optional<std::string>, DeviceState>> states() const;

private:
    using Answer = sync::CloudAnswer;
    void send(const access::DeviceIdentity& who, std::function<Answer(const sync::CloudClient&)> request,
              std::function<void(Answer)> then, long timeout_seconds);
    void call(const access::DeviceIdentity& who, const std::string& procedure, nlohmann::json params,
              std::function<void(Answer)> then, long timeout_seconds = 30);
    void call_function(const access::DeviceIdentity& who, nlohmann::json body, std::function<void(Answer)> then);
    void arm_periodic_check();
    void attempt_check(int attempt, std::optional<std::string> key_before);
    void finish_check(bool answered);
    void store_state(const DeviceState& s);
    // Adds a business to those the device holds and makes its identity the effective one.
    void remember_business(const std::string& key);
    std::string state_key() const;
    void schedule_poll();
    void drop_pending(const std::string& message);
    void redeem(const PendingRequest& request);
    access::DeviceIdentity identity_for(const std::optional<std::string>& business) const;
    std::string now_iso() const;

    DeviceAccessOptions options_;
    mutable std::optional<access::DeviceIdentity> stored_;
    // The effective identity for the business it was derived for: every command of the counter
    // names this till, and the derivation hashes.
    mutable std::optional<std::pair<std::optional<std::string>, access::DeviceIdentity>> effective_;
    std::optional<std::string> active_;
    std::optional<bool> reachable_;
    bool checking_ = false;
    std::uint64_t check_round_ = 0;
    bool online_ = true;
    std::vector<std::function<void(bool)>> waiters_;
    core::Timers::Id check_timer_ = 0, retry_timer_ = 0, poll_timer_ = 0;
    bool started_ = false;
    bool redeeming_ = false;
    std::optional<std::string> request_message_;
    // Remembered for a resend, in memory only.
    std::string remembered_email_, remembered_password_;
    std::vector<std::function<void(const DeviceState&, const DeviceState&)>> listeners_;
    // Answers that arrive after the object is gone are dropped.
    core::Lifetime alive_;
};

}  // namespace tiquel::device
