// A till killed at any moment while it signs its boletas loses no document and keeps none half
// signed: a sale carries its hash exactly when its outbox entry carries the signed XML, and
// whatever was cut short goes to the billing service unsigned once its two minutes are over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/clock.hpp"
#include "einvoice/device_signing.hpp"
#include "einvoice/outbox.hpp"
#include "einvoice/signing_keys.hpp"
#include "outbox_sale.hpp"
#include "process.hpp"
#include "service_key.hpp"
#include "store/database.hpp"

using namespace tiquel;
using nlohmann::json;
using store::Database;
using store::Transaction;

namespace {

constexpr long long kSales = 400;
const auto kSecret = [] { return std::string(48, 's'); };

core::TimePoint at(const char* iso) {
    core::TimePoint t;
    core::parse_iso_utc(iso, t);
    return t;
}

// Sells and signs, one boleta after another, until the store holds kSales, then ends normally.
// Each sale is written as the counter writes a live boleta of a till with the store's key: the
// entry waits two minutes for this device's signature.
[[noreturn]] void sell_and_sign(const std::filesystem::path& dir) {
    Database db(dir / "Panetro_LocalDB.sqlite");
    einvoice::SigningKeys keys(db, dir / "llaves", kSecret);
    const auto now = at("2027-01-02T15:00:00.000Z");
    einvoice::DeviceSigning signing(db, keys, [now] { return now; });
    for (;;) {
        const long long n = db.read({"sales"}, [](Transaction& tx) { return tx.count("sales"); }) + 1;
        if (n > kSales) break;
        const std::string id = "s" + std::to_string(n);
        test::put_live_sale(db, id, n, "2027-01-02T15:00:00.000Z");
        db.write({"sunatOutbox"}, [&](Transaction& tx) {
            json entry = *tx.get("sunatOutbox", "sale-" + id);
            entry["status"] = "SIGNING";
            entry["nextAttemptAt"] = "2027-01-02T15:02:00.000Z";
            tx.put("sunatOutbox", entry);
        });
        signing.sign(id);
    }
    _exit(0);
}

}  // namespace

TEST(SigningCrash, ATillKilledWhileSigningKeepsEveryDocumentWholeAndSendsWhatItDidNotSign) {
    test::TempDir dir;
    const test::ServiceKey service("/CN=BODEGA ROSA/serialNumber=RUC20131312955");
    {
        Database db(dir.path() / "Panetro_LocalDB.sqlite");
        einvoice::SigningKeys keys(db, dir.path() / "llaves", kSecret);
        keys.import("t1", service.answer, "Caja 1", at("2027-01-02T14:00:00.000Z"));
    }
    const auto rounds = test::kill_at_random(25, 200, 20270102, [&] { sell_and_sign(dir.path()); });
    ASSERT_TRUE(rounds.finished);
    const int kills = rounds.kills;
    EXPECT_GT(kills, 3);

    Database db(dir.path() / "Panetro_LocalDB.sqlite");
    int signed_here = 0, cut_short = 0, verified = 0;
    db.read({"sales", "sunatOutbox"}, [&](Transaction& tx) {
        ASSERT_EQ(tx.count("sales"), static_cast<std::size_t>(kSales));
        ASSERT_EQ(tx.count("sunatOutbox"), static_cast<std::size_t>(kSales));
        for (long long n = 1; n <= kSales; ++n) {
            const std::string id = "s" + std::to_string(n);
            const json sale = *tx.get("sales", id);
            const auto entry = tx.get("sunatOutbox", "sale-" + id);
            ASSERT_TRUE(entry) << id;
            const bool has_xml = !entry->value("signedXml", "").empty();
            EXPECT_EQ(sale.contains("sunatHash"), has_xml) << id;
            EXPECT_EQ(sale.contains("sunatQrData"), has_xml) << id;
            if (has_xml) {
                ++signed_here;
                EXPECT_EQ((*entry)["status"], "PENDING") << id;
                EXPECT_NE((*entry)["signedXml"].get<std::string>().find(sale["sunatHash"].get<std::string>()),
                          std::string::npos)
                    << id;
                // A few of them through xmlsec1: the signature is whole, not cut.
                if (n % 50 == 1 || n == kSales) {
                    EXPECT_TRUE(service.verifies((*entry)["signedXml"])) << id;
                    ++verified;
                }
            } else if ((*entry)["status"] == "SIGNING") {
                ++cut_short;
            }
        }
    });
    EXPECT_GT(signed_here, kSales / 2);
    EXPECT_LE(cut_short, kills);  // only a sale whose signing a kill cut short still waits
    EXPECT_GT(verified, 0);

    // Two minutes later the outbox sends everything: what the till signed as registered, the
    // rest for the service to sign.
    einvoice::Outbox outbox(db);
    const auto later = at("2027-01-02T15:03:00.000Z");
    const auto due = outbox.due(later);
    ASSERT_EQ(due.size(), static_cast<std::size_t>(kSales));
    int registered = 0;
    for (const auto& entryId : due) {
        const auto delivery = outbox.prepare(entryId, later);
        ASSERT_TRUE(delivery) << entryId;
        const json entry = *db.read({"sunatOutbox"}, [&](Transaction& tx) { return tx.get("sunatOutbox", entryId); });
        EXPECT_EQ(entry["status"], "PENDING") << entryId;
        const bool has_xml = !entry.value("signedXml", "").empty();
        EXPECT_EQ(delivery->kind, has_xml ? "register-signed" : "boleta") << entryId;
        EXPECT_EQ(delivery->body["correlative"], entry["correlative"]) << entryId;
        registered += has_xml;
    }
    EXPECT_EQ(registered, signed_here);
}
