/*
 * Checks the work done on a device's data at start and when a business is removed. initialize
 * normalises products, adds modules to tenants, cleans up user credentials and, on request, loads
 * demo data; markers in appMeta keep one-time steps from running again. Tenants are tied to
 * syncState, whose hash is the fingerprint of the last exchanged record: equal means nothing to
 * upload. The tests plant old data directly in the database, run LocalStore over it and compare
 * the records, hashes and counts that result.
 */
#include "store/local_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "access/password.hpp"
#include "store/business.hpp"
#include "store/demo_data.hpp"
#include "records/fingerprint.hpp"
#include "store_fixture.hpp"

using namespace tiquel::store;
using ::testing::ElementsAre;
using tiquel::test::TempStore;

namespace {

// Runs its own read transaction on a single table and gives an empty optional when the key is not
// there.
std::optional<Json> get(Database& db, const std::string& table, const std::string& key) {
    return db.read({table}, [&](Transaction& tx) { return tx.get(table, key); });
}

// Stores the record straight through the database, without LocalStore, which is how the tests
// plant data from before a migration.
void put(Database& db, const std::string& table, const Json& record) {
    db.write({table}, [&](Transaction& tx) { tx.put(table, record); });
}

// The state synchronisation leaves after exchanging a tenant with the cloud.
void mark_in_step(Database& db, const Json& tenant) {
    const std::string id = tenant["id"];
    // A tenant is its own owner, so its id appears twice in the key, as in tenants:t1:t1. Passing
    // an older copy of the tenant makes the stored one look locally changed, because the hashes
    // then differ.
    put(db, "syncState",
        {{"key", "tenants:" + id + ":" + id},
         {"tenantId", id},
         {"entity", "tenants"},
         {"recordId", id},
         {"hash", record_fingerprint("tenants", tenant)},
         {"cloudUpdatedAt", "2025-01-01T00:00:00.000Z"}});
}

}  // namespace

// p1 needs a new category and a rounded price, p2 only a rounded cost, and p3 nothing. A changed
// record gets a new updatedAt, while p3 must keep its old one.
TEST(LocalStore, ProductsAreNormalisedOnce) {
    TempStore s;
    put(*s.db, "products",
        {{"id", "p1"},
         {"tenantId", "t1"},
         {"category", "Panaderia Dulce"},
         {"price", 1.005},
         {"updatedAt", "2025-01-01T00:00:00.000Z"}});
    put(*s.db, "products",
        {{"id", "p2"},
         {"tenantId", "t1"},
         {"category", "Otra"},
         {"price", 2.5},
         {"costPrice", 0.125},
         {"updatedAt", "2025-01-01T00:00:00.000Z"}});
    put(*s.db, "products",
        {{"id", "p3"},
         {"tenantId", "t1"},
         {"category", "Panes"},
         {"price", 0.2},
         {"updatedAt", "2025-01-01T00:00:00.000Z"}});
    LocalStore store(*s.db);
    store.initialize();
    const auto p1 = get(*s.db, "products", "p1");
    EXPECT_EQ((*p1)["category"], "Pan Dulce");
    // 1.005 is held in binary as slightly less than that, so plain rounding to two decimals would
    // give 1.00. The expected 1.01 requires rounding the decimal value as it is written.
    EXPECT_EQ((*p1)["price"], 1.01);
    EXPECT_FALSE(p1->contains("costPrice"));  // absent counts as 0, which needs no rounding
    EXPECT_NE((*p1)["updatedAt"], "2025-01-01T00:00:00.000Z");
    EXPECT_EQ((*get(*s.db, "products", "p2"))["costPrice"], 0.13);
    EXPECT_EQ((*get(*s.db, "products", "p3"))["updatedAt"], "2025-01-01T00:00:00.000Z");

    // Later starts leave products alone, even one that would now be renamed.
    put(*s.db, "products", {{"id", "p4"}, {"tenantId", "t1"}, {"category", "Panaderia Dulce"}, {"price", 1.005}});
    const auto before = get(*s.db, "products", "p1");
    store.initialize();
    EXPECT_EQ(get(*s.db, "products", "p1"), before);
    EXPECT_EQ((*get(*s.db, "products", "p4"))["category"], "Panaderia Dulce");
    // This marker is what makes later starts skip the step.
    EXPECT_EQ((*get(*s.db, "appMeta", "migrate:product-normalization:v1"))["value"], "done");
}

