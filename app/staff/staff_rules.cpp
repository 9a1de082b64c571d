/*
 * Answers who may assign, grant or change what on the staff screen, and reads and writes the
 * `users` records under those rules. One group of functions judges from roles and JSON records
 * already loaded; the other works through a transaction. The stores found by administered_stores
 * are what a StaffActor carries, and update_user and delete_user test the user's store against it
 * before anything else about the change. A broken rule throws UserError before the write, in the
 * same transaction, so the number of administrators counted by is_last_admin still holds when the
 * record is stored.
 */
#include "staff/staff_rules.hpp"

#include <algorithm>
#include <set>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "shell/boot.hpp"
#include "shell/modules.hpp"
#include "store/business.hpp"
#include "store/database.hpp"

namespace tiquel::staff {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// A larger number means more authority: the comparisons below let an actor act on a role only when
// its rank is strictly smaller than their own.
int rank(std::string_view role) { return shell::role_info(role).rank; }
bool admin(std::string_view role) { return shell::is_admin_role(role); }

}  // namespace

// Built on first use and kept for the life of the program. grantable_modules walks this list, so
// its order is also the order of that result. The entries are string views, so their texts must be
// literals or live as long as the list.
const std::vector<StaffModule>& staff_modules() {
    static const std::vector<StaffModule> modules = {
        {"POS", "Punto de Venta", "Cobro rapido y catalogo en mostrador"},
        {"SALON", "Salón de Mesas", "Mesas, pedidos y cocina; quien tiene Punto de Venta tambien entra"},
        {"SALES", "Ventas & Facturas", "Historial de comprobantes y ventas"},
        {"SALES_GOALS", "Metas de Ventas", "Metas mensuales y evolucion de ventas"},
        {"COMBOS", "Packs y Combos", "Crear y armar combos; los cajeros los venden desde el POS sin este permiso"},
        {"SHIFT_AUDIT", "Arqueo & Cierre de Caja", "Cuadre de turno y corte Z"},
        {"CASH_MOVEMENT", "Retiro / Entrada de Caja", "Registrar salidas por pagos o entradas de sencillo"},
        {"PRODUCTS", "Productos & Precios", "Crear productos, insumos y cambiar precios"},
        {"INVENTORY", "Inventario", "Almacen de insumos y vitrina de tienda"},
        {"RECEPTION", "Recepcion de Mercaderia", "Registro de compras e ingreso de insumos de proveedores"},
        {"TRANSFERS", "Traslados de Tienda", "Despacho, transitos y recepcion en sucursales"},
        {"PHYSICAL_INVENTORY", "Inventario Semanal", "Conteo fisico de existencias y actas de auditoria"},
        {"AUDIT_HUB", "Auditoria Integral", "Supervision consolidada de cajas, inventarios y movimientos"},
        {"SALES_ANALYTICS", "Ventas por Periodo", "Analisis detallado de ventas por dia, semana y mes"},
        {"WASTE", "Mermas y Perdidas", "Bajas por horno, rotura o vencimiento"},
        {"PRODUCTION", "Recetas & Produccion", "Fichas tecnicas y hornadas del taller"},
        {"CRM", "Clientes & Mayoristas", "Directorio de clientes y compras"},
        {"FIADOS", "Fiados", "Ventas al credito, abonos y aviso de mora; el negocio lo activa aparte de Clientes"},
        {"SERVICE_ORDERS", "Servicio tecnico", "Recibir equipos, presupuestar, cambiar estados y avisar al cliente"},
        {"REPORTS", "Reportes & Balances", "Metricas de ventas y finanzas"},
        {"TERMINALS", "Terminales y Cajas", "Activar y desactivar cajas de las tiendas que administra"},
        {"ACCOUNTING", "Contabilidad & SIRE", "Liquidacion tributaria F621, RVIE, RCE y paquete contable"},
    };
    return modules;
}

