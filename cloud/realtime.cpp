/*
 * Delivers short messages to the listeners of this process and passes them on to other processes
 * through the engine's notifications. Channels indexes subscriptions by topic and device and
 * counts them per business under one mutex; each Subscription has its own mutex and queue, which
 * next empties. Where both locks are needed, the Channels one is taken first, and new code must
 * keep that order. Ring publishes locally, then sends a note marked with its origin.
 */
#include "realtime.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/random.hpp"
#include "storage/engine.hpp"

namespace tiquel::cloud {

// Returns nothing on a timeout or when closed with an empty queue; closed() tells the two apart.
// Messages queued before closing still come out first.
std::optional<Broadcast> Channels::Subscription::next(int wait_ms) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Broadcast b = std::move(queue_.front());
    queue_.pop_front();
    return b;
}

bool Channels::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void Channels::Subscription::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
}

std::shared_ptr<Channels::Subscription> Channels::subscribe(const std::string& topic, const Listener& who) {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    // The device's old subscription goes before the limits are counted, so at a total of 10 out of
    // 10 a reconnecting device can take back its own place.
    if (!who.device.empty())
        if (const auto old = by_device_.find(who.device); old != by_device_.end()) {
            old->second->close();
            remove(old->second);
        }
    const auto held = per_business_.find(who.business);
    if (listeners_ >= limits_.total || (held != per_business_.end() && held->second >= limits_.per_business))
        return nullptr;
    auto s = std::make_shared<Subscription>();
    s->who_ = who;
    s->topic_ = topic;
    topics_[topic].insert(s);
    ++per_business_[who.business];
    if (!who.device.empty()) by_device_[who.device] = s;
    ++listeners_;
    return s;
}

// The caller must hold mutex_. A subscription already removed is ignored, so the counters drop
// once even if unsubscribe follows a replacement.
void Channels::remove(const std::shared_ptr<Subscription>& s) {
    const auto it = topics_.find(s->topic_);
    if (it == topics_.end() || it->second.erase(s) == 0) return;
    --listeners_;
    if (it->second.empty()) topics_.erase(it);
    if (--per_business_[s->who_.business] == 0) per_business_.erase(s->who_.business);
    // The device may already point to a newer subscription, which must stay.
    if (const auto d = by_device_.find(s->who_.device); d != by_device_.end() && d->second == s) by_device_.erase(d);
}

void Channels::unsubscribe(const std::string&, const std::shared_ptr<Subscription>& s) {
    std::lock_guard lock(mutex_);
    remove(s);
}

void Channels::publish(const std::string& topic, const Broadcast& message) {
    std::lock_guard lock(mutex_);
    const auto it = topics_.find(topic);
    if (it == topics_.end()) return;
    for (const auto& s : it->second) {
        std::lock_guard inner(s->mutex_);
        // A listener that stopped reading keeps a short queue: a wake-up is a wake-up.
        if (s->queue_.size() < 16) s->queue_.push_back(message);
        s->ready_.notify_one();
    }
}

// closed_ stays set, so later subscribe calls return null. Waiting listeners wake at once.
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

Ring::Ring(Engine& engine, Channels& channels) : engine_(engine), channels_(channels), origin_(core::new_uuid()) {
    listening_ = engine_.listen(kChannel, [this](const std::string& note) { heard(note); });
}

Ring::~Ring() = default;

void Ring::publish(const std::string& topic, const Broadcast& message) {
    channels_.publish(topic, message);
    if (!listening_) return;  // a single process
    const nlohmann::json note = {{"o", origin_}, {"t", topic}, {"e", message.event}, {"p", message.payload}};
    try {
        engine_.notify(kChannel, note.dump());
    } catch (const std::exception& e) {
        // The change is committed; the other processes' devices find it on their own schedule.
        log::warn("realtime", std::string("No se pudo avisar a los otros procesos: ") + e.what());
    }
}

void Ring::heard(const std::string& note) {
    // A note that is not valid JSON is dropped without an exception. One carrying this origin was
    // already delivered locally by publish and would otherwise arrive twice.
    const auto parsed = nlohmann::json::parse(note, nullptr, false);
    if (!parsed.is_object() || parsed.value("o", "") == origin_) return;
    const std::string topic = parsed.value("t", "");
    if (topic.empty()) return;
    // Goes to the local channels, not through Ring::publish, which would send the note out again
    // and keep it circling between processes.
    channels_.publish(topic, {parsed.value("e", ""), parsed.value("p", "")});
}

}  // namespace tiquel::cloud
