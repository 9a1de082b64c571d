// The record exchange: uploads merged under one written policy (docs/sync.md), stock moved
// by deltas exactly once per operation id, stamps that grow in commit order per store.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "access/password.hpp"
#include "money/money.hpp"
#include "procedures/exchange.hpp"
#include "procedures/receipts.hpp"
#include "procedures/user_rows.hpp"
#include "records/fingerprint.hpp"
#include "records/tables.hpp"
#include "sql_lists.hpp"
#include "time.hpp"

namespace tiquel::cloud {
namespace {

using nlohmann::json;

// Money and audit records: a sale recorded on a till is never lost to a deletion elsewhere.
bool revives(std::string_view entity) {
    // push asks this only when the cloud copy is deleted and the upload is not a deletion. A
    // listed table is stored live again and answered with reason REVIVE; for any other table the
    // row is rejected and the deletion stands.
    static const std::set<std::string_view> tables = {
        "sales",          "saleItems",        "saleCancellations", "paymentMethodChanges", "cashShifts",
        "cashMovements",  "customerPayments", "stockAdjustments",  "purchaseReceipts",     "productionRuns",
        "storeTransfers", "orderEvents",      "serviceOrderEvents"};
    return tables.count(entity) > 0;
}

// What a waiter device uploads and downloads.
bool is_floor_table(std::string_view entity) {
    // push uses this after the commit to pick the stores that get a "salon" message. It grants
    // nothing: what a waiter device may send or receive is decided by the two sets below.
    for (std::string_view t : {"diningAreas", "diningTables", "floorDecor", "openOrders", "orderLines", "orderEvents",
                               "kitchenTickets", "soldOutItems"})
        if (t == entity) return true;
    return false;
}

// Checked per row in push when the caller is waiter-only; a row of another table is answered with
// reason WAITER_SCOPE while the rest of the upload goes on. Sales and cash tables are here but not
// in waiter_downloads, so a waiter device can send them and not read them back.
bool waiter_uploads(std::string_view entity) {
    static const std::set<std::string_view> tables = {
        "diningTables",     "openOrders", "orderLines", "orderEvents", "kitchenTickets", "soldOutItems",
        "approvalRequests", "sales",      "saleItems",  "cashShifts",  "cashMovements"};
    return tables.count(entity) > 0;
}
// Serves waiter_page twice, to refuse a table asked for by name and to build the table list when
// none is named, and waiter_count once. If a table added here holds fields a waiter device must
// not have, waiter_view needs a branch for it too.
bool waiter_downloads(std::string_view entity) {
    static const std::set<std::string_view> tables = {
        "tenants",        "products",       "users",        "diningAreas",     "diningTables",
        "floorDecor",     "openOrders",     "orderLines",   "orderEvents",     "stations",
        "modifierGroups", "kitchenTickets", "soldOutItems", "approvalRequests"};
    return tables.count(entity) > 0;
}

// The copy of a record a waiter device may hold.
std::string waiter_view(std::string_view entity, const std::string& data) {
    // Only these three tables have fields to remove; the text of any other passes through without
    // being parsed.
    if (entity != "products" && entity != "users" && entity != "tenants") return data;
    json d = json::parse(data, nullptr, false);
    if (!d.is_object()) return data;
    if (entity == "products") {
        d.erase("costPrice");
        d.erase("supplierId");
    } else if (entity == "tenants") {
        d.erase("voidCodeSecret");
    } else if (d.value("role", "") == "WAITER") {
        // Users are cut down in two opposite ways. A WAITER row loses these four fields and keeps
        // the rest, so a field newly added to user records reaches waiter devices through such
        // rows. The branch below keeps only the names it lists, so there a new field stays out
        // until it is added.
        for (const char* f : {"password", "pin", "pinHash", "pinSalt"}) d.erase(f);
    } else {
        json kept = json::object();
        for (const char* f : {"id", "tenantId", "name", "email", "role", "allowedModules", "storeIds", "avatarUrl",
                              "activeSession", "createdAt", "updatedAt"})
            if (d.contains(f)) kept[f] = d[f];
        d = std::move(kept);
    }
    return d.dump();
}

// The decimal text of a quantity, used both as input to the exact sum and as the form in which
// stock_ops stores a delta.
std::string number_text(const json& n) { return store::js_number_text(n.get<double>()); }

// A stock quantity as the tills keep it: finite, below a trillion, at most 3 decimals (so
// its text never takes exponent form).
bool plain_stock(double x) { return std::isfinite(x) && std::abs(x) < 1e12 && std::round(x * 1000) / 1000 == x; }

// a + b exactly in decimal, returned as the double nearest to the exact sum.
double add_exact(const json& a, const json& b) {
    // Both operands are checked first because the decimal parser needs text without an exponent.
    // The error is thrown, not returned as a row answer, so it ends the whole upload.
    if (!plain_stock(a.get<double>()) || !plain_stock(b.get<double>()))
        throw CloudError(400, "22023", "Cantidad de stock no valida");
    const money::DecimalValue x = money::parseDecimal(number_text(a));
    const money::DecimalValue y = money::parseDecimal(number_text(b));
    // Both values become whole numbers at the larger scale before they are added. For 2.5 and
    // 0.125 the scale is 3 and the sum 2500 + 125 = 2625, which is 2.625. Likewise 0.1 + 0.2 gives
    // 0.3, where adding doubles gives 0.30000000000000004.
    const int scale = std::max(x.scale, y.scale);
    money::DecimalValue sum{money::rescale(x, scale) + money::rescale(y, scale), scale};
    return money::toNumber(sum);
}

// One sync_records row without its key. A deleted row can still hold data, so deleted_at, not
// missing data, is what tells that a record is deleted.
struct Stored {
    std::optional<std::string> data;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> deleted_at;
    std::string written_by;
};

// The identity of a record, the same three columns the upsert in write_records conflicts on. An id
// alone is not enough: it is matched only within its store and table.
struct Key {
    std::string tenant, entity, id;
    bool operator==(const Key&) const = default;
};
// The multipliers keep the parts from cancelling out. A store record has id equal to tenant, so a
// plain XOR of the hashes would leave only the entity and put every store record in one bucket.
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        return std::hash<std::string>()(k.tenant) ^ (std::hash<std::string>()(k.entity) * 31) ^
               (std::hash<std::string>()(k.id) * 131);
    }
};

