/*
 * Merges change rows from the cloud into the local store and keeps the marks that tell where the
 * next download starts. The merge weighs three versions of a record: the incoming one, the local
 * one, and the last exchanged one, remembered in syncState as a fingerprint, which is how a local
 * edit is told from a cloud edit. The saved pull cursor is moved back by an overlap before it is
 * used, so the merge has to accept rows it has already applied. The other functions decide whether
 * a first download is needed and shape values for the store and for queries.
 */
#include "sync/download.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "records/fingerprint.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"
#include "sync/upload.hpp"

namespace tiquel::sync {

using core::optional_number_of;
using core::text_of;

using store::Query;
using store::Transaction;

namespace {}  // namespace

// Works in two passes: rows are filtered first, which also gathers the tables the transaction is
// opened with, and are then merged one by one inside it. The list of taken rows holds pointers
// into the argument, not copies. A table is returned when one of its records was written or
// removed; a change to syncState alone is not reported.
std::set<std::string> applyIncomingRows(store::Database& db, const std::vector<Json>& rows, bool waiter, bool noted) {
    std::set<std::string> changed;
    std::vector<const Json*> taken;
    std::vector<std::string> tables = {"syncState"};
    for (const auto& r : rows) {
        if (!r.is_object()) continue;
        const std::string entity = text_of(r, "entity"), id = text_of(r, "id");
        if (id.empty() || !store::is_tracked(entity)) continue;
        const auto data = r.find("data");
        // A row whose data is not an object counts as a deletion even without deleted_at.
        const bool deletion =
            (r.contains("deleted_at") && r["deleted_at"].is_string()) || data == r.end() || !data->is_object();
        if (!deletion) {
            // The record is stored from the payload while its state is keyed by the row's id, so
            // the two ids have to agree.
            if (text_of(*data, "id") != id) continue;
            const auto t = data->find("tenantId");
            if (t != data->end() && !t->is_null() && !(t->is_string() && *t == r["tenant_id"])) continue;
        }
        taken.push_back(&r);
        if (std::find(tables.begin(), tables.end(), entity) == tables.end()) tables.push_back(entity);
    }
    if (taken.empty()) return changed;

    db.write(tables, [&](Transaction& tx) {
        if (!noted) tx.skip_journal();
        for (const Json* rp : taken) {
            const Json& r = *rp;
            const std::string entity = text_of(r, "entity"), tenant = text_of(r, "tenant_id"), id = text_of(r, "id");
            const std::string key = entity + ":" + tenant + ":" + id;
            const auto data_it = r.find("data");
            const bool deletion = (r.contains("deleted_at") && r["deleted_at"].is_string()) || data_it == r.end() ||
                                  !data_it->is_object();
            const auto local = tx.get(entity, id);
            const auto state = tx.get("syncState", key);
            const std::string local_hash = local ? store::record_fingerprint(entity, *local) : std::string();
            // Dirty means edited here since the last exchange: the record is gone, its fingerprint
            // moved, or a stock operation is still noted in the state. Without a state row there
            // is nothing to compare with, and the record counts as not dirty.
            const bool dirty =
                state && (!local || local_hash != text_of(*state, "hash") || !text_of(*state, "stockOpId").empty());

            if (deletion) {
                // A deletion removes an unedited record, but one with local edits keeps both its
                // record and its state. If the record is already gone here, just the leftover
                // state row is cleared.
                if (local && !dirty) {
                    tx.remove(entity, id);
                    tx.remove("syncState", key);
                    changed.insert(entity);
                } else if (!local && state) {
                    tx.remove("syncState", key);
                }
                continue;
            }

            const Json& data = *data_it;
            const bool stock = store::is_stock_table(entity);
            const std::string incoming_hash = store::record_fingerprint(entity, data);
            // Absent stocks read as NaN: plain values keep the compiler's flow analysis quiet.
            constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
            const double incoming_n = stock ? optional_number_of(data, "currentStock").value_or(kNone) : kNone;
            Json incoming_state = {
                {"key", key}, {"tenantId", tenant}, {"entity", entity}, {"recordId", id}, {"hash", incoming_hash}};
            if (!std::isnan(incoming_n)) incoming_state["baseStock"] = incoming_n;
            if (r.contains("updated_at") && r["updated_at"].is_string())
                incoming_state["cloudUpdatedAt"] = r["updated_at"];

            // The cloud still has the version last exchanged, so local edits stay untouched and at
            // most the cloud's timestamp is refreshed. Rows that the cursor overlap brings a
            // second time usually end here.
            if (state && text_of(*state, "hash") == incoming_hash) {
                if (state->value("cloudUpdatedAt", Json()) != incoming_state.value("cloudUpdatedAt", Json())) {
                    Json s = *state;
                    s["cloudUpdatedAt"] = incoming_state.value("cloudUpdatedAt", Json());
                    tx.put("syncState", s);
                }
                continue;
            }
            if (!local && state) continue;  // deleted here; the deletion notice is on its way
            if (!local) {
                tx.put(entity, data);
                tx.put("syncState", incoming_state);
                changed.insert(entity);
                continue;
            }
            // While a stock operation is noted, neither the stock nor its baseStock may move under
            // it.
            if (state && !text_of(*state, "stockOpId").empty()) continue;
            // Both sides hold the same content, so bringing the state up to date is enough.
            if (local_hash == incoming_hash) {
                tx.put("syncState", incoming_state);
                continue;
            }
            if (!dirty) {
                tx.put(entity, store::with_local_private_fields(entity, data, local));
                tx.put("syncState", incoming_state);
                changed.insert(entity);
                continue;
            }
            const double local_n = stock ? optional_number_of(*local, "currentStock").value_or(kNone) : kNone;
            const double base_n = state ? optional_number_of(*state, "baseStock").value_or(kNone) : kNone;
            // The merge needs all three numbers; if one is missing, record and state stay as they
            // are. A numeric base also proves that state exists, which the dereferences below rely
            // on.
            if (stock && !std::isnan(local_n) && !std::isnan(incoming_n) && !std::isnan(base_n)) {
                // The device's own movements since the last exchange stay; the cloud's are added.
                const double merged = exact_sum(local_n, exact_difference(incoming_n, base_n));
                // Puts the base stock back into a copy of the local record. If its fingerprint
                // then equals the last exchanged one, stock was the only thing edited here, and
                // the cloud's other fields can be taken without losing a local edit.
                Json at_base = *local;
                at_base["currentStock"] = base_n;
                const bool only_stock = store::record_fingerprint(entity, at_base) == text_of(*state, "hash");
                if (only_stock && !waiter) {
                    Json record = store::with_local_private_fields(entity, data, local);
                    record["currentStock"] = merged;
                    tx.put(entity, record);
                    tx.put("syncState", incoming_state);
                } else {
                    Json record = *local;
                    record["currentStock"] = merged;
                    tx.put(entity, record);
                    Json s = *state;
                    // The base moves to the incoming stock while the old hash stays, so the other
                    // local edits still count as dirty. In the example above the base becomes 12,
                    // and the same row arriving again adds 12 - 12 = 0 to the 9.
                    s["baseStock"] = incoming_n;
                    tx.put("syncState", s);
                }
                changed.insert(entity);
                continue;
            }
            // Any other local change stays and goes up with the version it was based on.
        }
    });
    return changed;
}

std::optional<std::string> pull_cursor(store::Database& db, const std::string& tenantId) {
    return db.read({"appMeta"}, [&](Transaction& tx) -> std::optional<std::string> {
        const auto m = tx.get("appMeta", kCursorPrefix + tenantId);
        if (!m) return std::nullopt;
        const std::string v = text_of(*m, "value");
        return v.empty() ? std::nullopt : std::optional(v);
    });
}

void set_pull_cursor(store::Database& db, const std::string& tenantId, const std::string& updatedAt) {
    db.write({"appMeta"}, [&](Transaction& tx) {
        tx.put("appMeta", {{"key", kCursorPrefix + tenantId}, {"value", updatedAt}});
    });
}

// A missing or unreadable cursor asks for everything from the epoch. Otherwise a cursor at
// 12:05:00 asks from 12:03:00, and the repeated rows are absorbed by the merge.
std::string pull_since(const std::optional<std::string>& cursor) {
    if (!cursor) return kEpoch;
    const auto at = core::parse_cloud_time(*cursor);
    if (!at) return kEpoch;
    return core::iso_utc(core::TimePoint(std::chrono::milliseconds(*at - kCursorOverlapMs)));
}

// The order of the checks decides. A hydrated mark ends the question, and a hydrating mark comes
// before the cursor and the data, because a download cut short may have left rows behind that
// would otherwise look like a working store.
bool needsHydration(store::Database& db, const std::string& tenantId) {
    return db.read({"appMeta", "tenants", "syncQueue", "users", "products", "sales"}, [&](Transaction& tx) {
        if (tx.get("appMeta", kHydratedPrefix + tenantId)) return false;
        if (tx.get("appMeta", kHydratingPrefix + tenantId)) return true;
        if (tx.get("appMeta", kCursorPrefix + tenantId)) return false;
        if (tx.get("tenants", tenantId)) return false;
        const auto q = Query::where("tenantId").equals(tenantId);
        for (const char* t : {"syncQueue", "users", "products", "sales"})
            if (tx.first(t, q)) return false;
        return true;
    });
}

// Fields that are absent or of another type fall back to a default instead of throwing; the two
// timestamps fall back to now_iso.
Json tenant_from_cloud(const Json& row, const std::string& now_iso) {
    const auto text = [&](const char* name, const char* fallback = "") {
        const auto it = row.find(name);
        return it != row.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    // Accepts a boolean or a number, where nonzero means true; other types read as false.
    const auto flag = [&](const char* name) {
        const auto it = row.find(name);
        return it != row.end() && (it->is_boolean() ? it->get<bool>() : it->is_number() && it->get<double>() != 0);
    };
    Json t = {{"id", text("id")},
              {"businessName", text("business_name")},
              {"tradeName", text("trade_name")},
              {"taxId", text("tax_id")},
              {"address", text("address")},
              {"city", text("city")},
              {"phone", text("phone")},
              {"ticketSlogan", text("ticket_slogan")},
              {"ticketFooter", text("ticket_footer")},
              {"paperWidth", text("paper_width") == "58mm" ? "58mm" : "80mm"},
              {"businessType", text("business_type")},
              {"parentTenantId", row.contains("parent_tenant_id") ? row["parent_tenant_id"] : Json()},
              {"isBranch", flag("is_branch")},
              {"isSandbox", flag("is_sandbox")},
              {"createdAt", text("created_at", now_iso.c_str())},
              {"updatedAt", text("updated_at", now_iso.c_str())}};
    return t;
}

// Only quotes and backslashes get a backslash in front, so a"b becomes ("a\"b"). An empty vector
// gives ().
std::string quoted_list(const std::vector<std::string>& values) {
    std::string out = "(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + ")";
}

}  // namespace tiquel::sync
