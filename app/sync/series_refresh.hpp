#pragma once
// Keeps this till's BOLETA and FACTURA series as the cloud assigned them: at once when the
// till starts or is approved, then on a minute's look when a sale found no series or ten
// minutes have passed since the last answer. Runs on the loop; the call on a worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/async.hpp"
#include "core/lifetime.hpp"
#include "sync/cloud_client.hpp"
#include "sync/runner.hpp"

namespace tiquel::sync {

inline constexpr std::int64_t kSeriesLookMs = 60'000;
inline constexpr std::int64_t kSeriesRefreshMs = 600'000;

class SeriesRefresh {
public:
    struct Hooks {
        // Whether a sale found no series since the last look; asking clears it.
        std::function<bool()> missed = [] { return false; };
        // The cloud's rows, on the loop.
        std::function<void(const nlohmann::json& rows)> received;
    };

    SeriesRefresh(core::Timers& timers, core::Background offload, std::function<std::optional<CloudClient>()> client,
                  Hooks hooks);
    ~SeriesRefresh();
    SeriesRefresh(const SeriesRefresh&) = delete;
    SeriesRefresh& operator=(const SeriesRefresh&) = delete;

    // Asks now and keeps looking every minute; a second call asks again.
    void start();
    void stop();
    bool running() const { return running_; }
    // One call now, unless one is on its way; `done` says whether the series arrived.
    void refresh(std::function<void(bool)> done = {});
    // The same only when a sale found no series since the last look, or ten minutes passed
    // since the last answer (or none came yet); `done` runs either way.
    void refreshIfDue(std::function<void(bool)> done);
    std::optional<std::int64_t> lastSuccessMs() const { return last_success_; }

private:
    void schedule();
    void look();

    core::Timers& timers_;
    core::Background offload_;
    std::function<std::optional<CloudClient>()> client_;
    Hooks hooks_;
    core::Lifetime alive_;
    bool running_ = false;
    bool in_flight_ = false;
    core::Timers::Id timer_ = 0;
    std::optional<std::int64_t> last_success_;
};

}  // namespace tiquel::sync
