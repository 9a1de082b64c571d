/*
 * Decides when the device synchronises and carries each round through to its result. A timer, a
 * queue change or a return of the network starts a round, which reads the queue, checks the
 * connection, runs a cycle and then either clears the queue items or notes the failed attempt; the
 * end of a timed round sets the next timer. Slow work goes to the background through run_then, and
 * its continuation looks at a liveness watch before it touches the runner. Flags for the round,
 * the cycle and the comparison keep new requests from starting over work in progress, and
 * listeners are informed after the state they read has been set.
 */
#include "sync/runner.hpp"

#include <algorithm>
#include <cmath>

#include "core/clock.hpp"
#include "core/event_loop.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "store/database.hpp"

namespace tiquel::sync {

using core::text_of;

using store::Query;
using store::Transaction;

namespace {

// Counts UTF-8 characters by their lead byte, so the cut does not split one: for "año" and a count
// of 2, i goes to 1 and then to 3, which keeps "añ". The final min covers a last character whose
// bytes are incomplete.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t i = 0, n = 0;
    while (i < text.size() && n < count) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++n;
    }
    return text.substr(0, std::min(i, text.size()));
}

// A worker's own connection to the store, opened on its first use.
store::Database& companion(std::unique_ptr<store::Database>& slot, const std::filesystem::path& file) {
    if (!slot) slot = std::make_unique<store::Database>(file, store::Database::Companion{});
    return *slot;
}

}  // namespace

// The order of the checks is the priority: offline hides syncing, syncing hides an error, and an
// error hides the pending count. The last value is true just for the error and pending states.
StatusIndicator status_indicator(bool online, bool syncing, std::size_t queued,
                                 const std::optional<std::string>& error) {
    if (!online)
        return {"offline", "Guardado Local (Offline)",
                "Modo sin conexion activa al Hub Central. Los datos se guardan de forma segura localmente.", false};
    if (syncing)
        return {"syncing", queued > 0 ? "Sincronizando " + std::to_string(queued) + " pendientes" : "Sincronizando...",
                "Sincronizando transacciones locales con el servidor central...", false};
    if (error) return {"error", "Sin sincronizar", *error, true};
    if (queued > 0)
        return {"pending", "Sincronizando " + std::to_string(queued) + " pendientes",
                "Hay transacciones pendientes. Clic para forzar sincronizacion con el servidor central.", true};
    return {"synced", "Sincronizado", "Todas las transacciones y stock estan sincronizados con el servidor central.",
            false};
}

FirstDownloadView first_download_view(const FirstDownloadState& s) {
    FirstDownloadView v;
    v.visible = s.status == "RUNNING" || s.status == "ERROR";
    if (s.phase == "COUNTING") v.phaseText = "Preparando la descarga...";
    if (s.phase == "DOWNLOADING") v.phaseText = "Descargando los datos del negocio...";
    if (s.phase == "VERIFYING") v.phaseText = "Verificando que todo llego completo...";
    // Adding half the total rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67. The
    // cap holds at 100 if more records arrive than were counted, and a total of zero skips the
    // division.
    if (s.total > 0) v.percent = static_cast<int>(std::min<std::int64_t>(100, (s.done * 100 + s.total / 2) / s.total));
    v.countText = s.total == 0 ? "Contando registros..."
                               : std::to_string(s.done) + " de " + std::to_string(s.total) + " registros";
    // A retry is offered after any error, but skipping is not offered when the network was the
    // cause.
    if (s.status == "ERROR") {
        v.error = s.error.value_or("No se pudo descargar");
        v.canRetry = true;
        v.canSkip = !s.networkError;
    }
    return v;
}

// The uploader is built from the store in ctx_, so ctx_ has to be initialised before it. The two
// connection slots are shared pointers that background tasks copy, so a task still running when
// the runner is destroyed keeps its connection. They are separate because a comparison and an
// upload can be under way together.
SyncRunner::SyncRunner(RunnerContext context, core::Timers& timers, core::Background offload)
    : ctx_(std::move(context)),
      timers_(timers),
      offload_(std::move(offload)),
      uploader_(*ctx_.db, [this] { return core::from_millis(timers_.now_ms()); }),
      reader_(std::make_shared<std::unique_ptr<store::Database>>()),
      sender_db_(std::make_shared<std::unique_ptr<store::Database>>()) {
    online_ = ctx_.platform_online();
}

