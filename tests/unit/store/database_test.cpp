/*
 * Drives the record store on database files, writing records in transactions and reading them back
 * by key, by index and by count. A test holds a TempStore, names the tables a transaction may
 * touch and works on them inside a callback: a normal return commits, an exception undoes the
 * work. Where a fault is needed, raw SQL on the same connection creates it, and the test then
 * checks the error and what remains in the tables. The schema tests close the database and open it
 * again at the same path, because upgrades and the version check happen while opening.
 */
#include "store/database.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "records/fingerprint.hpp"
#include "store/schema.hpp"
#include "store_fixture.hpp"

using namespace tiquel::store;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tiquel::test::TempStore;

namespace {

// Keeps the order of the query result, so ElementsAre on the returned ids checks sorting as well
// as membership.
std::vector<std::string> ids(const std::vector<Json>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r["id"].get<std::string>());
    return out;
}

// Fields in extra are merged over the base ones and win on a clash. A null in extra stays in the
// record as a null field; it does not remove the field.
Json product(const std::string& id, const std::string& tenant, Json extra = Json::object()) {
    Json p = {{"id", id}, {"tenantId", tenant}, {"name", "Producto " + id}, {"price", 1.5}};
    p.update(extra);
    return p;
}

}  // namespace

// The reopen between write and read makes the record come back from storage. The fields are chosen
// to be easy to lose: an explicit null, a nested field no index knows, doubles that need all their
// digits, escaped quotes and characters outside ASCII.
TEST(Store, RecordsComeBackAsTheyWereWritten) {
    TempStore s;
    const Json record = Json::parse(R"({"id":"p1","tenantId":"t1","barcode":null,"futureField":{"a":[1,2.5,"x",null]},
        "price":0.30000000000000004,"big":1e21,"tiny":1e-7,"neg":-0.0,"text":"Pan \"francés\" ñ 😀","flag":false})");
    s.db->write({"products"}, [&](Transaction& tx) { tx.put("products", record); });
    s.reopen();
    const auto back = s.db->read({"products"}, [](Transaction& tx) { return tx.get("products", "p1"); });
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, record);
    // A null field and a missing field are different things and both must survive as they were.
    // The contains check runs first because indexing a const Json by a missing key is undefined.
    EXPECT_TRUE(back->contains("barcode") && (*back)["barcode"].is_null());
    EXPECT_FALSE(back->contains("category"));
    EXPECT_EQ(record_fingerprint("products", *back), record_fingerprint("products", record));
    EXPECT_EQ(s.db->version(), kSchemaVersion);
}

