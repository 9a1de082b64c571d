/*
 * Checks the customer directory in two layers. The first two tests call the search match and the
 * form conversion directly, with no store. The rest run the directory over a temporary store
 * holding two shops, where listing, detail and saving must stay within the shop of the session.
 * The session and the time reach the directory through callbacks that read the fixture's members
 * at each call, so a test changes who is asking by assigning to user.
 */
#include "credit/customer_directory.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::credit;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

TEST(CustomerDirectoryRules, WhatASearchMatches) {
    const Json c = {{"name", "MARÍA ÑAHUI"}, {"documentNumber", "12345678"}, {"phone", "987654321"}};
    const struct {
        const char* typed;
        bool matches;
    } table[] = {{"", true},     {"maria", true}, {"ÑAHUI", true}, {"nahui", true},
                 {"2345", true}, {"98765", true}, {"rosa", false}, {"9999", false}};
    // customer_matches takes text that is already folded, so the caller must run search_fold
    // first. Folding drops case and accents, which lets both ÑAHUI and nahui find the name. Digits
    // match in the middle of a document too, as 2345 does in 12345678, and empty text matches the
    // customer.
    for (const auto& row : table)
        EXPECT_EQ(customer_matches(c, tiquel::core::search_fold(row.typed)), row.matches) << row.typed;
}

TEST(CustomerDirectoryRules, TheFormsChecks) {
    const Json form = {{"name", " maría ñahui "},
                       {"documentNumber", "20131312955"},
                       {"phone", "+51 987 654 321"},
                       {"creditLimit", "150,50"}};
    // With no existing record this is a new customer, so the balance starts at 0. The name is
    // trimmed and put in capitals, accented letters included, the 11-digit document makes the type
    // WHOLESALE, the phone loses its 51, and the comma in 150,50 is read as a decimal point.
    const Json c = customer_from_form(form, "t1", std::nullopt, "c1", "2027-01-02T15:00:00.000Z");
    EXPECT_EQ(c["name"], "MARÍA ÑAHUI");
    EXPECT_EQ(c["customerType"], "WHOLESALE");
    EXPECT_EQ(c["phone"], "987654321");
    EXPECT_EQ(c["creditLimit"], 150.5);
    EXPECT_EQ(c["currentBalance"], 0);
    // Each row spoils one field of a form that otherwise passes, so the message belongs to that
    // field. 20131312956 differs from the valid number only in its check digit.
    const struct {
        const char* field;
        const char* value;
        const char* refusal;
    } table[] = {
        {"name", "Al", "Escribe el nombre completo del cliente."},
        {"documentNumber", "1234567", "El DNI tiene 8 dígitos."},
        {"documentNumber", "20131312956", "El RUC no es válido. Revisa sus 11 dígitos."},
        {"phone", "4451234", "Celular de 9 dígitos que empiece en 9."},
        {"creditLimit", "-5", "El límite de crédito no puede ser negativo."},
    };
    for (const auto& row : table) {
        Json bad = form;
        bad[row.field] = row.value;
        EXPECT_EQ(error_of([&] { customer_from_form(bad, "t1", std::nullopt, "c1", ""); }), row.refusal) << row.value;
    }
    // No credit is a limit of 0; an edit keeps what the form does not carry.
    Json plain = {{"name", "Beto"}, {"creditLimit", ""}};
    // The stored record supplies what the form does not manage, here the balance and createdAt.
    // The phone is managed by the form, so leaving it out erases the stored one; a caller must
    // send the complete form, not just the changed fields.
    const Json existing = {
        {"id", "c2"}, {"tenantId", "t1"}, {"currentBalance", 12.5}, {"createdAt", "x"}, {"phone", "987000111"}};
    const Json edited = customer_from_form(plain, "t1", existing, "c2", "now");
    EXPECT_EQ(edited["creditLimit"], 0.0);
    EXPECT_EQ(edited["currentBalance"], 12.5);
    EXPECT_EQ(edited["createdAt"], "x");
    EXPECT_FALSE(edited.contains("phone"));  // cleared in the form
}

// A store of 60 customers (Rosa owes S/ 30 on credit) and a shop next door with its own.
struct Directory {
    // Declared first because accounts and dir below are built from *s.db. Members are constructed
    // in declaration order and destroyed in reverse, so the store outlives both.
    tiquel::test::TempStore s;
    tiquel::core::TimePoint now = [] {
        tiquel::core::TimePoint t;
        tiquel::core::parse_iso_utc("2027-01-02T15:00:00.000Z", t);
        return t;
    }();
    // The callbacks capture this, so they stay tied to this very object; a copied Directory would
    // still read the members of the one it was copied from.
    CreditAccounts accounts{*s.db, [this] { return now; }};
    Json user = {{"id", "a1"}, {"tenantId", "t1"}, {"name", "Rosa"}, {"role", "ADMIN"}};
    CustomerDirectory dir{*s.db, accounts,
                          [this] {
                              return tiquel::shell::Session{"t1", user, "POS"};
                          },
                          [this] { return now; }};
    Directory() {
        s.db->write({"tenants", "customers", "sales"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}, {"activeModules", {"CRM", "FIADOS"}}});
            for (int i = 0; i < 58; ++i) {
                char name[32];
                // Two digits with a leading zero keep the order by text equal to the order by
                // number: CLIENTE 09 comes before CLIENTE 10.
                std::snprintf(name, sizeof name, "CLIENTE %02d", i);
                tx.put("customers", {{"id", "c" + std::to_string(i)}, {"tenantId", "t1"}, {"name", name}});
            }
            tx.put("customers", {{"id", "rosa"},
                                 {"tenantId", "t1"},
                                 {"name", "ROSA ÑAHUI"},
                                 {"documentNumber", "12345678"},
                                 {"currentBalance", 30}});
            tx.put("customers", {{"id", "alvaro"}, {"tenantId", "t1"}, {"name", "ÁLVARO PEÑA"}});
            // Belongs to t2, so it must not show up in lists, details or duplicate checks made for
            // t1.
            tx.put("customers",
                   {{"id", "ajeno"}, {"tenantId", "t2"}, {"name", "ROSA AJENA"}, {"documentNumber", "87654321"}});
            tx.put("sales", {{"id", "s1"},
                             {"tenantId", "t1"},
                             {"customerId", "rosa"},
                             {"status", "COMPLETED"},
                             {"paymentMethod", "CREDIT"},
                             {"totalAmount", 30.0},
                             {"documentType", "NOTA_VENTA"},
                             {"series", "N001"},
                             {"correlative", 7},
                             {"createdAt", "2026-12-30T15:00:00.000Z"}});
        });
    }
};

