/*
 * Exercises the shell's sign-out gate, the view restored after a reload, the session that commands
 * act under, and the move from one store to another. Tests that need commands build a Shell, which
 * registers them on a running loop and calls them by name; the others hand a bare ShellState to
 * free functions. ShellState is the shared piece: a test changes its user, store, device class or
 * callbacks between calls, and the next call must answer from the new values. Refusal texts are
 * compared word for word.
 */
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "core/event_loop.hpp"
#include "core/worker_pool.hpp"
#include "shell/boot.hpp"
#include "shell/shell_commands.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel;
using nlohmann::json;

namespace {

// The shell's commands on a running loop, with a user signed in and maybe a drawer open.
struct Shell {
    // Declaration order matters: settings takes its path from store, and table is built on loop
    // and workers, so those must exist first and are destroyed after what uses them.
    test::TempStore store;
    store::SettingsStore settings{store.dir() / "settings.json"};
    store::SettingsStore session;
    core::EventLoop loop;
    core::WorkerPool workers{1};
    core::CommandTable table{loop, workers};
    shell::ShellState state;
    std::optional<json> shift;

    Shell() {
        shell::register_commands(table, {store.dir()}, {*store.db, settings, session}, state);
        // The callback reads shift when it is called, so a test can open or change the drawer
        // after construction. It holds this, so a Shell must stay where it was built.
        state.activeShift = [this] { return shift; };
    }
    // The destructor body runs before the members are destroyed, so the loop is stopped while the
    // table, the state and the stores still exist.
    ~Shell() { loop.stop(); }
    // A refused sign-out is still a successful command: out.ok() holds and the value carries
    // loggedOut false with a warning. The expectation here thus catches a failing command, not a
    // refusal.
    json logout(const json& user, bool force = false) {
        state.user = user;
        const auto out = table.call("shell.logout", force ? json{{"force", true}} : json::object());
        EXPECT_TRUE(out.ok()) << out.error;
        return out.value;
    }
};

}  // namespace

// The drawer in each row belongs to u1, so the user's id decides whether it is their own: an ADMIN
// with id a1 leaves freely, while the same role with id u1 is held. Force changes the result for
// SUPERADMIN but not for CASHIER. The buttons value 0 marks rows that sign out, where no warning
// is read.
TEST(Logout, AnOpenDrawerKeepsItsCashierInUnlessAnotherAdministratorLeaves) {
    struct Case {
        const char* what;
        json user;
        bool force;
        bool loggedOut;
        std::size_t buttons;
    } cases[] = {
        {"cajero con su caja abierta", {{"id", "u1"}, {"role", "CASHIER"}}, false, false, 2},
        {"cajero que fuerza", {{"id", "u1"}, {"role", "CASHIER"}}, true, false, 2},
        {"administrador, caja ajena", {{"id", "a1"}, {"role", "ADMIN"}}, false, true, 0},
        {"administrador, caja propia", {{"id", "u1"}, {"role", "ADMIN"}}, false, false, 2},
        {"superadmin, caja propia", {{"id", "u1"}, {"role", "SUPERADMIN"}}, false, false, 3},
        {"superadmin que fuerza", {{"id", "u1"}, {"role", "SUPERADMIN"}}, true, true, 0},
    };
    for (const auto& c : cases) {
        Shell s;
        s.shift = json{{"cashierId", "u1"}, {"cashierName", "Lucía"}, {"openedAtText", "13/12/2026 09:00"}};
        const json out = s.logout(c.user, c.force);
        EXPECT_EQ(out["loggedOut"], c.loggedOut) << c.what;
        if (!c.loggedOut) {
            EXPECT_EQ(out["warning"]["title"], "Caja de Ventas Abierta") << c.what;
            EXPECT_EQ(out["warning"]["buttons"].size(), c.buttons) << c.what;
            EXPECT_EQ(out["warning"]["details"][0], "Cajero: Lucía") << c.what;
        }
    }
    Shell free;
    EXPECT_EQ(free.logout({{"id", "u1"}, {"role", "CASHIER"}})["loggedOut"], true);
}

// The other paths that end or change the session (the login form while someone is in) hear the
// same gate as one sentence.
TEST(Logout, TheGateAsOneSentenceForTheOtherPaths) {
    shell::ShellState state;
    state.user = json{{"id", "u1"}, {"role", "CASHIER"}};
    // An empty text means the user may leave; no callback is set yet, so nothing holds them.
    EXPECT_EQ(shell::logout_refusal_text(state), "");
    state.activeShift = [] { return std::optional<json>(json{{"cashierId", "u1"}, {"cashierName", "Lucía"}}); };
    EXPECT_EQ(shell::logout_refusal_text(state),
              "No puedes cerrar sesion mientras tengas un turno de caja abierto en este terminal.");
    // The drawer is still open at this point, so the changed answer shows that a ticket in
    // progress is reported ahead of the shift.
    state.saleInProgress = [] { return true; };
    EXPECT_EQ(shell::logout_refusal_text(state),
              "No puedes cerrar sesion mientras tengas productos agregados al ticket activo.");
}

