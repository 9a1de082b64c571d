#pragma once
// "Arqueo y cuadre de caja": an open shift looked over before its close, with the digital
// totals to declare, the cash the drawer should hold and the shift's sales, which a cashier
// filters by method and searches by number, customer, document or product.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::store {
class Transaction;
}

namespace tiquel::corrections {

using Json = nlohmann::json;

// The filters offered, in order: {code, label}.
Json auditFilters();
// Whether a sale (with its lines) passes the filter ("ALL", "CASH", "YAPE", "CARD", "MIXED":
// MIXED or more than one payment part) and the search (case and accents ignored) on its
// number, customer name and document, and product names.
bool auditMatches(const Json& sale, const std::string& filter, const std::string& search);
// One row as the screen shows it.
Json auditRow(const Json& sale);
// The shift's sales, and the same cashier's made in the store since it opened, newest first,
// each with its lines (the transaction covers `sales` and `saleItems`).
std::vector<Json> auditSales(store::Transaction& tx, const Json& shift);

}  // namespace tiquel::corrections
