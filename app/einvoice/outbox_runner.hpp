#pragma once
// The one runner per application that hands the outbox to the billing service: every minute,
// when the network comes back, at once when started, after each live sale and on "reenviar".
// Runs never overlap: a request during a run makes it go round once more. The database work
// is on the loop, each call to the cloud on a worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/lifetime.hpp"
#include "einvoice/outbox.hpp"
#include "sync/cloud_client.hpp"

namespace tiquel::sync {
class SeriesRefresh;
}

namespace tiquel::einvoice {

inline constexpr std::int64_t kOutboxIntervalMs = 60'000;
inline constexpr const char* kSeriesStep = "Series y pendientes SUNAT en la nube";
inline constexpr const char* kQueueStep = "Cola SUNAT";
inline constexpr const char* kBackupStep = "Respaldo de la cola SUNAT";

struct OutboxRun {
    int delivered = 0;
    bool interrupted = false;         // the service was unavailable: the rest waits for the next run
    std::vector<std::string> errors;  // "<step>: <error>", as logged
};

class OutboxRunner {
public:
    struct Context {
        store::Database* db = nullptr;
        // The client for the stored cloud and this device's identity; nothing without them.
        std::function<std::optional<sync::CloudClient>()> client;
        std::function<bool()> platform_online = [] { return true; };
        // Keeps the device's series; nothing: the step asks only for the backlog.
        sync::SeriesRefresh* series = nullptr;
    };

    OutboxRunner(Context context, core::Timers& timers, core::Background offload);
    ~OutboxRunner();
    OutboxRunner(const OutboxRunner&) = delete;
    OutboxRunner& operator=(const OutboxRunner&) = delete;

    // Runs now and every minute until stopped; a second start runs now.
    void start();
    void stop();
    bool started() const { return started_; }
    // A run now, or once more after the current one; ignored while the platform reports no
    // network. `done` gets the last run of the series it joined.
    void run(std::function<void(const OutboxRun&)> done = {});
    void reportNetwork(bool online);
    bool busy() const { return busy_; }

private:
    struct Pass;
    void schedule();
    void begin();
    void series_step(std::shared_ptr<Pass> pass);
    void queue_step(std::shared_ptr<Pass> pass);
    void send_next(std::shared_ptr<Pass> pass);
    void backup_step(std::shared_ptr<Pass> pass);
    void send_backup(std::shared_ptr<Pass> pass);
    void finish(std::shared_ptr<Pass> pass);
    void step_error(Pass& pass, const char* step, const std::string& error);
    core::TimePoint now() const;

    Context ctx_;
    core::Timers& timers_;
    core::Background offload_;
    Outbox outbox_;
    core::Lifetime alive_;
    bool started_ = false;
    bool busy_ = false;
    bool again_ = false;
    bool online_ = true;
    core::Timers::Id timer_ = 0;
    std::vector<std::function<void(const OutboxRun&)>> waiting_;
};

}  // namespace tiquel::einvoice