// A reload of the same window comes back to the view its user had open; another window, another
// user or a view the user may no longer open start at home.
TEST(CurrentView, ARestoreIsForTheSameWindowAndUser) {
    store::SettingsStore session;
    shell::ShellState state;
    const json cashier = {{"id", "u1"}, {"role", "CASHIER"}};
    state.user = cashier;
    shell::remember_view(session, state, "POS", "ventana-1");
    EXPECT_EQ(shell::restored_view(session, state, "ventana-1"), "POS");
    EXPECT_EQ(shell::restored_view(session, state, "ventana-2"), "APPS");
    EXPECT_EQ(shell::restored_view(session, state, ""), "APPS");
    state.user = json{{"id", "u2"}, {"role", "CASHIER"}};
    EXPECT_EQ(shell::restored_view(session, state, "ventana-1"), "APPS");
    state.user = cashier;
    state.deviceClass = "WAITER";  // a waiter's device opens no till
    EXPECT_EQ(shell::restored_view(session, state, "ventana-1"), "APPS");
    state.deviceClass = "POS";
    shell::remember_view(session, state, "APPS", "ventana-1");
    EXPECT_EQ(shell::restored_view(session, state, "ventana-1"), "APPS");
    state.user.reset();
    EXPECT_EQ(shell::restored_view(session, state, "ventana-1"), "APPS");
}

TEST(ShellRules, TheHomeLayoutIsOneOfTwo) {
    EXPECT_EQ(tiquel::shell::checked_layout_mode("classic"), "classic");
    EXPECT_EQ(tiquel::shell::checked_layout_mode("varek"), "varek");
    EXPECT_EQ(tiquel::test::error_of([] { tiquel::shell::checked_layout_mode("dark"); }),
              "Diseño de inicio desconocido: dark");
}

// A line from the interface cannot forge further log lines, and long ones are cut.
TEST(ShellRules, TheInterfacesLogLinesStayOneLine) {
    using tiquel::shell::ui_log_line;
    EXPECT_EQ(ui_log_line("listo"), "listo");
    // Each control character becomes one space and nothing is trimmed: the newline after "uno"
    // turns into the gap before "[sync]", and \r, \t and DEL leave the three spaces at the end.
    EXPECT_EQ(ui_log_line("uno\n[sync] falso\r\t\x7f"), "uno [sync] falso   ");
    EXPECT_EQ(ui_log_line(std::string(2500, 'x')).size(), 2000u);
}

// Every command that acts for someone asks the one session: nobody signed in is refused with
// one text; a signed-in user acts in the store in use and with the device's class.
TEST(Session, IsTheSignedInUserInTheStoreInUse) {
    shell::ShellState state;
    state.activeTenantId = "t1";
    state.deviceClass = "WAITER";
    EXPECT_EQ(test::error_of([&] { shell::require_session(state); }), "Inicie sesión para abrir los módulos.");
    EXPECT_FALSE(shell::signed_in_access(state));

    state.user = json{{"id", "u7"}, {"name", "Rosa"}, {"role", "WAITER"}, {"tenantId", "t1"}};
    const shell::Session s = shell::require_session(state);
    EXPECT_EQ(s.tenantId, "t1");
    EXPECT_EQ(s.deviceClass, "WAITER");
    EXPECT_EQ(s.userId(), "u7");
    EXPECT_EQ(s.userName(), "Rosa");
    EXPECT_EQ(s.role(), "WAITER");
    EXPECT_EQ(shell::signed_in_access(state)->role, "WAITER");
}

TEST(WorkStores, WhoMayWorkInWhichStore) {
    // One business of three stores, root with sur and norte under it, and ajena, which has no
    // parent and so stands apart. The id borrada used below is in no entry, and even an ADMIN is
    // refused it.
    const std::vector<json> stores = {{{"id", "root"}},
                                      {{"id", "sur"}, {"parentTenantId", "root"}},
                                      {{"id", "norte"}, {"parentTenantId", "root"}},
                                      {{"id", "ajena"}}};
    // Every user built here belongs to root. A braced {"sur"} becomes a JSON array of one id, and
    // leaving it out gives an empty storeIds.
    const auto user = [](const char* role, json given = json::array()) {
        return json{{"id", "u"}, {"tenantId", "root"}, {"role", role}, {"storeIds", std::move(given)}};
    };
    const struct {
        json user;
        const char* store;
        bool may;
    } table[] = {
        {user("ADMIN"), "norte", true},
        {user("SUPERADMIN"), "sur", true},
        {user("ADMIN"), "ajena", false},  // another business
        {user("ADMIN"), "borrada", false},
        {user("AREA_MANAGER", {"sur"}), "sur", true},
        {user("AREA_MANAGER", {"sur"}), "norte", false},
        {user("AREA_MANAGER", {"ajena"}), "ajena", false},  // given a store of another business
        {user("SUPERVISOR", {"sur"}), "sur", false},
        {user("CASHIER"), "root", true},  // its own
        {user("CASHIER"), "sur", false},
    };
    // The rows add up to this rule: ADMIN and SUPERADMIN reach the stores below their own,
    // AREA_MANAGER needs the store both in storeIds and in the same business, and storeIds gives a
    // SUPERVISOR nothing. A CASHIER has the home store alone.
    for (const auto& row : table)
        EXPECT_EQ(shell::may_work_in(row.user, row.store, stores), row.may) << row.user["role"] << " " << row.store;
}

