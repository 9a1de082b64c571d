/*
 * Decides which screens a user may open on a given device and in a given business, and builds the
 * home tiles and phone tabs. Stored JSON is first reduced to UserAccess and Business, and the
 * rules are then plain functions of those values and of constant tables. may_render joins the
 * device, module and registry rules but never looks at the business, which module_available judges
 * separately. The two sets of home tiles combine these rules in different ways, so a change to one
 * rule does not reach them equally. saved_stack_usable checks stored phone navigation before it is
 * taken back.
 */
#include "shell/modules.hpp"

#include <algorithm>

namespace tiquel::shell {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The entries of allowedModules that open a view.
std::vector<std::string_view> aliases(std::string_view view) {
    // Aliases work in one direction: an INVENTORY entry opens SUPPLIERS, but a SUPPLIERS entry
    // does not open INVENTORY, which falls through to the last return and is matched by its own
    // name only.
    if (view == "FIADOS") return {"FIADOS", "CRM"};
    if (view == "SALON") return {"SALON", "POS"};
    if (view == "SUPPLIERS") return {"SUPPLIERS", "INVENTORY"};
    if (view == "PURCHASE_ORDERS") return {"PURCHASE_ORDERS", "INVENTORY"};
    if (view == "INVOICES") return {"INVOICES", "SALES"};
    if (view == "TRANSFERS") return {"TRANSFERS", "INVENTORY"};
    if (view == "PHYSICAL_INVENTORY") return {"PHYSICAL_INVENTORY", "INVENTORY"};
    // An empty view gets no names, so holds_alias refuses it whatever the list contains.
    if (view.empty()) return {};
    return {view};
}

bool holds_alias(const std::vector<std::string>& list, std::string_view view) {
    const auto names = aliases(view);
    return std::any_of(names.begin(), names.end(), [&](std::string_view a) { return contains(list, a); });
}

// Anything but an array gives an empty list, and elements that are not strings are dropped. For
// allowedModules a malformed value therefore counts as no list at all.
std::vector<std::string> texts(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (value.is_array()) {
        for (const auto& v : value) {
            if (v.is_string()) out.push_back(v.get<std::string>());
        }
    }
    return out;
}

constexpr std::string_view kOptionalModules[] = {"PRODUCTION",      "WASTE",           "CRM",
                                                 "FIADOS",          "INVENTORY",       "RECEPTION",
                                                 "SALES_ANALYTICS", "TRANSFERS",       "PHYSICAL_INVENTORY",
                                                 "SUPPLIERS",       "PURCHASE_ORDERS", "AUDIT_HUB",
                                                 "ACCOUNTING",      "SALES_GOALS",     "COMBOS"};

}  // namespace

bool is_admin_role(std::string_view role) { return role == "ADMIN" || role == "SUPERADMIN"; }

UserAccess user_access_from(const nlohmann::json& user) {
    UserAccess access;
    // A missing or non-text role stays empty: it is not an administrator and gets the same default
    // modules as any role but WAITER.
    if (const auto r = user.find("role"); r != user.end() && r->is_string()) access.role = r->get<std::string>();
    if (const auto m = user.find("allowedModules"); m != user.end()) access.allowedModules = texts(*m);
    return access;
}

Business business_from(const nlohmann::json& tenant) {
    Business b;
    if (const auto t = tenant.find("businessType"); t != tenant.end() && t->is_string())
        b.businessType = t->get<std::string>();
    // The list stays unset unless the record holds an array. module_available treats an unset list
    // and an empty one alike.
    if (const auto m = tenant.find("activeModules"); m != tenant.end() && m->is_array()) b.activeModules = texts(*m);
    return b;
}

