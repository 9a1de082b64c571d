/*
 * Finds what this device changed since its last exchange with the cloud, sends it in batches and
 * stores the answers. A syncState entry holds the fingerprint last exchanged for a record; the
 * record goes up when its own differs or a stock operation is still open. push runs prepare,
 * record_operations, then batch_body, send and apply for each batch, and at the end finish, which
 * clears the journal notes that prepare read. compare_all walks whole tables instead, and
 * note_changes turns its findings into notes for a later prepare. held_ remembers rows the cloud
 * refused, and quiet_ lets an unchanged database be skipped.
 */
#include "sync/upload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "money/money.hpp"
#include "records/fingerprint.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"

namespace tiquel::sync {

using namespace money;
using core::optional_number_of;
using core::text_of;

using store::Query;
using store::Transaction;

namespace {

// 10,080 minutes of 60,000 ms are 604,800,000 ms, or seven days. The limit applies to deletion
// entries with neither a syncState entry nor a tenantId.
constexpr std::int64_t kOrphanDeleteMaxAgeMs = 10'080LL * 60'000;
// Fewer deletion notices than this never trip the guard against mass deletions.
constexpr std::size_t kMassDeletionFloor = 25;

// The tables a waiter device exchanges; every other table stays out of its uploads.
const std::set<std::string, std::less<>> kWaiterTables = {
    "diningTables",     "openOrders", "orderLines", "orderEvents", "kitchenTickets", "soldOutItems",
    "approvalRequests", "sales",      "saleItems",  "cashShifts",  "cashMovements"};

// Record l7 of orderLines in store t1 gets the key orderLines:t1:l7. collect_changed splits the
// key at its first two colons, so the entity and the tenant must not contain one, while the id
// may.
std::string state_key(std::string_view entity, std::string_view tenant, std::string_view id) {
    std::string key;
    key.reserve(entity.size() + tenant.size() + id.size() + 2);
    key.append(entity).append(":").append(tenant).append(":").append(id);
    return key;
}

// The entry has no stockOpId, so storing it closes the record's open stock operation. A missing
// base stock or a cloud time that is not text leaves its field out, and state_of reads that back
// as empty.
Json fresh_state(const std::string& key, const std::string& entity, const std::string& tenant, const std::string& id,
                 const std::string& hash, std::optional<double> base_stock, const Json& cloud_updated_at) {
    Json entry = {{"key", key}, {"tenantId", tenant}, {"entity", entity}, {"recordId", id}, {"hash", hash}};
    if (base_stock) entry["baseStock"] = *base_stock;
    if (cloud_updated_at.is_string()) entry["cloudUpdatedAt"] = cloud_updated_at;
    return entry;
}

// What steps 1 to 3 find: the rows to send, the records lost, and what housekeeping needs.
struct Collected {
    std::vector<OutgoingRow> rows;
    // Whole syncState entries of records that are gone without a deletion entry; they are
    // reported, not announced to the cloud as deleted.
    std::vector<Json> lost;
    std::unordered_set<std::string> held_seen;  // held rows met again in this step
    // Rows left out because their waiting time after a refusal is not over; they still count as
    // pending.
    std::size_t held = 0;
    // Deletions among the rows to send. A deletion still held back is not counted here.
    std::size_t notices = 0;
    // What the mass deletion guard measures notices against. collect_changed fills it in only when
    // the notices reach kMassDeletionFloor.
    std::size_t state_entries = 0;
    std::vector<NewOperation> new_ops;
    std::vector<std::string> finished_deletes;  // syncDeletes keys
    bool deletes_waiting = false;               // syncDeletes entries exist
};

// Built on the first call and shared afterwards. The comparisons hand this list to read, so a
// table that a comparison starts to use belongs here too.
const std::vector<std::string>& tables_of_step() {
    static const std::vector<std::string> tables = [] {
        std::vector<std::string> t(store::synced_tables_in_upload_order().begin(),
                                   store::synced_tables_in_upload_order().end());
        for (auto c : store::kChildTables) t.emplace_back(c);
        for (const char* extra : {"tenants", "syncState", "syncDeletes"}) t.emplace_back(extra);
        return t;
    }();
    return tables;
}

}  // namespace

double exact_difference(double a, double b) {
    using namespace money;
    const DecimalValue x = decimalFromNumber(a), y = decimalFromNumber(b);
    const int scale = std::max(x.scale, y.scale);
    return toNumber({rescale(x, scale) - rescale(y, scale), scale});
}

double exact_sum(double a, double b) { return exact_difference(a, -b); }

Uploader::Uploader(store::Database& db, core::Clock clock) : db_(db), clock_(std::move(clock)) {}

namespace {

// What was last exchanged, per record: only the fields the step reads.
struct State {
    std::string hash, stock_op, cloud_updated_at, entity, record_id, tenant;
    std::optional<double> base_stock;
    bool present = false;  // its record was found among the list's records
};

// Moves the texts out, so the entry is spent afterwards. A missing field or one that is not text
// becomes an empty string. The list fills State by position and must follow the order of its
// members.
State state_of(Json&& e) {
    const auto take = [&](const char* name) {
        const auto it = e.find(name);
        return it != e.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : std::string();
    };
    return {take("hash"),
            take("stockOpId"),
            take("cloudUpdatedAt"),
            take("entity"),
            take("recordId"),
            take("tenantId"),
            optional_number_of(e, "baseStock")};
}

// The decisions both ways of finding changes share: whether a record goes up, and whether a
// record gone from this device is a deletion to announce or an entry lost.
struct Comparison {
    Collected& out;
    bool waiter;
    const std::map<std::string, HeldRow>& held;
    std::int64_t now_ms;