TEST(Store, QueriesFollowTheIndexes) {
    TempStore s;
    s.db->write({"sales"}, [](Transaction& tx) {
        // The dates are deliberately out of step with the ids: s5 is the oldest and s3 falls later
        // on the same day as s1. A result sorted by createdAt therefore cannot be mistaken for one
        // sorted by id.
        const std::tuple<const char*, const char*, const char*, bool> rows[] = {
            {"s1", "t1", "2025-03-01T10:00:00.000Z", false}, {"s2", "t1", "2025-03-02T10:00:00.000Z", true},
            {"s3", "t2", "2025-03-01T12:00:00.000Z", false}, {"s4", "t1", "2025-03-03T09:00:00.000Z", false},
            {"s5", "t1", "2025-02-28T23:59:59.999Z", false},
        };
        for (const auto& [id, tenant, at, synced] : rows) {
            tx.put("sales", {{"id", id}, {"tenantId", tenant}, {"createdAt", at}, {"isOfflineSynced", synced}});
        }
        tx.put("sales", {{"id", "s6"}, {"createdAt", "2025-03-01T11:00:00.000Z"}});  // no tenant
    });
    s.db->read({"sales"}, [](Transaction& tx) {
        EXPECT_THAT(ids(tx.find("sales", Query::where("tenantId").equals("t1"))), ElementsAre("s1", "s2", "s4", "s5"));
        EXPECT_THAT(ids(tx.find("sales", Query::where("tenantId").any_of({"t2", "zz"}))), ElementsAre("s3"));
        // Both parts of the compound index take part in the range. s5 lies before the lower bound
        // and s4 after the upper one, s3 belongs to t2, and s6 has no tenant to be indexed under.
        EXPECT_THAT(ids(tx.find("sales", Query::where("tenantId+createdAt")
                                             .between(Json::array({"t1", "2025-03-01T00:00:00.000Z"}),
                                                      Json::array({"t1", "2025-03-02T23:59:59.999Z"})))),
                    ElementsAre("s1", "s2"));
        // A list shorter than the index matches on its leading fields, so one value selects the
        // whole tenant. The remaining field gives the order, here newest first: 3 March, 2 March,
        // 1 March, 28 February.
        EXPECT_THAT(ids(tx.find("sales", Query::where("tenantId+createdAt").equals(Json::array({"t1"})).reverse())),
                    ElementsAre("s4", "s2", "s1", "s5"));
        // A text prefix selects a whole day. The hits come in time order, 10:00, 11:00 and 12:00,
        // which puts s6 before s3; s6 is found here because only its tenant is missing.
        EXPECT_THAT(ids(tx.find("sales", Query::where("createdAt").starts_with("2025-03-01"))),
                    ElementsAre("s1", "s6", "s3"));
        EXPECT_THAT(ids(tx.find("sales", Query::where("createdAt").from("2025-03-02T00:00:00.000Z", true))),
                    ElementsAre("s2", "s4"));
        // The false flag leaves the bound itself out. s1 was created at exactly this moment and is
        // excluded, which leaves s5.
        EXPECT_THAT(ids(tx.find("sales", Query::where("createdAt").until("2025-03-01T10:00:00.000Z", false))),
                    ElementsAre("s5"));
        EXPECT_THAT(ids(tx.find("sales", Query::where("isOfflineSynced").equals(true))), ElementsAre("s2"));
        // The offset applies before the limit, whatever the order of the calls: from s1, s2, s4,
        // s5 it skips s1 and then takes two.
        EXPECT_THAT(ids(tx.find("sales", Query::where("tenantId").equals("t1").limit(2).offset(1))),
                    ElementsAre("s2", "s4"));
        // The key can be queried like an index, though it is the record's identity.
        EXPECT_THAT(ids(tx.find("sales", Query::where("id").starts_with("s"))),
                    ElementsAre("s1", "s2", "s3", "s4", "s5", "s6"));
        // A record without the field is not in its index.
        EXPECT_EQ(tx.count("sales", Query::where("tenantId")), 5u);
        // Without a query the count covers the table itself, so s6 is included, unlike in the
        // tenantId count above.
        EXPECT_EQ(tx.count("sales"), 6u);
        EXPECT_EQ(tx.count("sales", Query::where("tenantId").equals("t1")), 4u);
        EXPECT_EQ(tx.first("sales", Query::where("createdAt").reverse())->at("id"), "s4");
    });
}

// The callback inserts, deletes and writes to a second table before it throws. All three must be
// undone together, and the exception must still reach the caller.
TEST(Store, AFailedTransactionLeavesNothing) {
    TempStore s;
    s.db->write({"products"}, [](Transaction& tx) { tx.put("products", product("keep", "t1")); });
    EXPECT_THROW(s.db->write({"products", "syncQueue"},
                             [](Transaction& tx) {
                                 tx.put("products", product("new", "t1"));
                                 tx.remove("products", "keep");
                                 tx.put("syncQueue", {{"id", "q1"}, {"tenantId", "t1"}});
                                 throw std::runtime_error("falla a mitad");
                             }),
                 std::runtime_error);
    s.db->read({"products", "syncQueue", "syncDeletes"}, [](Transaction& tx) {
        EXPECT_TRUE(tx.get("products", "keep").has_value());
        EXPECT_FALSE(tx.get("products", "new").has_value());
        EXPECT_EQ(tx.count("syncQueue"), 0u);
        // The undone removal of "keep" must not leave a deletion note either, or a record that
        // still exists would be listed as deleted.
        EXPECT_EQ(tx.count("syncDeletes"), 0u);
    });
}

