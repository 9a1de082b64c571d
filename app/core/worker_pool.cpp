/*
 * Runs queued tasks on a fixed set of threads. post() appends a task under the mutex and wakes one
 * thread; each thread loops in work(), taking the oldest task and running it with the mutex
 * released. stop() raises a flag that refuses new tasks, then joins the threads once they have
 * emptied the queue.
 */
#include "core/worker_pool.hpp"

#include <exception>
#include <string>

#include "core/event_loop.hpp"
#include "core/log.hpp"

namespace tiquel::core {

WorkerPool::WorkerPool(unsigned threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The wait also ends on stopping_, so an empty queue here means shutdown; tasks still
            // queued are run first.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            log::warn("workers", std::string("tarea fallida: ") + e.what());
        } catch (...) {
            log::warn("workers", "tarea fallida");
        }
    }
}

void work_then(WorkerPool& workers, EventLoop& loop, std::function<void()> work, std::function<void()> then) {
    workers.post([&loop, work = std::move(work), then = std::move(then)]() mutable {
        // If `work` throws, `then` is not posted: WorkerPool::work() logs the failure.
        work();
        loop.post(std::move(then));
    });
}

}  // namespace tiquel::core
