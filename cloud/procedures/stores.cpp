// Stores, terminal series and device reports.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "core/log.hpp"
#include "core/text.hpp"
#include "procedures/stores.hpp"
#include "time.hpp"

namespace tiquel::cloud {
namespace {

using nlohmann::json;

// Reads one optional text parameter. A missing or null one comes back as "", so callers treat
// absent and empty alike, while a number, object or other type is refused with a 400 naming the
// parameter.
std::string optional_text(const json& p, const char* name) {
    auto it = p.find(name);
    if (it == p.end() || it->is_null()) return "";
    if (!it->is_string()) throw CloudError(400, "22023", std::string(name) + " debe ser texto");
    return it->get<std::string>();
}

// An id is 1 to 64 bytes of letters, digits, '-' or '_'. The lambda takes unsigned char because
// isalnum is undefined for negative values, which a plain char may hold for bytes above 127.
bool valid_id(const std::string& id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

json tenant_row(Tx& tx, const std::string& id) {
    const auto r = tx.query(
        "SELECT id, parent_tenant_id, business_name, trade_name, tax_id, is_branch, is_sandbox, created_at FROM "
        "tenants "
        "WHERE id = ?",
        {id});
    // An unknown id gives a JSON null. parent_tenant_id and tax_id keep a database null as JSON
    // null instead of turning it into an empty string.
    if (r.empty()) return nullptr;
    return {{"id", as_text(r[0][0])},
            {"parent_tenant_id", r[0][1] ? json(*r[0][1]) : json(nullptr)},
            {"business_name", as_text(r[0][2])},
            {"trade_name", as_text(r[0][3])},
            {"tax_id", r[0][4] ? json(*r[0][4]) : json(nullptr)},
            {"is_branch", as_int(r[0][5]) != 0},
            {"is_sandbox", as_int(r[0][6]) != 0},
            {"created_at", format_time(as_int(r[0][7]))}};
}

// Throws unless the caller has a device and its status is APPROVED. Once it returns, device_id is
// known to hold a value.
const Caller& approved_device(const Caller& caller) {
    if (!caller.device_id || caller.device_status != "APPROVED")
        throw CloudError(403, "42501", "Este equipo no esta autorizado para el negocio");
    return caller;
}

constexpr std::string_view kSlotAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Equals the length of kSlotAlphabet, 10 digits plus 26 letters. Raising it alone would make
// series_code read past the end of the alphabet.
constexpr int kMaxSeriesSlots = 36;
constexpr int kMaxStoresPerRuc = 99;

// The store's place, from 1, among the stores of its business that share its RUC, ordered as
// a till orders them (time of creation, then id), so that a till without its series yet
// numbers offline in the series the cloud will give it.
int store_index(Tx& tx, const std::string& tenant) {
    // The join goes from the asked store (t) to every store with the same root_id (s), so the rows
    // include the asked store itself.
    const auto rows = tx.query(
        "SELECT s.id, s.tax_id, s.created_at FROM tenants s JOIN tenants t ON t.root_id = s.root_id WHERE t.id = ?",
        {tenant});
    // Stores are grouped by trimmed RUC. One without a RUC uses its own id as key, so it groups
    // with no other store by a blank RUC and counts from 1 by itself.
    const auto key = [](const Row& r) {
        const std::string ruc = r[1] ? std::string(core::trim(as_text(r[1]))) : "";
        return ruc.empty() ? as_text(r[0]) : ruc;
    };
    const auto self = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return as_text(r[0]) == tenant; });
    if (self == rows.end()) return 1;
    std::vector<std::pair<std::int64_t, std::string>> siblings;
    for (const auto& r : rows)
        if (key(r) == key(*self)) siblings.emplace_back(as_int(r[2]), as_text(r[0]));
    // Pairs compare by creation time first and id second. With (100, b), (100, a) and (200, c) the
    // order is a, b, c, so store b gets place 2.
    std::sort(siblings.begin(), siblings.end());
    // The search finds its store, because the asked store matches its own key and was put in the
    // list above.
    const auto at = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.second == tenant; });
    return static_cast<int>(at - siblings.begin()) + 1;
}

// The three characters after the series letter: the slot's character and the store's index
// (slot 1 of store 1 is 001, slot 2 is 101, slot 11 is A01). Nothing past 36 tills or 99
// stores of one RUC: the till then says why it cannot issue.
std::optional<std::string> series_code(std::int64_t slot, int index) {
    // The range check comes before the alphabet is indexed and also keeps the number at two
    // digits, which the four-byte buffer needs: one character, two digits and the terminator.
    if (slot < 1 || slot > kMaxSeriesSlots || index < 1 || index > kMaxStoresPerRuc) return std::nullopt;
    char buf[4];
    std::snprintf(buf, sizeof buf, "%c%02d", kSlotAlphabet[static_cast<std::size_t>(slot - 1)], index);
    return std::string(buf);
}

}  // namespace