// Each case runs in a write that declares only products and first stores a valid record. The
// closing count of 0 thus proves that a refusal also undoes the valid work done before it.
TEST(Store, BadInputIsRefusedClearly) {
    TempStore s;
    struct Case {
        const char* label;
        std::function<void(Transaction&)> work;
        const char* message;
    };
    const Case cases[] = {
        {"undeclared table",
         [](Transaction& tx) {
             tx.put("sales", {{"id", "x"}});
         },
         "La tabla sales no esta declarada en la transaccion"},
        {"record without key",
         [](Transaction& tx) {
             tx.put("products", {{"name", "sin id"}});
         },
         "Falta la clave id del registro de la tabla products"},
        {"empty key",
         [](Transaction& tx) {
             // An empty key is refused with the same message as a missing one.
             tx.put("products", {{"id", ""}});
         },
         "Falta la clave id del registro de la tabla products"},
        {"not an object", [](Transaction& tx) { tx.put("products", Json::array()); },
         "El registro de la tabla products debe ser un objeto"},
        {"unknown index", [](Transaction& tx) { tx.find("products", Query::where("color").equals("rojo")); },
         "La tabla products no tiene el indice color"},
        {"compound without list",
         [](Transaction& tx) { tx.find("products", Query::where("tenantId+brand").equals("t")); },
         "El indice tenantId+brand espera una lista de hasta 2 valores"},
    };
    for (const auto& c : cases) {
        // A try block is used instead of EXPECT_THROW because the exact message is compared.
        // ADD_FAILURE does not end the test, so the remaining cases still run after one is wrongly
        // accepted.
        try {
            s.db->write({"products"}, [&](Transaction& tx) {
                tx.put("products", product("before-error", "t1"));
                c.work(tx);
            });
            ADD_FAILURE() << c.label << ": aceptado";
        } catch (const StoreError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.label;
        }
    }
    // The table names are checked even when the callback does nothing, and a read transaction
    // refuses to write to a table it did declare.
    EXPECT_THROW(s.db->write({"nope"}, [](Transaction&) {}), StoreError);
    EXPECT_THROW(s.db->read({"products"}, [](Transaction& tx) { tx.put("products", product("ro", "t")); }), StoreError);
    EXPECT_EQ(s.db->read({"products"}, [](Transaction& tx) { return tx.count("products"); }), 0u);
}

TEST(Store, ADamagedRecordIsReportedAndNothingPartialRemains) {
    TempStore s;
    s.db->write({"products"}, [](Transaction& tx) { tx.put("products", product("p1", "t1")); });
    // The record's JSON text is in column doc and its key in column k. Cutting the text short
    // leaves a row that is found by key but cannot be parsed.
    s.db->connection().exec("UPDATE products SET doc = '{\"id\": \"p1\", ' WHERE k = 'p1'");
    try {
        s.db->write({"products"}, [](Transaction& tx) {
            tx.put("products", product("p2", "t1"));
            // The read is what fails. p2 was stored correctly in the same transaction and must
            // disappear with it.
            tx.get("products", "p1");
        });
        FAIL() << "sin error";
    } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "El registro p1 de la tabla products esta danado");
    }
    EXPECT_FALSE(s.db->read({"products"}, [](Transaction& tx) { return tx.get("products", "p2"); }).has_value());
}

// An inner write on the same database does not commit by itself; it shares the fate of the outer
// one. Here the inner call returns normally, yet its record is gone once the outer callback
// throws.
TEST(Store, NestedTransactionsJoinTheOuterOne) {
    TempStore s;
    EXPECT_THROW(s.db->write({"products", "syncQueue"},
                             [&](Transaction&) {
                                 s.db->write({"products"},
                                             [](Transaction& inner) { inner.put("products", product("inner", "t1")); });
                                 throw std::runtime_error("la exterior falla");
                             }),
                 std::runtime_error);
    EXPECT_FALSE(s.db->read({"products"}, [](Transaction& tx) { return tx.get("products", "inner"); }).has_value());
    // The inner transaction cannot widen the outer one: a table the outer did not declare is
    // refused, and so is a write inside a read.
    EXPECT_THROW(s.db->write({"products"}, [&](Transaction&) { s.db->write({"sales"}, [](Transaction&) {}); }),
                 StoreError);
    EXPECT_THROW(s.db->read({"products"}, [&](Transaction&) { s.db->write({"products"}, [](Transaction&) {}); }),
                 StoreError);
}

