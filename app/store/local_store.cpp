/*
 * Prepares the local database at start and later removes a business from it. initialize lets one
 * caller do the work while others wait on the same future, and run_initialization fixes the order
 * of the steps: demonstration data, migrations, then the credential cleanup. One-time steps go
 * through run_once, which records them in appMeta, so repeated starts skip them. Tenant edits pass
 * through update_tenant_keeping_sync_state, which moves the stored fingerprint along with the
 * record. Removal starts in wipe_business_if_idle, which counts unsent work before it hands the
 * tenants to remove_tenants_data.
 */
#include "store/local_store.hpp"

#include <algorithm>
#include <set>

#include "access/password.hpp"
#include "core/clock.hpp"
#include "money/money.hpp"
#include "store/business.hpp"
#include "store/demo_data.hpp"
#include "records/fingerprint.hpp"
#include "store/schema.hpp"

namespace tiquel::store {
namespace {

bool list_contains(const Json& list, std::string_view value) {
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(),
                       [&](const Json& v) { return v.is_string() && v.get<std::string>() == value; });
}

}  // namespace

// The match is exact, including case and accents, and two old names may lead to one new one:
// "Lacteos & Huevos" and "Lácteos & Embutidos" both give "Lácteos". No new name is also an old
// name, so a second pass changes nothing. The returned view points to a literal and stays valid.
std::optional<std::string_view> normalised_category(std::string_view category) {
    static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
        {"Bebidas & Gaseosas", "Bebidas"},     {"Abarrotes & Despensa", "Abarrotes"},
        {"Lacteos & Huevos", "Lácteos"},       {"Lácteos & Embutidos", "Lácteos"},
        {"Snacks & Golosinas", "Snacks"},      {"Desayunos & Calientes", "Desayunos"},
        {"Limpieza & Aseo", "Limpieza"},       {"Panaderia Salada", "Panes"},
        {"Panaderia Dulce", "Pan Dulce"},      {"Bocaditos & Salados", "Bocaditos"},
        {"Pasteleria & Dulces", "Pastelería"},
    };
    for (const auto& [from, to] : kRenames) {
        if (category == from) return to;
    }
    return std::nullopt;
}

// A caller that joins a running preparation gets that run's outcome, and its own include_demo_data
// is ignored. A call made after the run has ended starts another one, where finished migrations
// are skipped by their markers.
void LocalStore::initialize(bool include_demo_data) {
    std::shared_future<void> run;
    bool owner = false;
    std::promise<void> promise;
    {
        std::lock_guard lock(init_mutex_);
        if (init_run_) {
            run = *init_run_;
        } else {
            run = promise.get_future().share();
            init_run_ = run;
            owner = true;
        }
    }
    if (owner) {
        try {
            run_initialization(include_demo_data);
            promise.set_value();
        } catch (...) {
            // The exception goes into the future, so the waiting callers and the owner itself all
            // receive it from run.get(). Without this the code below would not clear init_run_,
            // and later calls would keep joining the failed run.
            promise.set_exception(std::current_exception());
        }
        std::lock_guard lock(init_mutex_);
        init_run_.reset();
    }
    run.get();
}

// Demonstration tenants come before the module migration so that it covers them too. Revoking
// comes before the cleanup, because the cleanup would otherwise spend a hash on a built-in user's
// plain password that is about to be erased.
void LocalStore::run_initialization(bool include_demo_data) {
    if (include_demo_data) add_demo_tenants(db_);
    migrate_tenant_modules();
    run_once("migrate:product-normalization:v1", [this] { normalise_products(); });
    if (include_demo_data) add_demo_catalogue(db_);
    run_once("migrate:revoke-legacy-credentials:v2", [this] { revoke_legacy_credentials(); });
    clean_credentials();
}

