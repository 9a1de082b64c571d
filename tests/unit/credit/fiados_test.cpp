#include "credit/fiados_commands.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::credit;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

// A bakery's till: Rosa owes S/ 45.50 since the 1st of December, Beto S/ 10 since the 18th and
// has paid some; the cashier works the screen, her drawer open or not as the test says.
struct Screen {
    tiquel::test::TempStore s;
    tiquel::core::TimePoint now = [] {
        tiquel::core::TimePoint t;
        tiquel::core::parse_iso_utc("2026-12-20T17:00:00.000Z", t);
        return t;
    }();
    CreditAccounts accounts{*s.db, [this] { return now; }};
    Json cashier = {{"id", "u1"},
                    {"tenantId", "t1"},
                    {"name", "Lucía"},
                    {"role", "CASHIER"},
                    {"allowedModules", {"POS", "FIADOS"}}};
    FiadosCommands fiados{*s.db, accounts,
                          [this] {
                              return tiquel::shell::Session{"t1", cashier, "POS"};
                          },
                          [this] { return now; }};

    Screen() {
        s.db->write({"tenants", "customers", "sales", "customerPayments"}, [](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"},
                               {"tradeName", "Panadería Sol"},
                               {"businessType", "PANADERIA"},
                               {"activeModules", {"CRM", "FIADOS"}}});
            tx.put("customers", {{"id", "rosa"},
                                 {"tenantId", "t1"},
                                 {"name", "ROSA DIAZ"},
                                 {"phone", "987654321"},
                                 {"creditOpeningBalance", 45.5},
                                 {"creditOpeningAt", "2026-12-01T15:00:00.000Z"}});
            tx.put("customers", {{"id", "beto"}, {"tenantId", "t1"}, {"name", "BETO"}, {"phone", "4445566"}});
            tx.put("sales", {{"id", "s1"},
                             {"tenantId", "t1"},
                             {"customerId", "beto"},
                             {"status", "COMPLETED"},
                             {"series", "N001"},
                             {"correlative", 12},
                             {"paymentMethod", "CREDIT"},
                             {"totalAmount", 15.0},
                             {"createdAt", "2026-12-18T15:00:00.000Z"}});
            tx.put("sales", {{"id", "s2"},
                             {"tenantId", "t1"},
                             {"customerId", "beto"},
                             {"status", "CANCELLED"},
                             {"series", "N001"},
                             {"correlative", 13},
                             {"paymentMethod", "CREDIT"},
                             {"totalAmount", 8.0},
                             {"createdAt", "2026-12-19T15:00:00.000Z"}});
            tx.put("customerPayments", {{"id", "p1"},
                                        {"tenantId", "t1"},
                                        {"customerId", "beto"},
                                        {"amount", 5.0},
                                        {"paymentMethod", "YAPE"},
                                        {"createdAt", "2026-12-19T16:00:00.000Z"}});
        });
    }
    void open_drawer() {
        s.db->write({"cashShifts"}, [&](Transaction& tx) {
            tx.put("cashShifts", {{"id", "shift-1"},
                                  {"tenantId", "t1"},
                                  {"cashierId", "u1"},
                                  {"status", "OPEN"},
                                  {"initialCash", 50.0},
                                  {"expectedCash", 50.0}});
        });
    }
};

}  // namespace

TEST(FiadosScreen, WhoOwesSinceWhenAndTheReminder) {
    Screen t;
    const Json v = t.fiados.view();
    EXPECT_EQ(v["indicators"]["receivable"], "S/ 55.50");
    EXPECT_EQ(v["indicators"]["debtors"], 2);
    EXPECT_EQ(v["indicators"]["overdue"], 1);
    EXPECT_EQ(v["indicators"]["overdueText"], "Más de 15 días sin pagar");
    ASSERT_EQ(v["rows"].size(), 2u);
    EXPECT_EQ(v["rows"][0]["name"], "ROSA DIAZ");
    EXPECT_EQ(v["rows"][0]["days"], "19 días");
    EXPECT_EQ(v["rows"][0]["statusLabel"], "Atrasado");
    EXPECT_NE(v["rows"][0]["whatsapp"].get<std::string>().find("51987654321?text=Hola%20ROSA"), std::string::npos);
    EXPECT_EQ(v["rows"][1]["balance"], "S/ 10.00");
    EXPECT_EQ(v["rows"][1]["days"], "2 días");
    EXPECT_TRUE(v["rows"][1]["whatsapp"].is_null());  // not a mobile
    // Whoever may not open the module reads nothing of it.
    t.cashier["allowedModules"] = {"POS"};
    EXPECT_NE(error_of([&] { t.fiados.view(); }).find("No tienes permisos"), std::string::npos);
    EXPECT_NE(error_of([&] { t.fiados.pay("rosa", "1", "YAPE", ""); }).find("No tienes permisos"), std::string::npos);
}