SyncRunner::~SyncRunner() {
    // Ends the watch first, so callbacks that are still to come find the runner gone and leave its
    // members alone.
    alive_.end();
    stop();
}

std::string SyncRunner::now_iso() const {
    return core::iso_utc(core::TimePoint(std::chrono::milliseconds(timers_.now_ms())));
}

void SyncRunner::inform() {
    // A copy: a listener may unsubscribe itself.
    const auto listeners = listeners_;
    for (const auto& [id, l] : listeners) {
        // A listener that throws is logged and the remaining ones are still called. Since the loop
        // runs over a copy, a listener removed during the loop is still called this time.
        try {
            l();
        } catch (const std::exception& e) {
            log::warn("sync", std::string("oyente de estado fallido: ") + e.what());
        }
    }
}

void SyncRunner::data_pulled(const std::string& tenantId, bool tenantsChanged) {
    const auto listeners = data_listeners_;
    for (const auto& [id, l] : listeners) {
        try {
            l(tenantId, tenantsChanged);
        } catch (const std::exception& e) {
            log::warn("sync", std::string("oyente de datos fallido: ") + e.what());
        }
    }
}

// The returned function cancels the subscription. It may be called after the runner is destroyed,
// because it checks the watch before touching the map.
std::function<void()> SyncRunner::subscribe(Listener listener) {
    const auto id = next_listener_++;
    listeners_.emplace(id, std::move(listener));
    return [this, id, alive = alive_.watch()] {
        if (alive) listeners_.erase(id);
    };
}

std::function<void()> SyncRunner::onDataPulled(DataListener listener) {
    const auto id = next_listener_++;
    data_listeners_.emplace(id, std::move(listener));
    return [this, id, alive = alive_.watch()] {
        if (alive) data_listeners_.erase(id);
    };
}

SyncStatus SyncRunner::getStatus(std::size_t pendingCount) const {
    return {online_, syncing_, pendingCount, last_sync_at_, consecutive_failures_, last_error_, last_cycle_ms_};
}

// Calling it again while running just changes the active tenant. The first start waits for the
// usual delay before its round, but sends a health report straight away.
void SyncRunner::start(const std::optional<std::string>& tenantId) {
    if (tenantId && !tenantId->empty()) active_tenant_ = tenantId;
    if (running_) return;
    running_ = true;
    schedule_next();
    schedule_health();
}

// Cancels the timers but not a round already under way; when that round ends, schedule_next sees
// running_ false and sets no new timer.
void SyncRunner::stop() {
    running_ = false;
    if (timer_) timers_.cancel(timer_);
    if (health_timer_) timers_.cancel(health_timer_);
    timer_ = health_timer_ = 0;
}

// Replaces any timer already set, so at most one round is scheduled. Failures take priority over a
// wanted sync: the back-off applies even when cloud_sync_wanted_ is set.
void SyncRunner::schedule_next() {
    if (!running_) return;
    if (timer_) timers_.cancel(timer_);
    std::int64_t delay = kQuietDelayMs;
    if (consecutive_failures_ > 0) {
        // 2, 4, 8, 16 seconds, then 30: the first failure waits the base delay.
        const int exponent = std::min(consecutive_failures_ - 1, 15);
        delay = std::min<std::int64_t>(kMaxDelayMs, kBaseDelayMs << exponent);
    } else if (cloud_sync_wanted_) {
        delay = kWantedDelayMs;
    }
    timer_ = timers_.after(delay, [this, alive = alive_.watch()] {
        if (alive) tick();
    });
}

void SyncRunner::tick() {
    // The timer has fired, so its id is cleared before anything could try to cancel it. The next
    // one is set when the round ends, not now, so a slow round is not overtaken by its own timer.
    timer_ = 0;
    if (!running_) return;
    processBatch(active_tenant_, [this, alive = alive_.watch()](BatchResult) {
        if (alive) schedule_next();
    });
}

