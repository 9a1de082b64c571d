#pragma once
// The billing service's queue to SUNAT: each signed document of a BETA or PRODUCCION store is
// zipped and sent with sendBill under the store's SOL user, and SUNAT's CDR (or fault) becomes
// the document's answer. Documents are taken a few at a time, each claimed for five minutes so
// that two processes (or two rounds) never send the same one at once (SKIP LOCKED on
// PostgreSQL); an outage or a transient refusal waits 1, 2, 5, 15, 30 and 60 minutes.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "context.hpp"

namespace tiquel::cloud {

class SunatSender {
public:
    SunatSender(CloudContext& ctx, std::string sealing_key) : ctx_(ctx), sealing_key_(std::move(sealing_key)) {}
    ~SunatSender() { stop(); }
    SunatSender(const SunatSender&) = delete;
    SunatSender& operator=(const SunatSender&) = delete;

    // One round over what is due now; how many documents SUNAT answered.
    int send_due(std::size_t limit = 10);
    // A document as it is sent: what names it, its XML and the store's SOL account.
    struct Claimed {
        std::string tenant, key, kind, environment, xml, series;
        long long correlative = 0;
        int attempts = 0;
        std::string answer;
        std::string ruc, sol_user, sol_sealed;
    };
    // How long a document taken for sending is left to whoever took it.
    static constexpr std::int64_t kLeaseMicros = 5LL * 60 * 1'000'000;
    // What a delivery left stored: whether SUNAT answered, the document's status and answer.
    struct Delivered {
        bool answered = false;
        std::string status, answer;
    };
    // A document its caller has just written already taken (its next attempt a lease away),
    // sent at once; when SUNAT does not answer within `timeout_seconds` it waits its turn in
    // the queue.
    Delivered send_claimed(const Claimed& document, long timeout_seconds) { return deliver(document, timeout_seconds); }
    // A round every `interval_ms` on a thread of its own, until stopped.
    void start(int interval_ms = 2000);
    void stop();

private:
    // Documents due now, each taken for a while.
    std::vector<Claimed> claim(std::size_t limit);
    Delivered deliver(const Claimed& d, long timeout_seconds);

    CloudContext& ctx_;
    std::string sealing_key_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace tiquel::cloud
