#include "records/roles.hpp"

namespace tiquel::store {

bool is_manager_role(std::string_view role) {
    return role == "SUPERADMIN" || role == "ADMIN" || role == "AREA_MANAGER" || role == "SUPERVISOR";
}

}  // namespace tiquel::store