// Listeners hear of the change even when no round can start. If one is already in progress, the
// new item waits for the next round; otherwise the pending timer is dropped and a round starts
// now, setting a new timer at its end.
void SyncRunner::notifyQueueChanged(const std::optional<std::string>& tenantId) {
    if (tenantId && !tenantId->empty()) active_tenant_ = tenantId;
    inform();
    if (!running_ || !online_ || round_in_progress_ || !active_tenant_) return;
    if (timer_) timers_.cancel(timer_);
    timer_ = 0;
    processBatch(active_tenant_, [this, alive = alive_.watch()](BatchResult) {
        if (alive) schedule_next();
    });
}

// Clearing last_idle_push_at_ lifts the idle interval, so a cycle can run even with an empty
// queue. If no round can start now, the wanted flag stays set and shortens the next delay, unless
// failures are being backed off.
void SyncRunner::requestCloudSync(const std::string& tenantId) {
    cloud_sync_wanted_ = true;
    last_idle_push_at_ = 0;
    notifyQueueChanged(tenantId);
}

void SyncRunner::reportNetwork(bool online) {
    online_ = online;
    inform();
    if (!online) return;
    // A return of the network forgets the back-off and the idle interval, so the round below can
    // reach the cloud even with nothing queued.
    last_idle_push_at_ = 0;
    consecutive_failures_ = 0;
    processBatch(active_tenant_);
}

// Asks the cheapest question first: the platform's own state, then whether a client is configured,
// and last a one-row read from the cloud. Any answer that is not ok counts as offline.
void SyncRunner::checkConnectivity(std::function<void(bool)> done) {
    // online_ is set before listeners are informed, so they read the new value, and they are
    // informed just on a change.
    const auto settle = [this, done](bool online) {
        const bool changed = online != online_;
        online_ = online;
        if (changed) inform();
        if (done) done(online);
    };
    if (!ctx_.platform_online()) return settle(false);
    auto client = ctx_.client ? ctx_.client() : std::nullopt;
    if (!client) return settle(false);
    core::run_then<CloudAnswer>(
        offload_, [client = std::move(*client)] { return client.read("tenants?select=id&limit=1"); },
        [settle, alive = alive_.watch()](CloudAnswer answer) {
            if (alive) settle(answer.ok);
        });
}