    bool takes_part(std::string_view table) const { return !waiter || kWaiterTables.count(table) != 0; }

    // Adds the record to out.rows unless it is unchanged or held back. A null entry means no
    // exchange is on record, and the row then goes up with neither base_updated_at nor
    // stock_deltas.
    void consider(std::string_view table, const std::string& tenant, Json&& record, std::string key,
                  const State* entry) {
        if (!takes_part(table)) return;
        const std::string id = text_of(record, "id");
        // The private fields go before the fingerprint is taken, so they are not sent and a change
        // in them alone causes no upload.
        if (table == "users") record = store::without_private_fields(table, record);
        std::string hash = store::fingerprint(record);
        const auto h = held.empty() ? held.end() : held.find(key);
        // Marked ahead of the returns below, because prepare drops held rows that were not met
        // again.
        if (h != held.end()) out.held_seen.insert(key);
        // An open stock operation sends the row up even with an equal fingerprint: no answer has
        // closed it, so this device cannot tell whether the cloud counted the movement.
        if (entry && entry->stock_op.empty() && entry->hash == hash) return;
        // A refused row waits kHoldMs while its content stays the same. An edit changes the
        // fingerprint and lets it go up at once.
        if (h != held.end() && h->second.hash == hash && now_ms - h->second.at < kHoldMs) {
            ++out.held;
            return;
        }
        OutgoingRow row;
        row.key = std::move(key);
        row.entity = std::string(table);
        row.tenant = tenant;
        row.id = id;
        row.hash = std::move(hash);
        const bool stock = store::is_stock_table(table);
        // Has to be read before the record is moved into row.row on the next line.
        if (stock) row.sent_stock = optional_number_of(record, "currentStock");
        row.row = {{"tenant_id", tenant}, {"entity", row.entity}, {"id", id}, {"data", std::move(record)}};
        if (entry && !entry->cloud_updated_at.empty()) row.row["base_updated_at"] = entry->cloud_updated_at;
        if (stock) {
            // Stock also travels as a movement: with 10 at the last exchange and 7 now, the delta
            // is -3. Without a base or a current number, just the data goes. An operation id
            // already in the entry is used again, so a repeated upload carries the same op_id.
            if (entry && entry->base_stock && row.sent_stock) {
                std::string op = entry->stock_op;
                if (op.empty()) {
                    op = core::new_uuid();
                    // The new id is only collected here, as this runs inside a read. The entry's
                    // values go with it so that record_operations can tell whether the entry
                    // changed in between.
                    out.new_ops.push_back({row.key, op, entry->hash, entry->cloud_updated_at, entry->base_stock});
                }
                row.row["stock_deltas"] = {{"currentStock", exact_difference(*row.sent_stock, *entry->base_stock)},
                                           {"op_id", op}};
            }
        }
        out.rows.push_back(std::move(row));
    }