// Registers a store either as a new business (no parent) or as a branch of an existing one, and
// returns its row. Parameters are checked before the transaction opens; ownership is checked
// inside it, against the rows as they stand there.
json StoreProcedures::register_store(const Caller& caller, const json& p) {
    if (!caller.user_id)
        throw CloudError(401, "42501", "Inicie sesion con la cuenta del negocio para registrar la tienda");
    const std::string id = optional_text(p, "p_tenant_id");
    const std::string parent = optional_text(p, "p_parent_tenant_id");
    const std::string business_name = optional_text(p, "p_business_name");
    const std::string trade_name = optional_text(p, "p_trade_name");
    const std::string tax_id = optional_text(p, "p_tax_id");
    // A flag that is missing or not a boolean counts as false, unlike the text parameters, where a
    // wrong type is an error.
    const bool sandbox = p.contains("p_is_sandbox") && p["p_is_sandbox"].is_boolean() && p["p_is_sandbox"].get<bool>();
    if (!valid_id(id)) throw CloudError(400, "22023", "El identificador de la tienda no es valido");
    // The limit counts bytes, so an accented letter in UTF-8 uses two of the 200.
    if (business_name.empty() || business_name.size() > 200)
        throw CloudError(400, "22023", "Falta el nombre del negocio");
    if (parent == id) throw CloudError(400, "22023", "Una tienda no puede ser sucursal de si misma");

    json out;
    ctx_.engine.transaction([&](Tx& tx) {
        const std::int64_t now_us = ctx_.now();
        // Looked up before anything about the parent, so a repeated call is answered from the
        // stored row and its new names or parent are ignored.
        const auto existing = tx.query("SELECT root_id FROM tenants WHERE id = ?", {id});
        if (!existing.empty()) {
            // Registering again (an answer lost on the way) returns the same store.
            const std::string root = as_text(existing[0][0]);
            if (std::find(caller.member_roots.begin(), caller.member_roots.end(), root) == caller.member_roots.end())
                throw CloudError(409, "23505", "Esa tienda ya esta registrada en otro negocio");
            out = tenant_row(tx, id);
            return;
        }
        // A store without a parent is the root of its own business, so its root_id equals its id.
        std::string root = id;
        if (!parent.empty()) {
            const auto pr = tx.query("SELECT root_id FROM tenants WHERE id = ?", {parent});
            if (pr.empty() ||
                std::find(caller.roots.begin(), caller.roots.end(), as_text(pr[0][0])) == caller.roots.end())
                throw CloudError(403, "42501", "La tienda principal no pertenece a esta cuenta");
            // The root is copied from the parent's row, not set to the parent's id. A branch
            // registered under another branch therefore still belongs to the same root, and
            // lookups by root_id need no walk up the tree.
            root = as_text(pr[0][0]);
            // A till of the business reaches it, but only its owner or an administrator adds stores.
            if (tx.query("SELECT 1 FROM tenant_members m JOIN tenants t ON t.id = m.tenant_id WHERE m.user_id = ? "
                         "AND t.root_id = ? AND m.role IN ('OWNER', 'ADMIN')",
                         {*caller.user_id, root})
                    .empty())
                throw CloudError(403, "42501", "Solo el dueño o un administrador del negocio registra sus tiendas");
        }
        // An empty trade name falls back to the business name, an empty RUC is stored as null, and
        // is_branch follows from having a parent.
        tx.query(
            "INSERT INTO tenants (id, root_id, parent_tenant_id, business_name, trade_name, tax_id, is_branch, "
            "is_sandbox, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, root, parent.empty() ? kNull : Value(parent), business_name,
             trade_name.empty() ? business_name : trade_name, tax_id.empty() ? kNull : Value(tax_id),
             integer(parent.empty() ? 0 : 1), integer(sandbox ? 1 : 0), *caller.user_id, integer(now_us),
             integer(now_us)});
        // Only a new business gets an OWNER row. A branch needs none here, since the role check
        // above finds members through any store of the same root.
        if (parent.empty())
            tx.query("INSERT INTO tenant_members (tenant_id, user_id, role, created_at) VALUES (?, ?, 'OWNER', ?)",
                     {id, *caller.user_id, integer(now_us)});
        out = tenant_row(tx, id);
    });
    return out;
}

// Calling it again for the same device and store returns the slot already stored, so it can run on
// each request. It must run inside the caller's transaction, because the slot is chosen from rows
// read just before the insert.
std::int64_t assign_series_slot(Tx& tx, const std::string& tenant, const std::string& device_id, std::int64_t now_us) {
    const auto mine =
        tx.query("SELECT slot FROM terminal_slots WHERE tenant_id = ? AND device_id = ?", {tenant, device_id});
    if (!mine.empty()) return as_int(mine[0][0]);
    std::int64_t slot = 1;
    // Walks the slots in ascending order and stops at the first gap: none gives 1, slots 1, 2, 3
    // give 4, and 1, 2, 4 give 3. No upper limit applies here; series_code refuses slots above 36.
    for (const auto& r : tx.query("SELECT slot FROM terminal_slots WHERE tenant_id = ? ORDER BY slot", {tenant})) {
        if (as_int(r[0]) != slot) break;
        ++slot;
    }
    tx.query("INSERT INTO terminal_slots (tenant_id, slot, device_id, assigned_at) VALUES (?, ?, ?, ?)",
             {tenant, integer(slot), device_id, integer(now_us)});
    return slot;
}

