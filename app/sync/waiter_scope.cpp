/*
 * Narrows the local store to what a waiter device keeps. For each store without a marker, a write
 * transaction walks its syncState entries: whole records outside the waiter's scope go first, then
 * the lines of the parents just removed, and last the products, users and store row are
 * overwritten with reduced copies. The in-step test guards each removal, so a record with changes
 * still to upload, or with no entry at all, stays. The cursor is dropped and the marker set in
 * that same transaction, and a later call skips the store.
 */
#include "sync/waiter_scope.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "core/fields.hpp"
#include "store/database.hpp"
#include "records/fingerprint.hpp"
#include "store/schema.hpp"
#include "sync/download.hpp"

namespace tiquel::sync {

using core::text_of;

using nlohmann::json;
using store::Query;
using store::Transaction;

const std::vector<std::string>& waiter_downloads() {
    static const std::vector<std::string> tables = {
        "tenants",        "products",       "users",        "diningAreas",     "diningTables",
        "floorDecor",     "openOrders",     "orderLines",   "orderEvents",     "stations",
        "modifierGroups", "kitchenTickets", "soldOutItems", "approvalRequests"};
    return tables;
}

// Erasing an absent key does nothing, so reducing a copy twice gives the same as reducing it once;
// `reduce` below relies on that to leave an already reduced record alone.
json waiter_copy(std::string_view table, const json& record) {
    if (!record.is_object()) return record;
    json out = record;
    if (table == "products") {
        out.erase("costPrice");
        out.erase("supplierId");
    } else if (table == "tenants") {
        out.erase("voidCodeSecret");
    } else if (table == "users") {
        if (text_of(record, "role") == "WAITER") {
            for (const char* f : {"password", "pin", "pinHash", "pinSalt"}) out.erase(f);
        } else {
            // Built from a list of allowed fields instead of by erasing, so a field added to user
            // records later stays out until it is named here. An administrator with id, name, role
            // and pinHash comes out with id, name and role.
            out = json::object();
            for (const char* f : {"id", "tenantId", "name", "email", "role", "allowedModules", "storeIds", "avatarUrl",
                                  "activeSession", "createdAt", "updatedAt"})
                if (record.contains(f)) out[f] = record[f];
        }
    }
    return out;
}

namespace {

std::string state_key(std::string_view table, const std::string& tenant, const std::string& id) {
    return std::string(table) + ":" + tenant + ":" + id;
}

// In step with the cloud: the record is what was last exchanged and carries no stock movement.
bool in_step(std::string_view table, const json& record, const std::optional<json>& state) {
    // The entry is tested first because the other two conditions dereference it; a record without
    // one is never in step.
    return state && text_of(*state, "stockOpId").empty() &&
           store::record_fingerprint(table, record) == text_of(*state, "hash");
}

}  // namespace

void reduce_to_waiter_scope(store::Database& db, const std::vector<std::string>& tenants, const std::string& device_id,
                            const std::string& now_iso) {
    const auto& downloads = waiter_downloads();
    std::vector<std::string> tables = {"appMeta", "syncState", "tenants", "saleItems", "recipeIngredients"};
    for (auto t : store::synced_tables_in_upload_order()) tables.emplace_back(t);
    // `std::unique` drops only neighbouring duplicates, hence the sort: a table named by hand
    // above may also be in the synced list.
    std::sort(tables.begin(), tables.end());
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());

    db.write(tables, [&](Transaction& tx) {
        for (const std::string& tenant : tenants) {
            if (tx.get("appMeta", "sync:waiter-scope:" + tenant)) continue;
            // What was exchanged with the cloud: a record without an entry was never uploaded and stays.
            const auto states = tx.find("syncState", Query::where("tenantId").equals(tenant));
            std::set<std::string> removed_sales, removed_recipes;
            const auto drop_in_step = [&](const json& state, const std::function<bool(const json&)>& wanted) {
                const std::string table = text_of(state, "entity"), id = text_of(state, "recordId");
                const auto record = tx.get(table, id);
                // The record is read afresh, so an entry whose record is already gone yields false
                // and is left as it is.
                if (!record || !wanted(*record) || !in_step(table, *record, state)) return false;
                tx.remove(table, id);
                // The entry goes with its record: the upload reports an entry whose record
                // vanished without a deletion notice as lost.
                tx.remove("syncState", text_of(state, "key"));
                return true;
            };
            // 1. What a waiter device does not download goes, when nothing of it waits to go up
            // (this device's own approval requests stay).
            for (const json& state : states) {
                const std::string table = text_of(state, "entity");
                // Lines wait for the second pass, because their entries may come before the
                // parent's in `states` and the sets of removed parents are complete only after
                // this loop.
                if (table == "saleItems" || table == "recipeIngredients" || !store::is_tracked(table)) continue;
                const bool downloaded = std::find(downloads.begin(), downloads.end(), table) != downloads.end();
                // Approval requests are downloaded too, yet they pass on to the check below, which
                // drops those of other devices.
                if (downloaded && table != "approvalRequests") continue;
                const bool gone = drop_in_step(state, [&](const json& r) {
                    return table != "approvalRequests" || text_of(r, "deviceId") != device_id;
                });
                if (gone && table == "sales") removed_sales.insert(text_of(state, "recordId"));
                if (gone && table == "recipes") removed_recipes.insert(text_of(state, "recordId"));
            }
            // 2. Lines of removed parents that are in step themselves.
            for (const json& state : states) {
                const std::string table = text_of(state, "entity");
                if (table == "saleItems")
                    drop_in_step(state, [&](const json& r) { return removed_sales.count(text_of(r, "saleId")) > 0; });
                if (table == "recipeIngredients")
                    drop_in_step(state,
                                 [&](const json& r) { return removed_recipes.count(text_of(r, "recipeId")) > 0; });
            }
            // 4. Reduced copies of products, users and the store itself.
            const auto reduce = [&](const std::string& table, const json& record) {
                const std::string id = text_of(record, "id");
                const std::string key = state_key(table, tenant, id);
                const auto state = tx.get("syncState", key);
                // Judged on the record before it is reduced; afterwards the fingerprint could
                // differ merely because fields were taken out.
                const bool step = in_step(table, record, state);
                const json reduced = waiter_copy(table, record);
                if (reduced == record) return;
                if (table == "products" && !step) return;  // local changes wait to go up whole
                tx.put(table, reduced);
                if (step) {
                    json s = *state;
                    // The entry must take the reduced copy's fingerprint. With the old hash the
                    // record would look changed, and the next upload would send the copy without
                    // its missing fields to the cloud.
                    s["hash"] = store::record_fingerprint(table, reduced);
                    tx.put("syncState", s);
                }
            };
            for (const std::string table : {"products", "users"})
                for (const json& record : tx.find(table, Query::where("tenantId").equals(tenant)))
                    reduce(table, record);
            if (const auto t = tx.get("tenants", tenant)) reduce("tenants", *t);

            tx.remove("appMeta", kCursorPrefix + tenant);
            tx.put("appMeta", {{"key", "sync:waiter-scope:" + tenant}, {"value", now_iso}});
        }
    });
}

}  // namespace tiquel::sync
