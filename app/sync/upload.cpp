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

constexpr std::int64_t kOrphanDeleteMaxAgeMs = 10'080LL * 60'000;

// The tables a waiter device exchanges; every other table stays out of its uploads.
const std::set<std::string, std::less<>> kWaiterTables = {
    "diningTables",     "openOrders", "orderLines", "orderEvents", "kitchenTickets", "soldOutItems",
    "approvalRequests", "sales",      "saleItems",  "cashShifts",  "cashMovements"};

std::string state_key(std::string_view entity, std::string_view tenant, std::string_view id) {
    std::string key;
    key.reserve(entity.size() + tenant.size() + id.size() + 2);
    key.append(entity).append(":").append(tenant).append(":").append(id);
    return key;
}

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
    std::vector<Json> lost;
    std::unordered_set<std::string> held_seen;  // held rows met again in this step
    std::size_t held = 0;
    std::size_t notices = 0;
    std::size_t state_entries = 0;
    std::vector<std::pair<std::string, std::string>> new_ops;  // syncState key, op id
    std::vector<std::string> finished_deletes;                 // syncDeletes keys
    bool deletes_waiting = false;                              // syncDeletes entries exist
};

std::vector<std::string> tables_of_step() {
    std::vector<std::string> t(store::synced_tables_in_upload_order().begin(),
                               store::synced_tables_in_upload_order().end());
    for (auto c : store::kChildTables) t.emplace_back(c);
    for (const char* extra : {"tenants", "syncState", "syncDeletes"}) t.emplace_back(extra);
    return t;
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

Collected collect(Transaction& tx, const std::vector<std::string>& tenants, bool waiter,
                  const std::map<std::string, HeldRow>& held, std::int64_t now_ms, bool housekeeping) {
    Collected out;
    const std::unordered_set<std::string> in_list(tenants.begin(), tenants.end());
    const std::vector<Json> tenant_values(tenants.begin(), tenants.end());
    const auto takes_part = [&](std::string_view table) { return !waiter || kWaiterTables.count(table) != 0; };

    // What was last exchanged, per record: only the fields the step reads.
    struct State {
        std::string hash, stock_op, cloud_updated_at, entity, record_id, tenant;
        std::optional<double> base_stock;
        bool present = false;  // its record was found among the list's records
    };
    const auto take = [](Json& e, const char* name) {
        const auto it = e.find(name);
        return it != e.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : std::string();
    };
    std::unordered_map<std::string, State> states;
    tx.each("syncState", Query::where("tenantId").any_of(tenant_values), [&](Json&& e) {
        State st{take(e, "hash"),     take(e, "stockOpId"), take(e, "cloudUpdatedAt"),         take(e, "entity"),
                 take(e, "recordId"), take(e, "tenantId"),  optional_number_of(e, "baseStock")};
        states.emplace(take(e, "key"), std::move(st));
        return true;
    });
    out.state_entries = states.size();

    const auto consider = [&](std::string_view table, const std::string& tenant, Json&& record) {
        const std::string id = text_of(record, "id");
        if (id.empty()) return;
        std::string key = state_key(table, tenant, id);
        const auto state = states.find(key);
        State* entry = state == states.end() ? nullptr : &state->second;
        if (entry) entry->present = true;
        if (!takes_part(table)) return;
        if (table == "users") record = store::without_private_fields(table, record);
        std::string hash = store::fingerprint(record);
        const auto h = held.empty() ? held.end() : held.find(key);
        if (h != held.end()) out.held_seen.insert(key);
        if (entry && entry->stock_op.empty() && entry->hash == hash) return;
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
        row.row = {{"tenant_id", tenant}, {"entity", row.entity}, {"id", id}, {"data", record}};
        if (entry && !entry->cloud_updated_at.empty()) row.row["base_updated_at"] = entry->cloud_updated_at;
        if (store::is_stock_table(table)) {
            row.sent_stock = optional_number_of(record, "currentStock");
            if (entry && entry->base_stock && row.sent_stock) {
                std::string op = entry->stock_op;
                if (op.empty()) {
                    op = core::new_uuid();
                    out.new_ops.emplace_back(row.key, op);
                }
                row.row["stock_deltas"] = {{"currentStock", exact_difference(*row.sent_stock, *entry->base_stock)},
                                           {"op_id", op}};
            }
        }
        row.data = std::move(record);
        out.rows.push_back(std::move(row));
    };

    // Step 1 and 2: the records of the list's stores, table by table in upload order.
    std::unordered_map<std::string, std::string> parents[2];  // sales, recipes: id -> tenant
    for (auto table : store::synced_tables_in_upload_order()) {
        const auto& indexes = store::find_table(table)->indexes;
        const bool indexed = std::find(indexes.begin(), indexes.end(), "tenantId") != indexes.end();
        const Query query = indexed ? Query::where("tenantId").any_of(tenant_values) : Query::all();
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
        tx.each(store::kChildTables[i], Query::all(), [&](Json&& record) {
            const auto parent = parents[i].find(text_of(record, links[i]));
            if (parent != parents[i].end()) consider(store::kChildTables[i], parent->second, std::move(record));
            return true;
        });
    }
    for (const auto& id : tenants) {
        if (auto t = tx.get("tenants", id)) consider("tenants", id, std::move(*t));
    }

    // Step 3: records this device no longer has.
    std::unordered_map<std::string, Json> deletes;
    tx.each("syncDeletes", Query::all(), [&](Json&& e) {
        std::string key = text_of(e, "key");
        deletes.emplace(std::move(key), std::move(e));
        return true;
    });
    // Found under another store, or a child whose parent left the list, it still exists.
    const auto exists_locally = [&](const State& st) {
        return st.present || (store::find_table(st.entity) != nullptr && tx.get(st.entity, st.record_id).has_value());
    };
    std::vector<std::pair<const std::string*, const State*>> gone;
    for (const auto& [key, st] : states) {
        if (st.present || !store::is_tracked(st.entity) || !takes_part(st.entity)) continue;
        if (exists_locally(st)) continue;
        gone.emplace_back(&key, &st);
    }
    // The order the entries were written in is not kept: notices go by key, the same each time.
    std::sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [key, st] : gone) {
        const auto h = held.find(*key);
        if (h != held.end()) out.held_seen.insert(*key);
        if (deletes.count(st->entity + ":" + st->record_id) == 0) {
            if (auto entry = tx.get("syncState", *key)) out.lost.push_back(std::move(*entry));
            continue;
        }
        if (h != held.end() && h->second.hash == "deleted" && now_ms - h->second.at < kHoldMs) {
            ++out.held;
            continue;
        }
        OutgoingRow row;
        row.key = *key;
        row.entity = st->entity;
        row.tenant = st->tenant;
        row.id = st->record_id;
        row.hash = "deleted";
        row.deletion = true;
        row.row = {{"tenant_id", row.tenant}, {"entity", row.entity}, {"id", row.id}, {"deleted", true}};
        if (!st->cloud_updated_at.empty()) row.row["base_updated_at"] = st->cloud_updated_at;
        out.rows.push_back(std::move(row));
        ++out.notices;
    }

    if (!housekeeping) return out;
    // Step 4: deletion entries that are done.
    out.deletes_waiting = !deletes.empty();
    if (deletes.empty()) return out;
    std::unordered_map<std::string, const State*> state_by_record;  // "entity:id" -> entry
    for (const auto& [key, st] : states) state_by_record.emplace(st.entity + ":" + st.record_id, &st);
    for (const auto& [key, entry] : deletes) {
        const std::string entity = text_of(entry, "entity");
        const std::string id = text_of(entry, "recordId");
        const auto tenant = entry.find("tenantId");
        const bool has_tenant = tenant != entry.end() && tenant->is_string();
        const auto state = state_by_record.find(key);
        if (state != state_by_record.end()) {
            if (exists_locally(*state->second)) out.finished_deletes.push_back(key);
            continue;
        }
        if (has_tenant) {
            if (in_list.count(tenant->get<std::string>()) != 0) out.finished_deletes.push_back(key);
            continue;
        }
        core::TimePoint at;
        if (core::parse_iso_utc(text_of(entry, "deletedAt"), at) &&
            now_ms - std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() >
                kOrphanDeleteMaxAgeMs)
            out.finished_deletes.push_back(key);
    }
    return out;
}

}  // namespace

