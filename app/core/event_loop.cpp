/*
 * Runs posted tasks one at a time on a thread of its own, which starts in the constructor. Due
 * timers move into the same ready queue as posted tasks. One mutex guards both collections and the
 * stop flag, and is released while a task runs.
 */
#include "core/event_loop.hpp"

#include <exception>
#include <string>

#include "core/log.hpp"

namespace tiquel::core {

EventLoop::EventLoop() : thread_([this] { run(); }) {}

EventLoop::~EventLoop() { stop(); }

bool EventLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

EventLoop::TimerId EventLoop::post_after(std::chrono::milliseconds delay, Task task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        // Ids start at 1, so 0 can only mean that the timer was refused.
        if (stopping_) return 0;
        id = next_id_++;
        timers_.emplace(std::pair{Clock::now() + delay, id}, std::move(task));
    }
    wake_.notify_one();
    return id;
}

// Searches by id because the map is ordered by due time first. A timer already moved to the ready
// queue is no longer found and will run.
void EventLoop::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
    }
}

void EventLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_one();
    // A thread cannot join itself, so a stop from inside a task only sets the flag, and a later
    // stop from another thread does the join.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

bool EventLoop::on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

void EventLoop::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
            ready_.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            // Released so that the task can itself post, cancel or stop without deadlock.
            lock.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                log::warn("loop", std::string("tarea fallida: ") + e.what());
            } catch (...) {
                log::warn("loop", "tarea fallida");
            }
            lock.lock();
            continue;
        }
        // Reached only with the ready queue empty, so accepted tasks finish before the thread
        // ends.
        if (stopping_) return;
        if (timers_.empty()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, timers_.begin()->first.first);
        }
    }
}

}  // namespace tiquel::core
