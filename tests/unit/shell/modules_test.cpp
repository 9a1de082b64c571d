/*
 * Checks the rules that decide what a user sees and may open, from roles and business type to home
 * tiles, phone tabs and restored stacks. The functions under test take their inputs as arguments,
 * so no fixture is needed. Three separate questions recur, and their answers can differ: whether
 * the business has a module, whether the user may open it, and whether its tile is enabled. Many
 * expected values are whole sets gathered by running a rule over the registry or the tile lists,
 * so adding a module or tile can change several of them.
 */
#include "shell/modules.hpp"
#include "core/text.hpp"
#include "shell/home.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tiquel::shell;

namespace {

// Runs may_render over the whole registry, so an expected set also proves which views stay closed.
// Collecting into a set makes the registry's order irrelevant.
std::set<std::string> openable(const UserAccess& user, std::string_view device_class = "POS") {
    std::set<std::string> views;
    for (const auto& m : module_registry()) {
        if (may_render(user, device_class, m.view)) views.insert(std::string(m.view));
    }
    return views;
}

std::set<std::string> available(const Business& b) {
    std::set<std::string> views;
    for (const auto& m : module_registry()) {
        if (module_available(m.view, b)) views.insert(std::string(m.view));
    }
    return views;
}

}  // namespace

TEST(Roles, RanksAndLabels) {
    EXPECT_EQ(role_info("SUPERADMIN").rank, 5);
    EXPECT_EQ(role_info("SUPERVISOR").label, "Jefe de tienda");
    EXPECT_EQ(role_info("WAITER").label, "Mozo");
    EXPECT_EQ(role_info("BAKER").rank, 1);
    EXPECT_EQ(role_info("INVENTADO").rank, 0);
    EXPECT_TRUE(is_manager_role("AREA_MANAGER"));
    EXPECT_FALSE(is_manager_role("CASHIER"));
}

TEST(ModuleRule, WhatEachUserMayOpen) {
    struct Case {
        const char* label;
        UserAccess user;
        const char* device;
        std::set<std::string> views;
    };
    const std::set<std::string> everything = [] {
        std::set<std::string> all;
        for (const auto& m : module_registry()) all.insert(std::string(m.view));
        return all;
    }();
    // An empty module list stands for the role's default list, while a given list replaces it: a
    // CASHIER with SALES loses POS. One entry can open related views, as INVENTORY opens five. The
    // role must also admit the module, so COMBOS opens for a BAKER but not for a CASHIER. The
    // device narrows the result further: on WAITER even a SUPERADMIN is left with SALON.
    const std::vector<Case> cases = {
        // The default list holds SALES and POS, which open INVOICES and SALON by the module rule;
        // the home screen still enables only POS, SALES and the shift for such a cashier, and
        // SALON needs a business that has it.
        {"cashier, default list", {"CASHIER", {}}, "POS", {"POS", "SALES", "SHIFT_AUDIT", "INVOICES", "SALON"}},
        {"waiter, default list", {"WAITER", {}}, "POS", {"SALON"}},
        {"cashier with SALES", {"CASHIER", {"SALES"}}, "POS", {"SALES", "INVOICES"}},
        {"cashier with INVENTORY",
         {"CASHIER", {"INVENTORY"}},
         "POS",
         {"INVENTORY", "TRANSFERS", "PHYSICAL_INVENTORY", "SUPPLIERS", "PURCHASE_ORDERS"}},
        {"cashier with CRM", {"CASHIER", {"CRM"}}, "POS", {"CRM", "FIADOS"}},
        {"cashier with POS", {"CASHIER", {"POS"}}, "POS", {"POS", "SALON"}},
        {"cashier with COMBOS", {"CASHIER", {"COMBOS"}}, "POS", {}},
        {"baker with COMBOS", {"BAKER", {"COMBOS"}}, "POS", {"COMBOS"}},
        {"supervisor, default list", {"SUPERVISOR", {}}, "POS", {"POS", "SALES", "SHIFT_AUDIT", "INVOICES", "SALON"}},
        // The registry lets a supervisor into SALES_GOALS, but the module rule must allow it too.
        {"supervisor with TERMINALS", {"SUPERVISOR", {"TERMINALS"}}, "POS", {"TERMINALS"}},
        {"supervisor with SALES_GOALS", {"SUPERVISOR", {"SALES_GOALS"}}, "POS", {"SALES_GOALS"}},
        {"area manager without TERMINALS", {"AREA_MANAGER", {"REPORTS"}}, "POS", {"REPORTS"}},
        {"admin", {"ADMIN", {}}, "POS", everything},
        {"admin on a waiter device", {"ADMIN", {}}, "WAITER", {"SALON"}},
        {"superadmin on a waiter device", {"SUPERADMIN", {}}, "WAITER", {"SALON"}},
    };
    for (const auto& c : cases) EXPECT_EQ(openable(c.user, c.device), c.views) << c.label;
    EXPECT_FALSE(is_module_allowed_for_user(std::nullopt, "POS", "POS"));
    // The cash-movement entry of the default list opens no screen by itself.
    EXPECT_TRUE(module_allowed({"CASHIER", {}}, "CASH_MOVEMENT"));
}

