#pragma once
// A business is its root store and the branches under it: which store is the root of a given
// one, and which stores of the business this device holds.
#include <string>
#include <vector>

namespace tiquel::store {

class Transaction;

// The store's root: its parent when it is a branch, else itself (also when it is unknown here).
std::string business_root(Transaction& tx, const std::string& tenantId);

// The root first, then the store itself, then the root's other branches held here; each once.
std::vector<std::string> business_stores(Transaction& tx, const std::string& tenantId);

// The store's name as screens show it: its store name, else trade name, else business name,
// else its id.
std::string store_name(Transaction& tx, const std::string& tenantId);

}  // namespace tiquel::store