// Four removals leave two notes. The syncQueue row is in an untracked table and the missing
// product had nothing to delete, so neither is noted. The entries are expected in key order,
// products:p1 before saleItems:i1.
TEST(DeletionTracking, OrdinaryDeletionsAreNotedAfterCommit) {
    TempStore s;
    s.db->write({"products", "saleItems", "syncQueue"}, [](Transaction& tx) {
        tx.put("products", product("p1", "t1"));
        tx.put("products", product("p2", "t1"));
        tx.put("saleItems", {{"id", "i1"}, {"saleId", "s1"}});
        tx.put("syncQueue", {{"id", "q1"}, {"tenantId", "t1"}});
    });
    s.db->write({"products", "saleItems", "syncQueue"}, [](Transaction& tx) {
        tx.remove("products", "p1");
        tx.remove_where("saleItems", Query::where("saleId").equals("s1"));
        tx.remove("syncQueue", "q1");  // not a tracked table
        tx.remove("products", "does-not-exist");
    });
    const auto entries = s.db->read({"syncDeletes"}, [](Transaction& tx) { return tx.find("syncDeletes"); });
    // Must stop the test on a mismatch, since the lines below index the first two entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["key"], "products:p1");
    EXPECT_EQ(entries[0]["entity"], "products");
    EXPECT_EQ(entries[0]["recordId"], "p1");
    EXPECT_EQ(entries[0]["tenantId"], "t1");
    EXPECT_EQ(entries[1]["key"], "saleItems:i1");
    // The sale item carries no tenantId of its own, so its note has a null there instead of
    // lacking the field.
    EXPECT_TRUE(entries[1]["tenantId"].is_null());
    // 24 characters is the length of a UTC timestamp with milliseconds, such as
    // 2025-03-01T10:00:00.000Z.
    EXPECT_EQ(entries[0]["deletedAt"].get<std::string>().size(), 24u);
}

// The declared tables decide what happens to a deletion. With syncState among them no note is
// made; with syncDeletes the note is written inside the transaction and visible there; with
// neither it follows after the commit.
TEST(DeletionTracking, DependsOnWhatTheTransactionCovers) {
    TempStore s;
    // Needed again after the first case, whose deletion was committed. Where p1 is still present,
    // storing it again simply replaces it.
    const auto seed = [&] {
        s.db->write({"products"}, [](Transaction& tx) { tx.put("products", product("p1", "t1")); });
    };
    const auto noted = [&] {
        return s.db->read({"syncDeletes"}, [](Transaction& tx) { return tx.count("syncDeletes"); });
    };
    // Synchronisation's own deletions are not reported back.
    seed();
    s.db->write({"products", "syncState"}, [](Transaction& tx) { tx.remove("products", "p1"); });
    EXPECT_EQ(noted(), 0u);
    // A rolled-back deletion leaves no note.
    seed();
    EXPECT_THROW(s.db->write({"products"},
                             [](Transaction& tx) {
                                 tx.remove("products", "p1");
                                 throw std::runtime_error("x");
                             }),
                 std::runtime_error);
    EXPECT_EQ(noted(), 0u);
    // Covering syncDeletes writes the note inside the transaction, and rolls back with it.
    EXPECT_THROW(s.db->write({"products", "syncDeletes"},
                             [&](Transaction& tx) {
                                 tx.remove("products", "p1");
                                 EXPECT_EQ(tx.count("syncDeletes"), 1u);
                                 throw std::runtime_error("x");
                             }),
                 std::runtime_error);
    EXPECT_EQ(noted(), 0u);
    // No new seed is needed: both earlier removals were rolled back, so p1 is still there to
    // delete, and this time the note is committed with the removal.
    s.db->write({"products", "syncDeletes"}, [](Transaction& tx) { tx.remove("products", "p1"); });
    EXPECT_EQ(noted(), 1u);
}

