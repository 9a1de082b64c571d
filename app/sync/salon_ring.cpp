/*
 * Turns events on a store's cloud channel into delayed synchronisation requests. Joining asks for
 * the channel name on a worker, then a dedicated thread holds the connection, parses its lines and
 * posts tasks back to the loop. Apart from calling post_, that thread works on copies and the
 * shared stop flag. Raising session_ outdates whatever an earlier join still has under way.
 */
#include "sync/salon_ring.hpp"

#include "core/log.hpp"

namespace tiquel::sync {

SalonRing::SalonRing(SyncRunner& runner, core::Timers& timers, core::Background offload,
                     std::function<std::optional<CloudClient>()> client, std::function<std::string()> device_id,
                     Post post)
    : runner_(runner),
      timers_(timers),
      offload_(std::move(offload)),
      client_(std::move(client)),
      device_id_(std::move(device_id)),
      post_(std::move(post)) {}

SalonRing::~SalonRing() {
    // Ended first, so tasks already posted find the object gone; leave then joins the thread,
    // which calls post_ through this object and must not outlive it.
    alive_.end();
    leave();
}

void SalonRing::join(const std::string& tenantId) {
    // A store being listened to or waiting for a retry is left alone. After an answer without a
    // channel both are empty, so joining again asks again.
    if (tenantId == tenant_ && (topic_ || retry_)) return;
    leave();
    tenant_ = tenantId;
    ask_topic();
}

void SalonRing::leave() {
    // Outdates the topic request and posted events, which cancelling timers cannot reach.
    ++session_;
    if (retry_) timers_.cancel(retry_);
    if (ring_timer_) timers_.cancel(ring_timer_);
    retry_ = ring_timer_ = 0;
    stop_listening();
    topic_.reset();
    tenant_.clear();
}

void SalonRing::stop_listening() {
    if (stop_) stop_->store(true);
    // Blocks the caller until the listen call returns. A connection that ended by itself needs
    // this too: assigning over a joinable std::thread terminates the program.
    if (listener_.joinable()) listener_.join();
    stop_.reset();
}

void SalonRing::ask_topic() {
    retry_ = 0;
    auto client = client_();
    const auto session = session_;
    const auto retry = [this] { retry_ = timers_.after(kTopicRetryMs, [this] { ask_topic(); }); };
    if (!client) return retry();
    core::run_then<CloudAnswer>(
        offload_, [c = *client] { return c.rpc("device_salon_topic", nlohmann::json::object()); },
        [this, session, retry, alive = alive_.watch()](CloudAnswer answer) {
            if (!alive || session != session_) return;
            if (!answer.ok) return retry();
            // Any answer but a channel name means this device has no floor to listen to.
            if (!answer.body.is_string() || answer.body.get<std::string>().rfind("salon:", 0) != 0) return;
            topic_ = answer.body.get<std::string>();
            listen();
        });
}

void SalonRing::listen() {
    auto client = client_();
    if (!client || !topic_) return;
    stop_listening();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stop_ = stop;
    const std::string path = "/realtime/v1/channel/" + *topic_;
    const std::string own = device_id_();
    const auto session = session_;
    const auto alive = alive_.watch();
    // Events reach the loop as tasks; the loop ignores those of an earlier join.
    auto deliver = [this, session, alive] {
        post_([this, session, alive] {
            if (!alive || session != session_) return;
            ring();
        });
    };
    auto ended = [this, session, alive] {
        post_([this, session, alive] {
            if (!alive || session != session_) return;
            // The connection ended (the cloud restarted, the network went): listen again soon.
            retry_ = timers_.after(kRelistenMs, [this] {
                retry_ = 0;
                listen();
            });
        });
    };
    listener_ = std::thread([c = *client, path, own, stop, deliver, ended] {
        std::string buffer, event, data;
        const auto on_data = [&](std::string_view piece) {
            buffer.append(piece);
            std::size_t end;
            // A piece may end mid-line: "event: sal" stays in the buffer until "on" and a line
            // break complete it.
            while ((end = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) {  // an event is complete
                    // Each new subscription rings too, so changes made while nothing was connected
                    // are fetched.
                    if (event == "subscribed") deliver();
                    if (event == "salon") {
                        // Unparsable data gives a discarded value instead of an exception, and so
                        // counts as another device's call.
                        const auto payload = nlohmann::json::parse(data, nullptr, false);
                        const bool own_call = payload.is_object() && payload.contains("d") && payload["d"] == own;
                        if (!own_call) deliver();
                    }
                    event.clear();
                    data.clear();
                } else if (line.rfind("event:", 0) == 0) {
                    // With nothing after the colon the search gives npos; min makes that an empty
                    // value, where substr would throw.
                    event = line.substr(std::min(line.size(), line.find_first_not_of(' ', 6)));
                } else if (line.rfind("data:", 0) == 0) {
                    data += line.substr(std::min(line.size(), line.find_first_not_of(' ', 5)));
                }
            }
            return true;
        };
        const CloudAnswer a = c.listen(path, on_data, *stop);
        // A raised flag means the loop ended the connection, so no relisten follows.
        if (!stop->load()) {
            if (!a.ok) log::info("sync", "canal del salon cerrado: " + a.error);
            ended();
        }
    });
}

// Calls at 0 and 200 ms give one synchronisation, at 500 ms.
void SalonRing::ring() {
    if (ring_timer_) timers_.cancel(ring_timer_);
    ring_timer_ = timers_.after(kRingDelayMs, [this] {
        ring_timer_ = 0;
        if (!tenant_.empty()) runner_.requestCloudSync(tenant_);
    });
}

}  // namespace tiquel::sync
