#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tiquel::core {

class EventLoop;

// Threads for blocking work (network, printers, slow hashing) so that neither the window
// nor the application loop waits on it.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads = 4);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False once stop() has begun: the task is not run.
    bool post(std::function<void()> task);
    // Finishes the queued tasks, then joins the threads.
    void stop();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The one way blocking work meets the loop: `work` on a worker, then `then` on the loop.
void work_then(WorkerPool& workers, EventLoop& loop, std::function<void()> work, std::function<void()> then);

}  // namespace tiquel::core
