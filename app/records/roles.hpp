#pragma once
// The roles that manage a business, as records and the cloud both read them.
#include <string_view>

namespace tiquel::store {

bool is_manager_role(std::string_view role);  // SUPERADMIN, ADMIN, AREA_MANAGER, SUPERVISOR

}  // namespace tiquel::store
