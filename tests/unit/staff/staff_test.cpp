/*
 * Exercises staff administration at two levels: the rule functions, which decide from plain
 * records who may assign, grant or manage what, and the StaffCommands screen, which works on a
 * temporary store. Screen tests begin with a Staff fixture holding one store and its owner; they
 * save people through the screen and read the stored records back. Adding a person works while the
 * screen is locked, but loading or saving an existing one needs unlock first. A refused form or
 * command throws, and error_of turns that into text to compare.
 */
#include <gtest/gtest.h>

#include "access/password.hpp"
#include "login/login.hpp"
#include "shell/modules.hpp"
#include "staff/staff_commands.hpp"
#include "staff/staff_rules.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::staff;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

// The administrator's password answered as the command answers it (hashed inline here).
Json unlock(StaffCommands& screen, const std::string& password) {
    std::optional<tiquel::core::Outcome> answer;
    // The callback fills a local, so the answer has to come before unlock returns; otherwise the
    // check below throws. A failed outcome is rethrown as a UserError, so a wrong password can be
    // checked with error_of like the other refusals.
    screen.unlock(password, tiquel::core::CommandTable::Done([&](tiquel::core::Outcome o) { answer = std::move(o); }));
    if (!answer) throw std::logic_error("sin respuesta");
    if (!answer->ok()) throw tiquel::UserError(answer->error);
    return answer->value;
}

using Roles = std::vector<std::string>;

// The list depends on rank and on the kind of business: BAKER appears for a PANADERIA, WAITER for
// a RESTAURANTE, and a BODEGA gets neither. An ADMIN may hand out ADMIN itself, while a SUPERVISOR
// or AREA_MANAGER adding someone is offered only roles below their own.
TEST(StaffRules, RolesAnActorMayAssign) {
    const Json bakery = {{"businessType", "PANADERIA"}};
    const Json restaurant = {{"businessType", "RESTAURANTE"}};
    const Json shop = {{"businessType", "BODEGA"}, {"activeModules", Json::array({"CRM"})}};
    const struct {
        const char* actor;
        Json store;
        std::optional<std::string> current;
        Roles roles;
    } table[] = {
        {"ADMIN", bakery, std::nullopt, {"CASHIER", "BAKER", "SUPERVISOR", "AREA_MANAGER", "ADMIN"}},
        {"ADMIN", restaurant, std::nullopt, {"CASHIER", "WAITER", "SUPERVISOR", "AREA_MANAGER", "ADMIN"}},
        {"SUPERADMIN", shop, std::nullopt, {"CASHIER", "SUPERVISOR", "AREA_MANAGER", "ADMIN"}},
        {"SUPERVISOR", bakery, std::nullopt, {"CASHIER", "BAKER"}},
        {"AREA_MANAGER", restaurant, std::nullopt, {"CASHIER", "WAITER", "SUPERVISOR"}},
        // The user's own role is always offered when editing.
        {"SUPERVISOR", shop, std::string("SUPERVISOR"), {"CASHIER", "SUPERVISOR"}},
    };
    for (const auto& row : table)
        EXPECT_EQ(assignable_roles(row.actor, row.store, row.current), row.roles) << row.actor << " " << row.store;
}

