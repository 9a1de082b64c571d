// Cloud rows merged into a real store file: the merge table, rule by rule.
#include <gtest/gtest.h>

#include "store/database.hpp"
#include "records/fingerprint.hpp"
#include "store_fixture.hpp"
#include "sync/download.hpp"
#include "sync/runner.hpp"

using nlohmann::json;
using namespace tiquel;
using store::Transaction;

namespace {

// Serves as both updated_at and deleted_at, and is expected back in cloudUpdatedAt character for
// character, so the merge must store the stamp unparsed.
const std::string kAt = "2026-12-14T10:00:00.000000+00:00";

json customer(const std::string& name) { return {{"id", "c1"}, {"tenantId", "t1"}, {"name", name}}; }
json product(double stock, double price = 0.5, const std::string& name = "Pan") {
    return {{"id", "p1"}, {"tenantId", "t1"}, {"name", name}, {"price", price}, {"currentStock", stock}};
}
// The row's id is copied from the data, so the two agree unless a test overwrites one of them
// afterwards.
json row(const std::string& entity, const json& data) {
    return {{"tenant_id", "t1"}, {"entity", entity},  {"id", data["id"]},
            {"data", data},      {"updated_at", kAt}, {"deleted_at", nullptr}};
}
// With null data, the row's own id and tenant are all that identifies the record to remove.
json deletion(const std::string& entity, const std::string& id) {
    return {{"tenant_id", "t1"}, {"entity", entity},  {"id", id},
            {"data", nullptr},   {"updated_at", kAt}, {"deleted_at", kAt}};
}
// The entry a previous exchange of `record` left.
json state_of(const std::string& entity, const json& record, const json& extra = json::object()) {
    // The key is entity, tenant and record id joined by colons, the same form the merge test
    // rebuilds to look the entry up.
    json s = {{"key", entity + ":t1:" + record["id"].get<std::string>()},
              {"tenantId", "t1"},
              {"entity", entity},
              {"recordId", record["id"]},
              {"hash", store::record_fingerprint(entity, record)}};
    // Products also remember the stock last agreed with the cloud, which lets a later merge tell
    // how far each side has moved since.
    if (entity == "products") s["baseStock"] = record["currentStock"];
    // Applied last so that extra can replace a field set above, as the case that expects a
    // baseStock of 15 instead of 10 does.
    s.update(extra);
    return s;
}

// One situation of the merge: what the device holds before, the single row that arrives, and what
// must be there after.
struct Case {
    const char* name;
    std::string entity;
    std::optional<json> local;  // L
    std::optional<json> state;  // S
    json incoming;
    std::optional<json> expect_local;  // absent: the record is gone
    std::optional<json> expect_state;  // absent: the entry is gone; a subset of fields is checked
    // Whether the merge reports the entity's table as changed. An update to the sync entry alone
    // does not count.
    bool table_changed;
};

TEST(Merge, EachRuleOfTheTable) {
    const json synced = customer("Rosa");
    const json edited = customer("Rosa Quispe");
    const json cloud = customer("Rosa Q.");
    // A local record counts as edited when its fingerprint differs from the entry's hash; stock
    // alone does not make it so. Stock merges by movement: the base was 10, this till went to 7
    // and the cloud to 15, so the result is 15 + (7 - 10) = 12 and the new base is 15. When the
    // name was also changed here, the local name and price stay and the old hash is kept, so the
    // record still counts as edited. With no local record, an existing entry means it was deleted
    // here, while no entry means it is new.
    const Case cases[] = {
        {"deletion of an unchanged record", "customers", synced, state_of("customers", synced),
         deletion("customers", "c1"), std::nullopt, std::nullopt, true},
        {"deletion of a changed record keeps it", "customers", edited, state_of("customers", synced),
         deletion("customers", "c1"), edited, state_of("customers", synced), false},
        {"deletion of a record this device never had", "customers", std::nullopt, state_of("customers", synced),
         deletion("customers", "c1"), std::nullopt, std::nullopt, false},
        {"the version already exchanged: only its stamp", "customers", edited, state_of("customers", cloud),
         row("customers", cloud), edited, state_of("customers", cloud, {{"cloudUpdatedAt", kAt}}), false},
        {"deleted here, notice pending: not brought back", "customers", std::nullopt, state_of("customers", synced),
         row("customers", cloud), std::nullopt, state_of("customers", synced), false},
        {"new record", "customers", std::nullopt, std::nullopt, row("customers", cloud), cloud,
         state_of("customers", cloud, {{"cloudUpdatedAt", kAt}}), true},
        {"a stock change awaiting its answer", "products", product(7),
         state_of("products", product(10), {{"stockOpId", "op-1"}}), row("products", product(15)), product(7),
         state_of("products", product(10), {{"stockOpId", "op-1"}}), false},
        {"the same record on both sides", "customers", cloud, state_of("customers", synced), row("customers", cloud),
         cloud, state_of("customers", cloud, {{"cloudUpdatedAt", kAt}}), false},
        {"unchanged here: the cloud's version", "customers", synced, state_of("customers", synced),
         row("customers", cloud), cloud, state_of("customers", cloud), true},
        {"price changed in the cloud while this till sold 3", "products", product(7), state_of("products", product(10)),
         row("products", product(15, 0.6)), product(12, 0.6), state_of("products", product(15, 0.6)), true},
        {"name changed here, stock moved on both sides", "products", product(7, 0.5, "Pan frances"),
         state_of("products", product(10)), row("products", product(15, 0.6)), product(12, 0.5, "Pan frances"),
         state_of("products", product(10), {{"baseStock", 15}}), true},
        {"edited on both sides: this device's version stays", "customers", edited, state_of("customers", synced),
         row("customers", cloud), edited, state_of("customers", synced), false},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so no record or entry carries over to the next.
        test::TempStore store;
        // Absent optionals are not written, which is how a case says the device lacks the record
        // or its entry.
        store.db->write({c.entity, "syncState"}, [&](Transaction& tx) {
            if (c.local) tx.put(c.entity, *c.local);
            if (c.state) tx.put("syncState", *c.state);
        });
        const auto changed = sync::applyIncomingRows(*store.db, {c.incoming});
        EXPECT_EQ(changed.count(c.entity) == 1, c.table_changed) << c.name;
        const std::string key = c.entity + ":t1:" + c.incoming["id"].get<std::string>();
        // Read back in one transaction, so record, entry and pending deletions are seen at the
        // same moment.
        store.db->read({c.entity, "syncState", "syncDeletes"}, [&](Transaction& tx) {
            const auto local = tx.get(c.entity, c.incoming["id"].get<std::string>());
            EXPECT_EQ(local, c.expect_local) << c.name;
            const auto state = tx.get("syncState", key);
            // The assertion leaves only this lambda, so later cases still run. It must come before
            // the loop below, which dereferences expect_state.
            ASSERT_EQ(state.has_value(), c.expect_state.has_value()) << c.name;
            if (state) {
                // Walks the expected fields only, so an entry may hold more, such as a
                // cloudUpdatedAt the case does not mention.
                for (const auto& [field, value] : c.expect_state->items()) {
                    EXPECT_EQ((*state)[field], value) << c.name << ": " << field;
                }
            }
            // The merge's own deletions are never news for the cloud.
            EXPECT_EQ(tx.count("syncDeletes"), 0u) << c.name;
        });
    }
}

// The entry matches the local user, so the cloud's version wins and the name changes. The PIN
// fields are absent from the cloud row and must be carried over from the local record instead of
// vanishing with the replacement.
TEST(Merge, KeepsTheFieldsThatNeverLeaveTheDevice) {
    test::TempStore store;
    const json local = {{"id", "u1"},          {"tenantId", "t1"}, {"role", "CASHIER"}, {"name", "Lucia"},
                        {"passwordHash", "h"}, {"salt", "s"},      {"pinHash", "p"},    {"pinSalt", "q"}};
    store.db->write({"users", "syncState"}, [&](Transaction& tx) {
        tx.put("users", local);
        tx.put("syncState", state_of("users", local));
    });
    json cloud = {{"id", "u1"},          {"tenantId", "t1"}, {"role", "CASHIER"}, {"name", "Lucía Torres"},
                  {"passwordHash", "h"}, {"salt", "s"}};
    sync::applyIncomingRows(*store.db, {row("users", cloud)});
    const auto merged = store.db->read({"users"}, [](Transaction& tx) { return tx.get("users", "u1"); });
    EXPECT_EQ((*merged)["name"], "Lucía Torres");
    EXPECT_EQ((*merged)["pinHash"], "p");
    EXPECT_EQ((*merged)["pinSalt"], "q");
}

TEST(Merge, RowsThatDoNotAddUpAreIgnored) {
    test::TempStore store;
    json wrong_id = row("customers", customer("Rosa"));
    // Each row breaks one agreement: here the row says c2 while its data says c1, next the tenants
    // differ, and last the entity is not one the merge accepts.
    wrong_id["id"] = "c2";
    json wrong_store = row("customers", customer("Rosa"));
    wrong_store["tenant_id"] = "t9";
    json unknown_table = row("sunatOutbox", customer("Rosa"));
    EXPECT_TRUE(sync::applyIncomingRows(*store.db, {wrong_id, wrong_store, unknown_table}).empty());
    EXPECT_EQ(store.db->read({"customers"}, [](Transaction& tx) { return tx.count("customers"); }), 0u);
}

// Without a cursor the pull starts at the epoch and so covers everything. Otherwise two minutes
// come off, across a year's end if need be, and the result is always written with milliseconds and
// a Z, whatever precision or offset form came in.
TEST(PullCursor, OverlapsTwoMinutes) {
    EXPECT_EQ(sync::pull_since(std::nullopt), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(sync::pull_since("2026-12-14T10:00:00.000Z"), "2026-12-14T09:58:00.000Z");
    EXPECT_EQ(sync::pull_since("2026-12-14T10:00:00.123456+00:00"), "2026-12-14T09:58:00.123Z");
    EXPECT_EQ(sync::pull_since("2026-01-01T00:01:00.000000+00:00"), "2025-12-31T23:59:00.000Z");
}

TEST(FirstDownload, NeededOnlyForAStoreThisDeviceKnowsNothingOf) {
    struct Step {
        const char* what;
        std::function<void(Transaction&)> write;
        bool needed;
    };
    test::TempStore store;
    const std::vector<std::string> tables = {"appMeta", "tenants", "products", "syncQueue", "users", "sales"};
    // The steps pile up in one store, so their order matters. A product alone makes the store
    // known, but a started download makes it needed again, since what is there may be partial.
    const Step steps[] = {
        {"nothing of it", [](Transaction&) {}, true},
        {"a product of it", [](Transaction& tx) { tx.put("products", product(1)); }, false},
        {"download started",
         [](Transaction& tx) {
             tx.put("appMeta", {{"key", "sync:hydrating:t1"}, {"value", kAt}});
         },
         true},
        {"download finished",
         [](Transaction& tx) {
             // The started mark is still in place at this point, so the finished mark has to
             // outweigh it.
             tx.put("appMeta", {{"key", "sync:hydrated:t1"}, {"value", kAt}});
         },
         false},
    };
    for (const auto& s : steps) {
        store.db->write(tables, s.write);
        EXPECT_EQ(sync::needsHydration(*store.db, "t1"), s.needed) << s.what;
    }
    // Neither the data nor the marks of t1 count for another tenant.
    EXPECT_TRUE(sync::needsHydration(*store.db, "t2"));
}

}  // namespace

namespace {

TEST(FirstDownload, TheProgressScreenSaysWhereItIs) {
    struct Case {
        sync::FirstDownloadState state;
        bool visible;
        const char* phase;
        int percent;
        const char* count;
        std::optional<std::string> error;
        bool can_skip;
    };
    // Percent is done over total, rounded and capped: 2 of 3 gives 67, and 1200 of 1000 gives 100
    // while the text keeps the real figures. A total of 0 gives 0 percent and the counting text,
    // with no division. An error without a message gets a default one, and skipping is offered
    // only in the error row whose last state flag is false.
    const Case cases[] = {
        {{"IDLE", std::nullopt, 0, 0, std::nullopt, false}, false, "", 0, "Contando registros...", std::nullopt, false},
        {{"RUNNING", "COUNTING", 0, 0, std::nullopt, false},
         true,
         "Preparando la descarga...",
         0,
         "Contando registros...",
         std::nullopt,
         false},
        {{"RUNNING", "DOWNLOADING", 2, 3, std::nullopt, false},
         true,
         "Descargando los datos del negocio...",
         67,
         "2 de 3 registros",
         std::nullopt,
         false},
        {{"RUNNING", "DOWNLOADING", 1200, 1000, std::nullopt, false},
         true,
         "Descargando los datos del negocio...",
         100,
         "1200 de 1000 registros",
         std::nullopt,
         false},
        {{"RUNNING", "VERIFYING", 1000, 1000, std::nullopt, false},
         true,
         "Verificando que todo llego completo...",
         100,
         "1000 de 1000 registros",
         std::nullopt,
         false},
        {{"ERROR", "DOWNLOADING", 10, 100, sync::kFirstDownloadNetworkError, true},
         true,
         "Descargando los datos del negocio...",
         10,
         "10 de 100 registros",
         sync::kFirstDownloadNetworkError,
         false},
        {{"ERROR", "COUNTING", 0, 0, std::nullopt, false},
         true,
         "Preparando la descarga...",
         0,
         "Contando registros...",
         "No se pudo descargar",
         true},
        {{"DONE", std::nullopt, 100, 100, std::nullopt, false},
         false,
         "",
         100,
         "100 de 100 registros",
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        const auto v = sync::first_download_view(c.state);
        EXPECT_EQ(v.visible, c.visible) << c.state.status;
        EXPECT_EQ(v.phaseText, c.phase) << c.state.status;
        // Labelled with the count text because several cases share the RUNNING status.
        EXPECT_EQ(v.percent, c.percent) << v.countText;
        EXPECT_EQ(v.countText, c.count);
        EXPECT_EQ(v.error, c.error) << c.state.status;
        // Retrying depends on the status alone, so it needs no column in the table.
        EXPECT_EQ(v.canRetry, c.state.status == "ERROR");
        EXPECT_EQ(v.canSkip, c.can_skip) << c.state.status;
    }
}

}  // namespace