std::vector<std::string> default_modules() { return shell::role_default_modules("CASHIER"); }

// An empty list does not mean no access: the role's defaults take over, so clearing a person's
// list gives those back.
std::vector<std::string> effective_modules(const Json& user) {
    auto modules = texts_of(user, "allowedModules");
    return modules.empty() ? shell::role_default_modules(text_of(user, "role")) : modules;
}
std::vector<std::string> shown_modules_when_empty() { return {"POS", "SALES", "SHIFT_AUDIT"}; }

// WAITER drops whatever was chosen before, while the supervising roles add to it without repeating
// SALES_GOALS. Given {POS}, WAITER yields {SALON}, SUPERVISOR yields {POS, SALES_GOALS} and
// CASHIER leaves {POS}.
std::vector<std::string> modules_for_role(std::string_view role, std::vector<std::string> current) {
    if (role == "WAITER") return {"SALON"};
    if ((role == "SUPERVISOR" || role == "AREA_MANAGER") && !contains(current, "SALES_GOALS"))
        current.push_back("SALES_GOALS");
    return current;
}

bool runs_floor(const Json& store) { return shell::module_available("SALON", shell::business_from(store)); }

std::vector<std::string> assignable_roles(std::string_view actor_role, const Json& store,
                                          const std::optional<std::string>& current_role) {
    std::vector<std::string> out;
    // The order here is the order offered. SUPERADMIN is absent on purpose of the rule that it is
    // given by SUPERADMIN alone; it can appear only as the user's current role.
    for (std::string_view role : {"CASHIER", "BAKER", "WAITER", "SUPERVISOR", "AREA_MANAGER", "ADMIN"}) {
        if (role == "BAKER" && text_of(store, "businessType") != "PANADERIA") continue;
        if (role == "WAITER" && !runs_floor(store)) continue;
        // Strictly below: an actor who is no administrator cannot hand out their own rank or a
        // higher one.
        if (admin(actor_role) || rank(role) < rank(actor_role)) out.emplace_back(role);
    }
    // The current role stays in the list even when the store or the actor's rank would exclude it,
    // so the form can show it and save it unchanged.
    if (current_role && !current_role->empty() && !contains(out, *current_role)) out.push_back(*current_role);
    return out;
}

std::vector<std::string> grantable_modules(const Json& actor, const Json& store,
                                           const std::vector<std::string>& user_modules) {
    const std::string role = text_of(actor, "role");
    const auto own = texts_of(actor, "allowedModules");
    const auto active = texts_of(store, "activeModules");
    const bool bakery = text_of(store, "businessType") == "PANADERIA";
    std::vector<std::string> out;
    for (const auto& m : staff_modules()) {
        const std::string id(m.id);
        // First gate: administrators pass, others see what they hold themselves. What the user
        // already has stays listed too, so a permission given by someone else does not vanish from
        // the form.
        if (!(admin(role) || contains(own, id) || contains(user_modules, id))) continue;
        bool listed;
        // Second gate, whether the store offers the module; the order of the cases matters. SALON
        // is settled by the floor before an empty `activeModules` can list it, while that empty
        // list admits the modules below. With {POS} active, CASH_MOVEMENT is listed because POS is
        // enough for it.
        if (id == "TERMINALS")
            listed = true;
        else if (id == "SALON")
            listed = runs_floor(store);
        else if (id == "PRODUCTION" && bakery && (active.empty() || contains(active, "PRODUCTION")))
            listed = true;
        else if (active.empty())
            listed = true;
        else if (id == "CASH_MOVEMENT")
            listed = contains(active, "SHIFT_AUDIT") || contains(active, "POS") || contains(active, "CASH_MOVEMENT");
        else
            listed = shell::module_available(id, shell::business_from(store));
        if (listed) out.push_back(id);
    }
    return out;
}

