/*
 * Drives the outbox one pass at a time as a chain of callbacks: take in the cloud's backlog, list
 * the due entries, send them one by one, copy the queue to the cloud, then answer the callers. A
 * shared Pass carries the client, the time, the cursors and the result from step to step. Cloud
 * calls go through offload_, and their continuations use the Outbox and the runner's members. Each
 * continuation checks alive_ first, because the runner may be gone while a call is out. busy_ and
 * again_ turn requests made during a pass into one further pass.
 */
#include "einvoice/outbox_runner.hpp"

#include "core/log.hpp"
#include "sync/series_refresh.hpp"

namespace tiquel::einvoice {

struct OutboxRunner::Pass {
    std::optional<sync::CloudClient> client;
    // Read once in queue_step, so listing, preparing and storing answers use the same time
    // throughout the pass.
    core::TimePoint now;
    std::vector<std::string> due;
    std::size_t next = 0;
    std::vector<Outbox::BackupBatch> batches;
    std::size_t batch = 0;
    OutboxRun result;
};

OutboxRunner::OutboxRunner(Context context, core::Timers& timers, core::Background offload)
    : ctx_(std::move(context)), timers_(timers), offload_(std::move(offload)), outbox_(*ctx_.db) {}

// alive_ ends first, so a continuation that arrives later returns before touching a destroyed
// member.
OutboxRunner::~OutboxRunner() {
    alive_.end();
    stop();
}

core::TimePoint OutboxRunner::now() const { return core::from_millis(timers_.now_ms()); }

void OutboxRunner::start() {
    if (!started_) {
        started_ = true;
        schedule();
    }
    run();
}

// A pass already under way is not cut short: its steps do not look at started_.
void OutboxRunner::stop() {
    started_ = false;
    if (timer_) timers_.cancel(timer_);
    timer_ = 0;
}

void OutboxRunner::schedule() {
    timer_ = timers_.after(kOutboxIntervalMs, [this, alive = alive_.watch()] {
        if (!alive) return;
        timer_ = 0;
        if (!started_) return;
        run();
        schedule();
    });
}

// Only the change from offline to online asks for a run; repeated online reports just store the
// flag.
void OutboxRunner::reportNetwork(bool online) {
    const bool back = online && !online_;
    online_ = online;
    if (back && started_) run();
}

void OutboxRunner::run(std::function<void(const OutboxRun&)> done) {
    if (!online_ || !ctx_.platform_online()) {
        if (done) done(OutboxRun{0, true, {}});
        return;
    }
    if (done) waiting_.push_back(std::move(done));
    if (busy_) {
        // A flag, not a count: five requests during one pass still cost one extra pass.
        again_ = true;
        return;
    }
    busy_ = true;
    begin();
}

void OutboxRunner::begin() {
    again_ = false;
    auto pass = std::make_shared<Pass>();
    // Without a client the pass goes through series_step and queue_step straight to finish, with
    // an empty result.
    pass->client = ctx_.client ? ctx_.client() : std::nullopt;
    series_step(pass);
}

void OutboxRunner::step_error(Pass& pass, const char* step, const std::string& error) {
    const std::string line = std::string(step) + ": " + error;
    log::warn("sunat", line);
    pass.result.errors.push_back(line);
}

// A failed backlog pull is only recorded; the queue step still runs with the entries this device
// holds.
void OutboxRunner::series_step(std::shared_ptr<Pass> pass) {
    if (!pass->client) return queue_step(pass);
    const auto backlog = [this, pass, alive = alive_.watch()](bool) {
        if (!alive) return;
        core::run_then<sync::CloudAnswer>(
            offload_, [client = *pass->client] { return client.rpc("pull_sunat_backlog", nlohmann::json::object()); },
            [this, pass, alive](sync::CloudAnswer a) {
                if (!alive) return;
                try {
                    if (!a.ok) throw std::runtime_error(a.error);
                    const int added = outbox_.mergeBacklog(a.body, now());
                    if (added > 0)
                        log::info("sunat", std::to_string(added) + " comprobantes pendientes traidos de la nube");
                } catch (const std::exception& e) {
                    step_error(*pass, kSeriesStep, e.what());
                }
                queue_step(pass);
            });
    };
    if (ctx_.series)
        ctx_.series->refreshIfDue(backlog);
    else
        backlog(false);
}

void OutboxRunner::queue_step(std::shared_ptr<Pass> pass) {
    if (!pass->client) return finish(pass);
    pass->now = now();
    try {
        pass->due = outbox_.due(pass->now);
    } catch (const std::exception& e) {
        step_error(*pass, kQueueStep, e.what());
        return backup_step(pass);
    }
    send_next(pass);
}

// The loop skips entries that prepare has nothing to send for. At the first delivery it returns,
// and the continuation calls send_next again, so one request is out at a time and answers are
// stored in order.
void OutboxRunner::send_next(std::shared_ptr<Pass> pass) {
    while (pass->next < pass->due.size()) {
        std::optional<OutboxDelivery> delivery;
        try {
            delivery = outbox_.prepare(pass->due[pass->next++], pass->now);
        } catch (const std::exception& e) {
            step_error(*pass, kQueueStep, e.what());
            return backup_step(pass);
        }
        if (!delivery) continue;
        // The worker gets a pointer to the body, so the shared delivery must outlive the call;
        // apply then needs the same object.
        auto shared = std::make_shared<OutboxDelivery>(std::move(*delivery));
        const auto work = [client = *pass->client, shared]() -> BillingAnswer {
            const auto a = client.api("sunat/" + shared->kind, &shared->body);
            return readBillingAnswer(a.status, a.body);  // 0: no answer came
        };
        core::run_then<BillingAnswer>(offload_, work, [this, pass, shared, alive = alive_.watch()](BillingAnswer a) {
            if (!alive) return;
            try {
                // An unavailable service ends the sending, yet the backup still runs: it needs the
                // cloud, not the billing answer.
                if (!outbox_.apply(*shared, a, pass->now)) {
                    log::info("sunat", "el servicio de facturacion no respondio: " + a.error);
                    pass->result.interrupted = true;
                    return backup_step(pass);
                }
                if (a.kind == BillingAnswer::Kind::Delivered) ++pass->result.delivered;
                if (a.kind == BillingAnswer::Kind::Invalid)
                    log::warn("sunat", shared->entryId + " rechazado por el servicio: " + a.error);
            } catch (const std::exception& e) {
                step_error(*pass, kQueueStep, e.what());
                return backup_step(pass);
            }
            send_next(pass);
        });
        return;
    }
    backup_step(pass);
}

void OutboxRunner::backup_step(std::shared_ptr<Pass> pass) {
    try {
        pass->batches = outbox_.backupBatches();
    } catch (const std::exception& e) {
        step_error(*pass, kBackupStep, e.what());
        return finish(pass);
    }
    send_backup(pass);
}

void OutboxRunner::send_backup(std::shared_ptr<Pass> pass) {
    if (pass->batch >= pass->batches.size()) return finish(pass);
    const auto& items = pass->batches[pass->batch].items;
    core::run_then<sync::CloudAnswer>(
        offload_,
        [client = *pass->client, params = nlohmann::json{{"p_items", items}}] {
            return client.rpc("backup_sunat_documents", params);
        },
        [this, pass, alive = alive_.watch()](sync::CloudAnswer a) {
            if (!alive) return;
            try {
                if (!a.ok) throw std::runtime_error(a.error);
                outbox_.markBackedUp(pass->batches[pass->batch++]);
            } catch (const std::exception& e) {
                // Copied again next run: the marks move only after an accepted batch.
                step_error(*pass, kBackupStep, e.what());
                return finish(pass);
            }
            send_backup(pass);
        });
}

// With again_ set, a fresh Pass starts and waiting_ stays filled, so callers get the last pass's
// result. Otherwise busy_ is cleared and the list moved out before the callbacks, so a callback
// may call run() itself.
void OutboxRunner::finish(std::shared_ptr<Pass> pass) {
    if (again_) return begin();
    busy_ = false;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& done : waiting) done(pass->result);
}

}  // namespace tiquel::einvoice