// Runs one round for a tenant, or for the active one when none is given. With a round in progress,
// a blank tenant or an unreadable queue, done gets an empty result at once and nothing is changed.
void SyncRunner::processBatch(const std::optional<std::string>& tenantId, std::function<void(BatchResult)> done) {
    if (!done) done = [](BatchResult) {};
    const std::string tenant = tenantId.value_or(active_tenant_.value_or(""));
    if (round_in_progress_ || core::trim(tenant).empty()) return done({});

    std::vector<nlohmann::json> items;
    try {
        items = ctx_.db->read({"syncQueue"}, [&](Transaction& tx) {
            return tx.find("syncQueue", Query::where("tenantId").equals(tenant));
        });
    } catch (const std::exception& e) {
        log::warn("sync", std::string("no se pudo leer la cola: ") + e.what());
        return done({});
    }
    const auto retries = [](const nlohmann::json& i) {
        const auto r = i.find("retryCount");
        return r != i.end() && r->is_number() ? r->get<double>() : 0.0;
    };
    std::vector<nlohmann::json> candidates;
    // Items that have used up their attempts stand aside while fresher ones exist, so a stuck item
    // cannot hold places in the batch.
    for (auto& i : items)
        if (retries(i) < kMaxItemRetries) candidates.push_back(i);
    // Items are never dropped for their attempts: once all have used them, all are tried again.
    if (candidates.empty()) candidates = std::move(items);
    // Oldest first; createdAt is compared as text, which is time order for ISO stamps of one
    // format. The stable sort keeps the read order for equal stamps, and the cut below then drops
    // the newest.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return text_of(a, "createdAt") < text_of(b, "createdAt"); });
    if (candidates.size() > kBatchItems) candidates.resize(kBatchItems);

    round_in_progress_ = true;
    // Once the flag is set, each way out has to go through finish, or later rounds would be
    // refused. The flag is cleared before done runs, so done may start another round.
    auto finish = [this, done](BatchResult r) {
        round_in_progress_ = false;
        done(r);
    };
    if (candidates.empty()) {
        idle_cycle(tenant, [finish] { finish({}); });
        return;
    }
    auto batch = std::make_shared<std::vector<nlohmann::json>>(std::move(candidates));
    checkConnectivity([this, tenant, batch, finish, alive = alive_.watch()](bool online) {
        if (!alive) return;
        // Being offline is not an attempt: retryCount and the failure counter stay as they were.
        if (!online) return finish({0, batch->size()});
        syncing_ = true;
        inform();
        try {
            ctx_.db->write({"syncQueue"}, [&](Transaction& tx) {
                for (auto& item : *batch) {
                    // An item that already has a key keeps it, so a retry carries the same key as
                    // the first attempt. New keys are saved before the cycle begins.
                    if (!text_of(item, "idempotencyKey").empty()) continue;
                    item["idempotencyKey"] = core::new_uuid();
                    tx.put("syncQueue", item);
                }
            });
        } catch (const std::exception& e) {
            log::warn("sync", std::string("no se pudo marcar la cola: ") + e.what());
        }
        const std::int64_t started = timers_.now_ms();
        runSyncCycle(tenant, [this, tenant, batch, finish, started, alive](CycleResult cycle) {
            if (!alive) return;
            last_cycle_ms_ = timers_.now_ms() - started;
            cloud_sync_wanted_ = false;
            // Told before success is looked at, because a cycle can change local data and still
            // fail later.
            if (cycle.dataChanged) data_pulled(tenant, cycle.tenantsChanged);
            const std::string now = now_iso();
            if (!cycle.success) {
                ++consecutive_failures_;
                const std::string message = cycle.error.value_or(kDefaultSyncError);
                // A network failure shows as offline and leaves last_error_ alone; other failures
                // become the error shown.
                if (cycle.isNetworkError)
                    online_ = false;
                else
                    last_error_ = message;
                try {
                    ctx_.db->write({"syncQueue"}, [&](Transaction& tx) {
                        for (const auto& item : *batch) {
                            // The item is read again because the queue may have changed during the
                            // cycle: one that was removed meanwhile is not put back, and newer
                            // fields are not overwritten by the batch's old copy.
                            auto current = tx.get("syncQueue", text_of(item, "id"));
                            if (!current) continue;
                            const auto r = current->find("retryCount");
                            (*current)["retryCount"] = (r != current->end() && r->is_number() ? r->get<int>() : 0) + 1;
                            (*current)["lastAttemptAt"] = now;
                            (*current)["lastError"] = message;
                            tx.put("syncQueue", *current);
                        }
                    });
                } catch (const std::exception& e) {
                    log::warn("sync", std::string("no se pudo anotar el intento: ") + e.what());
                }
                syncing_ = false;
                inform();
                return finish({0, batch->size()});
            }
            BatchResult result;
            try {
                ctx_.db->write({"syncQueue"}, [&](Transaction& tx) {
                    for (const auto& item : *batch) {
                        const std::string id = text_of(item, "id");
                        if (text_of(item, "tenantId") == tenant) {
                            // An item that is no longer in the queue is not counted as processed.
                            if (tx.remove("syncQueue", id)) ++result.processed;
                            continue;
                        }
                        auto current = tx.get("syncQueue", id);
                        if (!current) continue;
                        (*current)["retryCount"] = current->value("retryCount", 0) + 1;
                        (*current)["lastError"] = "Aislamiento multi-tenant fallido";
                        tx.put("syncQueue", *current);
                        ++result.failed;
                    }
                });
            } catch (const std::exception& e) {
                log::warn("sync", std::string("no se pudo vaciar la cola: ") + e.what());
            }
            consecutive_failures_ = 0;
            last_sync_at_ = now;
            // A cycle can succeed and still carry an error for single rows. It is shown as the
            // last error, but the failure count is already zero, so no back-off follows. Without
            // one, the old error is cleared.
            last_error_ = cycle.rowError;
            syncing_ = false;
            inform();
            finish(result);
        });
    });
}

