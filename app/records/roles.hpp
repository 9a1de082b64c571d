#pragma once
// The roles that manage a business, as records and the cloud both read them.
#include <string_view>

namespace tiquel::store {

bool is_manager_role(std::string_view role);  // SUPERADMIN, ADMIN, AREA_MANAGER, SUPERVISOR

struct RoleInfo {
    std::string_view role;
    int rank;
    std::string_view label;
};
// SUPERADMIN 5 ... CASHIER, BAKER, WAITER 1, with its Spanish name; rank 0 and an empty label
// for an unknown role.
RoleInfo role_info(std::string_view role);

}  // namespace tiquel::store