bool LocalStore::run_once(std::string_view marker, const std::function<void()>& action) {
    const bool done = db_.read({"appMeta"}, [&](Transaction& tx) { return tx.get("appMeta", marker).has_value(); });
    if (done) return false;
    // The action and its marker are written in separate transactions. If the program stops between
    // them the action runs again at the next start, so an action must give the same result when
    // repeated.
    action();
    db_.write({"appMeta"}, [&](Transaction& tx) {
        tx.put("appMeta", {{"key", marker}, {"value", "done"}, {"updatedAt", core::now_iso()}});
    });
    return true;
}

void LocalStore::migrate_tenant_modules() {
    // Tenants are listed in one transaction and each is then changed in its own. The condition is
    // tested again inside the second one, since the record may have changed or gone in between.
    const auto append_missing = [this](const std::vector<std::string_view>& wanted,
                                       const std::function<bool(const Json&)>& applies) {
        const auto tenants = db_.read({"tenants"}, [](Transaction& tx) { return tx.find("tenants"); });
        for (const auto& tenant : tenants) {
            if (!applies(tenant)) continue;
            update_tenant_keeping_sync_state(tenant["id"].get<std::string>(),
                                             [&](const std::optional<Json>& current) -> std::optional<Json> {
                                                 if (!current || !applies(*current)) return std::nullopt;
                                                 Json next = *current;
                                                 // Modules are appended at the end and those already
                                                 // listed are skipped, so the existing order stays
                                                 // and no duplicates arise.
                                                 for (auto module : wanted) {
                                                     if (!list_contains(next["activeModules"], module))
                                                         next["activeModules"].push_back(module);
                                                 }
                                                 return next;
                                             });
        }
    };
    // A tenant whose module list is absent or empty is left as it is, not given a list that holds
    // just the core modules.
    const auto has_modules = [](const Json& t) {
        const auto it = t.find("activeModules");
        return it != t.end() && it->is_array() && !it->empty();
    };
    run_once("migrate:core-modules:v1", [&] {
        append_missing({"TRANSFERS", "PHYSICAL_INVENTORY", "AUDIT_HUB", "RECEPTION", "SALES_ANALYTICS", "SALES_GOALS",
                        "ACCOUNTING"},
                       has_modules);
    });
    run_once("migrate:fiados-module:v1", [&] {
        append_missing({"FIADOS"}, [](const Json& t) {
            const auto it = t.find("activeModules");
            return it != t.end() && list_contains(*it, "CRM") && !list_contains(*it, "FIADOS");
        });
    });
}

void LocalStore::normalise_products() {
    db_.write({"products"}, [](Transaction& tx) {
        const std::string now = core::now_iso();
        std::vector<Json> changed;
        tx.each("products", Query::all(), [&](Json&& product) {
            bool dirty = false;
            const auto category = product.find("category");
            if (category != product.end() && category->is_string()) {
                if (auto renamed = normalised_category(category->get<std::string>())) {
                    *category = std::string(*renamed);
                    dirty = true;
                }
            }
            for (const char* field : {"price", "costPrice"}) {
                const auto it = product.find(field);
                // A missing or non-numeric price counts as 0, which rounding leaves equal, so the
                // field is neither created nor replaced. A price of 12.999 becomes 13 and marks
                // the product as changed.
                const double current = (it != product.end() && it->is_number()) ? it->get<double>() : 0.0;
                const double rounded = money::roundTo(current, 2);
                if (rounded != current) {
                    product[field] = rounded;
                    dirty = true;
                }
            }
            if (dirty) {
                product["updatedAt"] = now;
                changed.push_back(std::move(product));
            }
            return true;
        });
        // Changed products are gathered during the walk and stored after it, so the table is not
        // modified while it is being read. Untouched products keep their updatedAt.
        tx.put_all("products", changed);
    });
}