// Runs a cycle when nothing is queued, at most once per kIdlePushIntervalMs. Its failures do not
// raise consecutive_failures_, so they do not slow the timer down.
void SyncRunner::idle_cycle(const std::string& tenant, std::function<void()> done) {
    const std::int64_t now = timers_.now_ms();
    if (now - last_idle_push_at_ < kIdlePushIntervalMs) return done();
    // Stamped before the connection is checked, so an offline try uses up the interval too, until
    // reportNetwork or requestCloudSync resets it.
    last_idle_push_at_ = now;
    cloud_sync_wanted_ = false;
    checkConnectivity([this, tenant, done, alive = alive_.watch()](bool online) {
        if (!alive) return;
        if (!online || tenant.empty()) return done();
        syncing_ = true;
        inform();
        const std::int64_t started = timers_.now_ms();
        runSyncCycle(tenant, [this, tenant, done, started, alive](CycleResult cycle) {
            if (!alive) return;
            last_cycle_ms_ = timers_.now_ms() - started;
            if (cycle.dataChanged) data_pulled(tenant, cycle.tenantsChanged);
            if (cycle.success) {
                last_error_ = cycle.rowError;
                last_sync_at_ = now_iso();
            } else if (!cycle.isNetworkError) {
                last_error_ = cycle.error.value_or(kDefaultSyncError);
            }
            syncing_ = false;
            inform();
            done();
        });
    });
}

// Requests line up in order of arrival, and one starts at once if no cycle is running. Rounds,
// idle cycles and direct callers share this line.
void SyncRunner::runSyncCycle(const std::string& tenantId, std::function<void(CycleResult)> done,
                              PageObserver observer) {
    waiting_cycles_.push_back({tenantId, std::move(observer), std::move(done)});
    if (!cycle_running_) run_next_cycle();
}

void SyncRunner::run_next_cycle() {
    if (waiting_cycles_.empty()) return;
    cycle_running_ = true;
    // Taken off the list before it starts, because cycle_body may call back at once and the list
    // must not still hold it then.
    WaitingCycle next = std::move(waiting_cycles_.front());
    waiting_cycles_.erase(waiting_cycles_.begin());
    cycle_body(next.tenant, std::move(next.observer),
               [this, done = std::move(next.done), alive = alive_.watch()](CycleResult r) {
                   if (!alive) return;
                   cycle_running_ = false;
                   done(std::move(r));
                   run_next_cycle();
               });
}

std::optional<CloudClient> SyncRunner::cloud_client() const { return ctx_.client ? ctx_.client() : std::nullopt; }

// Prepares a plan and sends it batch by batch. When prepare gives a PushResult instead of a plan,
// that is the final answer and nothing is sent. The plan is shared because the background steps
// outlive this call.
void SyncRunner::pushChanges(const std::vector<std::string>& tenants, std::function<void(PushResult)> done) {
    std::shared_ptr<UploadPlan> plan;
    try {
        auto prepared = uploader_.prepare(tenants, ctx_.waiter_device());
        if (auto* failed = std::get_if<PushResult>(&prepared)) return done(std::move(*failed));
        plan = std::make_shared<UploadPlan>(std::move(std::get<UploadPlan>(prepared)));
    } catch (const std::exception& e) {
        return done(Uploader::failure(UploadPlan{}, e.what()));
    }
    // The full comparison runs beside the upload and does not delay it; what it finds is not part
    // of this plan.
    if (uploader_.comparison_due() || timers_.now_ms() - last_comparison_ms_ >= kComparisonIntervalMs)
        compare_in_background(tenants);
    send_batches(plan, 0, std::move(done));
}

