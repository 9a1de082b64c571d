#pragma once
// "Arqueo y cuadre de caja": an open shift looked over before its close, with the digital
// totals to declare, the cash the drawer should hold and the shift's sales, which a cashier
// filters by method and searches by number, customer, document or product.
#include <cstdint>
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

// A sale as the list keeps it between keystrokes: its filter class, its searchable text folded
// once and its row.
struct AuditEntry {
    std::string method;  // CASH, YAPE, CARD, MIXED or the stored method
    std::string folded;
    Json row;
};
AuditEntry auditEntry(const Json& sale);
bool auditEntryMatches(const AuditEntry& entry, const std::string& filter, const std::string& foldedSearch);

// The rows a search shows, a page at a time: {`matched` (all that pass), `rows` (the first
// `limit`)}.
inline constexpr std::size_t kAuditPage = 100;
Json auditPage(const std::vector<AuditEntry>& entries, const std::string& filter, const std::string& search,
               std::size_t limit = kAuditPage);

// The open shift's list, read and parsed once and kept while the store is unchanged: a keystroke
// then filters folded texts instead of parsing every sale again.
class AuditList {
public:
    // The entries for `shift`, re-read when the shift or the store's generation changed.
    const std::vector<AuditEntry>& entries(store::Transaction& tx, const Json& shift, std::uint64_t generation);

private:
    std::string shiftId_;  // empty until read
    std::uint64_t generation_ = 0;
    std::vector<AuditEntry> entries_;
};

}  // namespace tiquel::corrections