// One parsed row of an upload. data and delta point into the caller's JSON and own nothing, so
// that JSON must outlive the uploads and stay unmodified. Without base the row can never count as
// a conflict in push.
struct Upload {
    Key key;
    const json* data = nullptr;
    std::optional<std::int64_t> base;
    bool deleted = false;
    const json* delta = nullptr;  // {currentStock, op_id}
    std::string op_id;
};

// Reads a required key field: a non-empty string of at most 200 bytes. index counts from 0 while
// the message counts from 1, so the first row is reported as "La fila 1".
std::string text_field(const json& row, const char* name, std::size_t index) {
    auto it = row.find(name);
    if (it == row.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().size() > 200)
        throw CloudError(400, "22023", "La fila " + std::to_string(index + 1) + " no tiene " + name + " valido");
    return it->get<std::string>();
}

// Checks the shape of the upload and throws on the first malformed row, which refuses the upload
// as a whole before a transaction starts. Faults in what a record says are left to row_problem,
// which costs only that row its place.
std::vector<Upload> parse_rows(const json& rows, std::size_t max_rows) {
    if (!rows.is_array()) throw CloudError(400, "22023", "p_rows debe ser una lista de filas");
    if (rows.size() > max_rows)
        throw CloudError(413, "54000", "Demasiadas filas en una sola subida (maximo " + std::to_string(max_rows) + ")");
    std::vector<Upload> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& r = rows[i];
        if (!r.is_object()) throw CloudError(400, "22023", "La fila " + std::to_string(i + 1) + " no es un objeto");
        Upload u;
        u.key = {text_field(r, "tenant_id", i), text_field(r, "entity", i), text_field(r, "id", i)};
        // A missing or null base means the device names no version it started from. A base that is
        // present but is not a string, or does not parse as a time, is an error, since ignoring it
        // would switch off conflict detection for the row.
        if (auto b = r.find("base_updated_at"); b != r.end() && !b->is_null()) {
            if (b->is_string()) u.base = parse_time(b->get_ref<const std::string&>());
            if (!u.base)
                throw CloudError(400, "22007", "La fila " + std::to_string(i + 1) + " tiene una fecha base no valida");
        }
        // A deletion wins over data sent in the same row, which is then ignored. A row with
        // neither passes here and is refused by row_problem.
        if (auto d = r.find("deleted"); d != r.end() && d->is_boolean() && d->get<bool>()) {
            u.deleted = true;
        } else if (auto d = r.find("data"); d != r.end()) {
            u.data = &*d;
        }
        // The quantity must satisfy plain_stock here so that add_exact can use it later, and op_id
        // is required because it is what makes a retry recognisable.
        if (auto s = r.find("stock_deltas"); s != r.end() && !s->is_null()) {
            if (!s->is_object() || !s->contains("currentStock") || !(*s)["currentStock"].is_number() ||
                !plain_stock((*s)["currentStock"].get<double>()) || !s->contains("op_id") ||
                !(*s)["op_id"].is_string() || (*s)["op_id"].get_ref<const std::string&>().empty() ||
                (*s)["op_id"].get_ref<const std::string&>().size() > 200)
                throw CloudError(400, "22023", "La fila " + std::to_string(i + 1) + " tiene stock_deltas no validos");
            u.delta = &*s;
            u.op_id = (*s)["op_id"].get<std::string>();
        }
        out.push_back(std::move(u));
    }
    return out;
}