bool Uploader::nothing_changed(const std::vector<std::string>& tenants, bool waiter) const {
    // Held rows and ageing deletion entries change with time alone: those steps always look.
    return quiet_ && held_.empty() && quiet_->tenants == tenants && quiet_->waiter == waiter &&
           quiet_->generation == db_.generation();
}

std::variant<UploadPlan, PushResult> Uploader::prepare(const std::vector<std::string>& tenants, bool waiter) {
    if (nothing_changed(tenants, waiter)) return UploadPlan{};
    quiet_.reset();
    const std::int64_t now = core::millis_of(clock_());
    Collected c =
        db_.read(tables_of_step(), [&](Transaction& tx) { return collect(tx, tenants, waiter, held_, now, true); });

    for (auto it = held_.begin(); it != held_.end();) {
        it = c.held_seen.count(it->first) == 0 ? held_.erase(it) : std::next(it);
    }
    const bool too_many_deletions = c.notices >= 25 && c.notices * 10 > c.state_entries * 3;
    db_.write({"syncState", "syncDeletes"}, [&](Transaction& tx) {
        tx.remove_all("syncDeletes", c.finished_deletes);
        if (too_many_deletions) return;
        // Noted before sending, so that a retry after a lost answer sends the same op_id.
        for (const auto& [key, op] : c.new_ops) {
            auto entry = tx.get("syncState", key);
            if (!entry) continue;
            (*entry)["stockOpId"] = op;
            tx.put("syncState", *entry);
        }
    });
    if (too_many_deletions) {
        PushResult r;
        r.error = kMassDeletionMessage;
        r.lost = std::move(c.lost);
        return r;
    }

    if (c.rows.empty() && c.lost.empty() && c.held == 0 && held_.empty() && !c.deletes_waiting)
        quiet_ = Quiet{tenants, waiter, db_.generation()};
    UploadPlan plan;
    plan.lost = std::move(c.lost);
    plan.rows = std::move(c.rows);
    std::size_t begin = 0, chars = 0;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        auto& row = plan.rows[i];
        row.chars = row.row.dump().size();
        if (i > begin && (i - begin >= kBatchRows || chars + row.chars > kBatchChars)) {
            plan.batches.emplace_back(begin, i);
            begin = i;
            chars = 0;
        }
        chars += row.chars;
        plan.by_key.emplace(row.key, i);
    }
    if (begin < plan.rows.size()) plan.batches.emplace_back(begin, plan.rows.size());
    return plan;
}

