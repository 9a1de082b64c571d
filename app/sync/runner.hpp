#pragma once
// The synchronisation runner: one per application, on the application loop. It turns queued
// work into an immediate cycle, runs an idle cycle at most every 30 seconds, backs off while
// the cloud fails, and tells the shell how synchronisation is going.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async.hpp"
#include "core/lifetime.hpp"
#include "sync/cloud_client.hpp"
#include "sync/upload.hpp"

namespace tiquel::core {
class EventLoop;
class WorkerPool;
}  // namespace tiquel::core

namespace tiquel::sync {

inline constexpr std::int64_t kBaseDelayMs = 2'000;
inline constexpr std::int64_t kMaxDelayMs = 30'000;
inline constexpr int kMaxItemRetries = 5;
inline constexpr std::int64_t kIdlePushIntervalMs = 30'000;
inline constexpr std::int64_t kWantedDelayMs = 250;
inline constexpr std::int64_t kQuietDelayMs = 5'000;
inline constexpr std::int64_t kHealthIntervalMs = 60'000;
// The full comparison of the store with what the cloud has, at most this often besides its
// occasions (start, first download, another list of stores).
inline constexpr std::int64_t kComparisonIntervalMs = 3'600'000;
inline constexpr std::size_t kBatchItems = 25;
inline constexpr const char* kDefaultSyncError = "Error de sincronizacion";

struct CycleResult {
    bool success = false;
    std::vector<std::string> scope;
    int uploaded = 0;
    int downloaded = 0;
    bool dataChanged = false;
    bool tenantsChanged = false;
    std::vector<std::string> skippedTenantIds;
    std::optional<std::string> error;
    bool isNetworkError = false;
    std::optional<std::string> rowError;
};

struct PullResult {
    bool success = false;
    int downloaded = 0;
    std::set<std::string> changedEntities;
    std::optional<std::string> error;
    bool isNetworkError = false;
};

// The first download of a business: where it is, for the progress screen.
struct FirstDownloadState {
    std::string status = "IDLE";       // IDLE | RUNNING | DONE | ERROR
    std::optional<std::string> phase;  // COUNTING | DOWNLOADING | VERIFYING
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::optional<std::string> error;
    bool networkError = false;
};

struct HydrateResult {
    bool success = false;
    bool alreadyHydrated = false;
    std::vector<std::string> retriedTables;  // "tenant/table"
    std::vector<std::string> mismatches;
    std::optional<std::string> error;
    bool isNetworkError = false;
};

struct SyncStatus {
    bool isOnline = true;
    bool isSyncing = false;
    std::size_t pendingCount = 0;
    std::optional<std::string> lastSyncAt;
    int consecutiveFailures = 0;
    std::optional<std::string> lastError;
    std::optional<std::int64_t> lastCycleMs;
};

struct BatchResult {
    std::size_t processed = 0;
    std::size_t failed = 0;
};

// What the runner needs from the rest of the application.
struct RunnerContext {
    store::Database* db = nullptr;
    // The cloud client for the current connection and identity; nothing when the device has
    // no cloud.
    std::function<std::optional<CloudClient>()> client;
    // Whether the platform says the network is there (unknown: true).
    std::function<bool()> platform_online = [] { return true; };
    std::function<bool()> waiter_device = [] { return false; };
    // This device's identifier (keeps its own approval requests when it enters the waiter scope).
    std::function<std::string()> device_id = [] { return std::string(); };
    // The health report runs only while the device is approved.
    std::function<bool()> device_approved = [] { return false; };
    std::string app_version;
    std::string platform;
    // Whether a cloud account is signed in on this device (it may register new stores).
    std::function<bool()> cloud_session = [] { return false; };
};

class SyncRunner {
public:
    using Listener = std::function<void()>;
    using DataListener = std::function<void(const std::string& tenantId, bool tenantsChanged)>;
    using PageObserver = std::function<void(std::size_t rows)>;

    SyncRunner(RunnerContext context, core::Timers& timers, core::Background offload);
    ~SyncRunner();
    SyncRunner(const SyncRunner&) = delete;
    SyncRunner& operator=(const SyncRunner&) = delete;

    void start(const std::optional<std::string>& tenantId = std::nullopt);
    void stop();
    bool running() const { return running_; }
    void notifyQueueChanged(const std::optional<std::string>& tenantId = std::nullopt);
    void requestCloudSync(const std::string& tenantId);
    void reportNetwork(bool online);
    void checkConnectivity(std::function<void(bool)> done);
    // One round of work; `done` gets {processed, failed}.
    void processBatch(const std::optional<std::string>& tenantId = std::nullopt,
                      std::function<void(BatchResult)> done = {});
    void syncOnce(const std::optional<std::string>& tenantId = std::nullopt,
                  std::function<void(BatchResult)> done = {}) {
        processBatch(tenantId, std::move(done));
    }