    // `noted`: this device deleted the record (a deletion entry exists).
    void gone(Transaction& tx, const std::string& key, const State& st, bool noted) {
        const auto h = held.find(key);
        if (h != held.end()) out.held_seen.insert(key);
        // With no deletion entry the record counts as lost. The full entry is fetched because
        // State keeps only some of its fields.
        if (!noted) {
            if (auto entry = tx.get("syncState", key)) out.lost.push_back(std::move(*entry));
            return;
        }
        // A deletion has no content to fingerprint, so the word "deleted" takes the place of the
        // hash in held rows and in outgoing ones.
        if (h != held.end() && h->second.hash == "deleted" && now_ms - h->second.at < kHoldMs) {
            ++out.held;
            return;
        }
        OutgoingRow row;
        row.key = key;
        row.entity = st.entity;
        row.tenant = st.tenant;
        row.id = st.record_id;
        row.hash = "deleted";
        row.deletion = true;
        row.row = {{"tenant_id", row.tenant}, {"entity", row.entity}, {"id", row.id}, {"deleted", true}};
        if (!st.cloud_updated_at.empty()) row.row["base_updated_at"] = st.cloud_updated_at;
        out.rows.push_back(std::move(row));
        ++out.notices;
    }
};

// Step 4: deletion entries that are done. `state_of_record` finds the entry of a record among
// the list's stores ("entity:id"), null when there is none.
void finished_deletions(Transaction& tx, Collected& out, const std::unordered_set<std::string>& in_list,
                        std::int64_t now_ms, const std::unordered_map<std::string, Json>& deletes,
                        const std::function<std::optional<State>(const std::string&)>& state_of_record) {
    out.deletes_waiting = !deletes.empty();
    for (const auto& [key, entry] : deletes) {
        const std::string entity = text_of(entry, "entity");
        const std::string id = text_of(entry, "recordId");
        const auto tenant = entry.find("tenantId");
        const bool has_tenant = tenant != entry.end() && tenant->is_string();
        // While a syncState entry remains, the cloud has yet to confirm the deletion and the
        // notice stays. It is done early only if the record turns out to exist here after all.
        if (const auto state = state_of_record(key)) {
            // Found under another store, or a child whose parent left the list, it still exists.
            if (state->present ||
                (store::find_table(state->entity) != nullptr && tx.get(state->entity, state->record_id).has_value()))
                out.finished_deletes.push_back(key);
            continue;
        }
        // No syncState entry is left, as after apply stored the cloud's confirmation, so a notice
        // for a store of the list is done. For other stores the entries were not looked up, and
        // the notice is kept.
        if (has_tenant) {
            if (in_list.count(tenant->get<std::string>()) != 0) out.finished_deletes.push_back(key);
            continue;
        }
        // A notice without a store can be judged by age alone: one of eight days goes, one of six
        // stays. A deletedAt that cannot be parsed keeps the notice.
        core::TimePoint at;
        if (core::parse_iso_utc(text_of(entry, "deletedAt"), at) &&
            now_ms - std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() >
                kOrphanDeleteMaxAgeMs)
            out.finished_deletes.push_back(key);
    }
}

std::unordered_map<std::string, Json> deletion_entries(Transaction& tx) {
    std::unordered_map<std::string, Json> deletes;
    tx.each("syncDeletes", Query::all(), [&](Json&& e) {
        // Read before the entry is moved into the map. These keys have the form entity:id, without
        // the store, unlike those of syncState.
        std::string key = text_of(e, "key");
        deletes.emplace(std::move(key), std::move(e));
        return true;
    });
    return deletes;
}

// The full comparison: every record of the list's stores against its entry.
Collected collect_all(Transaction& tx, const std::vector<std::string>& tenants, bool waiter,
                      const std::map<std::string, HeldRow>& held, std::int64_t now_ms, bool housekeeping) {
    Collected out;
    Comparison cmp{out, waiter, held, now_ms};
    const std::unordered_set<std::string> in_list(tenants.begin(), tenants.end());
    const std::vector<Json> tenant_values(tenants.begin(), tenants.end());

    std::unordered_map<std::string, State> states;
    tx.each("syncState", Query::where("tenantId").any_of(tenant_values), [&](Json&& e) {
        std::string key = text_of(e, "key");
        states.emplace(std::move(key), state_of(std::move(e)));
        return true;
    });
    out.state_entries = states.size();

    const auto consider = [&](std::string_view table, const std::string& tenant, Json&& record) {
        const std::string id = text_of(record, "id");
        if (id.empty()) return;
        std::string key = state_key(table, tenant, id);
        const auto state = states.find(key);
        State* entry = state == states.end() ? nullptr : &state->second;
        // Set even if the record then turns out unchanged or held, since step 3 treats unmarked
        // entries as candidates for records that are gone.
        if (entry) entry->present = true;
        cmp.consider(table, tenant, std::move(record), std::move(key), entry);
    };

    // Step 1 and 2: the records of the list's stores, table by table in upload order.
    std::unordered_map<std::string, std::string> parents[2];  // sales, recipes: id -> tenant
    for (auto table : store::synced_tables_in_upload_order()) {
        const auto& indexes = store::find_table(table)->indexes;
        // Without an index on tenantId the whole table is read, and the loop below drops the rows
        // of other stores.
        const bool indexed = std::find(indexes.begin(), indexes.end(), "tenantId") != indexes.end();
        const Query query = indexed ? Query::where("tenantId").any_of(tenant_values) : Query::all();
        // Sale and recipe ids are kept with their store because the child rows take their store
        // from the parent. This is why the child tables come after this loop.
        auto* parent_ids = table == "sales" ? &parents[0] : table == "recipes" ? &parents[1] : nullptr;
        tx.each(table, query, [&](Json&& record) {
            std::string tenant = text_of(record, "tenantId");
            if (!indexed && in_list.count(tenant) == 0) return true;
            if (parent_ids) parent_ids->emplace(text_of(record, "id"), tenant);
            consider(table, tenant, std::move(record));
            return true;
        });
    }
    const char* links[2] = {"saleId", "recipeId"};
    for (int i = 0; i < 2; ++i) {
        if (parents[i].empty()) continue;
        // A child whose parent was not met is passed over and its entry stays unmarked;
        // exists_locally then keeps it from being reported as gone.
        tx.each(store::kChildTables[i], Query::all(), [&](Json&& record) {
            const auto parent = parents[i].find(text_of(record, links[i]));
            if (parent != parents[i].end()) consider(store::kChildTables[i], parent->second, std::move(record));
            return true;
        });
    }
    // A store is its own tenant, so its id fills both places in the key, as in tenants:t1:t1.
    for (const auto& id : tenants) {
        if (auto t = tx.get("tenants", id)) consider("tenants", id, std::move(*t));
    }

    // Step 3: records this device no longer has.
    const auto deletes = deletion_entries(tx);
    // Found under another store, or a child whose parent left the list, it still exists.
    const auto exists_locally = [&](const State& st) {
        return st.present || (store::find_table(st.entity) != nullptr && tx.get(st.entity, st.record_id).has_value());
    };
    std::vector<std::pair<const std::string*, const State*>> gone;
    for (const auto& [key, st] : states) {
        if (st.present || !store::is_tracked(st.entity) || !cmp.takes_part(st.entity)) continue;
        if (exists_locally(st)) continue;
        gone.emplace_back(&key, &st);
    }
    // The order the entries were written in is not kept: notices go by key, the same each time.
    std::sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [key, st] : gone) cmp.gone(tx, *key, *st, deletes.count(st->entity + ":" + st->record_id) != 0);