void SyncRunner::compare_in_background(const std::vector<std::string>& tenants) {
    // One comparison at a time, which also keeps the reader connection from being used by two
    // tasks.
    if (comparing_) return;
    comparing_ = true;
    // Stamped at the start, so a comparison that fails also waits for the interval unless the
    // uploader asks for one.
    last_comparison_ms_ = timers_.now_ms();
    using Found = std::optional<std::vector<ChangedRecord>>;
    core::run_then<Found>(
        offload_,
        [reader = reader_, file = ctx_.db->file(), tenants, waiter = ctx_.waiter_device(), held = uploader_.held(),
         now = timers_.now_ms()]() -> Found {
            try {
                return Uploader::compare_all(companion(*reader, file), tenants, waiter, held, now);
            } catch (const std::exception& e) {
                log::warn("sync", std::string("No se pudo comparar la tienda con la nube: ") + e.what());
                return std::nullopt;
            }
        },
        [this, alive = alive_.watch()](Found found) {
            if (!alive) return;
            comparing_ = false;
            // Nothing here means the comparison failed, which is different from an empty list,
            // where it ran and found no changes.
            if (!found) return;
            try {
                uploader_.note_changes(*found);  // the next step sends them
            } catch (const std::exception& e) {
                log::warn("sync", std::string("No se pudo anotar lo que falta subir: ") + e.what());
            }
        });
}

// Sends one batch, applies its answer and calls itself for the next, so batches go in order and
// the first failure ends the upload. Batches applied before that stay applied. An index past the
// last batch finishes the plan, which also covers a plan with none.
void SyncRunner::send_batches(std::shared_ptr<UploadPlan> plan, std::size_t batch,
                              std::function<void(PushResult)> done) {
    if (batch >= plan->batches.size()) return done(uploader_.finish(*plan));
    auto client = ctx_.client ? ctx_.client() : std::nullopt;
    if (!client) return done(Uploader::failure(*plan, "fetch failed: este equipo no tiene nube configurada"));
    std::string body = Uploader::batch_body(*plan, batch);
    std::vector<NewOperation> ops;
    // The plan's new operations travel with the first batch alone, so they are recorded once per
    // upload.
    if (batch == 0) ops = plan->new_ops;
    core::run_then<CloudAnswer>(
        offload_,
        [client = std::move(*client), body = std::move(body), ops = std::move(ops), db = sender_db_,
         file = ctx_.db->file()] {
            // Operations are written to the store before the request leaves. If that write fails,
            // the request is not made and the error comes back as an answer, taking the same path
            // as a cloud failure.
            if (!ops.empty()) {
                try {
                    Uploader::record_operations(companion(*db, file), ops);
                } catch (const std::exception& e) {
                    CloudAnswer refused;
                    refused.error = e.what();
                    return refused;
                }
            }
            return client.rpc_text("push_sync_records", body);
        },
        [this, plan, batch, done = std::move(done), alive = alive_.watch()](CloudAnswer answer) mutable {
            if (!alive) return;
            if (!answer.ok) return done(Uploader::failure(*plan, answer.error));
            try {
                // Applied before the next batch is sent; an exception here ends the upload as a
                // failure.
                uploader_.apply(*plan, batch, answer.body);
            } catch (const std::exception& e) {
                return done(Uploader::failure(*plan, e.what()));
            }
            send_batches(plan, batch + 1, std::move(done));
        });
}

std::size_t SyncRunner::countPendingChanges(const std::vector<std::string>& tenants) {
    return uploader_.countPendingChanges(tenants, ctx_.waiter_device());
}

// Sends a report now and sets the timer for the next one without waiting for the answer, so a
// failed report does not stop the series.
void SyncRunner::schedule_health() {
    if (!running_) return;
    if (health_timer_) timers_.cancel(health_timer_);
    reportHealth();
    health_timer_ = timers_.after(kHealthIntervalMs, [this, alive = alive_.watch()] {
        if (alive) {
            health_timer_ = 0;
            schedule_health();
        }
    });
}