// Why a record cannot be stored, or nothing.
std::optional<std::string> row_problem(const Upload& u) {
    // The order matters: a deletion is settled before data is looked at, because it carries none,
    // and the checks further down dereference data, so they must stay after the test that it is an
    // object.
    if (!store::is_tracked(u.key.entity)) return "Tabla desconocida: " + u.key.entity;
    if (u.deleted) {
        if (u.key.entity == "tenants") return "Una tienda no se borra desde un equipo";
        return std::nullopt;
    }
    if (!u.data || !u.data->is_object()) return "El registro no trae datos validos";
    // The record may leave out its id or tenantId, and tenantId may be null, but a value that is
    // present must equal the key. Otherwise a row filed under one key would describe another
    // record.
    if (auto id = u.data->find("id"); id != u.data->end() && !(id->is_string() && *id == u.key.id))
        return "El id dentro del registro no coincide con la fila";
    if (auto t = u.data->find("tenantId");
        t != u.data->end() && !t->is_null() && !(t->is_string() && *t == u.key.tenant))
        return "El registro pertenece a otra tienda";
    if (u.key.entity == "tenants" && u.key.id != u.key.tenant) return "El registro de tienda no coincide con la fila";
    if (u.delta && !store::is_stock_table(u.key.entity)) return "Esta tabla no lleva movimientos de stock";
    if (u.key.entity == "users") {
        // A salt names its own iteration count: only the counts the program writes are kept,
        // or one login check could be made to hash for hours.
        const auto count_of = [&](const char* field) -> std::optional<int> {
            const auto it = u.data->find(field);
            if (it == u.data->end() || !it->is_string()) return std::nullopt;
            return access::salt_iterations(it->get_ref<const std::string&>());
        };
        // Two counts are accepted for the password and just one for the waiter PIN. Adding a new
        // iteration count to the program means adding it here as well, or users saved with it are
        // refused.
        if (const auto n = count_of("salt"); n && *n != access::kDefaultIterations && *n != access::kNewHashIterations)
            return "La clave del usuario tiene un formato no admitido";
        if (const auto n = count_of("waiterPinSalt"); n && *n != access::kWaiterPinIterations)
            return "El PIN del mozo tiene un formato no admitido";
    }
    return std::nullopt;
}

// The fields common to every row answer. push adds reason, error, data and rejected where they
// apply; deleted_at is always present and is null for a live record.
json answer(const Key& k, std::int64_t updated_at, std::optional<std::int64_t> deleted_at) {
    return {{"tenant_id", k.tenant},
            {"entity", k.entity},
            {"id", k.id},
            {"updated_at", format_time(updated_at)},
            {"deleted_at", deleted_at ? json(format_time(*deleted_at)) : json(nullptr)}};
}

// Upserts the rows in groups, so 250 writes become statements of 100, 100 and 50 rows, with at
// most 700 parameters each. It overwrites without comparing versions: callers first take the
// store's clock row through take_stamps. Each key may appear once in the list, which push ensures
// with its write index.
void write_records(Tx& tx, const std::vector<std::pair<Key, Stored>>& writes) {
    constexpr std::size_t kChunk = 100;
    for (std::size_t start = 0; start < writes.size(); start += kChunk) {
        const std::size_t end = std::min(writes.size(), start + kChunk);
        std::string sql =
            "INSERT INTO sync_records (tenant_id, entity, id, data, updated_at, deleted_at, written_by) VALUES ";
        std::vector<Value> params;
        params.reserve((end - start) * 7);
        for (std::size_t i = start; i < end; ++i) {
            const auto& [k, s] = writes[i];
            sql += i == start ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
            params.insert(params.end(), {k.tenant, k.entity, k.id, s.data, integer(s.updated_at),
                                         s.deleted_at ? integer(*s.deleted_at) : kNull, s.written_by});
        }
        sql +=
            " ON CONFLICT (tenant_id, entity, id) DO UPDATE SET data = excluded.data, updated_at = "
            "excluded.updated_at, deleted_at = excluded.deleted_at, written_by = excluded.written_by";
        tx.query(sql, params);
    }
}

// What the cloud keeps of a store whatever a device sends: whether it is a test business, and a
// RUC once set (a device may change it, never clear it).
struct CloudStore {
    std::string tax_id;
    bool sandbox = false;
};
// Returns from the first row found, or nothing when the store has no row. A null tax_id becomes an
// empty string, which push treats as no RUC set yet.
std::optional<CloudStore> cloud_store(Tx& tx, const std::string& tenant) {
    for (auto& r : tx.query("SELECT tax_id, is_sandbox FROM tenants WHERE id = ?", {tenant}))
        return CloudStore{r[0] ? as_text(r[0]) : std::string(), as_int(r[1]) != 0};
    return std::nullopt;
}

