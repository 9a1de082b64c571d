/*
 * Writes a marker record with a fresh id and a zero retry count into the caller's transaction, and
 * separately tells a listener which store has work, a step the caller takes after committing.
 */
#include "store/sync_queue.hpp"

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "store/database.hpp"

namespace tiquel::store {

std::string enqueue(Transaction& tx, const QueueItem& item) {
    Json record = {{"id", core::new_uuid()},
                   {"tenantId", item.tenantId},
                   {"eventType", item.eventType},
                   {"payload", item.payload},
                   {"createdAt", item.createdAt.empty() ? core::now_iso() : item.createdAt},
                   {"retryCount", 0}};
    // An item without a key leaves the field out of the record altogether, so readers must test
    // for its presence.
    if (item.idempotencyKey) record["idempotencyKey"] = *item.idempotencyKey;
    tx.put("syncQueue", record);
    return record["id"].get<std::string>();
}

void notifyQueueChanged(const QueueListener& listener, const std::string& tenantId) {
    if (!listener) return;
    try {
        listener(tenantId);
    } catch (const std::exception& e) {
        log::warn("syncQueue", std::string("aviso de cola fallido: ") + e.what());
    }
}

}  // namespace tiquel::store
