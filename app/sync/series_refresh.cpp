/*
 * Fetches the till's series from the cloud and passes the rows to the received hook. A one-shot
 * timer, set again by each look, drives the repeats, while last_success_ moves only on a usable
 * answer and in_flight_ keeps calls from overlapping.
 */
#include "sync/series_refresh.hpp"

#include "core/log.hpp"

namespace tiquel::sync {

SeriesRefresh::SeriesRefresh(core::Timers& timers, core::Background offload,
                             std::function<std::optional<CloudClient>()> client, Hooks hooks)
    : timers_(timers), offload_(std::move(offload)), client_(std::move(client)), hooks_(std::move(hooks)) {}

SeriesRefresh::~SeriesRefresh() {
    alive_.end();
    stop();
}

void SeriesRefresh::start() {
    if (!running_) {
        running_ = true;
        schedule();
    }
    refresh();
}

void SeriesRefresh::schedule() {
    timer_ = timers_.after(kSeriesLookMs, [this, alive = alive_.watch()] {
        if (alive) look();
    });
}

void SeriesRefresh::stop() {
    // A call already on its way is not cancelled; its answer still reaches the hook.
    running_ = false;
    if (timer_) timers_.cancel(timer_);
    timer_ = 0;
}

void SeriesRefresh::look() {
    timer_ = 0;
    if (!running_) return;
    refreshIfDue([](bool) {});
    schedule();
}

void SeriesRefresh::refreshIfDue(std::function<void(bool)> done) {
    // Read before the time test because asking clears the flag. With an answer at 1,000,000 ms, a
    // look at 1,599,999 makes no call unless a sale missed its series; one at 1,600,000 does.
    const bool missed = hooks_.missed();
    if (missed || !last_success_ || timers_.now_ms() - *last_success_ >= kSeriesRefreshMs)
        return refresh(std::move(done));
    done(false);
}

void SeriesRefresh::refresh(std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    auto client = client_ ? client_() : std::nullopt;
    // Without a cloud client, or while another call runs, done gets false at once.
    if (in_flight_ || !client) return done(false);
    in_flight_ = true;
    core::run_then<CloudAnswer>(
        offload_,
        [client = std::move(*client)] { return client.rpc("ensure_device_series", nlohmann::json::object()); },
        [this, alive = alive_.watch(), done = std::move(done)](CloudAnswer a) {
            if (!alive) return;
            in_flight_ = false;
            if (!a.ok || !a.body.is_array()) {
                // The cache stays as it was; the next look asks again.
                if (!a.network_error) log::warn("series", "la nube no entrego la serie de la caja: " + a.error);
                return done(false);
            }
            // The rows are handed over before done runs, so its caller can rely on them having
            // been delivered.
            if (hooks_.received) hooks_.received(a.body);
            last_success_ = timers_.now_ms();
            done(true);
        });
}

}  // namespace tiquel::sync