// Equal ranks do not manage each other: one SUPERVISOR is refused for another, yet passes for
// their own record through the first test.
bool may_manage(const Json& actor, const Json& user) {
    if (text_of(actor, "id") == text_of(user, "id")) return true;
    const std::string role = text_of(actor, "role");
    return admin(role) || rank(text_of(user, "role")) < rank(role);
}

std::vector<std::string> administered_stores(store::Transaction& tx, const Json& actor, const std::string& chosen) {
    const std::string role = text_of(actor, "role");
    const std::string own = text_of(actor, "tenantId");
    // Everything returned is drawn from this list or checked against it, so a store of another
    // business cannot slip in.
    const auto business = store::business_stores(tx, chosen);
    if (role == "SUPERADMIN") return business;
    if (role == "ADMIN") {
        // Compared by root, so an ADMIN whose record sits in a branch administers the whole
        // business, its root included.
        if (store::business_root(tx, own) == store::business_root(tx, chosen)) return business;
        return {};
    }
    std::vector<std::string> out;
    if (role == "SUPERVISOR" || role == "AREA_MANAGER")
        if (contains(business, own)) out.push_back(own);
    // With own store B and `storeIds` {B, C, X}, where X belongs to another business, the result
    // is {B, C}: B is not repeated and X is dropped.
    if (role == "AREA_MANAGER")
        for (const auto& id : texts_of(actor, "storeIds"))
            if (contains(business, id) && !contains(out, id)) out.push_back(id);
    return out;
}

// Once `stores` is filled, the actor's own `tenantId` counts only if it is listed there.
bool StaffActor::administers(const std::string& store) const {
    return actorRole == "SUPERADMIN" || (stores.empty() ? store == tenantId : contains(stores, store));
}

std::optional<Json> user_by_email(store::Transaction& tx, std::string_view email) {
    const std::string wanted = core::normalised_email(email);
    // Without this, an empty e-mail would match the users who have none.
    if (wanted.empty()) return std::nullopt;
    std::optional<Json> found;
    tx.each("users", store::Query::all(), [&](Json&& u) {
        if (core::normalised_email(text_of(u, "email")) != wanted) return true;
        // When several users share the e-mail the earliest `createdAt` wins, compared as text; on
        // a tie the first one visited stays. The scan must therefore run to its end.
        if (!found || text_of(u, "createdAt") < text_of(*found, "createdAt")) found = std::move(u);
        return true;
    });
    return found;
}

bool is_email_registered(store::Transaction& tx, std::string_view email) {
    return user_by_email(tx, email).has_value();
}

std::optional<Json> user_by_id(store::Transaction& tx, const std::string& id) { return tx.get("users", id); }

std::vector<Json> users_of_store(store::Transaction& tx, const std::string& tenantId) {
    return users_of_stores(tx, {tenantId});
}

// Users arrive store by store, so the sort is what merges them by age; being stable, it keeps the
// order of the stores for equal dates. A store named twice would give its users twice.
std::vector<Json> users_of_stores(store::Transaction& tx, const std::vector<std::string>& tenantIds) {
    std::vector<Json> out;
    for (const auto& t : tenantIds)
        for (auto& u : tx.find("users", store::Query::where("tenantId").equals(t))) out.push_back(std::move(u));
    std::stable_sort(out.begin(), out.end(),
                     [](const Json& a, const Json& b) { return text_of(a, "createdAt") < text_of(b, "createdAt"); });
    return out;
}

// The whole `activeSession` is replaced, so the last device to claim it is the one on record. A
// blank device name becomes "Otro equipo".
bool claim_session(store::Transaction& tx, const std::string& userId, const Json& session) {
    auto user = tx.get("users", userId);
    const std::string id = text_of(session, "id"), started = text_of(session, "startedAt");
    if (!user || id.empty() || started.empty()) return false;
    std::string device(core::trim(text_of(session, "deviceName")));
    (*user)["activeSession"] = {
        {"id", id}, {"startedAt", started}, {"deviceName", device.empty() ? "Otro equipo" : device}};
    (*user)["updatedAt"] = core::now_iso();
    tx.put("users", *user);
    return true;
}

