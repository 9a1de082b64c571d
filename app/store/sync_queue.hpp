#pragma once
// The outgoing queue: markers that operations leave when their effect should reach the cloud
// soon. The records themselves travel by comparison; a marker only makes the next upload
// happen now, and tells people inspecting the queue what happened.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::store {

class Transaction;

using Json = nlohmann::json;

// Told, after the transaction that added a marker has committed, which store has work
// waiting. Empty until the synchronisation runner listens.
using QueueListener = std::function<void(const std::string& tenantId)>;

struct QueueItem {
    std::string tenantId;
    std::string eventType;  // CREATE_SALE, CANCEL_SALE, ...
    Json payload = Json::object();
    std::string createdAt = {};  // now when empty
    std::optional<std::string> idempotencyKey = std::nullopt;
};

// Adds the marker inside the caller's transaction (which covers `syncQueue`); returns its id.
std::string enqueue(Transaction& tx, const QueueItem& item);

// Calls the listener, if any; a failing listener does not undo the committed work.
void notifyQueueChanged(const QueueListener& listener, const std::string& tenantId);

}  // namespace tiquel::store