// Three tenants cover the cases: t1 matches its recorded hash, t2 was changed locally after the
// last exchange, and t3 has no activeModules field. All three go through the same migration.
TEST(LocalStore, ModuleMigrationKeepsAnInStepTenantInStep) {
    TempStore s;
    const Json in_step = {{"id", "t1"}, {"businessName", "A"}, {"activeModules", {"POS", "CRM"}}};
    const Json pending = {{"id", "t2"}, {"businessName", "B"}, {"activeModules", {"CRM"}}};
    const Json no_modules = {{"id", "t3"}, {"businessName", "C"}};
    for (const auto& t : {in_step, pending, no_modules}) put(*s.db, "tenants", t);
    mark_in_step(*s.db, in_step);
    Json old_pending = pending;
    // The recorded hash belongs to the earlier name, so t2 counts as having a change waiting
    // before the migration begins.
    old_pending["businessName"] = "B antes del cambio local";
    mark_in_step(*s.db, old_pending);

    LocalStore(*s.db).initialize();

    const auto t1 = *get(*s.db, "tenants", "t1");
    // The tenant's own modules stay first and in order; the eight it lacked are appended.
    EXPECT_THAT(t1["activeModules"].get<std::vector<std::string>>(),
                ElementsAre("POS", "CRM", "TRANSFERS", "PHYSICAL_INVENTORY", "AUDIT_HUB", "RECEPTION",
                            "SALES_ANALYTICS", "SALES_GOALS", "ACCOUNTING", "FIADOS"));
    const auto state1 = *get(*s.db, "syncState", "tenants:t1:t1");
    EXPECT_EQ(state1["hash"], record_fingerprint("tenants", t1));     // nothing to upload
    EXPECT_EQ(state1["cloudUpdatedAt"], "2025-01-01T00:00:00.000Z");  // other fields kept

    const auto t2 = *get(*s.db, "tenants", "t2");
    EXPECT_TRUE(std::find(t2["activeModules"].begin(), t2["activeModules"].end(), "FIADOS") !=
                t2["activeModules"].end());
    // The old hash must stay. Refreshing it would make t2 look uploaded, and the local change of
    // name would never reach the cloud.
    EXPECT_EQ((*get(*s.db, "syncState", "tenants:t2:t2"))["hash"], record_fingerprint("tenants", old_pending));
    EXPECT_NE(record_fingerprint("tenants", t2), record_fingerprint("tenants", old_pending));  // uploaded whole

    // A tenant without the list is left without it; the migration does not create one.
    EXPECT_FALSE(get(*s.db, "tenants", "t3")->contains("activeModules"));
}

TEST(LocalStore, UpdateTenantThatReturnsNothingChangesNothing) {
    TempStore s;
    LocalStore store(*s.db);
    // The callback receives the current record, or an empty optional if there is none, and
    // returning nullopt means that no write is made.
    store.update_tenant_keeping_sync_state("t9", [](const std::optional<Json>&) { return std::nullopt; });
    EXPECT_FALSE(get(*s.db, "tenants", "t9").has_value());
    // A tenant the cloud never had and this device creates stays local.
    store.update_tenant_keeping_sync_state("t9", [](const std::optional<Json>& current) -> std::optional<Json> {
        EXPECT_FALSE(current.has_value());
        return Json{{"id", "t9"}, {"businessName", "Nueva"}};
    });
    // A syncState entry is created together with the tenant, carrying the tenant's own hash, so
    // the two match from the first moment.
    EXPECT_EQ((*get(*s.db, "syncState", "tenants:t9:t9"))["hash"],
              record_fingerprint("tenants", *get(*s.db, "tenants", "t9")));
}

