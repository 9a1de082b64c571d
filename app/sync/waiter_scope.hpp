#pragma once
// A waiter device holds only part of a business: the floor, the menu and the people. Entering
// that scope removes what it does not hold (unless it has changes not yet uploaded) and keeps
// reduced copies of products, users and stores.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::store {
class Database;
}

namespace tiquel::sync {

// The tables a waiter device downloads.
const std::vector<std::string>& waiter_downloads();
// What a waiter device keeps of a record of `table` (products without cost and supplier,
// stores without the void-code seed, users without secrets; other people's user records
// only their public fields).
nlohmann::json waiter_copy(std::string_view table, const nlohmann::json& record);

// Reduces each store of `tenants` that has no waiter-scope marker, deletes its pull cursor
// and sets the marker; `device_id` keeps this device's own approval requests. One transaction.
void reduce_to_waiter_scope(store::Database& db, const std::vector<std::string>& tenants, const std::string& device_id,
                            const std::string& now_iso);

}  // namespace tiquel::sync