    if (!housekeeping) return out;
    std::unordered_map<std::string, const State*> state_by_record;  // "entity:id" -> entry
    for (const auto& [key, st] : states) state_by_record.emplace(st.entity + ":" + st.record_id, &st);
    finished_deletions(tx, out, in_list, now_ms, deletes, [&](const std::string& record) -> std::optional<State> {
        const auto it = state_by_record.find(record);
        return it == state_by_record.end() ? std::nullopt : std::optional<State>(*it->second);
    });
    return out;
}

// A record's place in the upload order: parents before their lines, the stores last.
std::size_t upload_rank(std::string_view table) {
    // The position in tracked_tables is the rank. A table that is not in the list would rank after
    // those that are.
    const auto t = store::tracked_tables();
    return static_cast<std::size_t>(std::find(t.begin(), t.end(), table) - t.begin());
}

// The journal's comparison: only the records noted as changed, and the rows the cloud held
// back, each against its entry; the same decisions as the full comparison.
Collected collect_changed(Transaction& tx, const std::vector<ChangedRecord>& changed,
                          const std::vector<std::string>& tenants, bool waiter,
                          const std::map<std::string, HeldRow>& held, std::int64_t now_ms, bool housekeeping) {
    Collected out;
    Comparison cmp{out, waiter, held, now_ms};
    const std::unordered_set<std::string> in_list(tenants.begin(), tenants.end());

    // The set drops duplicates, so a record noted twice, or both noted and held, is compared once.
    // With the rank first, walking it gives the upload order.
    std::set<std::tuple<std::size_t, std::string, std::string>> candidates;  // rank, table, key
    for (const auto& c : changed)
        if (store::is_tracked(c.table)) candidates.emplace(upload_rank(c.table), c.table, c.key);
    // finish clears the journal notes of refused rows along with the others. Adding the held rows
    // here is what brings them up again when their waiting time is over.
    for (const auto& [key, row] : held) {
        // "entity:tenant:id"
        const auto first = key.find(':'), second = key.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string table = key.substr(0, first);
        if (store::is_tracked(table)) candidates.emplace(upload_rank(table), table, key.substr(second + 1));
    }

    const auto entry_of = [&](const std::string& key) -> std::optional<State> {
        auto e = tx.get("syncState", key);
        return e ? std::optional<State>(state_of(std::move(*e))) : std::nullopt;
    };
    std::vector<std::pair<std::string, State>> gone;
    for (const auto& [rank, table, key] : candidates) {
        auto record = tx.get(table, key);
        if (!record) {
            if (!cmp.takes_part(table)) continue;
            // A record that is gone can no longer name its store, so an entry is looked for under
            // each store of the list. Without one the cloud has nothing to be told.
            for (const auto& tenant : tenants) {
                std::string state = state_key(table, tenant, key);
                if (auto st = entry_of(state)) gone.emplace_back(std::move(state), std::move(*st));
            }
            continue;
        }
        std::string tenant;
        if (table == "tenants") {
            tenant = key;
        } else if (table == store::kChildTables[0] || table == store::kChildTables[1]) {
            // Lines have to find their store through the sale or recipe they belong to. A line
            // whose parent is missing is left out.
            const bool sale = table == store::kChildTables[0];
            const auto parent = tx.get(sale ? "sales" : "recipes", text_of(*record, sale ? "saleId" : "recipeId"));
            if (!parent) continue;
            tenant = text_of(*parent, "tenantId");
        } else {
            tenant = text_of(*record, "tenantId");
        }
        const std::string id = text_of(*record, "id");
        if (id.empty() || in_list.count(tenant) == 0) continue;
        std::string state = state_key(table, tenant, id);
        const auto entry = entry_of(state);
        cmp.consider(table, tenant, std::move(*record), std::move(state), entry ? &*entry : nullptr);
    }
    std::sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, st] : gone)
        cmp.gone(tx, key, st, tx.get("syncDeletes", st.entity + ":" + st.record_id).has_value());
    // The guard against mass deletions compares the notices with the entries of the list.
    if (out.notices >= kMassDeletionFloor) {
        // The count is needed only from kMassDeletionFloor notices on; below that prepare does not
        // look at state_entries.
        const std::vector<Json> tenant_values(tenants.begin(), tenants.end());
        out.state_entries = tx.count("syncState", Query::where("tenantId").any_of(tenant_values));
    }

    if (!housekeeping) return out;
    // Entries read one by one have present unset, so finished_deletions checks the record's own
    // table to see whether it still exists.
    finished_deletions(tx, out, in_list, now_ms, deletion_entries(tx),
                       [&](const std::string& record) -> std::optional<State> {
                           const auto colon = record.find(':');
                           const std::string entity = record.substr(0, colon), id = record.substr(colon + 1);
                           for (const auto& tenant : tenants)
                               if (auto st = entry_of(state_key(entity, tenant, id))) return st;
                           return std::nullopt;
                       });
    return out;
}