// The store columns a device may change through its store record.
void update_tenant_columns(Tx& tx, const std::string& tenant, const json& d, std::int64_t now) {
    // A field that is missing or is not a string becomes null, and coalesce then keeps the column
    // as it is. An empty string is not null, so it does replace the column.
    auto s = [&](const char* f) -> Value {
        auto it = d.find(f);
        if (it == d.end() || !it->is_string()) return kNull;
        return it->get<std::string>();
    };
    tx.query(
        "UPDATE tenants SET business_name = coalesce(?, business_name), trade_name = coalesce(?, trade_name), "
        "tax_id = coalesce(?, tax_id), address = coalesce(?, address), city = coalesce(?, city), "
        "phone = coalesce(?, phone), ticket_slogan = coalesce(?, ticket_slogan), "
        "ticket_footer = coalesce(?, ticket_footer), paper_width = coalesce(?, paper_width), "
        "business_type = coalesce(?, business_type), updated_at = ? WHERE id = ?",
        {s("businessName"), s("tradeName"), s("taxId"), s("address"), s("city"), s("phone"), s("ticketSlogan"),
         s("ticketFooter"), s("paperWidth"), s("businessType"), integer(now), tenant});
}

}  // namespace

// Gives each store of `tenants` its next stamp. The UPDATE holds the store's clock row until
// the transaction ends, so another writer of the same store waits and then stamps later:
// stamps of one store grow in commit order, and a reader that has seen stamp t has seen every
// row stamped before t.
static std::map<std::string, std::int64_t> take_stamps(Tx& tx, std::set<std::string> tenants, std::int64_t now) {
    std::map<std::string, std::int64_t> stamps;
    for (const auto& t : tenants) {  // sorted: two writers lock in the same order
        // Creates the clock row the first time a store is written, so that the UPDATE below has a
        // row to hold and to return.
        tx.query("INSERT INTO tenant_clocks (tenant_id, last_at) VALUES (?, 0) ON CONFLICT (tenant_id) DO NOTHING",
                 {t});
        // The stamp is the current time unless that would not grow. With last_at 1000, a now of
        // 5000 gives 5000, while a now of 1000 or 900 gives 1001, so stamps keep rising even if
        // the clock steps back.
        const auto r = tx.query(
            "UPDATE tenant_clocks SET last_at = CASE WHEN last_at + 1 > ? THEN last_at + 1 ELSE ? END "
            "WHERE tenant_id = ? RETURNING last_at",
            {integer(now), integer(now), t});
        stamps[t] = as_int(r.at(0)[0]);
    }
    return stamps;
}

// Stores a record made by the cloud itself, inside the caller's transaction. data must hold a
// string id, or the call throws. The row is written live even if it was deleted before. Because it
// is signed "cloud", a device upload under another writer name that started from an older version
// is a conflict in push.
void write_cloud_record(Tx& tx, const std::string& tenant, const std::string& entity, const nlohmann::json& data,
                        std::int64_t now) {
    const auto stamps = take_stamps(tx, {tenant}, now);
    write_records(tx, {{Key{tenant, entity, data.at("id").get<std::string>()},
                        Stored{data.dump(), stamps.at(tenant), std::nullopt, "cloud"}}});
}

