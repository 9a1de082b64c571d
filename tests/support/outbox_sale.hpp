/*
 * Stores a sale, its single line and its outbox entry in one database write, linked through the
 * caller's id: "s1" gives line "s1-1" and outbox entry "sale-s1".
 */
#pragma once
// A live BOLETA of store t1 as the sale recording leaves it: the sale, its line and its outbox
// entry waiting to go to the billing service.
#include <string>

#include <nlohmann/json.hpp>

#include "store/database.hpp"

namespace tiquel::test {

// Store t1 and product "pan" are only referred to by id; a test that reads those records must put
// them itself.
inline void put_live_sale(store::Database& db, const std::string& id, long long correlative, const std::string& created,
                          const nlohmann::json& extra = nlohmann::json::object()) {
    db.write({"sales", "saleItems", "sunatOutbox"}, [&](store::Transaction& tx) {
        nlohmann::json sale = {{"id", id},
                               {"tenantId", "t1"},
                               {"documentType", "BOLETA"},
                               {"series", "B001"},
                               {"correlative", correlative},
                               {"totalAmount", 5.0},
                               {"igvRate", "18"},
                               {"sunatStatus", "PENDIENTE_ENVIO"},
                               {"isSimulation", false},
                               {"createdAt", created}};
        // Fields in `extra` replace or join the defaults above, and a null is stored as null, not
        // removed. Only the sale changes: an overridden series or correlative does not reach the
        // outbox entry below.
        sale.update(extra);
        tx.put("sales", sale);
        // 10 units at 0.5 give the subtotal of 5.0, equal to the sale's default totalAmount.
        tx.put("saleItems", {{"id", id + "-1"},
                             {"saleId", id},
                             {"productId", "pan"},
                             {"productName", "Pan francés"},
                             {"quantity", 10},
                             {"unitPrice", 0.5},
                             {"subtotal", 5.0}});
        // `created` sets both the entry's creation and its next attempt, with no attempts counted
        // yet.
        tx.put("sunatOutbox", {{"id", "sale-" + id},
                               {"idempotencyKey", "sale-" + id},
                               {"tenantId", "t1"},
                               {"saleId", id},
                               {"series", "B001"},
                               {"correlative", correlative},
                               {"status", "PENDING"},
                               {"attempts", 0},
                               {"nextAttemptAt", created},
                               {"createdAt", created}});
    });
}

}  // namespace tiquel::test