std::string Uploader::batch_body(const UploadPlan& plan, std::size_t batch) {
    const auto [begin, end] = plan.batches.at(batch);
    std::string body = "{\"p_rows\":[";
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) body += ',';
        body += plan.rows[i].row.dump();
    }
    body += "]}";
    return body;
}

void Uploader::apply(UploadPlan& plan, std::size_t batch, const Json& answer) {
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

            if (rejected && reason == "REVIVE" && deleted && entity != "tenants") {
                tx.remove(entity, id);
                tx.remove("syncState", key);
                continue;
            }
            if (!has_data || deleted) {
                if (reason == "WAITER_SCOPE") continue;
                if (!deleted && out && !out->deletion)
                    tx.put("syncState",
                           fresh_state(key, entity, tenant, id, out->hash,
                                       store::is_stock_table(entity) ? out->sent_stock : std::nullopt, updated_at));
                else
                    tx.remove("syncState", key);
                continue;
            }
            const Json& data = *data_it;
            if (text_of(data, "id") != id) continue;
            if (data.contains("tenantId") && !(data["tenantId"].is_string() && data["tenantId"] == tenant)) continue;

            const std::string cloud_hash = store::record_fingerprint(entity, data);
            const bool stock = store::is_stock_table(entity);
            const auto cloud_stock = stock ? optional_number_of(data, "currentStock") : std::nullopt;
            tx.put("syncState", fresh_state(key, entity, tenant, id, cloud_hash, cloud_stock, updated_at));

            const auto local = tx.get(entity, id);
            // Absent stocks read as NaN: plain values keep the compiler's flow analysis quiet.
            constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
            const double cloud_n = cloud_stock.value_or(kNone);
            const double sent_n = out && out->sent_stock ? *out->sent_stock : kNone;
            const double local_n = local ? optional_number_of(*local, "currentStock").value_or(kNone) : kNone;
            const bool all_stocks = !std::isnan(cloud_n) && !std::isnan(sent_n) && !std::isnan(local_n);
            // The device's movements since the upload are kept, the cloud's are added.
            const Json merged = all_stocks ? Json(exact_sum(local_n, exact_difference(cloud_n, sent_n))) : Json();
            if (reason == "MERGED" && stock) {
                Json record = store::with_local_private_fields(entity, data, local);
                if (merged.is_number()) record["currentStock"] = merged;
                tx.put(entity, record);
            } else if (rejected || (!stock && (!out || out->deletion || cloud_hash != out->hash))) {
                Json record = store::with_local_private_fields(entity, data, local);
                // The cloud's version wins, but not over what this device sold while it was on its way.
                if (stock && merged.is_number()) record["currentStock"] = merged;
                tx.put(entity, record);
            } else if (stock && all_stocks && cloud_n != sent_n) {
                Json record = *local;
                record["currentStock"] = merged;
                tx.put(entity, record);
            }
        }
    });
    plan.uploaded += static_cast<int>(end - begin) - row_errors;
}