const std::vector<ModuleEntry>& module_registry() {
    // Membership here matters beyond the labels: registry_allows refuses a view that is not
    // listed, even to an administrator, and is_known_view rejects saved entries that name one.
    static const std::vector<ModuleEntry> registry = {
        {"POS", "Punto de Venta"},
        {"SALES", "Ventas & Facturacion"},
        {"INVOICES", "Facturas de Proveedores"},
        {"SALES_ANALYTICS", "Ventas por Periodo"},
        {"SHIFT_AUDIT", "Arqueo & Cierre de Caja"},
        {"PRODUCTS", "Productos & Precios"},
        {"INVENTORY", "Control de inventario"},
        {"RECEPTION", "Recepción de mercadería"},
        {"PRODUCTION", "Taller & Recetas"},
        {"WASTE", "Mermas y Perdidas"},
        {"TRANSFERS", "Traslados entre Tiendas"},
        {"SUPPLIERS", "Proveedores"},
        {"PURCHASE_ORDERS", "Pedidos"},
        {"PHYSICAL_INVENTORY", "Inventariado Fisico Semanal"},
        {"CRM", "Clientes"},
        {"FIADOS", "Fiados"},
        {"REPORTS", "Reportes & Balances"},
        {"USERS", "Personal & Cajeros"},
        {"MANAGE_STORES", "Administracion de Tiendas"},
        {"TERMINALS", "Terminales & Cajas"},
        {"AUDIT_HUB", "Auditoria Integral"},
        {"ACCOUNTING", "Contabilidad & SIRE SUNAT"},
        {"SETTINGS", "Personalización del negocio"},
        {"SALES_GOALS", "Metas de Ventas"},
        {"COMBOS", "Packs y Combos"},
        {"SALON", "Salón"},
        {"SERVICE_ORDERS", "Servicio técnico"},
    };
    return registry;
}

std::vector<std::string> role_default_modules(std::string_view role) {
    if (role == "WAITER") return {"SALON"};
    // CASH_MOVEMENT has no entry in module_registry, so naming it here does not make may_render
    // accept it as a view.
    return {"POS", "SALES", "SHIFT_AUDIT", "CASH_MOVEMENT"};
}

bool module_allowed(const UserAccess& user, std::string_view view) {
    if (is_admin_role(user.role)) return true;
    // A list in the record replaces the role's defaults rather than adding to them. A CASHIER with
    // only CRM may open CRM and, through the alias, FIADOS, but no longer POS.
    return holds_alias(user.allowedModules.empty() ? role_default_modules(user.role) : user.allowedModules, view);
}

bool device_allows(std::string_view device_class, std::string_view view) {
    return device_class != "WAITER" || view == "SALON";
}

bool is_module_allowed_for_user(const std::optional<UserAccess>& user, std::string_view device_class,
                                std::string_view view) {
    // has_value must come first, since the module rule dereferences the user. The device rule
    // binds administrators too: on a WAITER device they open only SALON.
    return user.has_value() && device_allows(device_class, view) && module_allowed(*user, view);
}

bool registry_allows(const UserAccess& user, std::string_view view) {
    const auto& registry = module_registry();
    if (std::none_of(registry.begin(), registry.end(), [&](const ModuleEntry& e) { return e.view == view; })) {
        return false;
    }
    // Decided by role alone: an allowedModules entry cannot grant these three views to anyone
    // else.
    if (view == "USERS" || view == "MANAGE_STORES" || view == "SETTINGS") return is_admin_role(user.role);
    // Other roles need both the right rank and an explicit entry. The list is searched directly,
    // so role defaults are not consulted.
    if (view == "TERMINALS") {
        return is_admin_role(user.role) || ((user.role == "AREA_MANAGER" || user.role == "SUPERVISOR") &&
                                            contains(user.allowedModules, "TERMINALS"));
    }
    // A SUPERVISOR passes here without an entry, but may_render still asks module_allowed as well.
    if (view == "SALES_GOALS")
        return is_admin_role(user.role) || user.role == "SUPERVISOR" || module_allowed(user, view);
    // A CASHIER is refused even with COMBOS in the list.
    if (view == "COMBOS") return user.role != "CASHIER" && module_allowed(user, view);
    return module_allowed(user, view);
}

bool may_render(const std::optional<UserAccess>& user, std::string_view device_class, std::string_view view) {
    // The first call returns false for an absent user, and the short circuit is what makes
    // dereferencing it afterwards valid.
    return is_module_allowed_for_user(user, device_class, view) && registry_allows(*user, view);
}

