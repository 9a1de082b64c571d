#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tiquel::core {

// The application's single thread: every command and every timer of the application
// layer runs here, one after the other, so domain code needs no locks.
class EventLoop {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Safe from any thread. After stop() nothing is accepted and post returns false.
    bool post(Task task);
    TimerId post_after(std::chrono::milliseconds delay, Task task);
    void cancel(TimerId id);

    // Runs the remaining ready tasks, then ends the thread. Timers not yet due are dropped.
    void stop();
    bool on_loop_thread() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    // Keyed by (due time, id) so that equal due times keep their posting order.
    std::map<std::pair<Clock::time_point, TimerId>, Task> timers_;
    TimerId next_id_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tiquel::core
