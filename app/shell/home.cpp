#include "shell/home.hpp"
#include "core/text.hpp"

namespace tiquel::shell {
namespace {

// Names of the area tiles; the area layout shares the grid's names where the ids match.
std::string_view area_tile_name(std::string_view id, bool shift_open) {
    struct Name {
        std::string_view id, name;
    };
    static constexpr Name kNames[] = {
        {"pos", "Punto de Venta"},
        {"salon", "Salón"},
        {"service-orders", "Servicio técnico"},
        {"sales", "Ventas"},
        {"cash-move", "Retiro / Entrada"},
        {"terminals", "Terminales & Cajas"},
        {"crm", "Clientes"},
        {"fiados", "Fiados"},
        {"users", "Personal & Cajeros"},
        {"manage-stores", "Administrar Tiendas"},
        {"add-store", "Agregar Tienda"},
        {"transfers", "Traslados de Tienda"},
        {"combos", "Packs y Combos"},
        {"products", "Productos & Precios"},
        {"inventory", "Inventario"},
        {"reception", "Recepción de Mercadería"},
        {"suppliers", "Proveedores"},
        {"purchase-orders", "Pedidos"},
        {"waste", "Mermas y Pérdidas"},
        {"physical-inv", "Inventario Físico"},
        {"invoices", "Facturas Proveedores"},
        {"sales-analytics", "Ventas por Período"},
        {"reports", "Reportes & Balances"},
        {"accounting", "Contabilidad & SIRE"},
        {"audit-hub", "Auditoría Integral"},
        {"settings", "Personalización del negocio"},
        {"sales-goals", "Metas de Ventas"},
    };
    if (id == "shift") return shift_open ? "Arqueo / Cerrar Caja" : "Abrir Turno de Caja";
    for (const auto& n : kNames) {
        if (n.id == id) return n.name;
    }
    return id;
}

// The screens this version has. Other tiles say they come later instead of opening a page
// that only says so.
bool has_screen(std::string_view view) {
    return view == "POS" || view == "PRODUCTS" || view == "USERS" || view == "SHIFT_AUDIT" || view == "FIADOS" ||
           view == "SETTINGS" || view == "MANAGE_STORES" || view == "CRM" || view == "SALES";
}

// The cash tile of either layout opens the opening count while no drawer is open; while one
// is, the audit screen, where the close is made. A user who may not see that screen still gets
// the closing count: a drawer must always be closable.
bool is_drawer_tile(std::string_view id) { return id == "cash_shift" || id == "shift"; }

// What a tile opens in place instead of a view: the drawer's count, or the new store's form.
std::string tile_action(std::string_view id, bool shift_open, bool audit_opens) {
    if (is_drawer_tile(id)) return !shift_open ? "openShift" : audit_opens ? "" : "closeShift";
    if (id == "add_store" || id == "add-store") return "addStore";
    return "";
}

}  // namespace

std::string badge_text(int count) {
    // Zero and negative counts give no badge; 9 gives "9" and 10 gives "9+", so the text stays
    // within two characters.
    if (count <= 0) return "";
    return count > 9 ? "9+" : std::to_string(count);
}

std::string_view layout_mode(const std::optional<std::string>& setting) {
    return setting && *setting == "classic" ? "classic" : "varek";
}

nlohmann::json home_view(const UserAccess& user, const Business& business, std::string_view device_class,
                         std::string_view layout, bool shift_open, std::string_view search,
                         const std::function<HomeBadges()>& count) {
    nlohmann::json out = {{"layout", layout}};
    // A tile may be enabled and still lead to the restricted panel (the layouts have their own
    // rules); shortcuts elsewhere offer only what the shell would show.
    const auto opens = [&](std::string_view view) { return !view.empty() && may_render(user, device_class, view); };
    const bool audit_opens = opens("SHIFT_AUDIT");
    std::optional<HomeBadges> counted;
    const auto badge = [&](std::string_view id) {
        if (id != "fiados" && id != "service-orders") return std::string();
        if (!counted) counted = count ? count() : HomeBadges{};
        return badge_text(id == "fiados" ? counted->fiados : counted->serviceOrders);
    };
    // Both layouts filter by name, ignoring case.
    const std::string term = core::lower_case(core::trim(search));
    const auto matches = [&](std::string_view name) {
        return term.empty() || core::lower_case(name).find(term) != std::string::npos;
    };
    if (layout == "classic") {
        nlohmann::json tiles = nlohmann::json::array();
        for (const auto& t : grid_tiles()) {
            if (!t.view.empty() && !module_available(t.view, business)) continue;  // not shown at all
            const bool enabled = grid_tile_enabled(t, user, device_class);
            std::string_view name = t.name;
            if (t.id == "cash_shift" && shift_open) name = "Arqueo / Cerrar Caja";
            if (!matches(name)) continue;
            const std::string action = tile_action(t.id, shift_open, audit_opens);
            tiles.push_back({{"id", t.id},
                             {"name", name},
                             {"view", t.view},
                             {"enabled", enabled},
                             {"opens", opens(t.view)},
                             {"badge", badge(t.id)},
                             {"action", action},
                             {"soon", action.empty() && !has_screen(t.view)},
                             {"hint", enabled ? "" : kGridDisabledHint}});
        }
        out["emptyText"] =
            tiles.empty() ? "No se encontraron módulos o aplicaciones con el término \"" + std::string(search) + "\""
                          : "";
        out["tiles"] = tiles;
        out["searchPlaceholder"] = "Buscar módulo...";
        return out;
    }
    nlohmann::json areas = nlohmann::json::array();
    for (const auto& t : area_tiles()) {
        if (!t.view.empty() && !module_available(t.view, business)) continue;  // not shown at all
        const std::string_view name = area_tile_name(t.id, shift_open);
        if (!matches(name)) continue;
        if (areas.empty() || areas.back()["title"] != t.area)
            areas.push_back({{"title", t.area}, {"tiles", nlohmann::json::array()}});
        const bool enabled = area_tile_enabled(t, user, business);
        const std::string action = tile_action(t.id, shift_open, audit_opens);
        areas.back()["tiles"].push_back({{"id", t.id},
                                         {"name", name},
                                         {"view", t.view},
                                         {"level", t.admin_level ? "ADMIN" : "CASHIER"},
                                         {"enabled", enabled},
                                         {"opens", opens(t.view)},
                                         {"badge", badge(t.id)},
                                         {"action", action},
                                         {"soon", action.empty() && !has_screen(t.view)},
                                         {"label", !enabled && t.admin_level ? kAdminRequired : ""}});
    }
    out["title"] = "Centro de administración";
    out["emptyText"] = areas.empty() ? "No se encontraron módulos con el término \"" + std::string(search) + "\"" : "";
    out["areas"] = areas;
    return out;
}

nlohmann::json open_view(const std::optional<UserAccess>& user, std::string_view device_class, std::string_view view) {
    // A view absent from module_registry(), such as ADMIN_DASHBOARD, gets the restricted form even
    // for an administrator.
    if (may_render(user, device_class, view)) {
        std::string_view label = view;
        for (const auto& m : module_registry()) {
            if (m.view == view) label = m.label;
        }
        return {{"view", view}, {"label", label}, {"render", true}};
    }
    return {{"view", view},
            {"render", false},
            {"restricted", {{"title", kRestrictedTitle}, {"text", kRestrictedText}, {"button", kRestrictedButton}}}};
}

}  // namespace tiquel::shell