std::optional<std::string> Uploader::held_message(std::string_view entity, std::string_view tenant,
                                                  std::string_view id) const {
    const auto it = held_.find(state_key(entity, tenant, id));
    if (it == held_.end()) return std::nullopt;
    return it->second.message;
}

PushResult Uploader::finish(const UploadPlan& plan) const {
    PushResult r;
    r.success = true;
    r.uploaded = plan.uploaded;
    r.lost = plan.lost;
    if (!held_.empty()) {
        const auto oldest = std::min_element(held_.begin(), held_.end(),
                                             [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        r.rowError = (held_.size() == 1 ? std::string("1 registro no subio: ")
                                        : std::to_string(held_.size()) + " registros no subieron: ") +
                     oldest->second.message;
    }
    return r;
}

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
    UploadPlan plan;
    try {
        auto prepared = prepare(tenants, waiter);
        if (auto* failed = std::get_if<PushResult>(&prepared)) return std::move(*failed);
        plan = std::move(std::get<UploadPlan>(prepared));
        for (std::size_t b = 0; b < plan.batches.size(); ++b) {
            const CloudAnswer answer = send(batch_body(plan, b));
            if (!answer.ok) return failure(plan, answer.error);
            apply(plan, b, answer.body);
        }
    } catch (const std::exception& e) {
        return failure(plan, e.what());
    }
    return finish(plan);
}

std::size_t Uploader::countPendingChanges(const std::vector<std::string>& tenants, bool waiter) {
    if (nothing_changed(tenants, waiter)) return 0;
    const std::int64_t now = core::millis_of(clock_());
    const Collected c =
        db_.read(tables_of_step(), [&](Transaction& tx) { return collect(tx, tenants, waiter, held_, now, false); });
    return c.rows.size() + c.held;
}

}  // namespace tiquel::sync