bool module_available(std::string_view view, const Business& business) {
    const bool has_list = business.activeModules && !business.activeModules->empty();
    // The conditional produces a temporary vector, a copy when a list exists, and the reference
    // keeps it alive until the function returns.
    const auto& list = has_list ? *business.activeModules : std::vector<std::string>{};
    // SALON and SERVICE_ORDERS are not in kOptionalModules, so they must be settled before the
    // general rule, which would report them available. A non-empty list decides; without one the
    // business type does, and an unknown type means unavailable.
    if (view == "SALON") {
        if (has_list) return contains(list, "SALON");
        return business.businessType == "RESTAURANTE" || business.businessType == "CAFETERIA";
    }
    if (view == "SERVICE_ORDERS") {
        if (has_list) return contains(list, "SERVICE_ORDERS");
        return business.businessType == "TECNOLOGIA";
    }
    // A known type other than PANADERIA rules PRODUCTION out even when the list names it. With no
    // type recorded, the general rule below decides.
    if (view == "PRODUCTION" && business.businessType && *business.businessType != "PANADERIA") return false;
    const bool optional =
        std::find(std::begin(kOptionalModules), std::end(kOptionalModules), view) != std::end(kOptionalModules);
    // Only optional modules depend on the list, and without a list they are all available. With
    // the list {"INVENTORY"}, SUPPLIERS is available, CRM is not, and POS still is because it is
    // not optional.
    if (optional && has_list) {
        if ((view == "SUPPLIERS" || view == "PURCHASE_ORDERS") && contains(list, "INVENTORY")) return true;
        return contains(list, view);
    }
    return true;
}

const std::vector<GridTile>& grid_tiles() {
    static const std::vector<GridTile> tiles = {
        {"pos", "Punto de Venta", "POS"},
        {"salon", "Salón", "SALON"},
        {"service-orders", "Servicio técnico", "SERVICE_ORDERS"},
        {"sales", "Ventas", "SALES"},
        {"sales_analytics", "Ventas por Período", "SALES_ANALYTICS"},
        {"cash_shift", "Abrir Turno de Caja", "SHIFT_AUDIT"},
        {"cash_movement", "Retiro / Entrada", ""},
        {"products", "Productos & Precios", "PRODUCTS"},
        {"inventory", "Inventario", "INVENTORY"},
        {"reception", "Recepción de Mercadería", "RECEPTION"},
        {"suppliers", "Proveedores", "SUPPLIERS"},
        {"purchase-orders", "Pedidos", "PURCHASE_ORDERS"},
        {"waste", "Mermas y Pérdidas", "WASTE"},
        {"crm", "Clientes", "CRM"},
        {"fiados", "Fiados", "FIADOS"},
        {"reports", "Reportes & Balances", "REPORTS"},
        {"users", "Personal & Cajeros", "USERS"},
        {"settings", "Personalización del negocio", "SETTINGS"},
        {"add_store", "Agregar Tienda", ""},
        {"manage_stores", "Administrar Tiendas", "MANAGE_STORES"},
        {"terminals", "Terminales & Cajas", "TERMINALS"},
        {"accounting", "Contabilidad & SIRE", "ACCOUNTING"},
        {"production", "Recetas & Producción", "PRODUCTION"},
        {"invoices", "Facturas Proveedores", "INVOICES"},
        {"transfers", "Traslados de Tienda", "TRANSFERS"},
        {"physical_inventory", "Inventario Físico", "PHYSICAL_INVENTORY"},
        {"audit_hub", "Auditoría Integral", "AUDIT_HUB"},
        {"sales_goals", "Metas de Ventas", "SALES_GOALS"},
        {"combos", "Packs y Combos", "COMBOS"},
    };
    return tiles;
}

bool grid_tile_enabled(const GridTile& tile, const UserAccess& user, std::string_view device_class) {
    // Tiles without a view fail here on a WAITER device, because an empty view is not SALON. This
    // comes before the exceptions below, so cash_movement is disabled there too, even for an
    // administrator.
    if (!device_allows(device_class, tile.view)) return false;
    if (is_admin_role(user.role) || tile.id == "cash_movement" || tile.id == "cash_shift") return true;
    // With a list, a tile that opens a dialog has no module to match and is refused. In this table
    // that leaves add_store to administrators.
    if (!user.allowedModules.empty()) return !tile.view.empty() && holds_alias(user.allowedModules, tile.view);
    return tile.view == "POS" || tile.view == "SALES" || tile.view == "SHIFT_AUDIT";
}

