/*
 * Runs on-device signing against a temporary store and checks what it leaves in the sale and in
 * its outbox entry. A sale is saved with its entry in SIGNING, then sign() either stores the
 * signed XML and payload, copies the hash and QR text to the sale and tells the listener the
 * tenant, or returns nothing. In both tests the entry is read back, since its status decides who
 * handles the document next.
 */
#include "einvoice/device_signing.hpp"

#include <gtest/gtest.h>

#include "service_key.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"

using namespace tiquel::einvoice;
using nlohmann::json;
using tiquel::store::Transaction;

namespace {

// A live store's till with its signing key and one boleta just saved, waiting for its signature.
struct Till {
    tiquel::test::ServiceKey service;
    tiquel::test::TempStore s;
    tiquel::core::TimePoint now = [] {
        tiquel::core::TimePoint t;
        tiquel::core::parse_iso_utc("2027-01-02T15:00:00.000Z", t);
        return t;
    }();
    // Signing is built on this object and on the database, so the members must stay in this order.
    // The callback returns a fixed 48-character string, which keeps runs repeatable.
    SigningKeys keys{*s.db, s.dir() / "llaves", [] { return std::string(48, 's'); }};
    DeviceSigning signing{*s.db, keys, [this] { return now; }};
    std::vector<std::string> told;
    Till() {
        keys.import("t1", service.answer, "Caja 1", now);
        signing.set_outbox_listener([this](const std::string& t) { told.push_back(t); });
    }
    // The sale total is taken from the line's subtotal so the two agree. The entry is due at
    // 15:02, two minutes after the till's clock; a successful signing brings that forward to
    // 15:00.
    void sale(const std::string& id, json item, const char* status = "SIGNING") {
        s.db->write({"sales", "saleItems", "sunatOutbox"}, [&](Transaction& tx) {
            tx.put("sales", {{"id", id}, {"tenantId", "t1"}, {"documentType", "BOLETA"}, {"series", "B001"},
                             {"correlative", 7}, {"totalAmount", item["subtotal"]}, {"igvRate", "18"},
                             {"sunatStatus", "PENDIENTE_ENVIO"}, {"createdAt", "2027-01-02T14:59:00.000Z"}});
            item["id"] = id + "-1";
            item["saleId"] = id;
            tx.put("saleItems", item);
            tx.put("sunatOutbox", {{"id", "sale-" + id}, {"tenantId", "t1"}, {"saleId", id}, {"status", status},
                                   {"nextAttemptAt", "2027-01-02T15:02:00.000Z"}});
        });
    }
    // Dereferences the result directly, so the row must exist.
    json get(const char* table, const std::string& id) {
        return *s.db->read({table}, [&](Transaction& tx) { return tx.get(table, id); });
    }
};

const json kPan = {{"productId", "pan"}, {"productName", "Pan"}, {"quantity", 10}, {"unitPrice", 0.5}, {"subtotal", 5.0}};

TEST(DeviceSigning, TheReceiptGetsItsHashAndTheOutboxTheSignedDocument) {
    Till till;
    till.sale("s1", kPan);
    const auto signed_here = till.signing.sign("s1");
    ASSERT_TRUE(signed_here);
    const json entry = till.get("sunatOutbox", "sale-s1");
    EXPECT_EQ(entry["status"], "PENDING");
    EXPECT_EQ(entry["nextAttemptAt"], "2027-01-02T15:00:00.000Z");
    EXPECT_TRUE(till.service.verifies(entry["signedXml"]));
    EXPECT_EQ(json::parse(entry["signedPayload"].get<std::string>())["idempotency_key"], "sale-s1");
    const json sale = till.get("sales", "s1");
    EXPECT_EQ(sale["sunatHash"], (*signed_here)["digestValue"]);
    // rfind with position 0 tests for a prefix. The tax is contained in the total: 5.00 - 5.00 /
    // 1.18 = 0.76.
    EXPECT_EQ(sale["sunatQrData"].get<std::string>().rfind("20131312955|03|B001|7|0.76|5.00|2027-01-02|-|00000000|", 0),
              0u);
    EXPECT_EQ(till.told, std::vector<std::string>{"t1"});
    // Signed once: a second run finds nothing to do and changes nothing.
    EXPECT_FALSE(till.signing.sign("s1"));
    EXPECT_EQ(till.get("sunatOutbox", "sale-s1"), entry);
}

TEST(DeviceSigning, WhatTheDeviceCannotSignGoesToTheServiceAtOnce) {
    Till till;
    // The amounts still agree, 10 x 0.50 - 1.00 = 4.00, so the discount is what sets this sale
    // apart from kPan.
    json discounted = kPan;
    discounted["discount"] = 1.0;
    discounted["subtotal"] = 4.0;
    till.sale("s2", discounted);
    EXPECT_FALSE(till.signing.sign("s2"));
    const json entry = till.get("sunatOutbox", "sale-s2");
    EXPECT_EQ(entry["status"], "PENDING");  // no longer waiting for the device
    EXPECT_FALSE(entry.contains("signedXml"));
    EXPECT_FALSE(till.get("sales", "s2").contains("sunatHash"));

    // An entry the outbox already took, or a store without a key, is left as it is.
    till.sale("s3", kPan, "PENDING");
    EXPECT_FALSE(till.signing.sign("s3"));
    EXPECT_FALSE(till.get("sunatOutbox", "sale-s3").contains("signedXml"));
    // Without a key the entry stays in SIGNING, unlike the discounted sale, which was released to
    // PENDING.
    till.keys.remove("t1");
    till.sale("s4", kPan);
    EXPECT_FALSE(till.signing.sign("s4"));
    EXPECT_EQ(till.get("sunatOutbox", "sale-s4")["status"], "SIGNING");
}

}  // namespace