// u1 has only a clear password, which must be turned into a hash and salt. u2 already has both, so
// its clear password is dropped without being used.
TEST(LocalStore, ClearTextPasswordsAreHashedAtStart) {
    TempStore s;
    put(*s.db, "users",
        {{"id", "u1"},
         {"tenantId", "t1"},
         {"role", "CASHIER"},
         {"password", "panes123"},
         {"pin", "1234"},
         {"pinHash", "x"},
         {"pinSalt", "y"}});
    put(*s.db, "users",
        {{"id", "u2"},
         {"tenantId", "t1"},
         {"role", "CASHIER"},
         {"password", "otra"},
         {"passwordHash", std::string(64, 'a')},
         {"salt", std::string(32, 'b')}});
    LocalStore(*s.db).initialize();
    const auto u1 = *get(*s.db, "users", "u1");
    for (const char* gone : {"password", "pin", "pinHash", "pinSalt"}) EXPECT_FALSE(u1.contains(gone)) << gone;
    EXPECT_TRUE(std::regex_match(u1["salt"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    // The iteration count is derived from the salt, so the salt alone has to tell a later check
    // how many rounds to run.
    EXPECT_EQ(tiquel::access::salt_iterations(u1["salt"].get<std::string>()), 100000);
    // Shows that the new hash was made from the old password: the user can still sign in with it.
    EXPECT_TRUE(tiquel::access::verify_password("panes123", {u1["passwordHash"], u1["salt"]}));
    // A user who already had a hash keeps it; the clear text goes.
    const auto u2 = *get(*s.db, "users", "u2");
    EXPECT_EQ(u2["passwordHash"], std::string(64, 'a'));
    EXPECT_FALSE(u2.contains("password"));
}

// The three users share one hash and salt, so only their role and id can explain the difference.
// The ADMIN loses the credentials by role, user-cajero-001 by its id although it is a cashier, and
// the ordinary cashier keeps them.
TEST(LocalStore, LegacyAdministratorCredentialsAreRevoked) {
    TempStore s;
    const auto weak = tiquel::access::hash_password("admin", 100000);
    put(*s.db, "users",
        {{"id", "u-admin"}, {"tenantId", "t1"}, {"role", "ADMIN"}, {"passwordHash", weak.hash}, {"salt", weak.salt}});
    put(*s.db, "users",
        {{"id", "user-cajero-001"},
         {"tenantId", "t1"},
         {"role", "CASHIER"},
         {"passwordHash", weak.hash},
         {"salt", weak.salt}});
    put(*s.db, "users",
        {{"id", "u-cashier"},
         {"tenantId", "t1"},
         {"role", "CASHIER"},
         {"passwordHash", weak.hash},
         {"salt", weak.salt}});
    LocalStore(*s.db).initialize();
    EXPECT_FALSE(get(*s.db, "users", "u-admin")->contains("passwordHash"));
    EXPECT_FALSE(get(*s.db, "users", "user-cajero-001")->contains("salt"));
    EXPECT_EQ((*get(*s.db, "users", "u-cashier"))["passwordHash"], weak.hash);
}

// A damaged product stops the first start. The error reaches the caller and the step is not marked
// as done, so the same LocalStore can run it again once the record is replaced.
TEST(LocalStore, AFailedStartIsRetriedByTheNextCall) {
    TempStore s;
    put(*s.db, "products", {{"id", "p1"}, {"tenantId", "t1"}, {"price", 1}});
    s.db->connection().exec("UPDATE products SET doc = 'no es json' WHERE k = 'p1'");
    LocalStore store(*s.db);
    EXPECT_THROW(store.initialize(), StoreError);
    // Had the marker been written before the work finished, the second call would skip the
    // products and the price would stay at 1.005.
    EXPECT_FALSE(get(*s.db, "appMeta", "migrate:product-normalization:v1").has_value());
    put(*s.db, "products", {{"id", "p1"}, {"tenantId", "t1"}, {"price", 1.005}});
    store.initialize();
    EXPECT_EQ((*get(*s.db, "products", "p1"))["price"], 1.01);
}

// The name is marked as done only after the work returns. The failed first call and the successful
// second one both count, the third is skipped and returns false, hence two runs.
TEST(LocalStore, RunOnceRunsOnceAndNotAfterAFailure) {
    TempStore s;
    LocalStore store(*s.db);
    int runs = 0;
    EXPECT_THROW(store.run_once("m",
                                [&] {
                                    ++runs;
                                    throw std::runtime_error("x");
                                }),
                 std::runtime_error);
    EXPECT_TRUE(store.run_once("m", [&] { ++runs; }));
    EXPECT_FALSE(store.run_once("m", [&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}

namespace {

// Builds two businesses: root with its branch, and other, which stands alone. Each tenant gets one
// record per table, so the totals start at 3 and a correct wipe of the first business leaves 1.
void seed_business(Database& db) {
    db.write({"tenants", "products", "sales", "saleItems", "recipes", "recipeIngredients", "syncState", "appMeta",
              "customers", "paymentMethodChanges"},
             [](Transaction& tx) {
                 tx.put("tenants", {{"id", "root"}, {"isBranch", false}});
                 tx.put("tenants", {{"id", "branch"}, {"parentTenantId", "root"}, {"isBranch", true}});
                 tx.put("tenants", {{"id", "other"}, {"isBranch", false}});
                 for (const char* t : {"root", "branch", "other"}) {
                     const std::string tenant = t;
                     tx.put("products", {{"id", "p-" + tenant}, {"tenantId", tenant}});
                     tx.put("sales", {{"id", "s-" + tenant}, {"tenantId", tenant}});
                     // Sale items and recipe ingredients have no tenantId; they can be traced to a
                     // tenant only through their sale or recipe.
                     tx.put("saleItems", {{"id", "i-" + tenant}, {"saleId", "s-" + tenant}});
                     tx.put("recipes", {{"id", "r-" + tenant}, {"tenantId", tenant}});
                     tx.put("recipeIngredients", {{"id", "ri-" + tenant}, {"recipeId", "r-" + tenant}});
                     tx.put("customers", {{"id", "c-" + tenant}, {"tenantId", tenant}});
                     tx.put("paymentMethodChanges",
                            {{"id", "m-" + tenant}, {"tenantId", tenant}, {"saleId", "s-" + tenant}});
                     tx.put("syncState", {{"key", "products:" + tenant + ":p-" + tenant}, {"tenantId", tenant}});
                     // Here the tenant appears only at the end of the key, so a wipe has to
                     // recognise it there.
                     tx.put("appMeta", {{"key", "sync:pull-cursor:" + tenant}, {"value", "x"}});
                 }
             });
}

std::size_t total(Database& db, const std::string& table) {
    return db.read({table}, [&](Transaction& tx) { return tx.count(table); });
}

}  // namespace

TEST(LocalStore, WipeIsRefusedWhileSomethingWaitsForUpload) {
    TempStore s;
    seed_business(*s.db);
    // The waiting entry belongs to the branch while the wipe is asked for the root, so the whole
    // business has to be searched for pending work.
    put(*s.db, "syncQueue", {{"id", "q1"}, {"tenantId", "branch"}, {"eventType", "CREATE_SALE"}});
    bool ended = false;
    const auto result = LocalStore(*s.db).wipe_business_if_idle("root", [&] { ended = true; });
    EXPECT_FALSE(result.wiped);
    EXPECT_EQ(result.pending_count, 1u);
    // The callback must not run on a refusal, because the business stays on the device.
    EXPECT_FALSE(ended);
    EXPECT_EQ(total(*s.db, "products"), 3u);
}

TEST(LocalStore, WipeKeepsABusinessWithChangesNotUploaded) {
    TempStore s;
    seed_business(*s.db);
    std::vector<std::string> asked;
    // The queue is empty here; the refusal comes from the third argument, which is given the
    // stores of the business and returns how many changes are not uploaded. Its 2 comes back as
    // pending_count.
    const auto result = LocalStore(*s.db).wipe_business_if_idle("branch", {}, [&](const std::vector<std::string>& t) {
        asked = t;
        return std::size_t{2};
    });
    EXPECT_FALSE(result.wiped);
    EXPECT_EQ(result.pending_count, 2u);
    EXPECT_EQ(asked, (std::vector<std::string>{"branch", "root"}));
    EXPECT_EQ(total(*s.db, "products"), 3u);
}

// Starting from the branch must remove the root too. Every table listed goes from three records to
// one, including those linked only through a sale, a recipe or a key.
TEST(LocalStore, WipeRemovesTheWholeBusinessOnlyFromThisDevice) {
    TempStore s;
    seed_business(*s.db);
    bool ended = false;
    const auto result = LocalStore(*s.db).wipe_business_if_idle("branch", [&] { ended = true; });
    EXPECT_TRUE(result.wiped);
    EXPECT_TRUE(ended);
    for (const char* table : {"tenants", "products", "sales", "saleItems", "recipes", "recipeIngredients", "customers",
                              "syncState", "appMeta", "paymentMethodChanges"}) {
        EXPECT_EQ(total(*s.db, table), 1u) << table;  // only the other business remains
    }
    EXPECT_TRUE(get(*s.db, "saleItems", "i-other").has_value());
    EXPECT_TRUE(get(*s.db, "appMeta", "sync:pull-cursor:other").has_value());
    // Removing a business from one device is not a deletion of its data, so no notes may be left
    // that would report it as one.
    EXPECT_EQ(total(*s.db, "syncDeletes"), 0u);
}

TEST(LocalStore, DemoDataGivesFourBusinessesReadyToTry) {
    TempStore s;
    // The argument asks for the demo data in addition to the normal start, so the demo records
    // pass through the same clean-up as real ones.
    LocalStore(*s.db).initialize(true);
    EXPECT_EQ(total(*s.db, "tenants"), 4u);
    s.db->read({"tenants", "products", "users", "recipes", "recipeIngredients", "customers", "rawMaterials"},
               [](Transaction& tx) {
                   for (auto id : kDemoTenantIds) {
                       EXPECT_TRUE(tx.get("tenants", id).has_value()) << id;
                       EXPECT_GT(tx.count("products", Query::where("tenantId").equals(id)), 0u) << id;
                       EXPECT_GT(tx.count("customers", Query::where("tenantId").equals(id)), 0u) << id;
                   }
                   EXPECT_EQ(tx.count("rawMaterials", Query::where("tenantId").equals("tenant-demo-ferreteria")), 0u);
                   EXPECT_EQ(tx.count("recipeIngredients"), 9u);
                   const auto users = tx.find("users");
                   // The loop below would pass on an empty list, so the number of users is fixed
                   // first.
                   ASSERT_EQ(users.size(), 5u);
                   for (const auto& u : users) {
                       // The start's credential clean-up leaves the demo users able to sign in.
                       EXPECT_TRUE(tiquel::access::verify_password(kDemoPassword, {u["passwordHash"], u["salt"]}))
                           << u["email"];
                   }
               });
    // A second start adds nothing.
    LocalStore(*s.db).initialize(true);
    // The demo records are not added twice, even though this is a new LocalStore: what was done is
    // read from the database and not from the object.
    EXPECT_EQ(total(*s.db, "products"), 33u);
}

// A business is its root store and the branches under it, whichever store one starts from.
TEST(Business, TheRootAndTheStoresOfABusiness) {
    TempStore s;
    s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "raiz"}, {"parentTenantId", nullptr}});
        tx.put("tenants", {{"id", "local-2"}, {"parentTenantId", "raiz"}});
        tx.put("tenants", {{"id", "local-3"}, {"parentTenantId", "raiz"}});
        tx.put("tenants", {{"id", "otra"}, {"parentTenantId", ""}});
    });
    struct Case {
        const char* store;
        const char* root;
        std::vector<std::string> stores;
    } cases[] = {
        {"raiz", "raiz", {"raiz", "local-2", "local-3"}},
        {"local-3", "raiz", {"raiz", "local-3", "local-2"}},
        {"otra", "otra", {"otra"}},
        {"desconocida", "desconocida", {"desconocida"}},
    };
    for (const auto& c : cases) {
        s.db->read({"tenants"}, [&](Transaction& tx) {
            EXPECT_EQ(tiquel::store::business_root(tx, c.store), c.root) << c.store;
            EXPECT_EQ(tiquel::store::business_stores(tx, c.store), c.stores) << c.store;
        });
    }
}
