/*
 * Checks the typed views laid over JSON records: what their getters read, what their setters
 * write, and which defaults stand in for absent fields. A view carries the whole record, so fields
 * it has no getter for must survive changes and fingerprinting. The last test takes a view through
 * a write transaction, a query and back.
 */
#include "store/records.hpp"

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "records/fingerprint.hpp"
#include "store_fixture.hpp"

using namespace tiquel::store;

TEST(Records, AViewKeepsFieldsItDoesNotKnow) {
    const Json stored = Json::parse(R"({"id":"s1","tenantId":"t1","documentType":"BOLETA","totalAmount":12.5,
        "shiftId":null,"items":[{"id":"i1","quantity":2,"futureLineField":true}],"fieldFromANewerVersion":{"x":1}})");
    Sale sale(stored);
    EXPECT_EQ(sale.documentType(), DocumentType::Boleta);
    EXPECT_EQ(sale.totalAmount(), 12.5);
    // shiftId is stored as null and customerId is not there at all; both read as no value.
    EXPECT_FALSE(sale.shiftId().has_value());
    EXPECT_FALSE(sale.customerId().has_value());
    EXPECT_EQ(sale.itemViews().at(0).quantity(), 2);
    // Building and reading the view must leave the record as it was, unknown fields included, or
    // its fingerprint would change.
    EXPECT_EQ(record_fingerprint("sales", sale.json()), record_fingerprint("sales", stored));

    sale.set_totalAmount(13);
    sale.set_customerId(std::nullopt);   // a nullable field is written as null
    sale.set_cancelledAt(std::nullopt);  // an optional one stays absent
    EXPECT_TRUE(sale.json()["customerId"].is_null());
    EXPECT_FALSE(sale.json().contains("cancelledAt"));
    EXPECT_EQ(sale.json()["fieldFromANewerVersion"]["x"], 1);
}

TEST(Records, StoredTextsOfTheValueSets) {
    EXPECT_EQ(to_text(DocumentType::NotaVenta), "NOTA_VENTA");
    EXPECT_EQ(to_text(PaymentMethod::Transfer), "TRANSFER");
    EXPECT_EQ(to_text(SunatStatus::PendienteEnvio), "PENDIENTE_ENVIO");
    // The stored text need not follow the constant's name, so it cannot be worked out from it.
    EXPECT_EQ(to_text(PaperWidth::Mm58), "58mm");
    EXPECT_EQ(to_text(Role::AreaManager), "AREA_MANAGER");
    EXPECT_EQ(to_text(ApprovalAction::KioskExit), "KIOSK_EXIT");
    EXPECT_EQ(parse_enum<ProductUnit>("VARILLA"), ProductUnit::Varilla);
    EXPECT_FALSE(parse_enum<ProductUnit>("varilla").has_value());

    // An unknown stored value reads as no value, and is kept as it was.
    Product p(Json{{"id", "p"}, {"unit", "TONELADA"}});
    EXPECT_FALSE(p.unit().has_value());
    EXPECT_EQ(p.unitText(), "TONELADA");
}

TEST(Records, DefaultsForAbsentFields) {
    Tenant t(Json{{"id", "branch"}, {"parentTenantId", "root"}});
    EXPECT_EQ(t.currencySymbol(), "S/");
    EXPECT_EQ(t.negativeStockPolicy(), NegativeStockPolicy::Allow);
    EXPECT_EQ(t.creditOverdueDaysOrDefault(), 15);
    // A branch gives its parent as root; with a null parent the tenant's own id is the root.
    EXPECT_EQ(t.rootId(), "root");
    EXPECT_EQ(Tenant(Json{{"id", "root"}, {"parentTenantId", nullptr}}).rootId(), "root");
    EXPECT_EQ(CashShift(Json::object()).terminalName(), "Caja Mostrador");
    EXPECT_TRUE(User(Json{{"role", "SUPERVISOR"}}).isManager());
    EXPECT_FALSE(User(Json{{"role", "WAITER"}}).isManager());
    // With no currency field, the dollar price is what makes the currency USD.
    EXPECT_EQ(Product(Json{{"priceUSD", 2}}).currency(), "USD");
}

TEST(Records, AViewWrittenToTheStoreReadsBackTheSame) {
    tiquel::test::TempStore s;
    CashShift shift;
    shift.set_id("sh1");
    shift.set_tenantId("t1");
    shift.set_status(ShiftStatus::Open);
    shift.set_closedAt(std::nullopt);
    shift.set_initialCash(150);
    s.db->write({"cashShifts"}, [&](Transaction& tx) { tx.put("cashShifts", shift.json()); });
    const auto open = s.db->read({"cashShifts"}, [](Transaction& tx) {
        // The query compares stored text, so the enum value is turned into the text found in the
        // record.
        return tx.find("cashShifts", Query::where("status").equals(std::string(to_text(ShiftStatus::Open))));
    });
    ASSERT_EQ(open.size(), 1u);
    CashShift back(open[0]);
    EXPECT_EQ(back.initialCash(), 150);
    EXPECT_TRUE(back.json()["closedAt"].is_null());
    EXPECT_EQ(back.json(), shift.json());
}
