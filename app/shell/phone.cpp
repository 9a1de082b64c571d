/*
 * Keeps one stack of JSON entries per phone tab and moves between them. All movement goes through
 * state_, which names the active tab and holds a stack for each tab opened so far: select creates
 * stacks, push and back change the active one. A usable saved state replaces state_ whole;
 * otherwise navigation starts again at home.
 */
#include "shell/phone.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace tiquel::shell {

std::string_view phone_home_view(const UserAccess& user) {
    return user.role == "ADMIN" ? "ADMIN_DASHBOARD" : kHomeView;
}

nlohmann::json phone_tab_root(const PhoneTab& tab, const UserAccess& user) {
    if (tab.id == "home") return {{"view", phone_home_view(user)}};
    if (tab.id == "more") return {{"view", kHomeView}, {"screen", "more"}};
    return {{"view", tab.view}};
}

PhoneNavigation::PhoneNavigation(std::vector<PhoneTab> tabs, UserAccess user)
    : tabs_(std::move(tabs)), user_(std::move(user)) {
    start_fresh();
}

// The tab list has to contain "home", or select throws here and the constructor with it.
void PhoneNavigation::start_fresh() {
    state_ = {{"activeTab", "home"}, {"stacks", nlohmann::json::object()}};
    select("home");
}

const PhoneTab* PhoneNavigation::find(std::string_view tab) const {
    const auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const PhoneTab& t) { return t.id == tab; });
    return it == tabs_.end() ? nullptr : &*it;
}

void PhoneNavigation::restore(const nlohmann::json& saved, std::string_view owner, std::int64_t now_ms) {
    if (!saved_stack_usable(saved, owner, now_ms)) return start_fresh();
    // The user's tabs may have changed since (another role, other modules): only stacks of
    // tabs the user still has are taken.
    const auto& stacks = saved["state"]["stacks"];
    // A single stack of a tab the user has lost discards the whole saved state, not just that
    // stack.
    for (auto it = stacks.begin(); it != stacks.end(); ++it) {
        if (find(it.key()) == nullptr) return start_fresh();
    }
    state_ = saved["state"];
}

nlohmann::json PhoneNavigation::saved(std::string_view owner, std::int64_t now_ms) const {
    return {{"v", 1}, {"owner", owner}, {"savedAt", now_ms}, {"state", state_}};
}

void PhoneNavigation::select(std::string_view tab) {
    const PhoneTab* found = find(tab);
    if (found == nullptr) throw UserError("Pestaña desconocida: " + std::string(tab));
    auto& stacks = state_["stacks"];
    if (!stacks.contains(found->id))
        stacks[std::string(found->id)] = nlohmann::json::array({phone_tab_root(*found, user_)});
    state_["activeTab"] = found->id;
}

void PhoneNavigation::push(const nlohmann::json& entry) {
    auto& stack = state_["stacks"][active_tab()];
    if (stack.back() == entry) return;
    stack.push_back(entry);
    // Index 0 is the tab's root, so the oldest entry above it goes: a 21st entry drops the one at
    // index 1 and leaves 20.
    if (stack.size() > kPhoneStackLimit) stack.erase(stack.begin() + 1);
}

bool PhoneNavigation::back() {
    auto& stacks = state_["stacks"];
    auto& stack = stacks[active_tab()];
    if (stack.size() > 1) {
        stack.erase(stack.end() - 1);
        return true;
    }
    // Takes the first other opened tab in the order of tabs_, not the one visited last. The stack
    // is erased before activeTab changes, because active_tab() reads that field.
    for (const auto& tab : tabs_) {
        if (tab.id != active_tab() && stacks.contains(tab.id)) {
            stacks.erase(active_tab());
            state_["activeTab"] = tab.id;
            return true;
        }
    }
    return false;
}

// Tests the same two conditions under which back() succeeds, so the two must change together.
bool PhoneNavigation::can_back() const {
    if (depth() > 1) return true;
    return std::any_of(tabs_.begin(), tabs_.end(),
                       [&](const PhoneTab& t) { return t.id != active_tab() && state_["stacks"].contains(t.id); });
}

}  // namespace tiquel::shell
