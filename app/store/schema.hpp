#pragma once
// The on-device database: its tables, their keys and indexes, and the versions by which
// the schema grew. A table is a document table: the key, the record as JSON text, and one
// column per indexed field kept in step with the record.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::store {

class Connection;

inline constexpr int kSchemaVersion = 29;
inline constexpr std::string_view kDatabaseName = "Panetro_LocalDB";

struct TableDef {
    std::string_view name;
    std::string_view key;                   // "id", "key" or "tenantId"
    std::vector<std::string_view> indexes;  // "tenantId", compound "tenantId+createdAt"
    bool synced;
};

// The tables at the current version.
std::span<const TableDef> tables();
const TableDef* find_table(std::string_view name);

// The fields of an index name: "tenantId+createdAt" -> {"tenantId", "createdAt"}.
std::vector<std::string> index_fields(std::string_view index);
// The SQL column that holds a field's value.
std::string field_column(std::string_view field);

// Groups of tables used across the program.
std::span<const std::string_view> synced_tables_in_upload_order();
std::span<const std::string_view> tracked_tables();  // deletions of these are reported
bool is_tracked(std::string_view table);
// Tables whose currentStock is exchanged as quantities moved, not as a value.
inline bool is_stock_table(std::string_view table) { return table == "products" || table == "rawMaterials"; }
inline constexpr std::string_view kChildTables[] = {"saleItems", "recipeIngredients"};

// Brings the database from version `from` to version `to`, one step at a time, inside the
// caller's transaction. Fields newly indexed are filled from the stored records.
void upgrade_schema(Connection& db, int from, int to);

// The tables and indexes that exist at a version (tests and upgrades).
std::vector<TableDef> tables_at_version(int version);

}  // namespace tiquel::store