TEST(BusinessAvailability, ModulesABusinessHas) {
    // The first field is the business type and the second its optional module list. With no list
    // the type decides: a PANADERIA has PRODUCTION but no SALON.
    const auto bakery = available({"PANADERIA", std::nullopt});
    EXPECT_TRUE(bakery.count("PRODUCTION"));
    EXPECT_FALSE(bakery.count("SALON"));
    EXPECT_FALSE(bakery.count("SERVICE_ORDERS"));
    EXPECT_FALSE(available({"FERRETERIA", std::nullopt}).count("PRODUCTION"));
    EXPECT_TRUE(available({std::nullopt, std::nullopt}).count("PRODUCTION"));
    EXPECT_TRUE(available({"CAFETERIA", std::nullopt}).count("SALON"));
    EXPECT_TRUE(available({"RESTAURANTE", std::vector<std::string>{}}).count("SALON"));  // an empty list is no list
    // A list with entries overrides the type both ways: it takes SALON from a RESTAURANTE here and
    // gives it to a BODEGA on the next line.
    EXPECT_FALSE(available({"RESTAURANTE", std::vector<std::string>{"POS"}}).count("SALON"));
    EXPECT_TRUE(available({"BODEGA", std::vector<std::string>{"SALON"}}).count("SALON"));
    EXPECT_TRUE(available({"TECNOLOGIA", std::nullopt}).count("SERVICE_ORDERS"));

    // INVENTORY in the business's list brings SUPPLIERS and PURCHASE_ORDERS along but not
    // TRANSFERS, whereas the same entry in a user's list opens TRANSFERS as well.
    const auto inventory_only = available({"BODEGA", std::vector<std::string>{"INVENTORY"}});
    EXPECT_TRUE(inventory_only.count("SUPPLIERS"));
    EXPECT_TRUE(inventory_only.count("PURCHASE_ORDERS"));
    EXPECT_TRUE(inventory_only.count("INVENTORY"));
    EXPECT_FALSE(inventory_only.count("CRM"));
    EXPECT_FALSE(inventory_only.count("TRANSFERS"));
    EXPECT_TRUE(inventory_only.count("POS"));  // not optional
    EXPECT_FALSE(available({"PANADERIA", std::vector<std::string>{"CRM"}}).count("PRODUCTION"));
}

TEST(HomeTiles, GridTilesEnabledForEachUser) {
    const auto enabled = [](const UserAccess& user, std::string_view device = "POS") {
        std::set<std::string> ids;
        for (const auto& t : grid_tiles()) {
            if (grid_tile_enabled(t, user, device)) ids.insert(std::string(t.id));
        }
        return ids;
    };
    // The grid is stricter than the module rule here: the default list opens INVOICES and SALON,
    // yet neither tile is enabled. The two cash tiles stay enabled in the three CASHIER checks,
    // whatever the list holds.
    EXPECT_EQ(enabled({"CASHIER", {}}), (std::set<std::string>{"pos", "sales", "cash_shift", "cash_movement"}));
    EXPECT_EQ(enabled({"CASHIER", {"SALES", "AUDIT_HUB"}}),
              (std::set<std::string>{"sales", "invoices", "audit_hub", "cash_shift", "cash_movement"}));
    EXPECT_EQ(enabled({"CASHIER", {"INVENTORY"}}),
              (std::set<std::string>{"inventory", "transfers", "physical_inventory", "suppliers", "purchase-orders",
                                     "cash_shift", "cash_movement"}));
    EXPECT_EQ(enabled({"ADMIN", {}}).size(), grid_tiles().size());
    EXPECT_EQ(enabled({"ADMIN", {}}, "WAITER"), (std::set<std::string>{"salon"}));
}

