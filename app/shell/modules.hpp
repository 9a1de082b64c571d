#pragma once
// Which screens ("views") a user may open: roles and their ranks, the module registry, the
// module rule, the device rule, the business availability rule and the home tiles.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/roles.hpp"

namespace tiquel::shell {

using store::is_manager_role;  // SUPERADMIN, ADMIN, AREA_MANAGER, SUPERVISOR
using store::role_info;
using store::RoleInfo;
bool is_admin_role(std::string_view role);  // ADMIN or SUPERADMIN

// What the rules need to know of the user, the device and the business.
struct UserAccess {
    std::string role;
    std::vector<std::string> allowedModules;
};
struct Business {
    std::optional<std::string> businessType;
    std::optional<std::vector<std::string>> activeModules;
};
UserAccess user_access_from(const nlohmann::json& user);
Business business_from(const nlohmann::json& tenant);

struct ModuleEntry {
    std::string_view view;
    std::string_view label;
};
// The registry in its order.
const std::vector<ModuleEntry>& module_registry();
inline constexpr std::string_view kHomeView = "APPS";
// A view of the registry, the home or an administrator's phone home.
bool is_known_view(std::string_view view);

// The modules a user of this role has while their record names none (a waiter: SALON).
std::vector<std::string> role_default_modules(std::string_view role);
// The module rule.
bool module_allowed(const UserAccess& user, std::string_view view);
// The device rule: a waiter device opens only SALON.
bool device_allows(std::string_view device_class, std::string_view view);
// Logged in, allowed by the device and by the module rule.
bool is_module_allowed_for_user(const std::optional<UserAccess>& user, std::string_view device_class,
                                std::string_view view);
// The registry's own access rule of a view.
bool registry_allows(const UserAccess& user, std::string_view view);
// Whether the shell shows the view, or else the restricted panel.
bool may_render(const std::optional<UserAccess>& user, std::string_view device_class, std::string_view view);

// The business availability rule.
bool module_available(std::string_view view, const Business& business);

inline constexpr std::string_view kRestrictedTitle = "Módulo Restringido";
inline constexpr std::string_view kRestrictedText =
    "No tienes permisos asignados para acceder a este módulo. Solicita acceso a tu administrador en Personal & "
    "Cajeros.";
inline constexpr std::string_view kRestrictedButton = "Volver al Punto de Venta";

// ---- Home tiles -------------------------------------------------------------------------

struct GridTile {
    std::string_view id;
    std::string_view name;
    std::string_view view;  // empty: a dialog, not a view
};
const std::vector<GridTile>& grid_tiles();
inline constexpr std::string_view kGridDisabledHint =
    "Módulo no autorizado para este cajero. El administrador puede habilitarlo en Personal & Cajeros.";
bool grid_tile_enabled(const GridTile& tile, const UserAccess& user, std::string_view device_class);

struct AreaTile {
    std::string_view id;
    std::string_view area;
    bool admin_level;       // level ADMIN, else CASHIER
    std::string_view view;  // empty: no view
};
const std::vector<AreaTile>& area_tiles();
inline constexpr std::string_view kAdminRequired = "Admin requerido";
bool area_tile_enabled(const AreaTile& tile, const UserAccess& user, const Business& business);

// ---- Form factor and the phone shell's tabs ------------------------------------------------

struct Screen {
    std::string_view platform;  // "DESKTOP" inside the host, "ANDROID" in the phone build, else "WEB"
    bool coarse_pointer = false;
    std::optional<int> width, height;  // unknown when the window has not been measured
};
// "DESKTOP", "TABLET" or "PHONE".
std::string_view form_factor(const Screen& screen);
// "LANDSCAPE" when wider than tall, else "PORTRAIT".
std::string_view orientation(int width, int height);

struct PhoneTab {
    std::string_view id;
    std::string_view label;
    std::string_view view;
};
// The tabs of the phone shell for a user: "Caja" first on a tablet that may sell, then
// "Inicio", two tabs by role (each only if its view may be opened), then "Más".
std::vector<PhoneTab> phone_tabs(const UserAccess& user, std::string_view device_class, std::string_view form_factor);

// ---- Phone navigation stacks ------------------------------------------------------------

// A saved stack is restored only when it is whole, recent, of this owner and of known views.
bool saved_stack_usable(const nlohmann::json& saved, std::string_view owner, std::int64_t now_ms);

}  // namespace tiquel::shell