TEST(StaffRules, ModulesAnActorMayGrant) {
    const Json supervisor = {{"role", "SUPERVISOR"}, {"allowedModules", {"POS", "SALES", "PRODUCTS"}}};
    const Json admin = {{"role", "ADMIN"}};
    const Json open_store = {{"businessType", "BODEGA"}};
    const Json bakery = {{"businessType", "PANADERIA"}, {"activeModules", Json::array({"INVENTORY"})}};
    EXPECT_EQ(grantable_modules(supervisor, open_store), Roles({"POS", "SALES", "PRODUCTS"}));
    // What the user already has stays listed, and TERMINALS is always listed to those who may grant it.
    EXPECT_EQ(grantable_modules(supervisor, open_store, {"REPORTS"}), Roles({"POS", "SALES", "PRODUCTS", "REPORTS"}));
    const auto in_bakery = grantable_modules(admin, bakery);
    // Modules every store has stay listed; CASH_MOVEMENT needs the drawer among the store's modules.
    for (const char* id : {"POS", "SALES", "PRODUCTS", "INVENTORY", "TERMINALS"})
        EXPECT_NE(std::find(in_bakery.begin(), in_bakery.end(), id), in_bakery.end()) << id;
    // The store's type is not enough to list a module: this bakery has only INVENTORY active, so
    // even PRODUCTION is left out.
    for (const char* id : {"SALON", "CRM", "FIADOS", "PRODUCTION", "CASH_MOVEMENT"})
        EXPECT_EQ(std::find(in_bakery.begin(), in_bakery.end(), id), in_bakery.end()) << id;
    const auto with_drawer = grantable_modules(admin, {{"businessType", "BODEGA"}, {"activeModules", {"SHIFT_AUDIT"}}});
    EXPECT_NE(std::find(with_drawer.begin(), with_drawer.end(), "CASH_MOVEMENT"), with_drawer.end());
    // The role can change the modules asked for: a WAITER given POS ends up with SALON alone,
    // while a SUPERVISOR keeps POS and gains SALES_GOALS.
    EXPECT_EQ(modules_for_role("WAITER", {"POS"}), Roles({"SALON"}));
    EXPECT_EQ(modules_for_role("SUPERVISOR", {"POS"}), Roles({"POS", "SALES_GOALS"}));
}

// Equal rank is handled in two ways: an ADMIN may manage another ADMIN, but a supervisor may not
// manage another supervisor. She may manage herself, which rests on the id, since other_supervisor
// differs from her in nothing else.
TEST(StaffRules, WhoMayManageWhom) {
    const Json admin = {{"id", "a"}, {"role", "ADMIN"}};
    const Json supervisor = {{"id", "s"}, {"role", "SUPERVISOR"}};
    const Json other_supervisor = {{"id", "s2"}, {"role", "SUPERVISOR"}};
    const Json cashier = {{"id", "c"}, {"role", "CASHIER"}};
    EXPECT_TRUE(may_manage(admin, supervisor));
    EXPECT_TRUE(may_manage(admin, {{"id", "a2"}, {"role", "ADMIN"}}));
    EXPECT_TRUE(may_manage(supervisor, cashier));
    EXPECT_TRUE(may_manage(supervisor, supervisor));
    EXPECT_FALSE(may_manage(supervisor, other_supervisor));
    EXPECT_FALSE(may_manage(cashier, supervisor));
}

// A store with its owner (ADMIN, password "clave-admin"), and the staff screen in her hands.
struct Staff {
    // Declared before screen so that it is destroyed after it, because the screen is built on this
    // database.
    tiquel::test::TempStore s;
    Json owner;
    std::unique_ptr<StaffCommands> screen;

    // The session callback captures this, so a Staff has to stay where it was constructed. It
    // hands over the owner member and not the stored row, so a later change to that row does not
    // reach the session.
    Staff() {
        const auto hash = tiquel::access::hash_password("clave-admin", 1000);
        owner = {{"id", "owner"},     {"tenantId", "t1"},
                 {"name", "Carmen"},  {"email", "carmen@x.pe"},
                 {"role", "ADMIN"},   {"passwordHash", hash.hash},
                 {"salt", hash.salt}, {"createdAt", "2026-01-01T00:00:00.000Z"}};
        s.db->write({"tenants", "users"}, [&](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}, {"businessType", "BODEGA"}});
            tx.put("users", owner);
        });
        screen = std::make_unique<StaffCommands>(*s.db, [this] { return tiquel::shell::Session{"t1", owner, "POS"}; });
    }
    std::optional<Json> user(const std::string& id) {
        return s.db->read({"users"}, [&](Transaction& tx) { return tx.get("users", id); });
    }
};

