/*
 * Decides whether an account may write or delete a person's row in a store, and answers with a
 * coded refusal or nothing. refusal finds the store's business root, and pusher_in loads the
 * account's role, its own users row and the stores it administers there. The rules on self and
 * SUPERADMIN run before owners and administrators are let through; the limits on store, rank,
 * modules and assigned stores bind the remaining roles. Loaded accounts are kept per root for the
 * life of the object, so checking many rows repeats no lookup of the account.
 */
#include "procedures/user_rows.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "records/roles.hpp"

namespace tiquel::cloud {

using nlohmann::json;

namespace {

// A null pointer, a non-object and a missing or non-text field all read as "", so callers can
// compare a row with one that does not exist.
std::string text_of(const json* j, const char* name) {
    if (!j || !j->is_object()) return "";
    const auto it = j->find(name);
    return it != j->end() && it->is_string() ? it->get<std::string>() : "";
}

// A set makes comparisons ignore order and duplicates: ["a","b"] equals ["b","a","a"].
std::set<std::string> texts_of(const json* j, const char* name) {
    std::set<std::string> out;
    if (!j || !j->is_object()) return out;
    const auto it = j->find(name);
    if (it == j->end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.insert(v.get<std::string>());
    return out;
}

std::string refused(const char* code, const char* text) { return std::string(code) + ": " + text; }

}  // namespace

// Requires caller_.user_id to be set, which refusal checks first. The returned reference stays
// valid as more roots are added, because std::map does not move its elements.
const UserRowCheck::Pusher& UserRowCheck::pusher_in(const std::string& root) {
    if (const auto it = pushers_.find(root); it != pushers_.end()) return it->second;
    Pusher p;
    // An account may be a member of several stores of the business; the ordering makes the first
    // row its highest role.
    const auto member = tx_.query(
        "SELECT m.role FROM tenant_members m JOIN tenants t ON t.id = m.tenant_id WHERE m.user_id = ? AND t.root_id = "
        "? ORDER BY CASE m.role WHEN 'OWNER' THEN 0 WHEN 'ADMIN' THEN 1 WHEN 'AREA_MANAGER' THEN 2 ELSE 3 END",
        {*caller_.user_id, root});
    if (!member.empty()) p.role = as_text(member[0][0]);
    const std::string email = core::normalised_email(caller_.email.value_or(""));
    std::set<std::string> business;
    for (const auto& r : tx_.query("SELECT id FROM tenants WHERE root_id = ?", {root})) business.insert(as_text(r[0]));
    for (const auto& r : tx_.query("SELECT s.data FROM sync_records s JOIN tenants t ON t.id = s.tenant_id WHERE "
                                   "t.root_id = ? AND s.entity = 'users' AND s.deleted_at IS NULL",
                                   {root})) {
        if (!r[0]) continue;
        // Broken JSON gives a discarded value instead of an exception. It has no email, so the
        // next line skips it.
        json u = json::parse(*r[0], nullptr, false);
        if (email.empty() || core::normalised_email(text_of(&u, "email")) != email) continue;
        p.record = std::move(u);
        break;
    }
    const std::string own = text_of(&p.record, "tenantId");
    if (business.count(own)) p.stores.push_back(own);
    // storeIds widens the list only for an AREA_MANAGER; the others administer at most their own
    // store. Ids outside the business are dropped.
    if (p.role == "AREA_MANAGER")
        for (const auto& s : texts_of(&p.record, "storeIds"))
            if (business.count(s) && std::find(p.stores.begin(), p.stores.end(), s) == p.stores.end())
                p.stores.push_back(s);
    return pushers_.emplace(root, std::move(p)).first->second;
}

std::optional<std::string> UserRowCheck::refusal(const std::string& tenant, const json* sent, const json* before) {
    if (!caller_.user_id) return std::nullopt;
    const std::string root = root_of(tx_, tenant);
    if (root.empty()) return std::nullopt;
    const Pusher& p = pusher_in(root);
    if (p.role.empty()) return std::nullopt;
    // A deletion sends no row, so the stored one tells whose row it is.
    const json* after = sent ? sent : before;
    const std::string own_id = text_of(&p.record, "id");
    const bool self =
        (!own_id.empty() && text_of(after, "id") == own_id) ||
        core::normalised_email(text_of(after, "email")) == core::normalised_email(caller_.email.value_or(""));
    if (self && sent && before &&
        (text_of(sent, "role") != text_of(before, "role") ||
         texts_of(sent, "allowedModules") != texts_of(before, "allowedModules")))
        return refused("USER_SELF",
                       "No puedes cambiarte el rol ni los permisos a ti mismo. Pídelo a otro administrador.");
    // Stands before the owner's exit below, so not even an owner can grant SUPERADMIN. A row that
    // already had the role passes this rule.
    if (sent && text_of(sent, "role") == "SUPERADMIN" && text_of(before, "role") != "SUPERADMIN")
        return refused("USER_RANK", "Solo puedes administrar a personas de un rango menor al tuyo.");
    if (p.role == "OWNER" || p.role == "ADMIN") return std::nullopt;

    const auto administered = [&](const std::string& store) {
        return std::find(p.stores.begin(), p.stores.end(), store) != p.stores.end();
    };
    if (!administered(tenant)) return refused("USER_STORE", "Esa persona es de una tienda que no administras.");
    const int mine = store::role_info(p.role).rank;
    // Both sides are compared: the stored role stops changes to someone of equal or higher rank,
    // the sent role stops raising someone to that level.
    if (!self && ((before && store::role_info(text_of(before, "role")).rank >= mine) ||
                  (sent && store::role_info(text_of(sent, "role")).rank >= mine)))
        return refused("USER_RANK", "Solo puedes administrar a personas de un rango menor al tuyo.");
    // Only additions are judged. If the person had {a} and the caller has {b}, sending {a, b}
    // passes and {a, c} is refused; removing a is not refused here.
    if (sent) {
        const auto had = texts_of(before, "allowedModules");
        const auto may = texts_of(&p.record, "allowedModules");
        for (const auto& m : texts_of(sent, "allowedModules"))
            if (!had.count(m) && !may.count(m))
                return refused("USER_MODULES", "No puedes dar permisos que tú no tienes.");
        const auto had_stores = texts_of(before, "storeIds");
        for (const auto& s : texts_of(sent, "storeIds"))
            if (!had_stores.count(s) && !administered(s))
                return refused("USER_STORES", "No puedes asignar tiendas que tú no administras.");
    }
    return std::nullopt;
}

}  // namespace tiquel::cloud