// Gathers the figures in one read, adds the runner's own state and sends them. Offline, on an
// unapproved device, without a client or if the figures cannot be read, done gets false and
// nothing is sent.
void SyncRunner::reportHealth(std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    if (!online_ || !ctx_.device_approved()) return done(false);
    auto client = ctx_.client ? ctx_.client() : std::nullopt;
    if (!client) return done(false);

    nlohmann::json p;
    try {
        const std::int64_t now = timers_.now_ms();
        // 4,320 minutes of 60,000 ms are 259,200,000 ms, so sales of the last three days are
        // examined.
        const std::string since = core::iso_utc(core::TimePoint(std::chrono::milliseconds(now - 4'320LL * 60'000)));
        std::vector<std::string> tenants;
        ctx_.db->read({"sales", "syncState", "syncQueue", "sunatOutbox", "tenants"}, [&](Transaction& tx) {
            std::size_t pending_sales = 0;
            std::string oldest_sale;
            tx.each("sales", Query::where("createdAt").from(since), [&](nlohmann::json&& s) {
                const std::string key = "sales:" + text_of(s, "tenantId") + ":" + text_of(s, "id");
                // A sale with a state row has been exchanged already; one without it counts as
                // pending. The key must have the same entity:tenant:id form that applyIncomingRows
                // writes.
                if (tx.get("syncState", key)) return true;
                ++pending_sales;
                const std::string at = text_of(s, "createdAt");
                if (oldest_sale.empty() || at < oldest_sale) oldest_sale = at;
                return true;
            });
            std::size_t sunat = 0;
            std::string oldest_sunat;
            // Outbox entries in these three statuses count as unfinished. An entry without
            // createdAt still counts but cannot become the oldest.
            for (const char* status : {"SIGNING", "PENDING", "AWAITING_RESULT"}) {
                tx.each("sunatOutbox", Query::where("status").equals(status), [&](nlohmann::json&& o) {
                    ++sunat;
                    const std::string at = text_of(o, "createdAt");
                    if (!at.empty() && (oldest_sunat.empty() || at < oldest_sunat)) oldest_sunat = at;
                    return true;
                });
            }
            p["p_pending_sales"] = pending_sales;
            p["p_oldest_pending_sale_at"] = oldest_sale.empty() ? nlohmann::json() : nlohmann::json(oldest_sale);
            p["p_pending_queue"] = tx.count("syncQueue");
            p["p_sunat_pending"] = sunat;
            p["p_oldest_sunat_at"] = oldest_sunat.empty() ? nlohmann::json() : nlohmann::json(oldest_sunat);
            tenants = tx.keys("tenants");
        });
        p["p_last_push_at"] = last_sync_at_ ? nlohmann::json(*last_sync_at_) : nlohmann::json();
        p["p_last_push_ms"] = last_cycle_ms_ ? nlohmann::json(*last_cycle_ms_) : nlohmann::json();
        // Cut by characters rather than bytes, so the text stays valid UTF-8 for the JSON body.
        p["p_last_error"] = last_error_ ? nlohmann::json(first_chars(*last_error_, 200)) : nlohmann::json();
        p["p_pending_changes"] = countPendingChanges(tenants);
    } catch (const std::exception& e) {
        log::warn("sync", std::string("informe de salud no preparado: ") + e.what());
        return done(false);
    }
    core::run_then<CloudAnswer>(
        offload_, [client = *client, p] { return client.rpc("report_sync_health", p); },
        [this, client = *client, done, alive = alive_.watch()](CloudAnswer health) {
            if (!alive) return;
            // The call going through is not enough: the cloud has to answer with a plain true.
            const bool accepted = health.ok && health.body == true;
            if (!accepted || version_reported_) return done(accepted);
            // Sent until the cloud takes it once.
            nlohmann::json v = {{"p_version", ctx_.app_version}, {"p_platform", ctx_.platform}};
            core::run_then<CloudAnswer>(
                offload_, [client, v] { return client.rpc("report_app_version", v); },
                [this, done, alive](CloudAnswer answer) {
                    if (!alive) return;
                    // The flag is set once the cloud confirms, so a refused version goes out again
                    // with the next accepted report. The health result stays true either way.
                    if (answer.ok && answer.body == true) version_reported_ = true;
                    done(true);
                });
        });
}

}  // namespace tiquel::sync
