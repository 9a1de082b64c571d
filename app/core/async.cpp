/*
 * Connects the timer and background interfaces to a real event loop and worker pool, or runs the
 * work inline on the calling thread.
 */
#include "core/async.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "core/event_loop.hpp"
#include "core/worker_pool.hpp"

namespace tiquel::core {

namespace {

class LoopTimers final : public Timers {
public:
    explicit LoopTimers(EventLoop& loop) : loop_(loop) {}
    Id after(std::int64_t ms, std::function<void()> task) override {
        return loop_.post_after(std::chrono::milliseconds(ms), std::move(task));
    }
    void cancel(Id id) override { loop_.cancel(id); }
    std::int64_t now_ms() override { return now_millis(); }

private:
    // Not owned: the loop must outlive these timers.
    EventLoop& loop_;
};

}  // namespace

std::unique_ptr<Timers> loop_timers(EventLoop& loop) { return std::make_unique<LoopTimers>(loop); }

Background inline_background() {
    return [](std::function<void()> work, std::function<void()> then) {
        // If the work throws, its continuation does not run and the exception reaches the caller.
        work();
        then();
    };
}

Background worker_background(EventLoop& loop, WorkerPool& workers) {
    // Both are captured by reference, so they must outlive the returned function.
    return [&loop, &workers](std::function<void()> work, std::function<void()> then) {
        work_then(workers, loop, std::move(work), std::move(then));
    };
}

}  // namespace tiquel::core