TEST(StaffScreen, ACashierWithAFloatEntersWithTheDrawerOpen) {
    Staff st;
    // The name is trimmed, the email trimmed and lowercased, and the float arrives as text but is
    // stored as a number. With withFloat set, the same save also opens a shift for the new
    // cashier.
    const Json answer = st.screen->save({{"name", " Lucía Torres "},
                                         {"email", "  Caja@Bodega.PE "},
                                         {"password", "lucia2026"},
                                         {"role", "CASHIER"},
                                         {"allowedModules", {"POS", "SALES", "SHIFT_AUDIT", "CASH_MOVEMENT"}},
                                         {"withFloat", true},
                                         {"float", "50"}});
    EXPECT_EQ(answer["message"], "Cajero \"Lucía Torres\" registrado con fondo inicial de S/ 50.00.");
    const auto u = st.user(answer["id"]);
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["email"], "caja@bodega.pe");
    EXPECT_EQ((*u)["name"], "Lucía Torres");
    EXPECT_TRUE(tiquel::access::verify_password("lucia2026", {(*u)["passwordHash"], (*u)["salt"]}));
    const auto shifts = st.s.db->read({"cashShifts"}, [](Transaction& tx) { return tx.find("cashShifts"); });
    ASSERT_EQ(shifts.size(), 1u);
    EXPECT_EQ(shifts[0]["status"], "OPEN");
    EXPECT_EQ(shifts[0]["cashierId"], (*u)["id"]);
    EXPECT_EQ(shifts[0]["initialCash"], 50);
    EXPECT_EQ(shifts[0]["expectedCash"], 50);

    // The login finds her by the address typed any way.
    const auto found = tiquel::login::find_local_user(*st.s.db, "CAJA@bodega.pe ");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["id"], (*u)["id"]);

    // The same address again is refused and nothing is written.
    EXPECT_EQ(error_of([&] {
                  st.screen->save({{"name", "Otra"}, {"email", "caja@bodega.pe"}, {"role", "CASHIER"}});
              }),
              "Este correo ya pertenece a otro usuario.");
    EXPECT_EQ(st.screen->view()["rows"].size(), 2u);
}

TEST(StaffScreen, BadFormsAndTheLock) {
    Staff st;
    // Each form breaks one rule. The two refused roles differ in kind: SUPERADMIN is not among
    // those an ADMIN may assign, and BAKER is missing because this store is a BODEGA.
    const struct {
        Json form;
        const char* message;
    } table[] = {
        {{{"name", " "}, {"email", "x@y.pe"}, {"role", "CASHIER"}}, "Complete el nombre y correo del colaborador."},
        {{{"name", "Ana"}, {"email", ""}, {"role", "CASHIER"}}, "Complete el nombre y correo del colaborador."},
        {{{"name", "Ana"}, {"email", "ana"}, {"role", "CASHIER"}}, "Escriba un correo válido."},
        {{{"name", "Ana"}, {"email", "ana@y.pe"}, {"role", "SUPERADMIN"}}, "Elija un rol de la lista."},
        {{{"name", "Ana"}, {"email", "ana@y.pe"}, {"role", "BAKER"}}, "Elija un rol de la lista."},
        {{{"name", "Ana"}, {"email", "ana@y.pe"}, {"role", "CASHIER"}, {"password", "123"}},
         "La contraseña debe tener al menos 6 caracteres."},
        {{{"name", "Ana"}, {"email", "ana@y.pe"}, {"role", "CASHIER"}, {"withFloat", true}, {"float", "diez"}},
         "El fondo de caja inicial no es un monto válido en soles."},
    };
    for (const auto& row : table) EXPECT_EQ(error_of([&] { st.screen->save(row.form); }), row.message) << row.form;
    // Still the owner alone: a refused form leaves no user behind, not even the last one, where
    // the person is valid and only the float is wrong.
    EXPECT_EQ(st.screen->view()["rows"].size(), 1u);

    const std::string id = st.screen->save({{"name", "Ana"}, {"email", "ana@y.pe"}, {"role", "CASHIER"}})["id"];
    EXPECT_TRUE(st.user(id)->contains("passwordHash"));  // a random password nobody was told
    // Editing waits for the administrator's own password.
    EXPECT_EQ(error_of([&] { st.screen->form(id); }), "Desbloquee la edición con su contraseña.");
    EXPECT_EQ(error_of([&] { unlock(*st.screen, "otra"); }), std::string(kWrongAdminPassword));
    EXPECT_TRUE(unlock(*st.screen, "clave-admin")["unlocked"]);
    // The loaded form identifies the person, so save updates that record instead of registering a
    // new one, and a password filled in replaces the old hash.
    Json form = st.screen->form(id);
    form["name"] = "Ana María";
    form["password"] = "nueva-clave";
    EXPECT_EQ(st.screen->save(form)["message"], "Usuario \"Ana María\" actualizado con exito.");
    EXPECT_TRUE(
        tiquel::access::verify_password("nueva-clave", {(*st.user(id))["passwordHash"], (*st.user(id))["salt"]}));
    st.screen->lock();
    // The lock is checked when saving as well as when loading, so a form obtained while unlocked
    // cannot be saved after lock.
    EXPECT_EQ(error_of([&] { st.screen->save(form); }), "Desbloquee la edición con su contraseña.");
}