TEST(WorkStores, ChangingTheStoreInUseLeavesNothingHalfDoneAndHoldsAtTheNextStart) {
    Shell s;
    s.store.db->write({"tenants", "users"}, [](store::Transaction& tx) {
        tx.put("tenants", {{"id", "root"}, {"tradeName", "El Trigal"}});
        tx.put("tenants", {{"id", "sur"}, {"parentTenantId", "root"}, {"storeName", "Sur"}});
        tx.put("tenants", {{"id", "ajena"}, {"tradeName", "Ajena"}});
        tx.put("users", {{"id", "u1"}, {"tenantId", "root"}, {"role", "CASHIER"}, {"name", "Lucía"}});
    });
    s.state.user = json{{"id", "a1"}, {"tenantId", "root"}, {"role", "ADMIN"}};
    s.state.activeTenantId = "root";
    const auto use = [&](const char* id) { return s.table.call("shell.useStore", {{"storeId", id}}); };
    const auto listed = s.table.call("shell.workStores", json::object());
    ASSERT_TRUE(listed.ok()) << listed.error;
    EXPECT_EQ(listed.value["stores"].size(), 2u);
    EXPECT_EQ(use("ajena").error, "Violacion de seguridad multi-tenant: no puede trabajar en esa tienda");
    bool ticket = true;
    s.state.saleInProgress = [&] { return ticket; };
    EXPECT_EQ(use("sur").error, "Cobre o limpie el ticket antes de cambiar de tienda.");
    ticket = false;
    s.shift = json{{"cashierId", "a1"}};
    EXPECT_EQ(use("sur").error, "Cierre su turno de caja antes de cambiar de tienda.");
    // After three refusals the store in use is untouched: the checks come before the change.
    EXPECT_EQ(s.state.activeTenantId, "root");
    s.shift = json{{"cashierId", "u1"}};  // another cashier's drawer on this till does not hold the owner
    const auto moved = use("sur");
    ASSERT_TRUE(moved.ok()) << moved.error;
    EXPECT_EQ(s.state.activeTenantId, "sur");
    // The choice is also written to settings, from which a later start can read it; the state in
    // memory would be lost.
    EXPECT_EQ(s.settings.get(shell::kActiveTenantKey), "sur");
    // The next start keeps it for her, not for a cashier of the main store.
    const auto chosen = [&](const json& u) {
        // Applies may_work_in to the saved store: sur lies under root, so the ADMIN a1 keeps it,
        // while the CASHIER u1 is confined to root and fails.
        return shell::may_work_in(
            u, *s.settings.get(shell::kActiveTenantKey),
            s.store.db->read({"tenants"}, [](store::Transaction& tx) { return tx.find("tenants"); }));
    };
    EXPECT_TRUE(chosen(*s.state.user));
    EXPECT_FALSE(chosen({{"id", "u1"}, {"tenantId", "root"}, {"role", "CASHIER"}}));
}

TEST(HomeAlerts, DocumentsWaitingForSunatShowToWhoeverSeesTheSales) {
    Shell s;
    s.store.db->write({"tenants"}, [](store::Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}});
    });
    s.state.activeTenantId = "t1";
    int waiting = 2;
    // Answers 0 for another tenant, so the count of 2 below shows that home asks about the active
    // one.
    s.state.sunatPending = [&](const std::string& tenant) { return tenant == "t1" ? waiting : 0; };
    s.state.user = json{{"id", "u1"}, {"tenantId", "t1"}, {"role", "CASHIER"}, {"allowedModules", {"POS", "SALES"}}};
    auto home = s.table.call("shell.home", json::object());
    ASSERT_TRUE(home.ok()) << home.error;
    EXPECT_EQ(home.value["sunatPending"], json({{"text", "SUNAT pendientes"}, {"count", 2}}));
    waiting = 0;
    EXPECT_TRUE(s.table.call("shell.home", json::object()).value["sunatPending"].is_null());  // shown above zero only
    // Raised again so that the missing alert below comes from the missing SALES module and not
    // from a zero count.
    waiting = 2;
    s.state.user = json{{"id", "u1"}, {"tenantId", "t1"}, {"role", "CASHIER"}, {"allowedModules", {"POS"}}};
    EXPECT_TRUE(s.table.call("shell.home", json::object()).value["sunatPending"].is_null());
}
