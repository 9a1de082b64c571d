#pragma once
// Waiting without blocking the loop: timers on the loop's clock, and blocking work run away
// from the loop whose continuation comes back on it. Tests drive manual timers and run the
// work inline, so that no test sleeps.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace tiquel::core {

class EventLoop;
class WorkerPool;

class Timers {
public:
    using Id = std::uint64_t;
    virtual ~Timers() = default;
    virtual Id after(std::int64_t ms, std::function<void()> task) = 0;
    virtual void cancel(Id id) = 0;
    virtual std::int64_t now_ms() = 0;
};

// The loop's timers, on the wall clock.
std::unique_ptr<Timers> loop_timers(EventLoop& loop);

// Runs `work` away from the loop, then `then` on the loop.
using Background = std::function<void(std::function<void()> work, std::function<void()> then)>;
// On the application's workers, back on its loop.
Background worker_background(EventLoop& loop, WorkerPool& workers);
// The work at once, then its continuation, on the calling thread: for a program without
// workers, and for tests, whose order of events is then their own.
Background inline_background();

// The same, carrying the work's result to the loop.
template <class T>
void run_then(const Background& background, std::function<T()> work, std::function<void(T)> then) {
    auto result = std::make_shared<T>();
    background([work = std::move(work), result] { *result = work(); },
               [then = std::move(then), result] { then(std::move(*result)); });
}

}  // namespace tiquel::core