// Editing shows the modules a person has now, the role's own when the record names none, and
// granting one more keeps them: a cashier given "Productos & Precios" still sells.
TEST(StaffScreen, EditingKeepsTheModulesAPersonHas) {
    Staff st;
    const std::string id = st.screen->save({{"name", "Lucía"}, {"email", "lucia@x.pe"}, {"role", "CASHIER"}})["id"];
    ASSERT_TRUE(unlock(*st.screen, "clave-admin")["unlocked"]);
    // Reads the stored record again at each call, so the checks below reflect the last save and
    // not the form in memory.
    const auto may_open = [&](const std::string& view) {
        return tiquel::shell::module_allowed(tiquel::shell::user_access_from(*st.user(id)), view);
    };
    ASSERT_TRUE(may_open("POS"));
    Json form = st.screen->form(id);
    EXPECT_EQ(form["allowedModules"], Json({"POS", "SALES", "SHIFT_AUDIT", "CASH_MOVEMENT"}));
    EXPECT_EQ(form["modulesFromRole"], true);

    // Saved untouched: the record still names none (the role's modules stay the role's).
    st.screen->save(form);
    EXPECT_TRUE(texts_of(*st.user(id), "allowedModules").empty());

    // One module more: the ones she had are kept.
    form = st.screen->form(id);
    // Changing the list turns the role's modules into the person's own: the four plus PRODUCTS go
    // into the record, which gives the five counted below and modulesFromRole false.
    form["allowedModules"].push_back("PRODUCTS");
    st.screen->save(form);
    EXPECT_TRUE(may_open("POS"));
    EXPECT_TRUE(may_open("PRODUCTS"));
    EXPECT_TRUE(may_open("CASH_MOVEMENT"));
    form = st.screen->form(id);
    EXPECT_EQ(form["modulesFromRole"], false);
    EXPECT_EQ(form["allowedModules"].size(), 5u);

    // Taking one away is kept as well.
    form["allowedModules"] = Json({"POS", "PRODUCTS"});
    st.screen->save(form);
    EXPECT_TRUE(may_open("POS"));
    EXPECT_FALSE(may_open("SALES"));
}

