/*
 * Answers the interface's sync.* commands by driving a SyncRunner and a SalonRing and turning
 * their state into JSON. The constructor wires both to callbacks that look up the connection and
 * the identity when they are needed, not once at start. Commands run on the loop and answer with
 * what is known at that moment; the work they start shows up in a later sync.status. The store
 * kept in preparing_ links prepareDevice with the retry and skip commands. Two counters grow as
 * data is pulled, and the status carries them to the screens.
 */
#include "sync/sync_commands.hpp"

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/product.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "sync/download.hpp"

namespace tiquel::sync {

using core::Arg;
using core::ArgType;
using core::Runs;

// The callbacks built here capture this, so the object must stay at its address and outlive
// whatever may still call them.
SyncCommands::SyncCommands(store::Database& db, store::SettingsStore& settings, core::Timers& timers,
                           core::Background offload, SalonRing::Post post,
                           std::function<std::optional<std::string>()> store_in_use,
                           std::function<CloudIdentity()> identity, std::function<bool()> device_approved,
                           std::function<bool()> waiter_device)
    : db_(db), settings_(settings), store_in_use_(std::move(store_in_use)), identity_(std::move(identity)) {
    RunnerContext ctx;
    ctx.db = &db_;
    ctx.client = [this] { return client(); };
    // Only an approved till reports its health.
    ctx.device_approved = std::move(device_approved);
    ctx.waiter_device = std::move(waiter_device);
    ctx.device_id = [this] { return identity_().device_id; };
    ctx.cloud_session = [this] { return !identity_().access_token.empty(); };
    ctx.app_version = std::string(product::kVersion);
    ctx.platform = "LINUX";
    // The runner gets a copy of offload because the ring takes the original by move just below; in
    // the other order the runner would receive a moved-from value. The ring is built from
    // *runner_, so the runner has to exist first.
    runner_ = std::make_unique<SyncRunner>(std::move(ctx), timers, offload);
    ring_ = std::make_unique<SalonRing>(
        *runner_, timers, std::move(offload), [this] { return client(); }, [this] { return identity_().device_id; },
        std::move(post));
    // What the screens reload after new data arrived: the interface compares these numbers.
    runner_->onDataPulled([this](const std::string&, bool storesChanged) {
        // After three pulls, one of which changed the stores, the status shows dataVersion 3 and
        // storesVersion 1.
        ++data_version_;
        if (storesChanged) ++stores_version_;
    });
}

// Each call builds a new client, so a changed connection or a new access token counts from the
// next call on.
std::optional<CloudClient> SyncCommands::client() const {
    auto connection = cloud_connection(settings_);
    if (!connection) return std::nullopt;
    return CloudClient(*connection, identity_());
}

// With a download to do, synchronisation starts only once it has succeeded. After a failure
// nothing starts here, and the retry or skip command carries on from preparing_.
void SyncCommands::prepare_device(const std::string& tenantId) {
    preparing_ = tenantId;
    const auto go = [this, tenantId] {
        runner_->start(tenantId);
        runner_->notifyQueueChanged(tenantId);
    };
    if (!needsHydration(db_, tenantId)) {
        go();
        // Only marks older installations as downloaded; nothing to show.
        runner_->hydrateDevice(
            tenantId, [](HydrateResult) {}, false);
        return;
    }
    runner_->hydrateDevice(tenantId, [go](HydrateResult r) {
        if (r.success) go();
    });
}

void SyncCommands::queue_changed(const std::string& tenantId) { runner_->notifyQueueChanged(tenantId); }

std::size_t SyncCommands::queued(const std::string& tenantId) {
    return db_.read({"syncQueue"}, [&](store::Transaction& tx) {
        return tx.count("syncQueue", store::Query::where("tenantId").equals(tenantId));
    });
}

// Asking for the status is not a pure read, since it may start the runner. The queue is counted
// once and the same number goes to the runner, the indicator and pendingCount, so they agree; with
// no store in use it is 0.
nlohmann::json SyncCommands::status() {
    const auto tenant = store_in_use_();
    const bool configured = cloud_connection(settings_).has_value();
    // The indicator starts synchronisation for the store in use.
    if (configured && tenant && !tenant->empty()) runner_->start(*tenant);
    const std::size_t items = tenant ? queued(*tenant) : 0;
    const SyncStatus s = runner_->getStatus(items);
    const StatusIndicator shown = status_indicator(s.isOnline, s.isSyncing, items, s.lastError);
    // An empty optional becomes a JSON null, so its key is present in the answer either way.
    auto opt = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    return {{"configured", configured},
            {"state", shown.state},
            {"text", shown.text},
            {"tooltip", shown.tooltip},
            {"pressable", shown.pressable},
            {"isOnline", s.isOnline},
            {"isSyncing", s.isSyncing},
            {"pendingCount", items},
            {"lastSyncAt", opt(s.lastSyncAt)},
            {"consecutiveFailures", s.consecutiveFailures},
            {"lastError", opt(s.lastError)},
            {"lastCycleMs", opt(s.lastCycleMs)},
            {"dataVersion", data_version_},
            {"storesVersion", stores_version_}};
}

void SyncCommands::register_commands(core::CommandTable& table) {
    table.add("sync.status", {}, Runs::OnLoop, [this](const nlohmann::json&) { return status(); });
    // Pressing the indicator: one round now; the answer comes back through sync.status.
    table.add("sync.syncNow", {}, Runs::OnLoop, [this](const nlohmann::json&) {
        const auto tenant = store_in_use_();
        if (tenant && !tenant->empty() && cloud_connection(settings_)) runner_->syncOnce(*tenant);
        return status();
    });
    table.add("sync.firstDownload", {}, Runs::OnLoop, [this](const nlohmann::json&) {
        const FirstDownloadView v = first_download_view(runner_->firstDownload());
        return nlohmann::json{{"visible", v.visible},
                              {"title", "Preparando este equipo"},
                              {"phaseText", v.phaseText},
                              {"percent", v.percent},
                              {"countText", v.countText},
                              {"error", v.error ? nlohmann::json(*v.error) : nullptr},
                              {"canRetry", v.canRetry},
                              {"canSkip", v.canSkip},
                              {"note", "Solo pasa la primera vez. Despues el equipo funciona sin internet."}};
    });
    table.add("sync.prepareDevice", {{"tenantId", ArgType::Text}}, Runs::OnLoop, [this](const nlohmann::json& args) {
        if (!cloud_connection(settings_)) throw UserError("Este equipo no tiene una nube configurada.");
        prepare_device(args["tenantId"].get<std::string>());
        return nullptr;
    });
    table.add("sync.firstDownloadRetry", {}, Runs::OnLoop, [this](const nlohmann::json&) {
        // The argument is preparing_ itself, so the assignment inside prepare_device leaves it as
        // it was. Before a first prepareDevice there is nothing to repeat and the command does
        // nothing.
        if (!preparing_.empty()) prepare_device(preparing_);
        return nullptr;
    });
    table.add("sync.firstDownloadSkip", {}, Runs::OnLoop, [this](const nlohmann::json&) {
        // Only a download stopped by something other than the network can be skipped. One still
        // running, or one that failed for lack of connection, gets the error instead.
        if (preparing_.empty() || runner_->firstDownload().status != "ERROR" || runner_->firstDownload().networkError)
            throw UserError("No hay una descarga detenida que se pueda omitir.");
        runner_->skipFirstDownload(preparing_);
        runner_->start(preparing_);
        return nullptr;
    });
    // The restaurant floor screen listens while it is open.
    table.add("sync.salonJoin", {}, Runs::OnLoop, [this](const nlohmann::json&) {
        const auto tenant = store_in_use_();
        if (tenant && !tenant->empty() && cloud_connection(settings_)) ring_->join(*tenant);
        // The answer looks at the ring's topic after the attempt, so it is false when no store or
        // cloud allowed a first join.
        return nlohmann::json{{"listening", ring_->topic().has_value()}};
    });
    table.add("sync.salonLeave", {}, Runs::OnLoop, [this](const nlohmann::json&) {
        ring_->leave();
        return nullptr;
    });
    table.add("sync.reportNetwork", {{"online", ArgType::Boolean}}, Runs::OnLoop, [this](const nlohmann::json& args) {
        const bool online = args["online"].get<bool>();
        runner_->reportNetwork(online);
        // The listener is optional. It and the runner are told before status() is built, so the
        // answer can already reflect the change.
        if (network_listener_) network_listener_(online);
        return status();
    });
}

}  // namespace tiquel::sync
