#pragma once
// Sample businesses for trying the program: two bakeries, a pastry shop and a hardware
// store, with products, raw materials, recipes, customers and one user per role.
#include <string_view>

namespace tiquel::store {

class Database;

inline constexpr std::string_view kDemoTenantIds[] = {"tenant-demo-001", "tenant-demo-002", "tenant-demo-003",
                                                      "tenant-demo-ferreteria"};
// Every demonstration user signs in with this password (documented in the README).
inline constexpr std::string_view kDemoPassword = "tiquel2026";

// Adds the four businesses when there is no business at all.
void add_demo_tenants(Database& db);
// Products, raw materials, recipes, customers and users for each demonstration business
// that exists and has none of them yet.
void add_demo_catalogue(Database& db);

}  // namespace tiquel::store