TEST(StaffScreen, TheLastAdministratorStays) {
    Staff st;
    const StaffActor owner{"t1", "owner", "ADMIN"};
    // Refused because the id is that of the session's own user, a separate rule with its own
    // message from the last-administrator one below.
    EXPECT_EQ(error_of([&] { st.screen->remove("owner"); }),
              "No puedes eliminar tu propio usuario administrador en sesion.");
    // Another administrator (of the same store) may neither demote nor delete the only one.
    st.s.db->write({"users"}, [&](Transaction& tx) {
        // This actor has no row in users, so the owner is still the only stored ADMIN.
        const StaffActor second{"t1", "second", "ADMIN"};
        EXPECT_EQ(error_of([&] { update_user(tx, "owner", {{"role", "CASHIER"}}, second); }), std::string(kLastAdmin));
        EXPECT_EQ(error_of([&] { delete_user(tx, "owner", second); }), std::string(kLastAdmin));
        // Here the owner acts on herself. She is also the last ADMIN, yet the message is the one
        // about her own role, so that check has to come first.
        EXPECT_EQ(error_of([&] {
                      update_user(tx, "owner", {{"role", "CASHIER"}}, owner);
                  }),
                  "No puede cambiar su propio rol.");
        EXPECT_EQ(error_of([&] {
                      update_user(tx, "owner", {{"allowedModules", {"POS"}}}, owner);
                  }),
                  "No puede cambiar sus propios permisos.");
        EXPECT_EQ(error_of([&] {
                      update_user(tx, "owner", {{"tenantId", "t2"}}, second);
                  }),
                  "Violacion de seguridad multi-tenant: no se puede mover el usuario de empresa");
        EXPECT_EQ(error_of([&] {
                      update_user(tx, "owner", {{"name", "X"}}, {"t2", "intruder", "ADMIN"});
                  }),
                  std::string(kTenantViolation));
    });
    // With a second ADMIN the first may go.
    const std::string second = st.screen->save({{"name", "Jorge"}, {"email", "jorge@x.pe"}, {"role", "ADMIN"}})["id"];
    EXPECT_FALSE(st.user(second)->contains("allowedModules"));
    // Calls delete_user as the new administrator, because the screen's session is still the owner
    // and would refuse to remove her own user.
    st.s.db->write({"users"}, [&](Transaction& tx) { delete_user(tx, "owner", {"t1", second, "ADMIN"}); });
    EXPECT_FALSE(st.user("owner"));
}

TEST(StaffScreen, ASupervisorSeesOnlyLowerRanks) {
    Staff st;
    const std::string sup = st.screen->save(
        {{"name", "Rosa"}, {"email", "rosa@x.pe"}, {"role", "SUPERVISOR"}, {"allowedModules", {"POS", "SALES"}}})["id"];
    const std::string other = st.screen->save({{"name", "Raúl"}, {"email", "raul@x.pe"}, {"role", "SUPERVISOR"}})["id"];
    // The session callback holds this by reference, so it has to outlive as_rosa; declaring it
    // first ensures that.
    Json rosa = *st.user(sup);
    StaffCommands as_rosa(*st.s.db, [&] { return tiquel::shell::Session{"t1", rosa, "POS"}; });
    // The registry opens the screen to administrators only.
    EXPECT_NE(error_of([&] { as_rosa.view(); }).find("No tienes permisos"), std::string::npos);
    EXPECT_EQ(assignable_roles("SUPERVISOR", {{"businessType", "BODEGA"}}), Roles({"CASHIER"}));
    EXPECT_FALSE(may_manage(rosa, *st.user(other)));
}

// A business of two stores (t1 and its branch t2) beside another business (x1).
void two_stores(Staff& st) {
    st.s.db->write({"tenants"}, [](Transaction& tx) {
        // parentTenantId is what ties t2 to the business of t1, which the Staff constructor has
        // already written; x1 has no such link and stands apart.
        tx.put("tenants", {{"id", "t2"}, {"tradeName", "Bodega Norte"}, {"parentTenantId", "t1"}});
        tx.put("tenants", {{"id", "x1"}, {"tradeName", "Otra Bodega"}});
    });
}