// The journal as it stands: the records noted and the last sequence read.
std::vector<ChangedRecord> journal_of(Transaction& tx, std::int64_t& last) {
    // An empty journal leaves `last` as the caller set it. prepare starts from 0, which finish
    // takes as no notes to clear.
    std::vector<ChangedRecord> out;
    tx.each_change([&](std::int64_t seq, std::string_view table, std::string_view key) {
        out.push_back({std::string(table), std::string(key)});
        last = std::max(last, seq);
    });
    return out;
}

}  // namespace

// True only while the list of stores, in the same order, the kind of device and the database
// generation match the last step that found nothing to do. prepare and countPendingChanges then
// skip reading the tables.
bool Uploader::nothing_changed(const std::vector<std::string>& tenants, bool waiter) const {
    // Held rows and ageing deletion entries change with time alone: those steps always look.
    return quiet_ && held_.empty() && quiet_->tenants == tenants && quiet_->waiter == waiter &&
           quiet_->generation == db_.generation();
}

// Gives back a plan to send, or a finished PushResult when the mass deletion guard stops the step.
// An empty plan is a success with nothing to upload.
std::variant<UploadPlan, PushResult> Uploader::prepare(const std::vector<std::string>& tenants, bool waiter) {
    if (nothing_changed(tenants, waiter)) return UploadPlan{};
    quiet_.reset();
    // Records noted while the device served other stores or another class are not in the
    // journal any more: the full comparison looks for them.
    if (tenants != last_tenants_ || waiter != last_waiter_) comparison_due_ = true;
    last_tenants_ = tenants;
    last_waiter_ = waiter;
    const std::int64_t now = core::millis_of(clock_());
    std::int64_t journal_seq = 0;
    Collected c = db_.read(tables_of_step(), [&](Transaction& tx) {
        const auto changed = journal_of(tx, journal_seq);
        return collect_changed(tx, changed, tenants, waiter, held_, now, true);
    });

    // A held row that this step did not meet has no matching record or entry to send any more.
    // Dropping it also takes it out of the message built by finish.
    for (auto it = held_.begin(); it != held_.end();) {
        it = c.held_seen.count(it->first) == 0 ? held_.erase(it) : std::next(it);
    }
    // Trips at 25 notices or more that are also over 30 percent of the entries. With 100 entries,
    // 30 notices pass (300 > 300 is false) and 31 trip it (310 > 300).
    const bool too_many_deletions = c.notices >= kMassDeletionFloor && c.notices * 10 > c.state_entries * 3;
    if (!c.finished_deletes.empty())
        db_.write({"syncDeletes"}, [&](Transaction& tx) { tx.remove_all("syncDeletes", c.finished_deletes); });
    // Nothing goes up in this case, not even ordinary changes. The journal is not cleared, so the
    // next step meets the same records again.
    if (too_many_deletions) {
        PushResult r;
        r.error = kMassDeletionMessage;
        r.lost = std::move(c.lost);
        return r;
    }

    // The step counts as quiet only if nothing is left to send, report, retry or clean up. The
    // stored generation ties that to the database as it is now.
    if (c.rows.empty() && c.lost.empty() && c.held == 0 && held_.empty() && !c.deletes_waiting)
        quiet_ = Quiet{tenants, waiter, db_.generation()};
    UploadPlan plan;
    plan.journal_seq = journal_seq;
    plan.new_ops = std::move(c.new_ops);
    plan.lost = std::move(c.lost);
    plan.rows = std::move(c.rows);
    std::size_t begin = 0, chars = 0;
    // Cuts the rows into batches stored as index pairs with the end excluded: eight rows cut
    // before row 5 give (0, 5) and (5, 8). Rows keep their order across batches, so parents still
    // go ahead of their lines.
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        auto& row = plan.rows[i];
        // Serialised once, for measuring and for sending; the JSON tree is then released so the
        // plan does not hold each row twice.
        row.text = row.row.dump();
        row.row = Json();
        // The check on begin gives a batch at least one row, so a row longer than kBatchChars goes
        // alone instead of leaving an empty batch.
        if (i > begin && (i - begin >= kBatchRows || chars + row.text.size() > kBatchChars)) {
            plan.batches.emplace_back(begin, i);
            begin = i;
            chars = 0;
        }
        chars += row.text.size();
        plan.by_key.emplace(row.key, i);
    }
    if (begin < plan.rows.size()) plan.batches.emplace_back(begin, plan.rows.size());
    return plan;
}

