#pragma once
// The wake-up ring of a restaurant floor: while a floor screen is open the device listens on
// its store's channel, and any call from another device brings a synchronisation soon after
// (300 ms, a new call restarting the wait). The data itself travels by the cycle.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/async.hpp"
#include "core/lifetime.hpp"
#include "sync/runner.hpp"

namespace tiquel::sync {

inline constexpr std::int64_t kRingDelayMs = 300;
inline constexpr std::int64_t kTopicRetryMs = 60'000;
inline constexpr std::int64_t kRelistenMs = 5'000;

class SalonRing {
public:
    using Post = std::function<void(std::function<void()>)>;  // runs a task on the loop

    SalonRing(SyncRunner& runner, core::Timers& timers, core::Background offload,
              std::function<std::optional<CloudClient>()> client, std::function<std::string()> device_id, Post post);
    ~SalonRing();
    SalonRing(const SalonRing&) = delete;
    SalonRing& operator=(const SalonRing&) = delete;

    void join(const std::string& tenantId);
    void leave();
    // The channel listened to, when there is one.
    const std::optional<std::string>& topic() const { return topic_; }

private:
    void ask_topic();
    void listen();
    void ring();
    void stop_listening();

    SyncRunner& runner_;
    core::Timers& timers_;
    core::Background offload_;
    std::function<std::optional<CloudClient>()> client_;
    std::function<std::string()> device_id_;
    Post post_;

    std::string tenant_;
    std::optional<std::string> topic_;
    core::Timers::Id retry_ = 0, ring_timer_ = 0;
    std::uint64_t session_ = 0;  // answers of an earlier join are ignored
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread listener_;
    core::Lifetime alive_;
};

}  // namespace tiquel::sync