// Rows are judged in the order sent against an in-memory copy of the cloud rows, the surviving
// writes go out together at the end, and result gets exactly one answer per row in the same order.
// A refused row only affects its own answer, while a CloudError ends the whole upload.
nlohmann::json RecordExchange::push(const Caller& caller, const nlohmann::json& params) {
    const auto rows_it = params.find("p_rows");
    if (rows_it == params.end()) throw CloudError(400, "22023", "Falta p_rows");
    const std::vector<Upload> uploads = parse_rows(*rows_it, ctx_.settings.max_push_rows);
    json result = json::array();
    if (uploads.empty()) return result;

    std::set<std::string> tenants;
    for (const auto& u : uploads) tenants.insert(u.key.tenant);
    const std::string writer = caller.writer();

    ctx_.engine.transaction([&](Tx& tx) {
        // Starts empty on each run of this body, so if the engine runs it again no answers of an
        // earlier run remain.
        result = json::array();
        // Reach is checked before stamps are taken, so no clock row is created for a store outside
        // it. One such store refuses the whole upload, including rows for stores that are within
        // reach.
        const auto reach = tenants_in_reach(tx, caller);
        for (const auto& t : tenants)
            if (std::find(reach.begin(), reach.end(), t) == reach.end())
                throw CloudError(403, "42501",
                                 "La tienda " + t + " no pertenece a los negocios de esta cuenta o equipo");

        // Must come before the rows are read. From here the clock rows are held, so another push
        // to these stores cannot change a record between the reads below and the final write. All
        // rows one store receives in this upload share a single stamp.
        const auto stamps = take_stamps(tx, tenants, ctx_.now());

        // Current cloud rows, one query per (store, table).
        std::unordered_map<Key, Stored, KeyHash> current;
        std::map<std::pair<std::string, std::string>, std::vector<std::string>> wanted;
        std::map<std::string, std::vector<std::string>> ops_by_tenant;
        for (const auto& u : uploads) {
            wanted[{u.key.tenant, u.key.entity}].push_back(u.key.id);
            if (u.delta) ops_by_tenant[u.key.tenant].push_back(u.op_id);
        }
        for (auto& [te, ids] : wanted) {
            // The same record may appear several times in an upload; each id is asked for once.
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            std::vector<Value> p = {te.first, te.second};
            p.insert(p.end(), ids.begin(), ids.end());
            for (auto& r : tx.query("SELECT id, data, updated_at, deleted_at, written_by FROM sync_records WHERE "
                                    "tenant_id = ? AND entity = ? AND id IN (" +
                                        placeholders(ids.size()) + ")",
                                    p))
                current[{te.first, te.second, as_text(r[0])}] =
                    Stored{r[1], as_int(r[2]), r[3] ? std::optional(as_int(r[3])) : std::nullopt, as_text(r[4])};
        }
        // The delta already applied for each known operation.
        std::map<std::pair<std::string, std::string>, json> applied_ops;
        for (auto& [tenant, ops] : ops_by_tenant) {
            std::vector<Value> p = {tenant};
            p.insert(p.end(), ops.begin(), ops.end());
            // Parsing does not throw. A stored delta that cannot be read becomes a non-number,
            // which the stock step below turns into a move of zero.
            for (auto& r : tx.query("SELECT op_id, delta FROM stock_ops WHERE tenant_id = ? AND op_id IN (" +
                                        placeholders(ops.size()) + ")",
                                    p))
                applied_ops[{tenant, as_text(r[0])}] = json::parse(as_text(r[1]), nullptr, false);
        }

        std::unordered_map<Key, std::size_t, KeyHash> write_index;
        std::vector<std::pair<Key, Stored>> writes;
        std::vector<std::array<Value, 6>> new_ops;
        std::vector<std::array<Value, 3>> grown_ops;
        // Updates current as well as the pending list, so a later row for the same record builds
        // on this one instead of on the version read from the database. Two deltas of -1 on a
        // stock of 10 thus give 9 and then 8. A repeated key replaces its pending entry, which
        // keeps keys unique for write_records.
        auto write = [&](const Key& k, Stored s) {
            current[k] = s;
            if (auto it = write_index.find(k); it != write_index.end()) {
                writes[it->second].second = std::move(s);
            } else {
                write_index[k] = writes.size();
                writes.emplace_back(k, std::move(s));
            }
        };

        UserRowCheck people(tx, caller);
        for (const Upload& u : uploads) {
            const Key& k = u.key;
            auto problem = row_problem(u);
            if (!problem && k.entity == "users") {
                // The earlier user record is passed on only if it is live and parses to an object;
                // a deleted or unreadable one counts as no earlier record. For a deletion the new
                // data is null.
                const auto found = current.find(k);
                json before;
                if (found != current.end() && !found->second.deleted_at && found->second.data)
                    before = json::parse(*found->second.data, nullptr, false);
                problem =
                    people.refusal(k.tenant, u.deleted ? nullptr : u.data, before.is_object() ? &before : nullptr);
            }
            std::optional<CloudStore> own;
            if (!problem && k.entity == "tenants" && !u.deleted) {
                // own is filled only for a store record that is not a deletion, and its presence
                // later turns on the cloud-held fields. Once a RUC is set, a record with taxId
                // missing, empty or not a string is refused, while a different non-empty value is
                // accepted.
                own = cloud_store(tx, k.tenant);
                const auto sent_ruc = u.data->find("taxId");
                if (own && !own->tax_id.empty() &&
                    (sent_ruc == u.data->end() || !sent_ruc->is_string() || sent_ruc->get<std::string>().empty()))
                    problem = "El RUC de la tienda no se puede borrar";
            }
            if (problem) {
                // Nothing is stored for a refused row. updated_at carries the store's new stamp,
                // so a caller must look at reason before treating it as the version of a saved
                // record.
                json a = answer(k, stamps.at(k.tenant), std::nullopt);
                a["reason"] = "ROW_ERROR";
                a["error"] = *problem;
                result.push_back(std::move(a));
                continue;
            }
            if (caller.waiter_only() && !waiter_uploads(k.entity)) {
                json a = answer(k, stamps.at(k.tenant), std::nullopt);
                a["reason"] = "WAITER_SCOPE";
                result.push_back(std::move(a));
                continue;
            }
            const std::int64_t stamp = stamps.at(k.tenant);
            auto found = current.find(k);
            // existing points into current, and write replaces that very entry, so anything about
            // the earlier version must be read before write is called. For the conflict test, a
            // base of 100 against a row stamped 120 conflicts only if another writer made it; the
            // same writer can resend after losing an answer.
            const Stored* existing = found == current.end() ? nullptr : &found->second;
            // Another writer changed the record after the version this upload started from.
            const bool conflict =
                existing && u.base && existing->updated_at > *u.base && existing->written_by != writer;

            if (u.deleted) {
                // Deleting a record that is unknown or already deleted is confirmed without a
                // write, so a repeated deletion is harmless. The first deletion's time is returned
                // when there is one, otherwise the new stamp.
                if (!existing || existing->deleted_at) {
                    result.push_back(answer(k, existing ? existing->updated_at : stamp,
                                            existing ? existing->deleted_at : std::optional(stamp)));
                } else if (conflict) {
                    // An edit made elsewhere wins over a deletion based on an older version.
                    json a = answer(k, existing->updated_at, std::nullopt);
                    // The live copy goes back with the refusal, so the device can restore what it
                    // deleted; a row without data is sent as null.
                    a["data"] = json::parse(existing->data.value_or("null"));
                    a["rejected"] = true;
                    result.push_back(std::move(a));
                } else {
                    // The data stays in the deleted row. If the record is revived later by an
                    // upload that conflicts, that kept copy is what is stored again.
                    write(k, Stored{existing->data, stamp, stamp, writer});
                    result.push_back(answer(k, stamp, stamp));
                }
                continue;
            }

            const json& sent = *u.data;
            // The answer carries the deletion time and no data. REVIVE together with rejected
            // means the record stays deleted; REVIVE without rejected, further down, means it was
            // brought back.
            if (existing && existing->deleted_at && !revives(k.entity)) {
                json a = answer(k, existing->updated_at, existing->deleted_at);
                a["reason"] = "REVIVE";
                a["rejected"] = true;
                result.push_back(std::move(a));
                continue;
            }
            const bool revived = existing && existing->deleted_at;
            // On a conflict the cloud copy wins as a whole and fields are not mixed. A stock delta
            // is still applied on top of it, so a sale made on an outdated copy of a product still
            // moves the stock.
            json stored = (conflict && existing->data) ? json::parse(*existing->data) : sent;
            if (own) {
                // The cloud's own flags of the store, answered back to a device that sent others.
                stored["isSandbox"] = own->sandbox;
                // The two billing fields are taken from the stored store record, never from the
                // upload, and are removed if the cloud has no value. A device therefore cannot
                // introduce them through this path.
                const json before = existing && existing->data ? json::parse(*existing->data, nullptr, false) : json();
                for (const char* own_field : {"sunatBillingMode", "sunatEnvironment"}) {
                    if (before.is_object() && before.contains(own_field))
                        stored[own_field] = before[own_field];
                    else
                        stored.erase(own_field);
                }
            }
            bool merged = false;
            if (u.delta) {
                // An operation moves stock by its latest delta exactly once in total: a retry
                // of the same delta moves nothing, and a retry whose delta grew (the device
                // sold more while the first answer was lost) moves only the growth.
                const json delta = (*u.delta)["currentStock"];
                // For an op_id seen for the first time the whole delta moves. If -2 was applied
                // and the retry says -3, the move is -3 - (-2) = -1; if it says -2 again, the move
                // is 0. The lookup uses store and op_id only, so an op_id must not be shared by
                // two records of a store.
                json move = delta;
                const auto op = applied_ops.find({k.tenant, u.op_id});
                if (op == applied_ops.end()) {
                    new_ops.push_back({k.tenant, u.op_id, k.entity, k.id, number_text(delta), integer(stamp)});
                } else {
                    move = op->second.is_number() ? add_exact(delta, -op->second.get<double>()) : 0.0;
                    if (move != 0.0) grown_ops.push_back({number_text(delta), k.tenant, u.op_id});
                }
                // Remembered at once, so a second row with the same operation in this upload is
                // measured against this delta and not applied in full again.
                applied_ops[{k.tenant, u.op_id}] = delta;
                json cloud_stock;
                // Only a live cloud row with a numeric stock can be moved. Without one, such as
                // for a new product, the currentStock in the record stands and the delta is just
                // recorded as applied.
                if (existing && !existing->deleted_at && existing->data) {
                    const json old = json::parse(*existing->data, nullptr, false);
                    if (old.is_object() && old.contains("currentStock") && old["currentStock"].is_number())
                        cloud_stock = old["currentStock"];
                }
                if (cloud_stock.is_number()) {
                    // The device's own total is replaced by the cloud's total plus the move. With
                    // 10 in the cloud and an upload saying 7 with a delta of -1, the stored value
                    // is 9 and the answer is marked MERGED, because the device must replace its 7.
                    stored["currentStock"] = move != 0.0 ? add_exact(cloud_stock, move) : cloud_stock.get<double>();
                    merged = !(sent.contains("currentStock") && sent["currentStock"] == stored["currentStock"]);
                }
            }
            const std::string text = stored.dump();
            // A record whose text is identical keeps its old stamp and is not written, so a plain
            // retry does not make other devices download it again. Both values must be settled
            // before write replaces the entry existing points to.
            const bool unchanged = existing && !existing->deleted_at && existing->data && *existing->data == text;
            const std::int64_t updated_at = unchanged ? existing->updated_at : stamp;
            if (!unchanged) write(k, Stored{text, stamp, std::nullopt, writer});

            json a = answer(k, updated_at, std::nullopt);
            // The stored record is returned whenever it may differ from what the device holds,
            // including when only the cloud's own store fields were put back. Otherwise the new
            // updated_at is enough.
            if (conflict || merged || revived || stored != sent) a["data"] = stored;
            if (merged) a["reason"] = "MERGED";
            // Set after MERGED and replaces it when both apply.
            if (revived) a["reason"] = "REVIVE";
            if (conflict) a["rejected"] = true;
            result.push_back(std::move(a));

            // Uses the stored version, not the sent one, so on a conflict the columns follow the
            // cloud copy that won.
            if (!unchanged && k.entity == "tenants") update_tenant_columns(tx, k.tenant, stored, stamp);
            if (!unchanged && k.entity == "sales") {
                // The counter of a series only rises: with 120 recorded, a late sale numbered 118
                // leaves 120 and one numbered 125 sets 125. Sales without a text series and a
                // positive whole correlative do not touch it.
                auto series = stored.find("series");
                auto correlative = stored.find("correlative");
                if (series != stored.end() && series->is_string() && correlative != stored.end() &&
                    correlative->is_number_integer() && correlative->get<std::int64_t>() > 0)
                    tx.query(
                        "INSERT INTO series_counters (tenant_id, series, last_correlative) VALUES (?, ?, ?) "
                        "ON CONFLICT (tenant_id, series) DO UPDATE SET last_correlative = CASE WHEN "
                        "excluded.last_correlative > series_counters.last_correlative THEN "
                        "excluded.last_correlative ELSE series_counters.last_correlative END",
                        {k.tenant, series->get<std::string>(), integer(correlative->get<std::int64_t>())});
                // The link the customer received finds this sale; a token is never moved to another.
                if (const auto token = stored.find("receiptToken");
                    token != stored.end() && token->is_string() && valid_receipt_token(token->get<std::string>()))
                    tx.query(
                        "INSERT INTO receipt_links (token, tenant_id, sale_id) VALUES (?, ?, ?) ON CONFLICT "
                        "(token) DO NOTHING",
                        {token->get<std::string>(), k.tenant, k.id});
            }
        }

        write_records(tx, writes);
        for (const auto& op : new_ops)
            tx.query(
                "INSERT INTO stock_ops (tenant_id, op_id, entity, record_id, delta, applied_at) VALUES (?, ?, ?, ?, "
                "?, ?)",
                {op[0], op[1], op[2], op[3], op[4], op[5]});
        // Must run after the inserts. An operation can be new and then grow within the same
        // upload, and its row has to exist before the larger delta is set.
        for (const auto& op : grown_ops)
            tx.query("UPDATE stock_ops SET delta = ? WHERE tenant_id = ? AND op_id = ?", {op[0], op[1], op[2]});
    });
    // The restaurant floors of the stores whose floor changed wake up; committed first, so a
    // woken device's download finds the rows.
    std::set<std::string> floors;
    // Chosen by the tables that were sent, not by the outcome of each row, so a store is also
    // woken when its floor rows were refused or unchanged.
    for (const auto& u : uploads)
        if (is_floor_table(u.key.entity)) floors.insert(u.key.tenant);
    // Names the sending device, or null when the caller has none, so a listener can tell whose
    // upload caused the message.
    const json payload = {{"d", caller.device_id ? json(*caller.device_id) : json(nullptr)}};
    for (const auto& t : floors) ctx_.ring.publish("salon:" + t, {"salon", payload.dump()});
    return result;
}