// Stores the new operation ids before anything is sent. If the answer gets lost, the next step
// finds the id in the entry and sends the movement under the same op_id.
void Uploader::record_operations(store::Database& db, const std::vector<NewOperation>& ops) {
    if (ops.empty()) return;
    db.write({"syncState"}, [&](Transaction& tx) {
        for (const auto& o : ops) {
            auto entry = tx.get("syncState", o.key);
            // The delta was worked out from the entry as prepare read it. If the hash, cloud time
            // or base stock has moved since, or another operation is open, the delta no longer
            // fits and the step has to begin again.
            const bool same =
                entry && text_of(*entry, "hash") == o.hash && text_of(*entry, "cloudUpdatedAt") == o.cloud_updated_at &&
                optional_number_of(*entry, "baseStock") == o.base_stock && text_of(*entry, "stockOpId").empty();
            if (!same)
                throw std::runtime_error("La tienda cambio mientras se preparaba la subida; se intentara otra vez");
            (*entry)["stockOpId"] = o.op;
            tx.put("syncState", *entry);
        }
    });
}

// Joins the texts made in prepare rather than serialising again. A batch number out of range
// throws.
std::string Uploader::batch_body(const UploadPlan& plan, std::size_t batch) {
    const auto [begin, end] = plan.batches.at(batch);
    std::string body = "{\"p_rows\":[";
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) body += ',';
        body += plan.rows[i].text;
    }
    body += "]}";
    return body;
}