// The till's BOLETA and FACTURA series in its own store and the last numbers the cloud has
// seen of them. A till approved before slots existed gets its slot here.
json StoreProcedures::ensure_device_series(const Caller& caller) {
    approved_device(caller);
    json out = json::array();
    // Waiter devices and devices without a store get an empty array, not an error, and take no
    // slot.
    if (caller.device_class == "WAITER" || caller.device_tenant.empty()) return out;
    const std::string& tenant = caller.device_tenant;
    ctx_.engine.transaction([&](Tx& tx) {
        // Emptied at the start of the body, so running it again would not add a second entry.
        out = json::array();
        const std::int64_t slot = assign_series_slot(tx, tenant, *caller.device_id, ctx_.now());
        // The slot is copied to the terminal's row on each call, which also fills it in for tills
        // that already had one in terminal_slots.
        tx.query("UPDATE terminals SET series_slot = ? WHERE id = ?", {integer(slot), *caller.device_id});
        // A code already stored wins and is not computed again, so a till keeps its series even if
        // the store's place among its siblings changes later.
        auto code = tx.query("SELECT code FROM device_series WHERE tenant_id = ? AND device_id = ?",
                             {tenant, *caller.device_id});
        if (code.empty()) {
            const auto made = series_code(slot, store_index(tx, tenant));
            // Leaves the array empty when slot or store is out of range. It returns instead of
            // throwing, so the slot assigned above is not undone by an error.
            if (!made) return;
            // Stores that share a RUC share the tax authority's series space.
            // A business's own stores only: another business that writes the same RUC on a store
            // takes nothing from this one.
            const auto t = tx.query("SELECT tax_id, root_id FROM tenants WHERE id = ?", {tenant});
            // Trimmed the same way as in store_index, so both group the same stores under one RUC.
            const std::string tax = t.empty() || !t[0][0] ? "" : std::string(core::trim(as_text(t[0][0])));
            // With root A and RUC 123 the space is "ruc:A:123"; a store S without a RUC gets
            // "store:S". The prefixes keep the two kinds apart.
            const std::string space = tax.empty() ? "store:" + tenant : "ruc:" + as_text(t[0][1]) + ":" + tax;
            if (!tx.query("SELECT 1 FROM device_series WHERE series_space = ? AND code = ?", {space, *made}).empty()) {
                // Only when a store of the RUC was removed and the places moved: no series
                // rather than another till's.
                log::warn("series", "serie " + *made + " ya asignada en " + space + ": la caja " + *caller.device_id +
                                        " queda sin serie propia");
                return;
            }
            tx.query("INSERT INTO device_series (series_space, tenant_id, device_id, code) VALUES (?, ?, ?, ?)",
                     {space, tenant, *caller.device_id, *made});
            // Shaped like a query result of one row and one column, so new and stored codes are
            // read by the same line below.
            code = {{*made}};
        }
        const std::string c = as_text(code[0][0]);
        // A series without a counter yet reports 0. Code 001 is looked up as B001 for boletas and
        // F001 for facturas.
        auto last = [&](const std::string& series) {
            const auto r = tx.query("SELECT last_correlative FROM series_counters WHERE tenant_id = ? AND series = ?",
                                    {tenant, series});
            return r.empty() ? 0 : as_int(r[0][0]);
        };
        out.push_back(
            {{"tenant_id", tenant}, {"code", c}, {"last_boleta", last("B" + c)}, {"last_factura", last("F" + c)}});
    });
    return out;
}

// Stores the parameters whole, as JSON text, replacing the previous report. A caller without a
// device gets false instead of an error.
json StoreProcedures::report_sync_health(const Caller& caller, const json& p) {
    if (!caller.device_id) return false;
    ctx_.engine.transaction([&](Tx& tx) {
        // The clock is read once, so health_at and last_seen_at hold the same instant.
        const std::int64_t now_us = ctx_.now();
        tx.query("UPDATE terminals SET health = ?, health_at = ?, last_seen_at = ? WHERE id = ?",
                 {p.dump(), integer(now_us), integer(now_us), *caller.device_id});
    });
    return true;
}

// Both values are overwritten together: a parameter left out is stored as an empty string and does
// not keep the earlier value.
json StoreProcedures::report_app_version(const Caller& caller, const json& p) {
    if (!caller.device_id) return false;
    const std::string version = optional_text(p, "p_version");
    const std::string platform = optional_text(p, "p_platform");
    if (version.size() > 40 || platform.size() > 20) throw CloudError(400, "22023", "Version o plataforma no valida");
    ctx_.engine.transaction([&](Tx& tx) {
        tx.query("UPDATE terminals SET app_version = ?, platform = ? WHERE id = ?",
                 {version, platform, *caller.device_id});
    });
    return true;
}

}  // namespace tiquel::cloud