// One page of a store's records, cut down to what a waiter device may hold. The arguments are
// checked before the transaction opens, and deleted records are included so the device can remove
// its copies.
nlohmann::json RecordExchange::waiter_page(const Caller& caller, const nlohmann::json& p) {
    const std::string tenant = p.value("p_tenant_id", "");
    const auto since = p.contains("p_since") && p["p_since"].is_string() ? parse_time(p["p_since"].get<std::string>())
                                                                         : std::optional<std::int64_t>();
    // Null or missing means from the beginning. Any other value that is not a valid time is
    // refused, since treating it as missing would silently send everything again.
    if (p.contains("p_since") && !p["p_since"].is_null() && !since)
        throw CloudError(400, "22007", "p_since no es una fecha valida");
    const std::string entity =
        p.contains("p_entity") && p["p_entity"].is_string() ? p["p_entity"].get<std::string>() : "";
    if (!entity.empty() && !waiter_downloads(entity))
        throw CloudError(400, "22023", "Un equipo de mozo no descarga la tabla " + entity);
    std::vector<std::string> ids;
    // Entries that are not strings are skipped. If no id is left, the filter is not applied and
    // the page covers all ids.
    if (p.contains("p_ids") && p["p_ids"].is_array())
        for (const auto& id : p["p_ids"])
            if (id.is_string()) ids.push_back(id.get<std::string>());
    if (ids.size() > 1000) throw CloudError(400, "22023", "Demasiados ids (maximo 1000)");
    const std::int64_t offset = p.value("p_offset", 0);
    // Out-of-range limits are adjusted, not refused: 5000 becomes 1000 and -1 becomes 0, which
    // returns an empty page.
    const std::int64_t limit = std::clamp<std::int64_t>(p.value("p_limit", 1000), 0, 1000);
    if (offset < 0) throw CloudError(400, "22023", "p_offset no puede ser negativo");

    json out = json::array();
    ctx_.engine.transaction(
        [&](Tx& tx) {
            const auto reach = tenants_in_reach(tx, caller);
            if (std::find(reach.begin(), reach.end(), tenant) == reach.end())
                throw CloudError(403, "42501", "La tienda no pertenece a los negocios de este equipo");
            std::string sql = "SELECT entity, id, data, updated_at, deleted_at FROM sync_records WHERE tenant_id = ?";
            std::vector<Value> params = {tenant};
            // Strictly later than p_since. One upload gives all its rows in a store the same
            // stamp, so a page can end in the middle of a stamp. The rest must be fetched with
            // p_offset; using the last stamp seen as the new p_since would skip them.
            if (since) {
                sql += " AND updated_at > ?";
                params.push_back(integer(*since));
            }
            if (!entity.empty()) {
                sql += " AND entity = ?";
                params.push_back(entity);
            } else {
                // Built once, on first use. The names go straight into the SQL text because they
                // come from the program's own table list, not from the request.
                static const std::string list = [] {
                    std::string s;
                    for (auto t : store::tracked_tables())
                        if (waiter_downloads(t)) s += (s.empty() ? "'" : ", '") + std::string(t) + "'";
                    return s;
                }();
                sql += " AND entity IN (" + list + ")";
            }
            if (!ids.empty()) {
                sql += " AND id IN (" + placeholders(ids.size()) + ")";
                params.insert(params.end(), ids.begin(), ids.end());
            }
            // Offset paging needs an order without ties. Many rows can share an updated_at, so
            // entity and id settle it; within a single table of one store the id alone is unique.
            sql += entity.empty() ? " ORDER BY updated_at, entity, id" : " ORDER BY id";
            sql += " LIMIT ? OFFSET ?";
            params.push_back(integer(limit));
            params.push_back(integer(offset));
            for (auto& r : tx.query(sql, params)) {
                const std::string e = as_text(r[0]);
                json row = {{"tenant_id", tenant},
                            {"entity", e},
                            {"id", as_text(r[1])},
                            {"data", nullptr},
                            {"updated_at", format_time(as_int(r[3]))},
                            {"deleted_at", r[4] ? json(format_time(as_int(r[4]))) : json(nullptr)}};
                // A deleted row is sent with null data even though the cloud still holds its last
                // contents.
                if (!r[4] && r[2]) row["data"] = json::parse(waiter_view(e, *r[2]), nullptr, false);
                out.push_back(std::move(row));
            }
        },
        false);
    return out;
}

// Counts live records only, while waiter_page also returns deleted ones, so paging through a table
// can give more rows than this number. The table is required here: a missing p_entity is refused
// like an unknown one.
nlohmann::json RecordExchange::waiter_count(const Caller& caller, const nlohmann::json& p) {
    const std::string tenant = p.value("p_tenant_id", "");
    const std::string entity = p.value("p_entity", "");
    if (!waiter_downloads(entity)) throw CloudError(400, "22023", "Un equipo de mozo no descarga la tabla " + entity);
    std::int64_t count = 0;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            const auto reach = tenants_in_reach(tx, caller);
            if (std::find(reach.begin(), reach.end(), tenant) == reach.end())
                throw CloudError(403, "42501", "La tienda no pertenece a los negocios de este equipo");
            count =
                as_int(tx.query("SELECT count(*) FROM sync_records WHERE tenant_id = ? AND entity = ? AND "
                                "deleted_at IS NULL",
                                {tenant, entity})[0][0]);
        },
        false);
    return count;
}

}  // namespace tiquel::cloud
