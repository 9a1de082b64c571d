/*
 * Passes wake-up messages from publishers to waiting listeners inside the process. subscribe puts
 * a queue under a topic, publish copies the message into each queue of that topic, and the
 * listener takes it out with next until it unsubscribes. One mutex guards the topics and the
 * listener count, and each subscription has its own for its queue. close_all ends the waiting and
 * makes later subscriptions fail.
 */
#include "realtime.hpp"

#include <chrono>

namespace tiquel::cloud {

std::optional<Broadcast> Channels::Subscription::next(int wait_ms) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return closed_ || !queue_.empty(); });
    // Tests the queue and not closed_, so messages queued before closing are still handed out.
    if (queue_.empty()) return std::nullopt;
    Broadcast b = std::move(queue_.front());
    queue_.pop_front();
    return b;
}

bool Channels::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<Channels::Subscription> Channels::subscribe(const std::string& topic) {
    std::lock_guard lock(mutex_);
    if (closed_ || listeners_ >= max_listeners_) return nullptr;
    auto s = std::make_shared<Subscription>();
    topics_[topic].insert(s);
    ++listeners_;
    return s;
}

void Channels::unsubscribe(const std::string& topic, const std::shared_ptr<Subscription>& s) {
    std::lock_guard lock(mutex_);
    const auto it = topics_.find(topic);
    if (it == topics_.end() || it->second.erase(s) == 0) return;
    --listeners_;
    if (it->second.empty()) topics_.erase(it);
}

void Channels::publish(const std::string& topic, const Broadcast& message) {
    std::lock_guard lock(mutex_);
    const auto it = topics_.find(topic);
    if (it == topics_.end()) return;
    for (const auto& s : it->second) {
        // Locks go channels first, subscription second; next takes only the second.
        std::lock_guard inner(s->mutex_);
        // A listener that stopped reading keeps a short queue: a wake-up is a wake-up.
        if (s->queue_.size() < 16) s->queue_.push_back(message);
        s->ready_.notify_one();
    }
}

void Channels::close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [topic, subs] : topics_)
        for (const auto& s : subs) {
            std::lock_guard inner(s->mutex_);
            s->closed_ = true;
            s->ready_.notify_all();
        }
}

}  // namespace tiquel::cloud