// Works in two passes: the first updates held_ and collects the tables the answers touch, because
// write needs their names up front; the second stores the accepted rows in one transaction.
void Uploader::apply(UploadPlan& plan, std::size_t batch, const Json& answer) {
    // push catches this and turns it into a failure, with the journal notes still in place for the
    // next step.
    if (!answer.is_array()) throw std::runtime_error("La nube envio una respuesta que no se pudo leer");
    const auto [begin, end] = plan.batches.at(batch);
    const std::int64_t now = core::millis_of(clock_());
    std::vector<std::string> tables = {"syncState"};
    std::vector<const Json*> rows;
    int row_errors = 0;
    for (const auto& r : answer) {
        if (!r.is_object()) continue;
        const std::string entity = text_of(r, "entity"), tenant = text_of(r, "tenant_id"), id = text_of(r, "id");
        if (entity.empty() || id.empty() || !store::is_tracked(entity)) continue;
        const std::string key = state_key(entity, tenant, id);
        const auto sent = plan.by_key.find(key);
        const OutgoingRow* out = sent == plan.by_key.end() ? nullptr : &plan.rows[sent->second];
        if (text_of(r, "reason") == "ROW_ERROR") {
            ++row_errors;
            std::string message = text_of(r, "error");
            // Keeping the hash that was sent lets the next comparison recognise the same content
            // and wait. A deletion is kept under "deleted".
            held_[key] = {out ? out->hash : std::string(), now, message.empty() ? "error de la nube" : message};
            continue;
        }
        held_.erase(key);
        if (std::find(tables.begin(), tables.end(), entity) == tables.end()) tables.push_back(entity);
        rows.push_back(&r);
    }

    db_.write(tables, [&](Transaction& tx) {
        for (const Json* rp : rows) {
            const Json& r = *rp;
            const std::string entity = text_of(r, "entity"), tenant = text_of(r, "tenant_id"), id = text_of(r, "id"),
                              reason = text_of(r, "reason");
            const std::string key = state_key(entity, tenant, id);
            const auto sent = plan.by_key.find(key);
            const OutgoingRow* out = sent == plan.by_key.end() ? nullptr : &plan.rows[sent->second];
            const bool deleted = r.contains("deleted_at") && r["deleted_at"].is_string();
            const bool rejected = r.value("rejected", false) == true;
            const auto data_it = r.find("data");
            const bool has_data = data_it != r.end() && data_it->is_object();
            const Json updated_at = r.value("updated_at", Json());

            // The cloud had already deleted this record and refuses to bring it back, so it goes
            // from this device together with its entry. A store's own record is not removed here:
            // the branch below only drops its entry.
            if (rejected && reason == "REVIVE" && deleted && entity != "tenants") {
                tx.remove(entity, id);
                tx.remove("syncState", key);
                continue;
            }
            // An answer without data confirms a row as it was sent, and one with a deletion time
            // confirms that the record is gone. Neither brings content to store in the record's
            // table.
            if (!has_data || deleted) {
                // The entry stays as it was, so nothing is marked as exchanged.
                if (reason == "WAITER_SCOPE") continue;
                // The cloud took the row unchanged, so the hash and stock that were sent become
                // the new base. For deletions the entry is removed instead, which lets
                // finished_deletions clear the notice later.
                if (!deleted && out && !out->deletion)
                    tx.put("syncState",
                           fresh_state(key, entity, tenant, id, out->hash,
                                       store::is_stock_table(entity) ? out->sent_stock : std::nullopt, updated_at));
                else
                    tx.remove("syncState", key);
                continue;
            }
            const Json& data = *data_it;
            // Data that names another record or another store than its answer is not stored. The
            // entry stays unchanged, so the record is still compared as before.
            if (text_of(data, "id") != id) continue;
            if (data.contains("tenantId") && !(data["tenantId"].is_string() && data["tenantId"] == tenant)) continue;

            const std::string cloud_hash = store::record_fingerprint(entity, data);
            const bool stock = store::is_stock_table(entity);
            const auto cloud_stock = stock ? optional_number_of(data, "currentStock") : std::nullopt;
            // From here on the cloud's version is the base: the next fingerprint is compared with
            // it and the next stock delta starts from cloud_stock.
            tx.put("syncState", fresh_state(key, entity, tenant, id, cloud_hash, cloud_stock, updated_at));

            // Read inside the write transaction, so it includes sales made while the batch was on
            // its way.
            const auto local = tx.get(entity, id);
            // Absent stocks read as NaN: plain values keep the compiler's flow analysis quiet.
            constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
            const double cloud_n = cloud_stock.value_or(kNone);
            const double sent_n = out && out->sent_stock ? *out->sent_stock : kNone;
            const double local_n = local ? optional_number_of(*local, "currentStock").value_or(kNone) : kNone;
            // Example: 7 was sent, the cloud answers 5 and the device now holds 6. The result is 6
            // + (5 - 7) = 4. As the new base is 5, the next upload sends 4 - 5 = -1, just the sale
            // made in between.
            const bool all_stocks = !std::isnan(cloud_n) && !std::isnan(sent_n) && !std::isnan(local_n);
            // The device's movements since the upload are kept, the cloud's are added.
            const Json merged = all_stocks ? Json(exact_sum(local_n, exact_difference(cloud_n, sent_n))) : Json();
            // The cloud combined both sides, so its other fields are taken whole. Private fields
            // are not part of the upload and are put back from the local record.
            if (reason == "MERGED" && stock) {
                Json record = store::with_local_private_fields(entity, data, local);
                if (merged.is_number()) record["currentStock"] = merged;
                tx.put(entity, record);
            } else if (rejected || (!stock && (!out || out->deletion || cloud_hash != out->hash))) {
                // Reached when the cloud refused the row, or for a table without stock when it
                // sent back content other than what went up. An equal hash means the local record
                // needs no write.
                Json record = store::with_local_private_fields(entity, data, local);
                // The cloud's version wins, but not over what this device sold while it was on its way.
                if (stock && merged.is_number()) record["currentStock"] = merged;
                tx.put(entity, record);
            } else if (stock && all_stocks && cloud_n != sent_n) {
                // The row was accepted but the cloud's stock differs from what was sent, so just
                // that number changes and the rest of the local record stays.
                Json record = *local;
                record["currentStock"] = merged;
                tx.put(entity, record);
            }
        }
    });
    // Refused rows do not count as uploaded: a batch of 50 with 2 row errors adds 48.
    plan.uploaded += static_cast<int>(end - begin) - row_errors;
}

std::optional<std::string> Uploader::held_message(std::string_view entity, std::string_view tenant,
                                                  std::string_view id) const {
    const auto it = held_.find(state_key(entity, tenant, id));
    if (it == held_.end()) return std::nullopt;
    return it->second.message;
}

