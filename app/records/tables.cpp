/*
 * Keeps the table definitions and the schema's growth as constant data and answers lookups on
 * them. One list describes the tables as they stand now; the other records which tables and
 * indexes each version added, and tables_at_version replays it up to a chosen version. The replay
 * borrows each table's key and synced flag from the current list, so a table named in the history
 * must also be defined there. The data is built once on first use and then only read, so views and
 * pointers into it stay valid while the program runs.
 */
#include "records/tables.hpp"

#include <algorithm>

namespace tiquel::store {
namespace {

using Indexes = std::vector<std::string_view>;

// The current shape of each table, and the list that tables(), find_table and the replay read. It
// has to equal the sum of the steps in schema_history, so a new index goes into both places. The
// tables marked true at the end are the same set that tracked_tables returns: the upload order,
// the child tables and tenants. A new synced table therefore needs an entry there too.
const std::vector<TableDef>& all_tables() {
    // A function-local static is built on the first call, even with several threads calling, and
    // is never moved afterwards. find_table hands out addresses into this vector and relies on
    // that.
    static const std::vector<TableDef> defs = {
        {"tenants", "id", {"businessName", "taxId", "parentTenantId", "isBranch"}, true},
        {"users", "id", {"tenantId", "role", "email"}, true},
        {"terminals", "id", {"fingerprint", "tenantId", "status", "storeId", "registeredAt"}, false},
        {"approvalRequests", "id", {"tenantId", "status", "action", "requestedAt"}, true},
        {"sales",
         "id",
         {"tenantId", "shiftId", "cashierId", "customerId", "documentType", "paymentMethod", "status",
          "isOfflineSynced", "createdAt", "tenantId+createdAt"},
         true},
        {"saleItems", "id", {"saleId", "productId"}, true},
        {"saleCancellations", "id", {"saleId", "tenantId", "shiftId", "cancelledAt", "adjustedShiftId"}, true},
        {"paymentMethodChanges", "id", {"saleId", "shiftId", "changedAt", "adjustedShiftId"}, true},
        {"sunatOutbox", "id", {"tenantId", "saleId", "status", "createdAt"}, false},
        {"deviceSigningKeys", "tenantId", {}, false},
        {"cashShifts", "id", {"tenantId", "cashierId", "status", "openedAt"}, true},
        {"cashMovements", "id", {"tenantId", "shiftId", "type", "reason", "createdAt"}, true},
        {"customers", "id", {"tenantId", "customerType", "name", "phone", "documentNumber"}, true},
        {"customerPayments", "id", {"tenantId", "customerId", "shiftId", "createdAt"}, true},
        {"products", "id", {"tenantId", "category", "name", "barcode", "tenantId+brand", "tenantId+supplierId"}, true},
        {"rawMaterials", "id", {"tenantId", "category", "name", "unitOfMeasure"}, true},
        {"stockAdjustments", "id", {"tenantId", "itemType", "itemId", "reason", "createdAt"}, true},
        {"storeTransfers",
         "id",
         {"tenantId", "originStoreId", "destinationStoreId", "status", "transferNumber", "sentAt", "receivedAt"},
         true},
        {"physicalInventorySessions",
         "id",
         {"tenantId", "storeId", "sessionNumber", "status", "conductedByUserId", "createdAt"},
         true},
        {"purchaseReceipts", "id", {"tenantId", "supplierName", "createdAt"}, true},
        {"suppliers", "id", {"tenantId", "tenantId+ruc", "tenantId+normalizedName"}, true},
        {"purchaseOrders",
         "id",
         {"tenantId", "storeId", "supplierId", "status", "createdAt", "tenantId+storeId", "tenantId+supplierId"},
         true},
        {"supplierProductAliases", "id", {"tenantId", "tenantId+normalizedText", "itemId"}, true},
        {"invoiceScanDrafts", "id", {"tenantId", "userId", "expiresAt", "tenantId+userId"}, false},
        {"recipes", "id", {"tenantId", "productId"}, true},
        {"recipeIngredients", "id", {"recipeId", "rawMaterialId"}, true},
        {"productionRuns", "id", {"tenantId", "recipeId", "producedByUserId", "producedAt"}, true},
        {"salesGoals", "id", {"tenantId", "storeId", "supervisorId", "tenantId+storeId", "month+year"}, true},
        {"diningAreas", "id", {"tenantId", "storeId", "tenantId+storeId"}, true},
        {"diningTables", "id", {"tenantId", "storeId", "areaId", "tenantId+storeId"}, true},
        {"floorDecor", "id", {"tenantId", "storeId", "areaId", "tenantId+storeId"}, true},
        {"openOrders",
         "id",
         {"tenantId", "storeId", "tableId", "status", "tenantId+storeId", "tenantId+storeId+status",
          "tenantId+storeId+openedAt"},
         true},
        {"orderLines", "id", {"tenantId", "storeId", "orderId", "saleId", "tenantId+storeId"}, true},
        {"orderEvents", "id", {"tenantId", "storeId", "orderId", "tenantId+storeId"}, true},
        {"stations", "id", {"tenantId", "storeId", "tenantId+storeId"}, true},
        {"modifierGroups", "id", {"tenantId", "storeId", "tenantId+storeId"}, true},
        {"kitchenTickets",
         "id",
         {"tenantId", "storeId", "orderId", "tenantId+storeId", "tenantId+storeId+deviceId"},
         true},
        {"soldOutItems", "id", {"tenantId", "storeId", "productId", "tenantId+storeId"}, true},
        {"serviceOrders",
         "id",
         {"tenantId", "storeId", "status", "number", "customerId", "tenantId+storeId", "tenantId+storeId+status"},
         true},
        {"serviceOrderLines", "id", {"tenantId", "storeId", "orderId", "saleId", "tenantId+storeId"}, true},
        {"serviceOrderEvents", "id", {"tenantId", "storeId", "orderId", "tenantId+storeId"}, true},
        {"servicePhotos", "id", {"tenantId", "storeId", "orderId", "tenantId+storeId"}, false},
        {"syncQueue", "id", {"tenantId", "eventType", "createdAt", "retryCount"}, false},
        {"appMeta", "key", {}, false},
        {"syncState", "key", {"tenantId"}, false},
        {"syncDeletes", "key", {"tenantId"}, false},
    };
    return defs;
}

}  // namespace

// Each version lists only what it adds, never the full state of a table. The index lists of sales
// show it: six in version 1, two more in 3, one in 4 and one in 26, which makes the ten that
// all_tables gives it. A new version gets a new entry, with kSchemaVersion raised and all_tables
// extended to match; changing an old entry would change what tables_at_version says about that
// version.
const std::map<int, std::vector<SchemaChange>>& schema_history() {
    // The map keeps its keys in ascending order, and the replay depends on this: it applies
    // versions oldest first and stops at the first one that is too high.
    static const std::map<int, std::vector<SchemaChange>> steps = {
        {1,
         {{"products", {"tenantId", "category", "name", "barcode"}},
          {"sales", {"tenantId", "cashierId", "customerId", "paymentMethod", "isOfflineSynced", "createdAt"}},
          {"saleItems", {"saleId", "productId"}},
          {"syncQueue", {"tenantId", "eventType", "createdAt", "retryCount"}}}},
        {2, {{"cashShifts", {"tenantId", "cashierId", "status", "openedAt"}}}},
        {3,
         {{"sales", {"shiftId", "status"}},
          {"saleCancellations", {"saleId", "tenantId", "shiftId", "cancelledAt"}},
          {"paymentMethodChanges", {"saleId", "shiftId", "changedAt"}}}},
        {4, {{"sales", {"documentType"}}}},
        {5,
         {{"rawMaterials", {"tenantId", "category", "name", "unitOfMeasure"}},
          {"stockAdjustments", {"tenantId", "itemType", "itemId", "reason", "createdAt"}},
          {"purchaseReceipts", {"tenantId", "supplierName", "createdAt"}},
          {"users", {"tenantId", "role", "email"}},
          {"cashMovements", {"tenantId", "shiftId", "type", "reason", "createdAt"}}}},
        {6,
         {{"recipes", {"tenantId", "productId"}},
          {"recipeIngredients", {"recipeId", "rawMaterialId"}},
          {"productionRuns", {"tenantId", "recipeId", "producedByUserId", "producedAt"}}}},
        {7,
         {{"customers", {"tenantId", "customerType", "name", "phone", "documentNumber"}},
          {"customerPayments", {"tenantId", "customerId", "shiftId", "createdAt"}}}},
        {8, {{"tenants", {"businessName", "taxId"}}}},
        {9, {{"terminals", {"fingerprint", "tenantId", "status", "storeId", "registeredAt"}}}},
        {10,
         {{"storeTransfers",
           {"tenantId", "originStoreId", "destinationStoreId", "status", "transferNumber", "sentAt", "receivedAt"}},
          {"physicalInventorySessions",
           {"tenantId", "storeId", "sessionNumber", "status", "conductedByUserId", "createdAt"}}}},
        {11, {{"tenants", {"parentTenantId", "isBranch"}}}},
        {12, {{"salesGoals", {"tenantId", "storeId", "supervisorId", "tenantId+storeId", "month+year"}}}},
        {13, {{"appMeta", {}}}},
        {14, {{"syncState", {"tenantId"}}}},
        {15, {{"approvalRequests", {"tenantId", "status", "action", "requestedAt"}}}},
        {16, {{"sunatOutbox", {"tenantId", "saleId", "status", "createdAt"}}}},
        {17, {{"deviceSigningKeys", {}}}},
        {18, {{"supplierProductAliases", {"tenantId", "tenantId+normalizedText", "itemId"}}}},
        {19, {{"invoiceScanDrafts", {"tenantId", "userId", "expiresAt", "tenantId+userId"}}}},
        {20,
         {{"diningAreas", {"tenantId", "storeId", "tenantId+storeId"}},
          {"diningTables", {"tenantId", "storeId", "areaId", "tenantId+storeId"}},
          {"floorDecor", {"tenantId", "storeId", "areaId", "tenantId+storeId"}},
          {"openOrders",
           {"tenantId", "storeId", "tableId", "status", "tenantId+storeId", "tenantId+storeId+status",
            "tenantId+storeId+openedAt"}},
          {"orderLines", {"tenantId", "storeId", "orderId", "saleId", "tenantId+storeId"}},
          {"orderEvents", {"tenantId", "storeId", "orderId", "tenantId+storeId"}}}},
        {21,
         {{"stations", {"tenantId", "storeId", "tenantId+storeId"}},
          {"modifierGroups", {"tenantId", "storeId", "tenantId+storeId"}}}},
        {22, {{"kitchenTickets", {"tenantId", "storeId", "orderId", "tenantId+storeId", "tenantId+storeId+deviceId"}}}},
        {23, {{"soldOutItems", {"tenantId", "storeId", "productId", "tenantId+storeId"}}}},
        {24,
         {{"suppliers", {"tenantId", "tenantId+ruc", "tenantId+normalizedName"}},
          {"purchaseOrders",
           {"tenantId", "storeId", "supplierId", "status", "createdAt", "tenantId+storeId", "tenantId+supplierId"}}}},
        {25, {{"products", {"tenantId+brand", "tenantId+supplierId"}}}},
        {26, {{"sales", {"tenantId+createdAt"}}}},
        {27,
         {{"serviceOrders",
           {"tenantId", "storeId", "status", "number", "customerId", "tenantId+storeId", "tenantId+storeId+status"}},
          {"serviceOrderLines", {"tenantId", "storeId", "orderId", "saleId", "tenantId+storeId"}},
          {"serviceOrderEvents", {"tenantId", "storeId", "orderId", "tenantId+storeId"}}}},
        {28, {{"servicePhotos", {"tenantId", "storeId", "orderId", "tenantId+storeId"}}}},
        {29, {{"syncDeletes", {"tenantId"}}}},
        {30, {{"saleCancellations", {"adjustedShiftId"}}, {"paymentMethodChanges", {"adjustedShiftId"}}}},
    };
    return steps;
}

// The span owns nothing; it looks into the static vector, so callers may keep it.
std::span<const TableDef> tables() { return all_tables(); }

// Walks the list and compares names exactly, case included. The result points into the static list
// and is not to be freed; it is null for an unknown name, so callers with a name from elsewhere
// must check it.
const TableDef* find_table(std::string_view name) {
    for (const auto& t : all_tables()) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Cuts the name at each plus sign and keeps the order of the fields, which matters in a compound
// index. "tenantId+storeId+status" has its first plus at 8, so "tenantId" is taken and nine
// characters are dropped; "storeId" follows in the same way, and "status" is the last piece.
std::vector<std::string> index_fields(std::string_view index) {
    std::vector<std::string> out;
    while (true) {
        const auto plus = index.find('+');
        // Without a plus sign, find gives npos and substr takes all that remains. A single-field
        // name thus yields one item, and an empty name yields one empty string rather than an
        // empty list.
        out.emplace_back(index.substr(0, plus));
        // Leaving here, before remove_prefix, matters: npos + 1 wraps round to 0, so nothing would
        // be removed and the loop would never end.
        if (plus == std::string_view::npos) break;
        index.remove_prefix(plus + 1);
    }
    return out;
}

// Takes one field, so "tenantId" becomes "c_tenantId". A compound index name has to go through
// index_fields first, or the plus sign would end up inside the column name.
std::string field_column(std::string_view field) { return "c_" + std::string(field); }

// The sequence is part of the meaning, so entries are not to be sorted or grouped. It leaves out
// tenants and the child tables although all_tables marks them as synced; tracked_tables adds them
// back.
std::span<const std::string_view> synced_tables_in_upload_order() {
    static constexpr std::string_view kOrder[] = {
        "products",
        "saleCancellations",
        "sales",
        "cashShifts",
        "paymentMethodChanges",
        "rawMaterials",
        "stockAdjustments",
        "purchaseReceipts",
        "cashMovements",
        "recipes",
        "productionRuns",
        "customers",
        "customerPayments",
        "storeTransfers",
        "physicalInventorySessions",
        "salesGoals",
        "users",
        "approvalRequests",
        "supplierProductAliases",
        "suppliers",
        "purchaseOrders",
        "stations",
        "modifierGroups",
        "diningAreas",
        "diningTables",
        "floorDecor",
        "orderLines",
        "openOrders",
        "orderEvents",
        "kitchenTickets",
        "soldOutItems",
        "serviceOrders",
        "serviceOrderLines",
        "serviceOrderEvents",
    };
    // The array is static, which is what lets a span to it outlive the call.
    return kOrder;
}

// Builds the list once from the upload order, the child tables and tenants, so a table added to
// the upload order is tracked without a change here.
std::span<const std::string_view> tracked_tables() {
    static const std::vector<std::string_view> tracked = [] {
        std::vector<std::string_view> t(synced_tables_in_upload_order().begin(), synced_tables_in_upload_order().end());
        t.insert(t.end(), std::begin(kChildTables), std::end(kChildTables));
        // tenants is in neither of the two groups above, so it has to be named by itself.
        t.push_back("tenants");
        return t;
    }();
    return tracked;
}

// False for tables that stay out of synchronisation, such as sunatOutbox or servicePhotos, and
// also for names that are no table at all.
bool is_tracked(std::string_view table) {
    const auto t = tracked_tables();
    return std::find(t.begin(), t.end(), table) != t.end();
}

// Rebuilds the list by applying the history step by step. At version 2 it holds the four tables of
// version 1 and cashShifts, with six indexes on sales; at version 3 sales has eight. A version
// below 1 gives an empty list, and one above the last step gives the same as the last step.
std::vector<TableDef> tables_at_version(int version) {
    std::vector<TableDef> out;
    for (const auto& [v, changes] : schema_history()) {
        if (v > version) break;
        for (const auto& change : changes) {
            // The first mention of a table creates it and later mentions extend it. Searching the
            // result built so far tells the two cases apart, so the history needs no mark for
            // them.
            auto it = std::find_if(out.begin(), out.end(), [&](const TableDef& t) { return t.name == change.table; });
            if (it == out.end()) {
                // The history holds no key and no synced flag, so both come from the current
                // definition, whatever the version asked for. The pointer is used unchecked: each
                // table in the history must exist in all_tables.
                const TableDef* def = find_table(change.table);
                out.push_back({change.table, def->key, change.indexes, def->synced});
            } else {
                // New indexes go to the end, so their order follows the history and not
                // all_tables. In sales, documentType comes ninth here but fifth there. Compare the
                // two as sets.
                it->indexes.insert(it->indexes.end(), change.indexes.begin(), change.indexes.end());
            }
        }
    }
    return out;
}

}  // namespace tiquel::store
