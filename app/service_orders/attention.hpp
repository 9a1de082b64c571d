#pragma once
// Which repair orders need the shop's attention: devices ready and waiting for their owner,
// and orders still in the workshop past the promised time.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::store {
class Transaction;
}

namespace tiquel::service_orders {

// LISTO or NO_REPARADO.
bool is_ready(const nlohmann::json& order);
// In the workshop after its promise: a promised date is late from the next day in Lima,
// a promised moment right after it.
bool is_late(const nlohmann::json& order, std::chrono::system_clock::time_point now);
// Ready for pick-up or late, for the store's orders.
int needing_attention(store::Transaction& tx, const std::string& tenantId, std::chrono::system_clock::time_point now);

}  // namespace tiquel::service_orders
