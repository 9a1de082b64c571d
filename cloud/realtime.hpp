#pragma once
// The cloud's only push: wake-up calls on named channels ("salon:<store>"), delivered to the
// devices listening as server-sent events. The data itself still travels by the exchange.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tiquel::cloud {

struct Broadcast {
    std::string event;
    std::string payload;  // JSON
};

class Channels {
public:
    class Subscription {
    public:
        // The next message, or nothing after `wait_ms` or once the channels close.
        std::optional<Broadcast> next(int wait_ms);
        bool closed() const;

    private:
        friend class Channels;
        mutable std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<Broadcast> queue_;
        bool closed_ = false;
    };

    explicit Channels(std::size_t max_listeners) : max_listeners_(max_listeners) {}
    // Nothing when every listening place is taken.
    std::shared_ptr<Subscription> subscribe(const std::string& topic);
    void unsubscribe(const std::string& topic, const std::shared_ptr<Subscription>& s);
    void publish(const std::string& topic, const Broadcast& message);
    // Wakes every listener for good (the server is stopping).
    void close_all();

private:
    std::mutex mutex_;
    std::map<std::string, std::set<std::shared_ptr<Subscription>>> topics_;
    std::size_t listeners_ = 0;
    std::size_t max_listeners_;
    bool closed_ = false;
};

}  // namespace tiquel::cloud