TEST(DeletionTracking, AFailedNoteKeepsTheDeletion) {
    TempStore s;
    s.db->write({"products"}, [](Transaction& tx) { tx.put("products", product("p1", "t1")); });
    // The notes cannot be written: the deletion stands and only a warning is left.
    s.db->connection().exec("ALTER TABLE syncDeletes RENAME TO broken");
    ::testing::internal::CaptureStderr();
    // This call must return normally. An exception here would tell the caller that the deletion
    // failed, although it was already committed.
    s.db->write({"products"}, [](Transaction& tx) { tx.remove("products", "p1"); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("No se pudo anotar un borrado; el registro volvera de la nube:"));
    s.db->connection().exec("ALTER TABLE broken RENAME TO syncDeletes");
    EXPECT_FALSE(s.db->read({"products"}, [](Transaction& tx) { return tx.get("products", "p1"); }).has_value());
}

// Compares two descriptions of the schema: the tables obtained by following the versions up to
// kSchemaVersion, and the current list. Equal sizes plus a match for each name leave no extra
// table on either side.
TEST(Schema, TheHistoryAddsUpToTheTables) {
    const auto final_tables = tables_at_version(kSchemaVersion);
    ASSERT_EQ(final_tables.size(), tables().size());
    // A fixed count, so adding or dropping a table has to be acknowledged here as well as in the
    // schema.
    EXPECT_EQ(tables().size(), 46u);
    for (const auto& def : tables()) {
        const auto it = std::find_if(final_tables.begin(), final_tables.end(),
                                     [&](const TableDef& t) { return t.name == def.name; });
        ASSERT_NE(it, final_tables.end()) << def.name;
        // Compared as sets because versions may add indexes in a different order from the one in
        // the current list.
        EXPECT_EQ(std::set<std::string_view>(it->indexes.begin(), it->indexes.end()),
                  std::set<std::string_view>(def.indexes.begin(), def.indexes.end()))
            << def.name;
    }
}

TEST(Schema, OldDatabasesAreUpgradedStepByStep) {
    for (int version : {1, 20}) {
        TempStore s;
        // The fixture's own database is already at the current version. It is closed and its file
        // deleted so that the next open creates a new one at the old version.
        s.db.reset();
        std::filesystem::remove(s.file());
        {
            // The second argument stops the schema at that version. The inner scope closes this
            // database before the same file is opened again for the upgrade.
            Database old(s.file(), version);
            EXPECT_EQ(old.version(), version);
            old.write({"products", "sales"}, [](Transaction& tx) {
                // Fields are stored whether or not the old schema has an index for them, which is
                // what lets a later step index them.
                tx.put("products", product("p1", "t1", {{"brand", "Gloria"}, {"supplierId", "sup-1"}}));
                tx.put("sales", {{"id", "s1"},
                                 {"tenantId", "t1"},
                                 {"createdAt", "2025-03-01T10:00:00.000Z"},
                                 {"shiftId", "sh1"},
                                 {"status", "COMPLETED"},
                                 {"documentType", "BOLETA"},
                                 {"isOfflineSynced", false}});
            });
            // The table belongs to a later version, so at versions 1 and 20 it is refused like any
            // unknown name.
            EXPECT_THROW(old.write({"syncDeletes"}, [](Transaction&) {}), StoreError) << version;
        }
        s.reopen();
        EXPECT_EQ(s.db->version(), kSchemaVersion) << version;
        s.db->read({"products", "sales", "syncDeletes", "servicePhotos"}, [&](Transaction& tx) {
            // Fields indexed by later versions are found for records written before them.
            EXPECT_EQ(tx.count("sales", Query::where("shiftId").equals("sh1")), 1u) << version;
            EXPECT_EQ(tx.count("sales", Query::where("status").equals("COMPLETED")), 1u) << version;
            EXPECT_EQ(tx.count("sales", Query::where("isOfflineSynced").equals(false)), 1u) << version;
            EXPECT_EQ(
                tx.count("sales",
                         Query::where("tenantId+createdAt").equals(Json::array({"t1", "2025-03-01T10:00:00.000Z"}))),
                1u)
                << version;
            EXPECT_EQ(tx.count("products", Query::where("tenantId+brand").equals(Json::array({"t1", "Gloria"}))), 1u)
                << version;
            EXPECT_EQ(tx.count("syncDeletes"), 0u);
        });
    }
}

TEST(Schema, ANewerDatabaseIsNotOpened) {
    TempStore s;
    // Marks the file as one step ahead of this program. The handle is then released so that the
    // check runs in a fresh open.
    s.db->connection().set_user_version(kSchemaVersion + 1);
    s.db.reset();
    try {
        Database newer(s.file());
        FAIL() << "abierta";
    } catch (const StoreError& e) {
        EXPECT_THAT(e.what(), HasSubstr("version mas nueva"));
    }
}

// Two puts with the same id in one transaction: the second replaces the first, and its old index
// entries must go. The counts look for p1 under both its old and its new values.
TEST(Store, AnUpdateMovesTheRecordInItsIndexes) {
    TempStore s;
    s.db->write({"products"}, [](Transaction& tx) {
        tx.put("products", product("p1", "t1", {{"barcode", "775"}, {"brand", "A"}}));
        tx.put("products", product("p1", "t2", {{"barcode", nullptr}, {"brand", "A"}, {"currentStock", 5}}));
    });
    s.db->read({"products"}, [](Transaction& tx) {
        EXPECT_EQ(tx.count("products", Query::where("tenantId").equals("t1")), 0u);
        EXPECT_EQ(tx.count("products", Query::where("tenantId").equals("t2")), 1u);
        // The barcode went from "775" to null, and a null is not indexed, so the record leaves
        // this index although the field is still in it.
        EXPECT_EQ(tx.count("products", Query::where("barcode")), 0u);
        EXPECT_EQ(tx.count("products", Query::where("tenantId+brand").equals(Json::array({"t2", "A"}))), 1u);
        EXPECT_EQ(tx.count("products", Query::where("tenantId+brand").equals(Json::array({"t1", "A"}))), 0u);
        EXPECT_EQ((*tx.get("products", "p1"))["currentStock"], 5);
    });
    // Same value of another type is a change too: 1 (number) and true (boolean) differ in the record.
    s.db->write({"sales"}, [](Transaction& tx) {
        tx.put("sales", {{"id", "s1"}, {"isOfflineSynced", 1}});
        tx.put("sales", {{"id", "s1"}, {"isOfflineSynced", "1"}});
    });
    s.db->read({"sales"}, [](Transaction& tx) {
        // Found as text and not as a number: the second put replaced the index entry, and the
        // index keeps the two types apart.
        EXPECT_EQ(tx.count("sales", Query::where("isOfflineSynced").equals("1")), 1u);
        EXPECT_EQ(tx.count("sales", Query::where("isOfflineSynced").equals(1)), 0u);
    });
}

// An upgrade that fails does not stop the program: it opens with the tables it has, and the
// upgrade runs again at the next start. Only a database of a newer program is refused.
TEST(Schema, AFailedUpgradeIsRetriedAtTheNextStart) {
    TempStore s;
    s.db.reset();
    // SQLite may keep -wal and -shm files beside the database. They are removed with it so that
    // nothing of the newer database is carried into the one created at version 28.
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(s.file().string() + end);
    s.db = std::make_unique<Database>(s.file(), 28);
    s.db->write({"tenants"}, [](Transaction& tx) { tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}}); });
    // Something in the way of step 29's table makes that step fail, and the steps after it wait.
    s.db->connection().exec("CREATE VIEW \"syncDeletes\" AS SELECT 1 AS k, '{}' AS doc");
    s.db.reset();
    s.db = std::make_unique<Database>(s.file());
    // Opening did not throw, and the version stays at the last step that succeeded, which tells
    // the next start where to continue.
    EXPECT_EQ(s.db->version(), 28);
    EXPECT_EQ(s.db->read({"tenants"}, [](Transaction& tx) { return tx.get("tenants", "t1"); })->at("tradeName"),
              "Bodega");
    s.db->connection().exec("DROP VIEW \"syncDeletes\"");
    s.db.reset();
    // With the view gone, the same open call finishes step 29 and the ones after it.
    s.db = std::make_unique<Database>(s.file());
    EXPECT_EQ(s.db->version(), kSchemaVersion);

    s.db->connection().exec("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
    s.db.reset();
    EXPECT_THROW(Database{s.file()}, StoreError);
}