TEST(HomeTiles, AreaTilesEnabledForEachUser) {
    const Business bakery{"PANADERIA", std::nullopt};
    const auto enabled = [&](const UserAccess& user, const Business& b) {
        std::set<std::string> ids;
        for (const auto& t : area_tiles()) {
            if (area_tile_enabled(t, user, b)) ids.insert(std::string(t.id));
        }
        return ids;
    };
    // A cashier with an empty list sees every cashier-level tile of the business enabled;
    // the module rule still guards what opens (CRM shows the restricted panel).
    EXPECT_EQ(enabled({"CASHIER", {}}, bakery),
              (std::set<std::string>{"pos", "sales", "shift", "cash-move", "crm", "fiados", "products", "waste"}));
    EXPECT_FALSE(may_render(UserAccess{"CASHIER", {}}, "POS", "CRM"));
    const auto admin = enabled({"ADMIN", {}}, bakery);
    EXPECT_FALSE(admin.count("salon"));
    EXPECT_TRUE(admin.count("settings"));
    EXPECT_TRUE(admin.count("add-store"));
    // Compares counts, not names: one area tile stays disabled even for a SUPERADMIN of a
    // RESTAURANTE.
    EXPECT_EQ(enabled({"SUPERADMIN", {}}, {"RESTAURANTE", std::nullopt}).size(), area_tiles().size() - 1);
    // A given list narrows the area tiles too: pos, sales and shift are not enabled, while
    // cash-move is.
    EXPECT_EQ(
        enabled({"SUPERVISOR", {"INVENTORY"}}, bakery),
        (std::set<std::string>{"inventory", "suppliers", "purchase-orders", "physical-inv", "transfers", "cash-move"}));
}

TEST(PhoneStacks, OnlyARecentWholeStackOfThisUserIsRestored) {
    const std::int64_t now = 1'765'000'000'000;
    nlohmann::json good = nlohmann::json::parse(R"({"v": 1, "owner": "tenant-1:user-1", "state": {"activeTab": "home",
        "stacks": {"home": [{"view": "APPS"}, {"view": "CRM", "id": "c1"}], "more": [{"view": "APPS"}]}}})");
    // Times are in milliseconds, so the stack is one minute old. The field is set apart from the
    // literal because it derives from now.
    good["savedAt"] = now - 60'000;
    EXPECT_TRUE(saved_stack_usable(good, "tenant-1:user-1", now));
    struct Case {
        const char* label;
        std::function<void(nlohmann::json&)> spoil;
    };
    // Each entry breaks one thing in a copy of the good stack. Several sit just past a limit: 12
    // hours are 43,200,000 ms and the first entry is 1 ms older, the second lies 1 ms in the
    // future, and the 19 entries added to the 2 in home make 21.
    const std::vector<Case> spoiled = {
        {"older than 12 hours", [&](nlohmann::json& j) { j["savedAt"] = now - 12 * 3600 * 1000 - 1; }},
        {"from the future", [&](nlohmann::json& j) { j["savedAt"] = now + 1; }},
        {"other version", [](nlohmann::json& j) { j["v"] = 2; }},
        {"unknown view", [](nlohmann::json& j) { j["state"]["stacks"]["home"][1]["view"] = "NOPE"; }},
        {"empty stack", [](nlohmann::json& j) { j["state"]["stacks"]["home"] = nlohmann::json::array(); }},
        {"21 entries",
         [](nlohmann::json& j) {
             for (int i = 0; i < 19; ++i) j["state"]["stacks"]["home"].push_back({{"view", "POS"}});
         }},
        {"long id", [](nlohmann::json& j) { j["state"]["stacks"]["home"][1]["id"] = std::string(81, 'x'); }},
        {"active tab without stack", [](nlohmann::json& j) { j["state"]["activeTab"] = "caja"; }},
    };
    for (const auto& c : spoiled) {
        nlohmann::json j = good;
        c.spoil(j);
        EXPECT_FALSE(saved_stack_usable(j, "tenant-1:user-1", now)) << c.label;
    }
    // The stack is otherwise good; the owner string alone, with another user in it, rules it out.
    EXPECT_FALSE(saved_stack_usable(good, "tenant-1:user-2", now));
    nlohmann::json twenty = good;
    // 2 + 18 = 20 entries, which is still accepted, one below the refused 21.
    for (int i = 0; i < 18; ++i) twenty["state"]["stacks"]["home"].push_back({{"view", "POS"}});
    EXPECT_TRUE(saved_stack_usable(twenty, "tenant-1:user-1", now));
}