    // One synchronisation cycle for a store; cycles are chained, one at a time.
    void runSyncCycle(const std::string& tenantId, std::function<void(CycleResult)> done, PageObserver observer = {});
    // The download step over a list of stores.
    void pullChanges(const std::vector<std::string>& tenants, PageObserver observer,
                     std::function<void(PullResult)> done);
    // Brings back records that vanished here without a deletion notice; `done` gets how many.
    void restoreLostRecords(const std::vector<nlohmann::json>& lost, std::function<void(int)> done);
    // The first download of a store's business; a second call for the same store joins the first.
    // `show_progress` false: the run only marks an older installation; the screen stays away.
    void hydrateDevice(const std::string& tenantId, std::function<void(HydrateResult)> done, bool show_progress = true);
    const FirstDownloadState& firstDownload() const { return first_download_; }
    // "Continuar sin verificar": the store counts as downloaded.
    void skipFirstDownload(const std::string& tenantId);
    // The upload step alone over a list of stores.
    void pushChanges(const std::vector<std::string>& tenants, std::function<void(PushResult)> done);
    std::size_t countPendingChanges(const std::vector<std::string>& tenants);

    SyncStatus getStatus(std::size_t pendingCount) const;
    std::function<void()> subscribe(Listener listener);
    std::function<void()> onDataPulled(DataListener listener);

    // The health report now (also run every minute while started).
    void reportHealth(std::function<void(bool)> done = {});

    const std::optional<std::string>& activeTenantId() const { return active_tenant_; }
    Uploader& uploader() { return uploader_; }

private:
    void schedule_next();
    void tick();
    void idle_cycle(const std::string& tenant, std::function<void()> done);
    void inform();
    void data_pulled(const std::string& tenantId, bool tenantsChanged);
    void run_next_cycle();
    void cycle_body(const std::string& tenantId, PageObserver observer, std::function<void(CycleResult)> done);
    void first_download_state(FirstDownloadState state);
    // The cycle's and downloads' continuations; each takes its own state.
    void register_unknown_stores(std::shared_ptr<void> state, std::function<void(const std::string&, bool)> fail);
    void pull_page(std::shared_ptr<void> state);
    void restore_batch(std::shared_ptr<void> state);
    void hydrate_counts(std::shared_ptr<void> state, std::function<void(HydrateResult)> finish,
                        std::function<void()> network_failure);
    void hydrate_verify(std::shared_ptr<void> state, std::function<void(HydrateResult)> finish,
                        std::function<void()> network_failure);
    std::map<std::pair<std::string, std::string>, std::int64_t> local_counts();
    std::optional<CloudClient> cloud_client() const;
    void send_batches(std::shared_ptr<UploadPlan> plan, std::size_t batch, std::function<void(PushResult)> done);
    // The full comparison on a worker over its own connection; what it finds waits in the
    // journal for the next step.
    void compare_in_background(const std::vector<std::string>& tenants);
    // Puts back the product search a first download set aside.
    void resume_search();
    void schedule_health();
    std::string now_iso() const;

    RunnerContext ctx_;
    core::Timers& timers_;
    core::Background offload_;
    Uploader uploader_;
    core::Lifetime alive_;

    bool running_ = false;
    bool online_ = true;
    bool syncing_ = false;
    bool round_in_progress_ = false;
    std::optional<std::string> last_sync_at_;
    std::optional<std::string> last_error_;
    std::optional<std::int64_t> last_cycle_ms_;
    int consecutive_failures_ = 0;
    std::optional<std::string> active_tenant_;
    bool cloud_sync_wanted_ = false;
    std::int64_t last_idle_push_at_ = 0;
    core::Timers::Id timer_ = 0;
    core::Timers::Id health_timer_ = 0;
    bool version_reported_ = false;
    bool comparing_ = false;
    std::int64_t last_comparison_ms_ = 0;
    // The comparison's own connection, opened and used on workers only, one at a time.
    std::shared_ptr<std::unique_ptr<store::Database>> reader_;
    // The sender's: it notes an upload's new stock operations before the request leaves.
    std::shared_ptr<std::unique_ptr<store::Database>> sender_db_;

    std::map<std::uint64_t, Listener> listeners_;
    std::map<std::uint64_t, DataListener> data_listeners_;
    std::uint64_t next_listener_ = 1;

    bool cycle_running_ = false;
    struct WaitingCycle {
        std::string tenant;
        PageObserver observer;
        std::function<void(CycleResult)> done;
    };
    std::vector<WaitingCycle> waiting_cycles_;
    FirstDownloadState first_download_;
    bool hydrate_shows_ = true;
    std::map<std::string, std::vector<std::function<void(HydrateResult)>>> hydrations_;
};

// The progress screen of a first download ("Preparando este equipo"), shown while it runs or
// after it failed.
struct FirstDownloadView {
    bool visible = false;
    std::string phaseText;
    int percent = 0;
    std::string countText;
    std::optional<std::string> error;
    bool canRetry = false;
    bool canSkip = false;
};
FirstDownloadView first_download_view(const FirstDownloadState& state);

// The header's indicator for a status and the number of queue items of the store in use.
struct StatusIndicator {
    std::string state;  // offline | syncing | error | pending | synced
    std::string text;
    std::string tooltip;
    bool pressable = false;
};
StatusIndicator status_indicator(bool online, bool syncing, std::size_t queued,
                                 const std::optional<std::string>& error);

}  // namespace tiquel::sync