// When the device's storage refuses (a read-only data folder, the file held by another
// program) the user reads why in Spanish, and nothing is half written.
TEST(Store, AStorageThatRefusesIsExplainedInSpanish) {
    TempStore s;
    s.db->write({"tenants"}, [](Transaction& tx) { tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}}); });
    // Tries to rename the tenant and returns the error text, so that both refusals are checked
    // with the same write. Only StorageError is caught; another exception type would fail the
    // test.
    const auto write = [&] {
        try {
            s.db->write({"tenants"}, [](Transaction& tx) { tx.put("tenants", {{"id", "t1"}, {"tradeName", "Otra"}}); });
            return std::string("(sin error)");
        } catch (const StorageError& e) {
            return std::string(e.what());
        }
    };
    s.db->connection().exec("PRAGMA query_only = 1");  // as a read-only folder answers
    EXPECT_EQ(write(), "No se pudieron guardar los datos del equipo: la carpeta de datos es de solo lectura.");
    s.db->connection().exec("PRAGMA query_only = 0");

    Database other(s.file());
    // IMMEDIATE takes the write lock at once, without waiting for a first change, so the other
    // connection finds the file held.
    other.connection().exec("BEGIN IMMEDIATE");  // another program holds the file
    // Limits the wait for the lock to 50 milliseconds, which keeps the test short.
    s.db->connection().exec("PRAGMA busy_timeout = 50");
    EXPECT_EQ(write(), "La base de datos del equipo esta ocupada por otro programa. Intente de nuevo en un momento.");
    other.connection().exec("ROLLBACK");
    // Neither refused write may have changed the name to "Otra".
    EXPECT_EQ(s.db->read({"tenants"}, [](Transaction& tx) { return tx.get("tenants", "t1"); })->at("tradeName"),
              "Bodega");
}