PushResult Uploader::finish(const UploadPlan& plan) {
    if (plan.journal_seq > 0) {
        // Every noted record was looked at and what differed is up: the notes are done, but
        // for records lost without a deletion notice, reported again until they are restored.
        const bool quiet = quiet_ && quiet_->generation == db_.generation();
        // This write belongs to the step itself and moves the database generation on. A quiet mark
        // that was still valid beforehand takes the new number below; otherwise the next step
        // would look through the tables for nothing.
        db_.write({}, [&](Transaction& tx) {
            // Notes written after prepare read the journal have higher numbers and stay for the
            // next step, so changes made during the upload are not missed.
            tx.forget_changes(plan.journal_seq);
            for (const auto& entry : plan.lost) tx.note_change(text_of(entry, "entity"), text_of(entry, "recordId"));
        });
        if (quiet) quiet_->generation = db_.generation();
    }
    PushResult r;
    r.success = true;
    r.uploaded = plan.uploaded;
    r.lost = plan.lost;
    if (!held_.empty()) {
        // With several rows held, the message quotes the one refused longest ago and gives the
        // total number.
        const auto oldest = std::min_element(held_.begin(), held_.end(),
                                             [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        r.rowError = (held_.size() == 1 ? std::string("1 registro no subio: ")
                                        : std::to_string(held_.size()) + " registros no subieron: ") +
                     oldest->second.message;
    }
    return r;
}

// Keeps the count from batches already applied. The journal is not cleared, so the next step looks
// at the same records again and skips those whose entries now match.
PushResult Uploader::failure(const UploadPlan& plan, const std::string& error) {
    PushResult r;
    r.error = error.empty() ? "Fallo de conexion" : error;
    r.isNetworkError = is_network_error(*r.error);
    r.uploaded = plan.uploaded;
    r.lost = plan.lost;
    return r;
}

PushResult Uploader::push(const std::vector<std::string>& tenants, bool waiter,
                          const std::function<CloudAnswer(const std::string& body)>& send) {
    // Declared outside the try so that the handler can still report what was uploaded before an
    // exception.
    UploadPlan plan;
    try {
        auto prepared = prepare(tenants, waiter);
        if (auto* failed = std::get_if<PushResult>(&prepared)) return std::move(*failed);
        plan = std::move(std::get<UploadPlan>(prepared));
        // Must come before the first send, because a movement sent without its id on disk could go
        // up again under another one.
        if (!plan.batches.empty()) record_operations(db_, plan.new_ops);
        for (std::size_t b = 0; b < plan.batches.size(); ++b) {
            const CloudAnswer answer = send(batch_body(plan, b));
            // The batches after a failed one are not sent. Those applied before it stay stored,
            // since each apply has its own transaction.
            if (!answer.ok) return failure(plan, answer.error);
            apply(plan, b, answer.body);
        }
    } catch (const std::exception& e) {
        return failure(plan, e.what());
    }
    return finish(plan);
}

// Runs the same comparison as prepare but without the clean-up, and writes nothing. Operation ids
// made along the way are thrown away.
std::size_t Uploader::countPendingChanges(const std::vector<std::string>& tenants, bool waiter) {
    if (nothing_changed(tenants, waiter)) return 0;
    const std::int64_t now = core::millis_of(clock_());
    const Collected c = db_.read(tables_of_step(), [&](Transaction& tx) {
        std::int64_t seq = 0;
        return collect_changed(tx, journal_of(tx, seq), tenants, waiter, held_, now, false);
    });
    // Held rows are still waiting to go up, so they count as pending. Lost records do not, as
    // there is nothing to send for them.
    return c.rows.size() + c.held;
}

// Works only with its arguments and the reader it is given, not with the uploader's own state. The
// result names records to look at again; the rows built on the way are discarded.
std::vector<ChangedRecord> Uploader::compare_all(store::Database& reader, const std::vector<std::string>& tenants,
                                                 bool waiter, const std::map<std::string, HeldRow>& held,
                                                 std::int64_t now_ms) {
    const Collected c = reader.read(
        tables_of_step(), [&](Transaction& tx) { return collect_all(tx, tenants, waiter, held, now_ms, false); });
    std::vector<ChangedRecord> out;
    out.reserve(c.rows.size() + c.lost.size());
    for (const auto& row : c.rows) out.push_back({row.entity, row.id});
    for (const auto& entry : c.lost) out.push_back({text_of(entry, "entity"), text_of(entry, "recordId")});
    return out;
}

// Puts the findings of a full comparison into the journal, where the next prepare treats them like
// any other change. The comparison counts as done even when it found nothing, and then no write
// takes place.
void Uploader::note_changes(const std::vector<ChangedRecord>& changed) {
    comparison_due_ = false;
    if (changed.empty()) return;
    db_.write({}, [&](Transaction& tx) {
        for (const auto& c : changed) tx.note_change(c.table, c.key);
    });
}

}  // namespace tiquel::sync