TEST(HomeView, UnavailableModulesAreNotShownAndOthersSayWhy) {
    const Business bakery{"PANADERIA", std::vector<std::string>{"PRODUCTION", "CRM"}};
    // The fifth argument tells whether a drawer is open; with false the shift tile offers to open
    // one.
    const auto areas = home_view({"CASHIER", {}}, bakery, "POS", "varek", false);
    std::set<std::string> shown;
    for (const auto& area : areas["areas"]) {
        for (const auto& tile : area["tiles"]) {
            shown.insert(tile["id"]);
            if (tile["id"] == "users") {
                EXPECT_EQ(tile["label"], "Admin requerido");
            }
            if (tile["id"] == "shift") {
                EXPECT_EQ(tile["name"], "Abrir Turno de Caja");
            }
            // Enabled by the area rule, yet the module rule keeps a cashier out of products.
            if (tile["id"] == "products") {
                EXPECT_TRUE(tile["enabled"].get<bool>());
                EXPECT_FALSE(tile["opens"].get<bool>());
            }
            if (tile["id"] == "pos") {
                EXPECT_TRUE(tile["opens"].get<bool>());
            }
            if (tile["id"] == "cash-move") {
                EXPECT_FALSE(tile["opens"].get<bool>());
            }
        }
    }
    EXPECT_FALSE(shown.count("salon"));
    EXPECT_FALSE(shown.count("inventory"));  // the business's list lacks it
    EXPECT_TRUE(shown.count("crm"));
    // Shown does not mean enabled: add-store is missing from a CASHIER's enabled area tiles, yet
    // it stays visible.
    EXPECT_TRUE(shown.count("add-store"));

    // The classic layout yields a flat tiles array where varek groups them under areas; true means
    // a drawer is open.
    const auto grid = home_view({"CASHIER", {}}, bakery, "POS", "classic", true);
    for (const auto& tile : grid["tiles"]) {
        if (tile["id"] == "cash_shift") {
            EXPECT_EQ(tile["name"], "Arqueo / Cerrar Caja");
            EXPECT_EQ(tile["action"], "");  // the audit screen, where the close is made
            EXPECT_EQ(tile["view"], "SHIFT_AUDIT");
        }
        if (tile["id"] == "crm") {
            EXPECT_EQ(tile["hint"], kGridDisabledHint);
        }
        EXPECT_NE(tile["id"], "salon");
    }
    // The cash tile: the opening count without a drawer; the closing count for a user whose
    // modules leave the audit out, since a drawer must always be closable.
    const auto action_of = [&](const UserAccess& who, bool open) {
        const auto view = home_view(who, bakery, "POS", "classic", open);
        for (const auto& tile : view["tiles"])
            if (tile["id"] == "cash_shift") return tile["action"].get<std::string>();
        // A text that is no action, so a missing tile cannot pass for the empty action expected
        // below.
        return std::string("sin mosaico");
    };
    EXPECT_EQ(action_of({"CASHIER", {}}, false), "openShift");
    EXPECT_EQ(action_of({"CASHIER", {"POS"}}, true), "closeShift");
    // An empty action leaves the tile to open its view, which this user may do because the list
    // has SHIFT_AUDIT.
    EXPECT_EQ(action_of({"CASHIER", {"POS", "SHIFT_AUDIT"}}, true), "");
    // An absent or unknown mode falls back to varek here, whereas checked_layout_mode rejects an
    // unknown one with an error.
    EXPECT_EQ(layout_mode(std::nullopt), "varek");
    EXPECT_EQ(layout_mode(std::string("classic")), "classic");
    EXPECT_EQ(layout_mode(std::string("otro")), "varek");

    // A refusal is an ordinary answer: render is false and restricted carries the text of the
    // panel to show instead.
    const auto restricted = open_view(UserAccess{"CASHIER", {}}, "POS", "CRM");
    EXPECT_FALSE(restricted["render"].get<bool>());
    EXPECT_EQ(restricted["restricted"]["title"], "Módulo Restringido");
    EXPECT_TRUE(open_view(UserAccess{"CASHIER", {}}, "POS", "POS")["render"].get<bool>());
    EXPECT_FALSE(open_view(std::nullopt, "POS", "POS")["render"].get<bool>());
}