const std::vector<AreaTile>& area_tiles() {
    static constexpr std::string_view kSales = "Caja y Operaciones de Venta";
    static constexpr std::string_view kCommerce = "Gestión Comercial, Tiendas y Personal";
    static constexpr std::string_view kStock = "Inventario, Almacén y Abastecimiento";
    static constexpr std::string_view kFinance = "Finanzas, Tributación y Reportes";
    // The ids differ from those in grid_tiles, for example "shift" here and "cash_shift" there, so
    // the two tables cannot be matched by id.
    static const std::vector<AreaTile> tiles = {
        {"pos", kSales, false, "POS"},
        {"salon", kSales, false, "SALON"},
        {"service-orders", kSales, false, "SERVICE_ORDERS"},
        {"sales", kSales, false, "SALES"},
        {"shift", kSales, false, "SHIFT_AUDIT"},
        {"cash-move", kSales, false, ""},
        {"terminals", kSales, true, "TERMINALS"},
        {"crm", kCommerce, false, "CRM"},
        {"fiados", kCommerce, false, "FIADOS"},
        {"users", kCommerce, true, "USERS"},
        {"manage-stores", kCommerce, true, "MANAGE_STORES"},
        {"add-store", kCommerce, true, ""},
        {"transfers", kCommerce, true, "TRANSFERS"},
        {"combos", kCommerce, true, "COMBOS"},
        {"products", kStock, false, "PRODUCTS"},
        {"inventory", kStock, true, "INVENTORY"},
        {"reception", kStock, true, "RECEPTION"},
        {"suppliers", kStock, true, "SUPPLIERS"},
        {"purchase-orders", kStock, true, "PURCHASE_ORDERS"},
        {"waste", kStock, false, "WASTE"},
        {"physical-inv", kStock, true, "PHYSICAL_INVENTORY"},
        {"invoices", kStock, true, "INVOICES"},
        {"sales-analytics", kFinance, true, "SALES_ANALYTICS"},
        {"reports", kFinance, true, "REPORTS"},
        {"accounting", kFinance, true, "ACCOUNTING"},
        {"audit-hub", kFinance, true, "AUDIT_HUB"},
        {"settings", kFinance, true, "SETTINGS"},
        {"sales-goals", kFinance, true, "SALES_GOALS"},
    };
    return tiles;
}

bool area_tile_enabled(const AreaTile& tile, const UserAccess& user, const Business& business) {
    // Checked before the SUPERADMIN shortcut, so these two tiles are off for every role when the
    // business does not have the module.
    if ((tile.view == "SALON" || tile.view == "SERVICE_ORDERS") && !module_available(tile.view, business)) return false;
    if (user.role == "SUPERADMIN") return true;
    // An admin-level tile needs ADMIN or a matching entry. The add-store tile has no view and so
    // no aliases, which means no entry can enable it.
    if (tile.admin_level && user.role != "ADMIN" && !holds_alias(user.allowedModules, tile.view)) return false;
    // Unlike module_allowed, this also limits an ADMIN whose list is not empty: with only POS
    // listed, the crm tile is disabled. An empty list restricts nothing at this step.
    if (!tile.view.empty() && !user.allowedModules.empty() && !holds_alias(user.allowedModules, tile.view))
        return false;
    return tile.view.empty() || module_available(tile.view, business);
}

std::string_view form_factor(const Screen& screen) {
    if (screen.platform == "DESKTOP" || (!screen.coarse_pointer && screen.platform != "ANDROID")) return "DESKTOP";
    // This asks whether the sizes are known, not whether they are zero: a measured width of 0 goes
    // on to the comparison below.
    if (!screen.width || !screen.height) return "TABLET";
    // The shorter side is used so that turning the device does not change the answer: 800 by 390
    // and 390 by 800 are both PHONE. A shorter side of exactly 600 is a TABLET.
    return std::min(*screen.width, *screen.height) < 600 ? "PHONE" : "TABLET";
}

std::string_view orientation(int width, int height) { return width > height ? "LANDSCAPE" : "PORTRAIT"; }