TEST(StaffRules, TheStoresAnActorAdministers) {
    Staff st;
    two_stores(st);
    const auto of = [&](Json actor, const std::string& chosen) {
        return st.s.db->read({"tenants"}, [&](Transaction& tx) { return administered_stores(tx, actor, chosen); });
    };
    const Json area = {{"id", "am"}, {"tenantId", "t1"}, {"role", "AREA_MANAGER"}, {"storeIds", {"t2", "x1"}}};
    EXPECT_EQ(of(st.owner, "t1"), Roles({"t1", "t2"}));
    EXPECT_EQ(of(st.owner, "t2"), Roles({"t1", "t2"}));
    EXPECT_EQ(of(st.owner, "x1"), Roles());  // another business
    // A SUPERADMIN follows the chosen store and not her own: she belongs to x1, but choosing t2
    // yields t2 and its parent t1.
    EXPECT_EQ(of({{"tenantId", "x1"}, {"role", "SUPERADMIN"}}, "t2"), Roles({"t1", "t2"}));
    // A SUPERVISOR stays with her own store: t1 is chosen, and the answer is still t2.
    EXPECT_EQ(of({{"tenantId", "t2"}, {"role", "SUPERVISOR"}}, "t1"), Roles({"t2"}));
    // An area manager's stores of another business do not count.
    EXPECT_EQ(of(area, "t1"), Roles({"t1", "t2"}));
    EXPECT_EQ(of({{"tenantId", "t1"}, {"role", "CASHIER"}}, "t1"), Roles());

    // Their users are the actor's to change; a store the actor does not administer is not.
    st.s.db->write({"users"}, [](Transaction& tx) {
        tx.put("users", {{"id", "c2"}, {"tenantId", "t2"}, {"name", "Caja Norte"}, {"role", "CASHIER"}});
    });
    // Opens a new write for each actor and returns the text of the refusal, or "(sin error)" when
    // the rename goes through.
    const auto rename = [&](const StaffActor& actor) {
        return error_of([&] {
            st.s.db->write({"users"}, [&](Transaction& tx) { update_user(tx, "c2", {{"name", "Norte"}}, actor); });
        });
    };
    // The fourth field lists the stores the actor administers. It admits t2 although the actor's
    // own store is t1; leaving it out, as in the last case, does not extend the reach to t2.
    EXPECT_EQ(rename({"t1", "am", "AREA_MANAGER", {"t1", "t2"}}), "(sin error)");
    EXPECT_EQ(rename({"t1", "sup", "SUPERVISOR", {"t1"}}), kTenantViolation);
    EXPECT_EQ(rename({"t1", "sup", "SUPERVISOR"}), kTenantViolation);
}

