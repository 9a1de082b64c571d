#pragma once
// Who may give which role, module and store to whom on the staff screen, and the users
// service behind it: the rules that keep a business administrable (nobody changes their own
// role or permissions, the last administrator stays, SUPERADMIN only by SUPERADMIN).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fields.hpp"

namespace tiquel::store {
class Transaction;
}

namespace tiquel::staff {

using Json = nlohmann::json;

using core::text_of;
using core::texts_of;

struct StaffModule {
    std::string_view id, name, description;
};
// The modules the screen offers, in its order.
const std::vector<StaffModule>& staff_modules();
// A new user's modules, and what a list shows for a user without any.
std::vector<std::string> default_modules();
std::vector<std::string> shown_modules_when_empty();
// The modules the user has now: those the record names, else the role's own.
std::vector<std::string> effective_modules(const Json& user);
// The modules after choosing a role: WAITER has SALON alone; SUPERVISOR and AREA_MANAGER
// gain SALES_GOALS.
std::vector<std::string> modules_for_role(std::string_view role, std::vector<std::string> current);

// Whether the store runs the restaurant floor.
bool runs_floor(const Json& store);

// Roles the actor may assign in this store (the user's current role always included).
std::vector<std::string> assignable_roles(std::string_view actor_role, const Json& store,
                                          const std::optional<std::string>& current_role = std::nullopt);
// Module ids listed for the store; `user_modules` are those the user already has.
std::vector<std::string> grantable_modules(const Json& actor, const Json& store,
                                           const std::vector<std::string>& user_modules = {});
// Whether the actor may manage this user of a store the actor administers.
bool may_manage(const Json& actor, const Json& user);
// The stores of the chosen store's business the actor administers, the business's root
// first: SUPERADMIN all; ADMIN all when it is their own business; SUPERVISOR their own store;
// AREA_MANAGER their own and those of their `storeIds` in their business; others none.
std::vector<std::string> administered_stores(store::Transaction& tx, const Json& actor, const std::string& chosen);

// ---- Users service -----------------------------------------------------------------------

struct StaffActor {
    std::string tenantId, actorId, actorRole;
    // The stores the actor administers: their users are the actor's to change. Empty: the
    // actor's own store alone.
    std::vector<std::string> stores = {};
    bool administers(const std::string& store) const;
};

// The earliest user with this e-mail (trimmed, lower case); none for an empty e-mail.
std::optional<Json> user_by_email(store::Transaction& tx, std::string_view email);
bool is_email_registered(store::Transaction& tx, std::string_view email);
std::optional<Json> user_by_id(store::Transaction& tx, const std::string& id);
// The store's users, the earliest created first.
std::vector<Json> users_of_store(store::Transaction& tx, const std::string& tenantId);
std::vector<Json> users_of_stores(store::Transaction& tx, const std::vector<std::string>& tenantIds);
// Keeps {id, startedAt, deviceName} as the user's session in use (a change synchronised like
// any other); false when the user does not exist or the session lacks its id or start.
bool claim_session(store::Transaction& tx, const std::string& userId, const Json& session);
// Whether the user's store has at most one ADMIN.
bool is_last_admin(store::Transaction& tx, const Json& user);
void create_user(store::Transaction& tx, const Json& user, const std::optional<Json>& shift,
                 std::string_view actor_role);
// Nothing happens when the user does not exist.
void update_user(store::Transaction& tx, const std::string& id, const Json& changes, const StaffActor& actor);
void delete_user(store::Transaction& tx, const std::string& id, const StaffActor& actor);

inline constexpr std::string_view kTenantViolation =
    "Violacion de seguridad multi-tenant: el usuario no pertenece a esta empresa";
inline constexpr std::string_view kLastAdmin = "La empresa debe tener al menos un administrador.";
inline constexpr std::string_view kSuperAdminOnly = "Solo el SuperAdmin puede asignar ese rol.";

}  // namespace tiquel::staff
