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

class Engine;
class Listening;

struct Broadcast {
    std::string event;
    std::string payload;  // JSON
};

// Who listens: the business the channel belongs to and the device (or account) listening.
struct Listener {
    std::string business;
    std::string device;
};

struct ListenerLimits {
    std::size_t total = 64;
    std::size_t per_business = 8;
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
        void close();
        mutable std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<Broadcast> queue_;
        bool closed_ = false;
        Listener who_;
        std::string topic_;
    };

    explicit Channels(ListenerLimits limits) : limits_(limits) {}
    // Nothing when the business's places (or all places) are taken. A device listens once: its
    // new subscription ends the one before (a reconnect).
    std::shared_ptr<Subscription> subscribe(const std::string& topic, const Listener& who);
    void unsubscribe(const std::string& topic, const std::shared_ptr<Subscription>& s);
    void publish(const std::string& topic, const Broadcast& message);
    // Wakes every listener for good (the server is stopping).
    void close_all();
    std::size_t capacity() const { return limits_.total; }

private:
    void remove(const std::shared_ptr<Subscription>& s);  // mutex_ held

    std::mutex mutex_;
    std::map<std::string, std::set<std::shared_ptr<Subscription>>> topics_;
    std::map<std::string, std::size_t> per_business_;
    std::map<std::string, std::shared_ptr<Subscription>> by_device_;
    std::size_t listeners_ = 0;
    ListenerLimits limits_;
    bool closed_ = false;
};

// The channels of every process serving one database: a message published here reaches this
// process's listeners at once and the other processes' through the database (PostgreSQL's
// NOTIFY on one channel, heard by one connection per process); each process ignores its own.
class Ring {
public:
    static constexpr const char* kChannel = "tiquel_ring";
    Ring(Engine& engine, Channels& channels);
    ~Ring();
    void publish(const std::string& topic, const Broadcast& message);
    // What a process hears from the others, delivered to its own listeners.
    void heard(const std::string& note);

private:
    Engine& engine_;
    Channels& channels_;
    std::string origin_;  // this process
    std::unique_ptr<Listening> listening_;
};

}  // namespace tiquel::cloud
