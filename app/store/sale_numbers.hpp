#pragma once
// The device's own index over the document numbers of the stored sales, so that the next
// number of a series is found without reading the store's sales. SQLite keeps it in step
// with every write of the sales table, the cloud's included.
#include <cstdint>
#include <string>

namespace tiquel::store {

class Connection;
class Transaction;

// Creates the index when it is missing (at open).
void ensure_sale_numbers(Connection& db);

// The largest whole correlative among the store's sales with exactly this series, cancelled
// ones included; 0 when there are none. The transaction must cover `sales`.
std::int64_t last_correlative(Transaction& tx, const std::string& tenantId, const std::string& series);

}  // namespace tiquel::store
