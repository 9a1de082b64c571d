/*
 * Works out the stores of a business from the `parentTenantId` of the `tenants` records. The tree
 * is one level deep: a parent is taken as the root without looking for a parent of its own.
 */
#include "store/business.hpp"

#include <algorithm>

#include "core/fields.hpp"
#include "store/database.hpp"

namespace tiquel::store {

namespace {

std::string root_of_tenant(const nlohmann::json& tenant) {
    const auto parent = core::optional_text_of(tenant, "parentTenantId");
    return parent && !parent->empty() ? *parent : core::text_of(tenant, "id");
}

}  // namespace

std::string business_root(Transaction& tx, const std::string& tenantId) {
    const auto tenant = tx.get("tenants", tenantId);
    return tenant ? root_of_tenant(*tenant) : tenantId;
}

std::vector<std::string> business_stores(Transaction& tx, const std::string& tenantId) {
    std::vector<std::string> ids;
    const auto add = [&](const std::string& id) {
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    // Going through the root lets a branch find its siblings: for B under A, with C beside it, the
    // result is A, B, C. When the store is itself the root, `add` drops the repeat, as it does
    // when the branches are read.
    const std::string root = business_root(tx, tenantId);
    add(root);
    add(tenantId);
    for (auto& key : tx.keys("tenants", Query::where("parentTenantId").equals(root))) add(key);
    return ids;
}

std::string store_name(Transaction& tx, const std::string& tenantId) {
    const auto t = tx.get("tenants", tenantId);
    if (!t) return tenantId;
    for (const char* field : {"storeName", "tradeName", "businessName"}) {
        const std::string name = core::text_of(*t, field);
        if (!name.empty()) return name;
    }
    return tenantId;
}

}  // namespace tiquel::store
