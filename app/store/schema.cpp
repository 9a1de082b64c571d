/*
 * Replays the schema history on an open connection. Each step in range creates its missing tables,
 * adds the columns its indexes need and then stamps its version. What exists is read from SQLite
 * itself, so only absent tables and columns are added.
 */
#include "store/schema.hpp"

#include <algorithm>

#include "store/sqlite.hpp"

namespace tiquel::store {
namespace {

using Indexes = std::vector<std::string_view>;

std::string sql_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Index "a+b" of table "sales" becomes "sales__a_b".
std::string index_name(std::string_view table, std::string_view index) {
    std::string name = std::string(table) + "__" + std::string(index);
    std::replace(name.begin(), name.end(), '+', '_');
    return name;
}

// Existing SQL columns of a table.
std::vector<std::string> columns_of(Connection& db, std::string_view table) {
    std::vector<std::string> out;
    Statement s(db.handle(), "SELECT name FROM pragma_table_info(?)");
    s.bind(1, table);
    while (s.step()) out.emplace_back(s.text(0));
    return out;
}

void add_indexes(Connection& db, std::string_view table, const Indexes& indexes, bool fill) {
    auto existing = columns_of(db, table);
    for (auto index : indexes) {
        std::string cols;
        for (const auto& field : index_fields(index)) {
            const std::string column = field_column(field);
            if (std::find(existing.begin(), existing.end(), column) == existing.end()) {
                db.exec("ALTER TABLE " + sql_name(table) + " ADD COLUMN " + sql_name(column));
                // A second index over the same field would otherwise add the column again, which
                // SQLite refuses.
                existing.push_back(column);
                if (fill) {
                    // Same rule as the program's own writes: scalars only, booleans as 0/1.
                    const std::string path = "'$.\"" + field + "\"'";
                    // For field f, {"f": true} gives 1 and {"f": [1]} gives NULL; a record without
                    // it gets NULL through the ELSE.
                    db.exec("UPDATE " + sql_name(table) + " SET " + sql_name(column) + " = CASE json_type(doc, " +
                            path +
                            ") WHEN 'true' THEN 1 WHEN 'false' THEN 0 WHEN 'object' THEN NULL WHEN 'array' THEN NULL "
                            "ELSE json_extract(doc, " +
                            path + ") END");
                }
            }
            if (!cols.empty()) cols += ", ";
            cols += sql_name(column);
        }
        db.exec("CREATE INDEX IF NOT EXISTS " + sql_name(index_name(table, index)) + " ON " + sql_name(table) + " (" +
                cols + ", k)");
    }
}

}  // namespace

void upgrade_schema(Connection& db, int from, int to) {
    for (const auto& [version, changes] : schema_history()) {
        // From 2 to 4 runs 3 and 4. The history must ascend, since the last step run leaves its
        // version in the file.
        if (version <= from || version > to) continue;
        for (const auto& change : changes) {
            // Asked before the CREATE: only a table already there can hold records to fill from.
            const bool exists = !columns_of(db, change.table).empty();
            if (!exists) {
                db.exec("CREATE TABLE " + sql_name(change.table) + " (k TEXT PRIMARY KEY NOT NULL, doc TEXT NOT NULL)");
            }
            add_indexes(db, change.table, change.indexes, exists);
        }
        db.set_user_version(version);
    }
}

}  // namespace tiquel::store