// Counts the ADMIN records of the store, not of the business, and does not look at this user's
// role: a cashier in a store with one ADMIN also gets true. Callers test for ADMIN first.
bool is_last_admin(store::Transaction& tx, const Json& user) {
    std::size_t admins = 0;
    for (const auto& u : tx.find("users", store::Query::where("tenantId").equals(text_of(user, "tenantId"))))
        if (text_of(u, "role") == "ADMIN") ++admins;
    return admins <= 1;
}

// The opening shift goes in with the user or not at all; when one is given, the transaction must
// also declare `cashShifts`.
void create_user(store::Transaction& tx, const Json& user, const std::optional<Json>& shift,
                 std::string_view actor_role) {
    if (text_of(user, "role") == "SUPERADMIN" && actor_role != "SUPERADMIN")
        throw UserError(std::string(kSuperAdminOnly));
    tx.put("users", user);
    if (shift) tx.put("cashShifts", *shift);
}

void update_user(store::Transaction& tx, const std::string& id, const Json& changes, const StaffActor& actor) {
    auto user = tx.get("users", id);
    if (!user) return;
    const bool super = actor.actorRole == "SUPERADMIN";
    // An actor without an id is refused here, since the tests for changing oneself depend on it.
    if (actor.actorId.empty() || !actor.administers(text_of(*user, "tenantId")))
        throw UserError(std::string(kTenantViolation));
    const bool self = actor.actorId == id;
    // Only a different value counts as a change, so a form that sends the same role back passes.
    if (changes.contains("role") && changes["role"] != (*user)["role"]) {
        if (self) throw UserError("No puede cambiar su propio rol.");
        if (changes["role"] == "SUPERADMIN" && !super) throw UserError(std::string(kSuperAdminOnly));
        // This holds for a SUPERADMIN as well: another ADMIN must exist in the store before the
        // last one loses the role.
        if (text_of(*user, "role") == "ADMIN" && is_last_admin(tx, *user)) throw UserError(std::string(kLastAdmin));
    }
    if (changes.contains("allowedModules") && self) {
        const auto before = texts_of(*user, "allowedModules");
        const auto after = texts_of(changes, "allowedModules");
        // Compared as sets, so the same permissions in another order or with repeats are no
        // change.
        if (std::set<std::string>(before.begin(), before.end()) != std::set<std::string>(after.begin(), after.end()))
            throw UserError("No puede cambiar sus propios permisos.");
    }
    if (changes.contains("tenantId") && changes["tenantId"] != (*user)["tenantId"]) {
        if (!super) throw UserError("Violacion de seguridad multi-tenant: no se puede mover el usuario de empresa");
        if (text_of(*user, "role") == "ADMIN" && is_last_admin(tx, *user)) throw UserError(std::string(kLastAdmin));
    }
    // `changes` is a patch: null removes a field, another value replaces it whole without merging
    // nested objects, and fields not mentioned stay.
    for (const auto& [k, v] : changes.items()) {
        if (v.is_null())
            user->erase(k);
        else
            (*user)[k] = v;
    }
    tx.put("users", *user);
}

void delete_user(store::Transaction& tx, const std::string& id, const StaffActor& actor) {
    const auto user = tx.get("users", id);
    // Deleting a user who is already gone is no error, so a repeated request does no harm.
    if (!user) return;
    if (!actor.administers(text_of(*user, "tenantId"))) throw UserError(std::string(kTenantViolation));
    if (actor.actorId == id) throw UserError("No puede eliminar su propia cuenta.");
    if (text_of(*user, "role") == "ADMIN" && is_last_admin(tx, *user)) throw UserError(std::string(kLastAdmin));
    tx.remove("users", id);
}

}  // namespace tiquel::staff
