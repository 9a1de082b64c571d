#include "store/sale_numbers.hpp"

#include <cmath>

#include "store/database.hpp"
#include "store/sqlite.hpp"

namespace tiquel::store {

namespace {

// The same expressions in the index and in the query, or SQLite does not use the index. A
// damaged record is indexed as one without number.
constexpr const char* kSeries = "(CASE WHEN json_valid(doc) THEN json_extract(doc, '$.series') END)";
constexpr const char* kCorrelative = "(CASE WHEN json_valid(doc) THEN json_extract(doc, '$.correlative') END)";

}  // namespace

void ensure_sale_numbers(Connection& db) {
    {
        Statement s(db.handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sales'");
        if (!s.step()) return;
    }
    db.exec(std::string("CREATE INDEX IF NOT EXISTS sales__number ON sales (c_tenantId, ") + kSeries + ", " +
            kCorrelative + ")");
}

std::int64_t last_correlative(Transaction& tx, const std::string& tenantId, const std::string& series) {
    // Numbers sort before texts, so the walk from the top skips any text to the largest number.
    static const std::string sql = std::string("SELECT ") + kCorrelative + " FROM sales WHERE c_tenantId = ?1 AND " +
                                   kSeries + " = ?2 AND typeof(" + kCorrelative + ") IN ('integer', 'real') ORDER BY " +
                                   kCorrelative + " DESC LIMIT 1";
    Statement& s = tx.statement("sales", sql);
    s.bind(1, tenantId).bind(2, series);
    std::int64_t last = 0;
    if (s.step()) {
        const double value = s.real(0);
        if (std::isfinite(value) && value > 0) last = static_cast<std::int64_t>(std::floor(value));
    }
    s.reset();
    return last;
}

}  // namespace tiquel::store
