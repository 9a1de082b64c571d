#pragma once
// The records' tables: their keys and indexes, the groups the program uses, and the versions by
// which the schema grew. Both the device's store and the cloud read these facts; the device's
// SQLite upgrade is in store/schema.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::store {

inline constexpr int kSchemaVersion = 30;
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

// The schema's history: each version adds tables or indexes and never rewrites records.
struct SchemaChange {
    std::string_view table;
    std::vector<std::string_view> indexes;  // a new table with these, or indexes added to it
};
const std::map<int, std::vector<SchemaChange>>& schema_history();

// The tables and indexes that exist at a version (tests and upgrades).
std::vector<TableDef> tables_at_version(int version);

}  // namespace tiquel::store