TEST(FiadosScreen, TheHistoryOfACustomer) {
    Screen t;
    const Json h = t.fiados.history("beto");
    EXPECT_EQ(h["customers"].size(), 2u);
    const Json& c = h["customer"];
    EXPECT_EQ(c["creditTotal"], "S/ 15.00");
    EXPECT_EQ(c["paidTotal"], "S/ 5.00");
    EXPECT_EQ(c["balance"], "S/ 10.00");
    ASSERT_EQ(c["movements"].size(), 3u);
    EXPECT_EQ(c["movements"][0]["label"], "Abono en Yape");
    EXPECT_EQ(c["movements"][0]["amount"], "-S/ 5.00");
    EXPECT_EQ(c["movements"][1]["label"], "Fiado N001-000013 · anulado");
    EXPECT_TRUE(c["movements"][1]["cancelled"]);
    EXPECT_EQ(c["movements"][2]["amount"], "+S/ 15.00");
    EXPECT_EQ(t.fiados.history("rosa")["customer"]["onlyOpening"], "Solo tiene saldo anterior al módulo de fiados.");
}

TEST(FiadosScreen, ThePaymentDialogRefusesWithItsHints) {
    Screen t;
    const Json form = t.fiados.paymentForm("rosa");
    EXPECT_EQ(form["title"], "Abono de ROSA DIAZ");
    EXPECT_EQ(form["owes"], "S/ 45.50");
    EXPECT_EQ(form["twenty"], "20.00");
    EXPECT_FALSE(form["methods"][0]["enabled"]);  // cash needs the drawer
    EXPECT_EQ(t.fiados.paymentPreview("rosa", "50")["remaining"], "S/ 0.00");
    EXPECT_EQ(t.fiados.paymentPreview("rosa", "2,555")["remaining"], "S/ 42.94");
    const struct {
        const char* amount;
        const char* method;
        std::string error;
    } table[] = {
        {"0", "YAPE", "El abono debe ser mayor a cero."},
        {"-5", "YAPE", "El abono debe ser mayor a cero."},
        {"abc", "YAPE", "El abono debe ser mayor a cero."},
        {"45.51", "YAPE",
         "El abono no puede pasar lo que debe (S/ 45.50).\nEl monto pasa lo que debe. Usa Pagar todo para cancelar la "
         "deuda."},
        {"10", "TRANSFER", "Un abono se cobra en efectivo, Yape o tarjeta."},
        {"10", "CASH",
         "Abra un turno de caja para cobrar un abono en efectivo.\nSin turno abierto solo se puede cobrar con Yape o "
         "tarjeta."},
    };
    for (const auto& r : table)
        EXPECT_EQ(error_of([&] { t.fiados.pay("rosa", r.amount, r.method, ""); }), r.error) << r.amount << r.method;
    EXPECT_EQ(t.accounts.payments("t1").size(), 1u);  // Beto's, from before

    // With the drawer open the cash payment goes in.
    t.open_drawer();
    const Json paid = t.fiados.pay("rosa", "20", "CASH", "");
    EXPECT_EQ(paid["message"], "Abono de S/ 20.00 registrado. Queda debiendo S/ 25.50.");
    EXPECT_EQ(paid["rows"][0]["balance"], "S/ 25.50");
    EXPECT_EQ(t.accounts.shiftPayments("t1", "shift-1").size(), 1u);
    EXPECT_EQ(t.fiados.pay("rosa", "25.50", "CARD", "")["message"], "Abono de S/ 25.50 registrado. Ya no debe nada.");
}