// Takes the stored credentials from the listed built-in users, whatever their role, and from
// administrators whose hash uses fewer iterations than new hashes do. The user record itself
// stays, without password, hash or salt.
void LocalStore::revoke_legacy_credentials() {
    static const std::set<std::string> kBuiltIn = {"user-superadmin-001", "user-admin-001",     "user-cajero-001",
                                                   "user-baker-001",      "user-admin-molinos", "user-caja-molinos",
                                                   "user-admin-delicias", "user-caja-delicias"};
    db_.write({"users"}, [](Transaction& tx) {
        for (auto& user : tx.find("users")) {
            const std::string id = user.value("id", "");
            const std::string role = user.value("role", "");
            bool weak_admin = false;
            if ((role == "ADMIN" || role == "SUPERADMIN") && user.contains("passwordHash")) {
                const std::string salt = user.value("salt", "");
                // The iteration count is read from the salt text, so no password is needed to
                // judge how strong a hash is.
                weak_admin = access::salt_iterations(salt) < access::kNewHashIterations;
            }
            if (kBuiltIn.count(id) == 0 && !weak_admin) continue;
            if (!user.contains("password") && !user.contains("passwordHash") && !user.contains("salt")) continue;
            user.erase("password");
            user.erase("passwordHash");
            user.erase("salt");
            tx.put("users", user);
        }
    });
}

void LocalStore::clean_credentials() {
    db_.write({"users"}, [](Transaction& tx) {
        for (auto& user : tx.find("users")) {
            const bool legacy = user.contains("password") || user.contains("pin") || user.contains("pinHash") ||
                                user.contains("pinSalt");
            if (!legacy) continue;
            // A plain password is hashed just when the hash or the salt is missing; a complete
            // pair is kept and the plain text dropped. PIN fields are erased without being
            // converted. Once cleaned, a user has none of these fields and later runs skip it.
            const auto password = user.find("password");
            if (password != user.end() && password->is_string() &&
                (!user.contains("passwordHash") || !user.contains("salt"))) {
                const auto hashed = access::hash_password(password->get<std::string>(), access::kDefaultIterations);
                user["passwordHash"] = hashed.hash;
                user["salt"] = hashed.salt;
            }
            for (const char* f : {"password", "pin", "pinHash", "pinSalt"}) user.erase(f);
            tx.put("users", user);
        }
    });
}

void LocalStore::update_tenant_keeping_sync_state(
    const std::string& tenant_id, const std::function<std::optional<Json>(const std::optional<Json>&)>& change) {
    db_.write({"tenants", "syncState"}, [&](Transaction& tx) {
        const auto current = tx.get("tenants", tenant_id);
        auto next = change(current);
        if (!next) return;
        const std::string key = "tenants:" + tenant_id + ":" + tenant_id;
        const auto entry = tx.get("syncState", key);
        // In step means that the stored hash equals the fingerprint of the record before the
        // change, or that neither record nor entry exists. This has to be worked out from the old
        // record, as the new one would not match.
        const bool in_step =
            (current && entry && entry->value("hash", "") == record_fingerprint("tenants", *current)) ||
            (!current && !entry);
        tx.put("tenants", *next);
        // A tenant with an earlier unsent change keeps its old entry. Refreshing the hash here
        // would make that change look uploaded.
        if (!in_step) return;
        // Starting from the existing entry keeps its other fields. For tenant-demo-001 the key is
        // "tenants:tenant-demo-001:tenant-demo-001", as the tenant is both owner and record.
        Json fresh = entry ? *entry : Json::object();
        fresh["key"] = key;
        fresh["tenantId"] = tenant_id;
        fresh["entity"] = "tenants";
        fresh["recordId"] = tenant_id;
        fresh["hash"] = record_fingerprint("tenants", *next);
        tx.put("syncState", fresh);
    });
}