TEST(CustomerDirectory, PagesOfTheStoresCustomersByNameWithWhatTheyOwe) {
    Directory d;
    const Json first = d.dir.list("", 0);
    // The table holds 61 customers: 58 numbered ones, rosa, alvaro and the one of t2. A total of
    // 60 shows that the other shop is left out, and 25 to a page makes pages of 25, 25 and 10,
    // numbered from 0.
    EXPECT_EQ(first["total"], 60);
    EXPECT_EQ(first["pages"], 3);
    EXPECT_EQ(first["rows"].size(), 25u);
    EXPECT_EQ(first["rows"][0]["name"], "ÁLVARO PEÑA");  // accents aside, A comes first
    EXPECT_EQ(d.dir.list("", 2)["rows"].size(), 10u);
    EXPECT_EQ(d.dir.list("", 9)["page"], 2);  // past the end: the last page
    // The pages one after another are the whole store in order, each customer once.
    std::vector<std::string> paged, sorted;
    for (std::size_t p = 0; p < 3; ++p) {
        const Json rows = d.dir.list("", p)["rows"];
        for (const auto& r : rows) paged.push_back(tiquel::core::search_fold(r["name"].get<std::string>()));
    }
    // Reads the names straight from the table, without the paging under test. Both lists are
    // folded before comparing, since in raw UTF-8 bytes ÁLVARO would sort after CLIENTE.
    d.s.db->read({"customers"}, [&](Transaction& tx) {
        for (const auto& c : tx.find("customers", tiquel::store::Query::where("tenantId").equals("t1")))
            sorted.push_back(tiquel::core::search_fold(c["name"].get<std::string>()));
    });
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(paged, sorted);
    const Json rosa = d.dir.list("nahui", 0);
    ASSERT_EQ(rosa["rows"].size(), 1u);  // the other shop's Rosa is not listed
    EXPECT_EQ(rosa["rows"][0]["balance"], "S/ 30.00");
    EXPECT_EQ(rosa["rows"][0]["status"], "Al día");
    EXPECT_EQ(rosa["rows"][0]["lastPurchase"], "30/12/2026");
    EXPECT_EQ(d.dir.list("1234", 0)["rows"][0]["id"], "rosa");
    // The message quotes what was typed.
    EXPECT_EQ(d.dir.list("zz", 0)["empty"], "Ningún cliente coincide con \"zz\".");

    const Json detail = d.dir.detail("rosa");
    // The correlative 7 is padded to six digits when shown.
    EXPECT_EQ(detail["sales"][0]["document"], "Nota de venta N001-000007");
    EXPECT_EQ(detail["sales"][0]["method"], "Crédito");
    EXPECT_EQ(error_of([&] { d.dir.detail("ajeno"); }), kOtherStoresCustomer);
}

TEST(CustomerDirectory, SavedWithTheRulesAndOneCustomerPerDocument) {
    Directory d;
    // Without an id the form makes a new customer. The limit typed as 100 comes back from form()
    // with two decimals.
    const Json made = d.dir.save({{"name", "Carmen Quispe"}, {"documentNumber", "45678912"}, {"creditLimit", "100"}});
    EXPECT_EQ(made["message"], "Cliente registrado: CARMEN QUISPE");
    const std::string id = made["id"];
    EXPECT_EQ(d.dir.form(id)["creditLimit"], "100.00");
    // The refusal names the customer who already holds the document, in the stored spelling.
    EXPECT_EQ(error_of([&] {
                  d.dir.save({{"name", "Otra Rosa"}, {"documentNumber", "12345678"}});
              }),
              "Ya hay un cliente con ese documento en la tienda: ROSA ÑAHUI.");
    // The other shop's customer with a document does not stand in the way.
    EXPECT_NO_THROW(d.dir.save({{"name", "Rosa Tres"}, {"documentNumber", "87654321"}}));
    // form() returns what save() accepts, id included, and the id is what turns the second save
    // into an update.
    Json edit = d.dir.form(id);
    edit["phone"] = "912345678";
    EXPECT_EQ(d.dir.save(edit)["message"], "Cliente actualizado: CARMEN QUISPE");
    EXPECT_EQ(d.dir.form(id)["phone"], "912345678");
    // The id exists but in the other shop, so the save is refused instead of changing or taking
    // over that record.
    EXPECT_EQ(error_of([&] { d.dir.save({{"id", "ajeno"}, {"name", "Robada"}}); }), kOtherStoresCustomer);

    // Takes effect at the next call, because the session callback reads user afresh. This cashier
    // has only the POS module.
    d.user = {{"id", "u1"}, {"tenantId", "t1"}, {"role", "CASHIER"}, {"allowedModules", {"POS"}}};
    EXPECT_NE(error_of([&] { d.dir.list("", 0); }).find("No tienes permisos"), std::string::npos);
}

}  // namespace