TEST(FormFactor, FromPlatformPointerAndSize) {
    struct Case {
        Screen screen;
        const char* expected;
    };
    // The platform is looked at first: DESKTOP wins over a coarse pointer and a small size, and
    // ANDROID is not made a desktop by a fine pointer. After that size decides: 599 by 1200 is a
    // PHONE and 820 by 1180 a TABLET. An unknown size counts as TABLET.
    const Case cases[] = {
        {{"DESKTOP", true, 400, 300}, "DESKTOP"},
        {{"WEB", false, 390, 844}, "DESKTOP"},  // a fine pointer is a desktop, whatever the size
        {{"WEB", true, 390, 844}, "PHONE"},
        {{"WEB", true, 820, 1180}, "TABLET"},
        {{"ANDROID", false, 1280, 800}, "TABLET"},
        {{"ANDROID", false, 599, 1200}, "PHONE"},
        {{"WEB", true, std::nullopt, std::nullopt}, "TABLET"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_factor(c.screen), c.expected) << c.screen.platform;
    EXPECT_EQ(orientation(844, 390), "LANDSCAPE");
    EXPECT_EQ(orientation(500, 500), "PORTRAIT");
}

TEST(PhoneTabs, DependOnRoleAndWhatMayBeOpened) {
    // Keeps the order, unlike the sets above, since the order of the tabs is part of what is
    // checked.
    const auto ids = [](const std::vector<PhoneTab>& tabs) {
        std::vector<std::string> out;
        for (const auto& t : tabs) out.emplace_back(t.id);
        return out;
    };
    EXPECT_EQ(ids(phone_tabs({"ADMIN", {}}, "POS", "PHONE")),
              (std::vector<std::string>{"home", "inventory", "reception", "more"}));
    EXPECT_EQ(ids(phone_tabs({"ADMIN", {}}, "POS", "TABLET")),
              (std::vector<std::string>{"pos", "home", "inventory", "reception", "more"}));
    EXPECT_EQ(ids(phone_tabs({"CASHIER", {}}, "POS", "PHONE")), (std::vector<std::string>{"home", "more"}));
    // The order of the user's list does not matter: it names RECEPTION, CRM, POS and the tabs come
    // out in their own order. An ADMIN on the same TABLET gets inventory and no crm, so the role
    // counts besides access.
    EXPECT_EQ(ids(phone_tabs({"CASHIER", {"RECEPTION", "CRM", "POS"}}, "POS", "TABLET")),
              (std::vector<std::string>{"pos", "home", "reception", "crm", "more"}));
    EXPECT_EQ(ids(phone_tabs({"WAITER", {}}, "WAITER", "TABLET")), (std::vector<std::string>{"home", "more"}));
}

TEST(HomeView, TheGridSearchIgnoresCaseAndAccents) {
    const Business bakery{"PANADERIA", std::nullopt};
    const auto names = [&](std::string_view search) {
        std::vector<std::string> out;
        const auto view = home_view({"ADMIN", {}}, bakery, "POS", "classic", false, search);
        for (const auto& t : view["tiles"]) out.push_back(t["name"]);
        return out;
    };
    // Case is folded and outer spaces are dropped before the match on a part of the name: "
    // FÍSICO " becomes "físico" and finds "Inventario Físico".
    EXPECT_EQ(names("inVENT"), (std::vector<std::string>{"Inventario", "Inventario Físico"}));
    EXPECT_EQ(names("  FÍSICO "), (std::vector<std::string>{"Inventario Físico"}));
    EXPECT_EQ(names("RECEPCIÓN"), (std::vector<std::string>{"Recepción de Mercadería"}));
    const auto none = home_view({"ADMIN", {}}, bakery, "POS", "classic", false, "zzz");
    EXPECT_TRUE(none["tiles"].empty());
    EXPECT_EQ(none["emptyText"], "No se encontraron módulos o aplicaciones con el término \"zzz\"");
    // In Latin-1 the sign × sits among the accented capitals, whose small letters lie 0x20 higher;
    // shifted blindly it would become ÷, so it has to be left as it is.
    EXPECT_EQ(tiquel::core::lower_case("ÁÉÍÓÚÑ×"), "áéíóúñ×");
}

TEST(HomeView, CountsAreTakenOnlyForTilesThatShowThem) {
    const Business shop{"TECNOLOGIA", std::nullopt};
    int taken = 0;
    const auto count = [&] {
        ++taken;
        return HomeBadges{1, 2};
    };
    // The search leaves out both tiles that carry a count, so the callback is not run at all.
    home_view({"ADMIN", {}}, shop, "POS", "varek", false, "ventas", count);
    EXPECT_EQ(taken, 0);
    home_view({"ADMIN", {}}, shop, "POS", "varek", false, "", count);
    EXPECT_EQ(taken, 1);  // once for both tiles
}

TEST(HomeView, TheAreasAreSearchedByNameToo) {
    const Business bakery{"PANADERIA", std::nullopt};
    const auto found = home_view({"CASHIER", {}}, bakery, "POS", "varek", false, "  CLIENT ");
    ASSERT_EQ(found["areas"].size(), 1u);
    ASSERT_EQ(found["areas"][0]["tiles"].size(), 1u);
    // "client" is no part of the id crm, so the match is on the name. Areas left without a
    // matching tile are dropped, which is why one remains.
    EXPECT_EQ(found["areas"][0]["tiles"][0]["id"], "crm");
    EXPECT_EQ(found["emptyText"], "");
    const auto none = home_view({"CASHIER", {}}, bakery, "POS", "varek", false, "zzz");
    EXPECT_TRUE(none["areas"].empty());
    EXPECT_EQ(none["emptyText"], "No se encontraron módulos con el término \"zzz\"");
}

TEST(HomeView, AttentionCountsOnTheFiadosAndRepairTiles) {
    const Business shop{"TECNOLOGIA", std::nullopt};
    const struct {
        HomeBadges badges;
        const char* fiados;
        const char* orders;
    } cases[] = {{{0, 0}, "", ""}, {{3, 9}, "3", "9"}, {{10, 42}, "9+", "9+"}};
    // The two numbers are the fiados count and the service-order count. 0 shows nothing, 3 and 9
    // show as they are, and 10 and 42 both read 9+.
    for (const auto& c : cases) {
        for (const char* layout : {"varek", "classic"}) {
            const auto home = home_view({"ADMIN", {}}, shop, "POS", layout, false, "", [&] { return c.badges; });
            std::map<std::string, std::string> badges;
            // Both layouts use the same ids for these tiles, so one map serves for either shape;
            // pos carries no count in either.
            const auto collect = [&](const nlohmann::json& tiles) {
                for (const auto& t : tiles) badges[t["id"]] = t["badge"];
            };
            if (home.contains("areas")) {
                for (const auto& area : home["areas"]) collect(area["tiles"]);
            } else {
                collect(home["tiles"]);
            }
            EXPECT_EQ(badges["fiados"], c.fiados) << layout;
            EXPECT_EQ(badges["service-orders"], c.orders) << layout;
            EXPECT_EQ(badges["pos"], "") << layout;
        }
    }
}
