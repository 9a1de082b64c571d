#pragma once
// The synchronisation as the shell shows it: the header's status indicator, pressing it, and
// the platform's online and offline events.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "sync/runner.hpp"
#include "sync/salon_ring.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class SettingsStore;
}

namespace tiquel::sync {

class SyncCommands {
public:
    // `store_in_use` names the store the signed-in user works in (nothing when nobody is);
    // `identity` who this device and its user are to the cloud.
    SyncCommands(
        store::Database& db, store::SettingsStore& settings, core::Timers& timers, core::Background offload,
        SalonRing::Post post, std::function<std::optional<std::string>()> store_in_use,
        std::function<CloudIdentity()> identity, std::function<bool()> device_approved = [] { return false; },
        std::function<bool()> waiter_device = [] { return false; });

    void register_commands(core::CommandTable& table);
    // For operations that queue work (recording a sale): the runner's notifyQueueChanged.
    void queue_changed(const std::string& tenantId);
    // Told whenever the platform reports the network (besides the synchronisation runner).
    void set_network_listener(std::function<void(bool online)> listener) { network_listener_ = std::move(listener); }
    SyncRunner& runner() { return *runner_; }
    // The start-up sequence of a device approved for a store: the first download when the
    // device holds nothing of it (with the progress screen), then synchronisation.
    void prepare_device(const std::string& tenantId);
    // A client for the stored connection and the current identity; nothing without a cloud.
    std::optional<CloudClient> client() const;

private:
    nlohmann::json status();
    std::size_t queued(const std::string& tenantId);

    store::Database& db_;
    store::SettingsStore& settings_;
    std::function<std::optional<std::string>()> store_in_use_;
    std::function<CloudIdentity()> identity_;
    std::function<void(bool)> network_listener_;
    std::unique_ptr<SyncRunner> runner_;
    std::unique_ptr<SalonRing> ring_;
    std::string preparing_;  // the store of the last start-up sequence
    std::uint64_t data_version_ = 0;
    std::uint64_t stores_version_ = 0;
};

}  // namespace tiquel::sync
