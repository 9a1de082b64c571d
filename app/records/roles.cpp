/*
 * Matches role names by exact, case-sensitive text and gives each known one a rank and a label.
 */
#include "records/roles.hpp"

namespace tiquel::store {

bool is_manager_role(std::string_view role) {
    return role == "SUPERADMIN" || role == "ADMIN" || role == "AREA_MANAGER" || role == "SUPERVISOR";
}

RoleInfo role_info(std::string_view role) {
    static constexpr RoleInfo kRoles[] = {
        {"SUPERADMIN", 5, "SuperAdmin"},
        {"ADMIN", 4, "Administrador"},
        {"AREA_MANAGER", 3, "Jefe zonal"},
        {"SUPERVISOR", 2, "Jefe de tienda"},
        {"CASHIER", 1, "Cajero"},
        {"BAKER", 1, "Panadero"},
        {"WAITER", 1, "Mozo"},
    };
    for (const auto& r : kRoles)
        if (r.role == role) return r;
    // The returned role still points into the caller's text, so that text must outlive the result.
    return {role, 0, ""};
}

}  // namespace tiquel::store
