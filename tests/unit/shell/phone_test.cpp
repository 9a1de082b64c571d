/*
 * Exercises the phone's navigation, which keeps one stack of views per tab and can be saved and
 * restored. Selecting a tab changes the active stack, push and back work on it, and back moves to
 * another visited tab once the active stack is at its root. The saved form carries an owner and a
 * time, and restore takes it whole or leaves the fresh navigation as it was. The tabs come from
 * phone_tabs, so role and access decide which stacks can exist.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "shell/phone.hpp"

namespace tiquel::shell {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'800'000'000'000;
const UserAccess kAdmin{"ADMIN", {}};

PhoneNavigation admin_phone() { return PhoneNavigation(phone_tabs(kAdmin, "POS", "PHONE"), kAdmin); }

json view(const char* v) { return {{"view", v}}; }

TEST(PhoneNavigation, StartsAtTheUsersHomeAndEachTabAtItsRoot) {
    auto nav = admin_phone();
    EXPECT_EQ(nav.active_tab(), "home");
    EXPECT_EQ(nav.top(), view("ADMIN_DASHBOARD"));
    EXPECT_FALSE(nav.can_back());

    const UserAccess cashier{"CASHIER", {}};
    PhoneNavigation theirs(phone_tabs(cashier, "POS", "PHONE"), cashier);
    EXPECT_EQ(theirs.top(), view("APPS"));

    // "more" shares the APPS view with a cashier's home, so the screen field is what tells the two
    // roots apart.
    nav.select("more");
    EXPECT_EQ(nav.top(), (json{{"view", "APPS"}, {"screen", "more"}}));
    nav.select("inventory");
    EXPECT_EQ(nav.top(), view("INVENTORY"));
    EXPECT_THROW(nav.select("crm"), UserError);  // not one of an administrator's tabs
}

TEST(PhoneNavigation, PushIgnoresTheTopAndKeepsTheRootAndTheNewest) {
    auto nav = admin_phone();
    nav.push(view("PRODUCTS"));
    // Equal to the top, so nothing is added: the depth stays at root plus one.
    nav.push(view("PRODUCTS"));
    EXPECT_EQ(nav.depth(), 2u);
    // Entries are compared whole; the same view with another screen or id is a new step.
    nav.push(json{{"view", "PRODUCTS"}, {"screen", "edit"}, {"id", "p-1"}});
    EXPECT_EQ(nav.depth(), 3u);
    const auto product = [](int i) { return json{{"view", "PRODUCTS"}, {"id", "p-" + std::to_string(i)}}; };
    // The depth would reach 33 without the limit. Keeping the root leaves 19 places for p-11 to
    // p-29.
    for (int i = 0; i < 30; ++i) nav.push(product(i));
    EXPECT_EQ(nav.depth(), kPhoneStackLimit);
    const json saved = nav.saved("t:u", kNow);
    const auto& stack = saved["state"]["stacks"]["home"];
    EXPECT_EQ(stack.front(), view("ADMIN_DASHBOARD"));
    EXPECT_EQ(stack[1], product(11));  // the root and the 19 newest remain
    EXPECT_EQ(stack.back(), product(29));
}

// Each tab keeps its stack while another is active, which is why home still shows PRODUCTS on
// return.
TEST(PhoneNavigation, BackPopsThenGoesToAnotherVisitedTabThenLeaves) {
    auto nav = admin_phone();
    nav.push(view("PRODUCTS"));
    nav.select("more");
    nav.push(view("SALES"));
    ASSERT_TRUE(nav.back());
    EXPECT_EQ(nav.top(), (json{{"view", "APPS"}, {"screen", "more"}}));
    ASSERT_TRUE(nav.back());  // from the root of "Más" to the other visited tab, where it was
    EXPECT_EQ(nav.active_tab(), "home");
    EXPECT_EQ(nav.top(), view("PRODUCTS"));
    ASSERT_TRUE(nav.back());
    EXPECT_FALSE(nav.can_back());  // "Más" was left behind, so nothing remains
    EXPECT_FALSE(nav.back());
    EXPECT_EQ(nav.top(), view("ADMIN_DASHBOARD"));
}

TEST(PhoneNavigation, RestoresOnlyItsOwnRecentStacksOfTabsTheUserStillHas) {
    auto nav = admin_phone();
    nav.select("inventory");
    nav.push(view("PRODUCTS"));
    const json saved = nav.saved("t:u", kNow);

    struct Case {
        const char* label;
        json saved;
        std::string owner;
        std::int64_t now;
        UserAccess user;
        bool restored;
    };
    // One foreign tab spoils the whole saved form; the good inventory stack is not restored
    // either.
    json other_tab = saved;
    other_tab["state"]["stacks"]["crm"] = json::array({view("CRM")});
    const Case cases[] = {
        {"same user, an hour later", saved, "t:u", kNow + 3'600'000, kAdmin, true},
        {"another user", saved, "t:x", kNow, kAdmin, false},
        {"older than 12 hours", saved, "t:u", kNow + 12 * 3'600'000LL + 1, kAdmin, false},
        {"saved in the future", saved, "t:u", kNow - 1, kAdmin, false},
        {"a tab the user does not have", other_tab, "t:u", kNow, kAdmin, false},
        {"now a cashier without inventory", saved, "t:u", kNow, UserAccess{"CASHIER", {}}, false},
        {"not a saved form", json("basura"), "t:u", kNow, kAdmin, false},
    };
    for (const auto& c : cases) {
        // Starts fresh each time, so a refused restore must show the home tab at its root. Restore
        // returns nothing that the test checks, and a plain string in place of the form must not
        // throw.
        PhoneNavigation again(phone_tabs(c.user, "POS", "PHONE"), c.user);
        again.restore(c.saved, c.owner, c.now);
        if (c.restored) {
            EXPECT_EQ(again.active_tab(), "inventory") << c.label;
            EXPECT_EQ(again.top(), view("PRODUCTS")) << c.label;
        } else {
            EXPECT_EQ(again.active_tab(), "home") << c.label;
            EXPECT_EQ(again.depth(), 1u) << c.label;
        }
    }
}

}  // namespace
}  // namespace tiquel::shell