TEST(StaffScreen, TheStoreChooserAndAnAreaManagersStores) {
    Staff st;
    two_stores(st);
    const Json first = st.screen->view();
    EXPECT_EQ(first["store"], "t1");
    EXPECT_EQ(first["stores"], Json::parse(R"([{"id":"t1","name":"Bodega"},{"id":"t2","name":"Bodega Norte"}])"));
    EXPECT_EQ(error_of([&] { st.screen->choose("x1"); }), "Esa tienda no es de las que usted administra.");
    // The screen remembers the choice: the save and the view that follow name no store, and both
    // work on t2, so the owner's row in t1 is not listed.
    EXPECT_EQ(st.screen->choose("t2")["store"], "t2");
    // A person added now works in the chosen store.
    const std::string id = st.screen->save({{"name", "Pedro"}, {"email", "pedro@x.pe"}, {"role", "CASHIER"}})["id"];
    EXPECT_EQ((*st.user(id))["tenantId"], "t2");
    const Json rows = st.screen->view()["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "Pedro");

    // An area manager covers stores the owner administers, never another business's.
    const Json manager = {
        {"name", "Marta"}, {"email", "marta@x.pe"}, {"role", "AREA_MANAGER"}, {"storeIds", {"t1", "t2"}}};
    const std::string am = st.screen->save(manager)["id"];
    EXPECT_EQ((*st.user(am))["storeIds"], Json({"t1", "t2"}));
    Json other = manager;
    // A new email, so that the refusal comes from the store list and not from the address Marta
    // already uses.
    other["email"] = "otra@x.pe";
    other["storeIds"] = {"x1"};
    EXPECT_EQ(error_of([&] { st.screen->save(other); }), "No puedes asignar tiendas que tú no administras.");
    ASSERT_EQ(unlock(*st.screen, "clave-admin")["unlocked"], true);
    const Json form = st.screen->form(am);
    EXPECT_EQ(form["storeIds"], Json({"t1", "t2"}));
    EXPECT_EQ(form["storeChoices"].size(), 2u);
    // Another role leaves no stores behind.
    st.screen->save({{"id", am}, {"name", "Marta"}, {"email", "marta@x.pe"}, {"role", "SUPERVISOR"}});
    EXPECT_FALSE(st.user(am)->contains("storeIds"));
}

TEST(StaffScreen, ARecordTheCloudRefusedSaysWhyOnItsRow) {
    Staff st;
    const std::string id = st.screen->save({{"name", "Pedro"}, {"email", "pedro@x.pe"}, {"role", "CASHIER"}})["id"];
    // The view asks this callback about a user by store and id. The answer carries a code before
    // its text, and the row shows only the text: USER_RANK and its colon are removed.
    st.screen->set_row_errors([&](const std::string& tenant, const std::string& user) -> std::optional<std::string> {
        if (tenant == "t1" && user == id)
            return "USER_RANK: Solo puedes administrar a personas de un rango menor al tuyo.";
        return std::nullopt;
    });
    const Json view = st.screen->view();
    // Covers Pedro's row and the owner's: a user without an error still has cloudError in the row,
    // holding null.
    for (const auto& row : view["rows"])
        EXPECT_EQ(row["cloudError"],
                  row["id"] == id ? Json("Solo puedes administrar a personas de un rango menor al tuyo.") : Json());
}

TEST(StaffRules, TheUsersServiceReadsAndTheSessionInUse) {
    Staff st;
    two_stores(st);
    st.s.db->write({"users"}, [](Transaction& tx) {
        // c2 is written before c1 but has the later createdAt, so the order expected below is that
        // of createdAt, not of insertion or id.
        tx.put("users", {{"id", "c2"}, {"tenantId", "t2"}, {"email", "Norte@X.pe"}, {"createdAt", "2026-03-01"}});
        tx.put("users", {{"id", "c1"}, {"tenantId", "t1"}, {"email", "caja@x.pe"}, {"createdAt", "2026-02-01"}});
    });
    st.s.db->write({"users"}, [](Transaction& tx) {
        // Case is ignored on both sides: the stored address has capitals, and the one asked for
        // has different ones, plus spaces that are trimmed. An empty address counts as not
        // registered.
        EXPECT_TRUE(is_email_registered(tx, "  norte@x.PE "));
        EXPECT_FALSE(is_email_registered(tx, ""));
        EXPECT_EQ(user_by_id(tx, "c1").value_or(Json())["email"], "caja@x.pe");
        const auto ids = [](const std::vector<Json>& users) {
            Roles out;
            for (const auto& u : users) out.push_back(u["id"]);
            return out;
        };
        EXPECT_EQ(ids(users_of_store(tx, "t1")), Roles({"owner", "c1"}));
        EXPECT_EQ(ids(users_of_stores(tx, {"t1", "t2"})), Roles({"owner", "c1", "c2"}));
        // A claim needs an existing user and a startedAt; lacking either, it returns false instead
        // of throwing. A blank deviceName is no obstacle, and "Otro equipo" is stored in its
        // place.
        EXPECT_FALSE(claim_session(tx, "nadie", {{"id", "s1"}, {"startedAt", "2027-01-01T10:00:00.000Z"}}));
        EXPECT_FALSE(claim_session(tx, "c1", {{"id", "s1"}}));
        EXPECT_TRUE(
            claim_session(tx, "c1", {{"id", "s1"}, {"startedAt", "2027-01-01T10:00:00.000Z"}, {"deviceName", " "}}));
        EXPECT_EQ(tx.get("users", "c1").value()["activeSession"],
                  Json({{"id", "s1"}, {"startedAt", "2027-01-01T10:00:00.000Z"}, {"deviceName", "Otro equipo"}}));
    });
}

}  // namespace