void LocalStore::remove_tenants_data(const std::vector<std::string>& tenant_ids) {
    if (tenant_ids.empty()) return;
    std::vector<std::string> tables(synced_tables_in_upload_order().begin(), synced_tables_in_upload_order().end());
    for (const char* t : {"saleItems", "recipeIngredients", "syncQueue", "tenants", "syncState", "appMeta",
                          "invoiceScanDrafts", "syncDeletes"}) {
        tables.emplace_back(t);
    }
    std::vector<Json> ids(tenant_ids.begin(), tenant_ids.end());
    db_.write(tables, [&](Transaction& tx) {
        // Sale items and recipe ingredients are found through the ids of their parents, so they
        // must go first. Once the sales and recipes are removed, nothing here would lead to them.
        for (const auto& [parent, child, link] :
             {std::tuple{"sales", "saleItems", "saleId"}, std::tuple{"recipes", "recipeIngredients", "recipeId"}}) {
            const auto parents = tx.keys(parent, Query::where("tenantId").any_of(ids));
            if (parents.empty()) continue;
            tx.remove_where(child, Query::where(link).any_of(std::vector<Json>(parents.begin(), parents.end())));
        }
        const std::set<std::string> doomed(tenant_ids.begin(), tenant_ids.end());
        for (auto table : synced_tables_in_upload_order()) {
            const auto& indexes = find_table(table)->indexes;
            if (std::find(indexes.begin(), indexes.end(), "tenantId") != indexes.end()) {
                tx.remove_where(table, Query::where("tenantId").any_of(ids));
                continue;
            }
            // No tenantId index (payment-method changes): look at every record.
            std::vector<std::string> keys;
            tx.each(table, Query::all(), [&](Json&& r) {
                const auto t = r.find("tenantId");
                if (t != r.end() && t->is_string() && doomed.count(t->get<std::string>()) != 0) keys.push_back(r["id"]);
                return true;
            });
            tx.remove_all(table, keys);
        }
        tx.remove_where("invoiceScanDrafts", Query::where("tenantId").any_of(ids));
        tx.remove_where("syncQueue", Query::where("tenantId").any_of(ids));
        tx.remove_all("tenants", tenant_ids);
        tx.remove_where("syncState", Query::where("tenantId").any_of(ids));
        tx.remove_where("syncDeletes", Query::where("tenantId").any_of(ids));
        std::vector<std::string> meta;
        // These appMeta rows are found by key, such as "sync:hydrated:tenant-demo-001". Other rows
        // stay, among them the migration markers, so a wipe does not make the migrations run
        // again.
        for (const auto& id : tenant_ids) {
            for (const char* prefix :
                 {"sync:pull-cursor:", "sync:hydrated:", "sync:hydrating:", "service-unlock-key:"}) {
                meta.push_back(prefix + id);
            }
        }
        tx.remove_all("appMeta", meta);
    });
}

WipeResult LocalStore::wipe_business_if_idle(
    const std::string& tenant_id, const std::function<void()>& end_session,
    const std::function<std::size_t(const std::vector<std::string>&)>& pending_changes) {
    const auto scope = db_.read({"tenants"}, [&](Transaction& tx) {
        if (tenant_id.empty()) return tx.keys("tenants");
        // The store asked about first, then the rest of its business.
        auto ids = business_stores(tx, tenant_id);
        const auto self = std::find(ids.begin(), ids.end(), tenant_id);
        // Moves the requested store to the front and keeps the cyclic order of the rest: with B
        // requested, A, B, C becomes B, C, A.
        std::rotate(ids.begin(), self, self + 1);
        return ids;
    });
    if (scope.empty()) return {true, 0};
    // What waits to be uploaded: the queue, and the records changed since the last upload.
    std::size_t pending = db_.read({"syncQueue"}, [&](Transaction& tx) {
        return tx.count("syncQueue", Query::where("tenantId").any_of(std::vector<Json>(scope.begin(), scope.end())));
    });
    if (pending_changes) pending += pending_changes(scope);
    // Returning here leaves both the session and the data untouched, and the count tells the
    // caller how much still waits. The session ends only after this test has passed.
    if (pending > 0) return {false, pending};
    if (end_session) end_session();
    remove_tenants_data(scope);
    return {true, 0};
}

}  // namespace tiquel::store
