#pragma once
// The phone shell's navigation: a stack of entries per tab, saved for the window and
// restored only when it is still this user's and recent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/modules.hpp"

namespace tiquel::shell {

inline constexpr std::string_view kPhoneStackKey = "tiquel_mobile_stack";
inline constexpr std::size_t kPhoneStackLimit = 20;

// ADMIN_DASHBOARD for an ADMIN, APPS for everyone else.
std::string_view phone_home_view(const UserAccess& user);

// The entry a tab starts with: the phone home, all applications ("Más") or the tab's module.
nlohmann::json phone_tab_root(const PhoneTab& tab, const UserAccess& user);

// {activeTab, stacks: {tab: [{view, screen?, id?}]}}, as the saved form holds it.
class PhoneNavigation {
public:
    PhoneNavigation(std::vector<PhoneTab> tabs, UserAccess user);

    // Takes a saved form when it is usable and its tabs are still this user's; else starts at home.
    void restore(const nlohmann::json& saved, std::string_view owner, std::int64_t now_ms);
    nlohmann::json saved(std::string_view owner, std::int64_t now_ms) const;

    // Switches tabs; a tab not visited yet starts at its root.
    void select(std::string_view tab);
    // Pushing the entry on top does nothing; the stack keeps its root and the newest entries.
    void push(const nlohmann::json& entry);
    // Pops the active stack; from a stack's root it goes to another tab that has entries
    // (forgetting the one it leaves). False when nothing is left: the application is left.
    bool back();
    bool can_back() const;

    const std::string& active_tab() const { return state_["activeTab"].get_ref<const std::string&>(); }
    const nlohmann::json& top() const { return state_["stacks"][active_tab()].back(); }
    std::size_t depth() const { return state_["stacks"][active_tab()].size(); }
    const std::vector<PhoneTab>& tabs() const { return tabs_; }

private:
    void start_fresh();
    const PhoneTab* find(std::string_view tab) const;

    std::vector<PhoneTab> tabs_;
    UserAccess user_;
    nlohmann::json state_;
};

}  // namespace tiquel::shell