std::vector<PhoneTab> phone_tabs(const UserAccess& user, std::string_view device_class, std::string_view form_factor) {
    const auto may_open = [&](std::string_view view) { return may_render(user, device_class, view); };
    std::vector<PhoneTab> tabs;
    if (form_factor == "TABLET" && may_open("POS")) tabs.push_back({"pos", "Caja", "POS"});
    // The home and "more" tabs are added without asking may_open, which would refuse kHomeView
    // because it is not in the registry. They are the only tabs left on a WAITER device.
    tabs.push_back({"home", "Inicio", kHomeView});
    const std::vector<PhoneTab> middle =
        is_manager_role(user.role)
            ? std::vector<PhoneTab>{{"inventory", "Inventario", "INVENTORY"}, {"reception", "Recepción", "RECEPTION"}}
            : std::vector<PhoneTab>{{"reception", "Recepción", "RECEPTION"}, {"crm", "Clientes", "CRM"}};
    for (const auto& tab : middle) {
        if (may_open(tab.view)) tabs.push_back(tab);
    }
    tabs.push_back({"more", "Más", kHomeView});
    return tabs;
}

bool is_known_view(std::string_view view) {
    // Neither of these is in the registry, so they have to be accepted by name.
    if (view == kHomeView || view == "ADMIN_DASHBOARD") return true;
    const auto& r = module_registry();
    return std::any_of(r.begin(), r.end(), [&](const ModuleEntry& e) { return e.view == view; });
}

// Checks the whole shape before the form is used, because PhoneNavigation reads the active stack
// and its last entry without checks of its own. Views are only tested for being known here, not
// for being allowed to this user.
bool saved_stack_usable(const nlohmann::json& saved, std::string_view owner, std::int64_t now_ms) {
    constexpr std::int64_t kMaxAge = 12LL * 60 * 60 * 1000;
    // An identifier is text of 1 to 80 bytes. The size counts bytes, so accented letters take more
    // than one.
    const auto identifier = [](const nlohmann::json& v) {
        return v.is_string() && !v.get_ref<const std::string&>().empty() &&
               v.get_ref<const std::string&>().size() <= 80;
    };
    if (!saved.is_object() || saved.value("v", 0) != 1) return false;
    // The key is looked up before it is indexed, because indexing a const JSON object with a
    // missing key is undefined behaviour.
    if (!saved.contains("owner") || !saved["owner"].is_string() || saved["owner"].get<std::string>() != owner)
        return false;
    if (!saved.contains("savedAt") || !saved["savedAt"].is_number()) return false;
    const double at = saved["savedAt"].get<double>();
    // A time in the future is refused, and so is an age above 43,200,000 ms. Exactly twelve hours
    // still passes.
    if (at > double(now_ms) || double(now_ms) - at > double(kMaxAge)) return false;
    const auto state = saved.find("state");
    if (state == saved.end() || !state->is_object()) return false;
    const auto active = state->find("activeTab");
    const auto stacks = state->find("stacks");
    if (active == state->end() || !identifier(*active) || stacks == state->end() || !stacks->is_object()) return false;
    for (auto it = stacks->begin(); it != stacks->end(); ++it) {
        // An empty stack is refused because the top entry is read with back(). The limit of 20
        // equals kPhoneStackLimit, and the two must change together or longer saved stacks would
        // be rejected.
        if (it.key().empty() || it.key().size() > 80 || !it->is_array() || it->empty() || it->size() > 20) return false;
        for (const auto& entry : *it) {
            // A missing view becomes null and fails the identifier test, so indexing "view" on the
            // next line happens only when it exists and is text.
            if (!entry.is_object() || !identifier(entry.value("view", nlohmann::json())) ||
                !is_known_view(entry["view"].get<std::string>())) {
                return false;
            }
            // Either key may be absent, but one that is present must be a valid identifier, so an
            // explicit null rejects the whole form.
            for (const char* optional : {"screen", "id"}) {
                if (entry.contains(optional) && !identifier(entry[optional])) return false;
            }
        }
    }
    // The active tab must have a stack of its own. The loop has already shown that each stack
    // present holds at least one entry.
    return stacks->contains(active->get<std::string>());
}

}  // namespace tiquel::shell
