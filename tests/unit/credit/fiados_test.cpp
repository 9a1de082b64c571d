/*
 * Checks the credit screen from command to store: who owes, the history of a customer, payments,
 * the days before a debt is late, and new credit sales. Screen seeds a shop with two debtors and a
 * cashier without an open drawer; Counter adds the sale recorder, the approvals and some products.
 * The commands read the session and the time through callbacks, so tests change the cashier's role
 * or modules between calls. Refusals are compared by their exact message, and several tests then
 * count rows to see that nothing was stored.
 */
#include "credit/fiados_commands.hpp"

#include <gtest/gtest.h>

#include "access/void_code.hpp"
#include "core/clock.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::credit;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

// A bakery's till: Rosa owes S/ 45.50 since the 1st of December, Beto S/ 10 since the 18th and
// has paid some; the cashier works the screen, her drawer open or not as the test says.
struct Screen {
    // Has to come before accounts and fiados, which are built from *s.db and must not outlive it.
    tiquel::test::TempStore s;
    // Fixed at noon in Lima on the 20th, so the ages expected below do not depend on the day the
    // tests run.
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
    // The session is put together again at each call from the current value of cashier, which is
    // how later changes to role or allowedModules take effect.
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
            // Rosa has no sale at all: her debt is the opening balance kept on her own record, and
            // its age counts from creditOpeningAt. The history test relies on this for its
            // onlyOpening text.
            tx.put("customers", {{"id", "rosa"},
                                 {"tenantId", "t1"},
                                 {"name", "ROSA DIAZ"},
                                 {"phone", "987654321"},
                                 {"creditOpeningBalance", 45.5},
                                 {"creditOpeningAt", "2026-12-01T15:00:00.000Z"}});
            // Seven digits are not a mobile, so Beto gets no reminder link.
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
            // A cancelled sale stays in the history but adds nothing to the debt: Beto owes 15.00
            // - 5.00 = 10.00, not 18.00.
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
    // Kept out of the constructor so a test can first see the refusals without a shift. The shift
    // belongs to u1, the cashier of the session.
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
    // 45.50 from Rosa plus 10.00 from Beto. Only Rosa, at 19 days, is past the default of 15.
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
    // The amount and the method would pass for Rosa, so the missing module is what stops the
    // payment.
    EXPECT_NE(error_of([&] { t.fiados.pay("rosa", "1", "YAPE", ""); }).find("No tienes permisos"), std::string::npos);
}

TEST(FiadosScreen, TheHistoryOfACustomer) {
    Screen t;
    // Movements come newest first: the payment on the 19th at 16:00, the cancelled sale an hour
    // earlier, then the sale of the 18th. The sign follows the debt, minus for a payment and plus
    // for a credit. The total of 15.00 leaves out the cancelled 8.00.
    const Json h = t.fiados.history("beto");
    EXPECT_EQ(h["customers"].size(), 2u);
    // Refers into h, so h has to stay alive while c is in use.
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
    // The preview stops at zero when the amount is more than the debt; it does not refuse, which
    // is left to pay().
    EXPECT_EQ(t.fiados.paymentPreview("rosa", "50")["remaining"], "S/ 0.00");
    // The comma is a decimal mark and the half cent rounds up: 2.555 becomes 2.56, and 45.50 -
    // 2.56 leaves 42.94.
    EXPECT_EQ(t.fiados.paymentPreview("rosa", "2,555")["remaining"], "S/ 42.94");
    // Text that is not a number gets the same answer as zero or a negative amount. 45.51 is one
    // cent above the debt, the smallest amount that must be refused. Where a message has a second
    // line, that line is the hint on how to go on.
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
    // None of the refused attempts may leave a payment behind.
    EXPECT_EQ(t.accounts.payments("t1").size(), 1u);  // Beto's, from before

    // With the drawer open the cash payment goes in.
    t.open_drawer();
    // The answer carries the refreshed rows along with the message, so the new balance of 45.50 -
    // 20.00 can be read without another view() call.
    const Json paid = t.fiados.pay("rosa", "20", "CASH", "");
    EXPECT_EQ(paid["message"], "Abono de S/ 20.00 registrado. Queda debiendo S/ 25.50.");
    EXPECT_EQ(paid["rows"][0]["balance"], "S/ 25.50");
    // The cash payment is tied to the open shift. Beto's earlier one names no shift and is not
    // counted here.
    EXPECT_EQ(t.accounts.shiftPayments("t1", "shift-1").size(), 1u);
    // Paying exactly what is left is allowed and changes the ending of the message.
    EXPECT_EQ(t.fiados.pay("rosa", "25.50", "CARD", "")["message"], "Abono de S/ 25.50 registrado. Ya no debe nada.");
}

namespace {

// The same till with the counter's recorder and the approvals, for credit sales.
struct Counter : Screen {
    // The order of these members matters: numbering is built from settings, recorder from
    // numbering, and approvals from lockout. The Screen base is complete before any of them, so s
    // and now can already be used.
    tiquel::store::SettingsStore settings{s.dir() / "settings.json"};
    tiquel::pos::DocumentNumbering numbering{settings};
    tiquel::pos::SaleRecorder recorder{*s.db, numbering};
    tiquel::store::Lockout lockout{*s.db};
    tiquel::approvals::Approvals approvals{*s.db, lockout, [this] { return now; }};
    Counter() {
        // fiados is built in the base, before recorder and approvals exist, so they are handed to
        // it here.
        fiados.use_sales(recorder, approvals);
        s.db->write({"products", "customers"}, [](Transaction& tx) {
            // The barcode sits on the bag of ten and not on the loaf, which is what the search by
            // packaging code needs.
            tx.put("products", {{"id", "pan"},
                                {"tenantId", "t1"},
                                {"name", "Pan francés"},
                                {"price", 0.5},
                                {"packagings",
                                 {{{"id", "bolsa"},
                                   {"name", "Bolsa x10"},
                                   {"barcode", "7750000000017"},
                                   {"units", 10},
                                   {"price", 4.5}}}}});
            tx.put("products", {{"id", "torta"}, {"tenantId", "t1"}, {"name", "Torta"}, {"price", 35.0}});
            tx.put("products", {{"id", "pack"},
                                {"tenantId", "t1"},
                                {"name", "Pack desayuno"},
                                {"price", 5.0},
                                {"combo", {{"type", "VIRTUAL"}, {"components", Json::array()}}}});
            // Rosa is read, changed and put back whole, so her phone and opening balance stay. The
            // dereference relies on the Screen constructor having stored her already.
            auto rosa = *tx.get("customers", "rosa");
            rosa["creditLimit"] = 100.0;
            tx.put("customers", rosa);
        });
    }
    // Counts the whole table with no filter by shop, so tests compare it with what the fixtures
    // put there.
    std::size_t count(const std::string& table) {
        return s.db->read({table}, [&](Transaction& tx) { return tx.find(table).size(); });
    }
};

}  // namespace

TEST(NewCreditSale, ProductsCustomersAndTheSummaryAgainstTheLimit) {
    Counter t;
    const Json products = t.fiados.products("")["products"];
    for (const auto& p : products) EXPECT_NE(p["id"], "pack");  // combos are not sold on credit here
    // Part of a name is enough to find a product.
    EXPECT_EQ(t.fiados.products("tort")["products"].size(), 1u);
    // A packaging's code says that credit goes by the unit.
    const Json packaged = t.fiados.products("7750000000017");
    EXPECT_TRUE(packaged["products"].empty());
    EXPECT_EQ(packaged["notice"], "Pan francés: el fiado va por unidad, agrégalo de la lista");
    // Matches Rosa by the start of her phone; Beto's 4445566 does not contain 987.
    const Json found = t.fiados.customers("987");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["document"], "Sin documento");
    EXPECT_EQ(found[0]["owes"], "Debe S/ 45.50");
    EXPECT_EQ(found[0]["limit"], "Límite S/ 100.00");

    // Rosa owes 45.50 of 100.00: two cakes pass the limit by 15.50, and a cashier needs the code.
    const Json draft = {{"lines", {{{"productId", "torta"}, {"quantity", 2}}}}, {"customerId", "rosa"}};
    // 45.50 + 70.00 makes 115.50 against a limit of 100.00. The summary only reports the need for
    // a code and the missing shift, while confirm() below refuses over both.
    const Json s = t.fiados.summary(draft);
    EXPECT_EQ(s["total"], "S/ 70.00");
    EXPECT_EQ(s["after"], "S/ 115.50");
    EXPECT_EQ(s["over"], "Pasa el límite por S/ 15.50.");
    EXPECT_EQ(s["approval"], "Pide a un administrador el código de 4 dígitos para continuar.");
    EXPECT_EQ(s["noShift"], "El fiado entra al turno de caja: abre un turno para registrarlo.");
    // These drafts are refused already in the summary. The combo is turned down by its id too, so
    // hiding it from the product list is not the only barrier, and a quantity must be whole.
    const struct {
        Json draft;
        std::string error;
    } refused[] = {
        {{{"lines", Json::array()}, {"customerId", "rosa"}}, "Agrega al menos un producto al fiado."},
        {{{"lines", {{{"productId", "pack"}, {"quantity", 1}}}}, {"customerId", "rosa"}},
         "Ese producto ya no está en la tienda."},
        {{{"lines", {{{"productId", "pan"}, {"quantity", 1.5}}}}, {"customerId", "rosa"}},
         "La cantidad debe ser un número entero de 1 a 999."},
        {{{"lines", {{{"productId", "pan"}, {"quantity", 1}}}}}, "Elige un cliente o registra uno nuevo."},
        {{{"lines", {{{"productId", "pan"}, {"quantity", 1}}}}, {"newCustomer", {{"name", "Al"}}}},
         "Escribe el nombre completo del cliente."},
    };
    for (const auto& r : refused) EXPECT_EQ(error_of([&] { t.fiados.summary(r.draft); }), r.error) << r.draft;

    // A line's discount lowers the total; more than the line takes the whole line.
    Json discounted = draft;
    // 70.00 - 20.00 leaves 50.00, and 45.50 + 50.00 = 95.50 fits the limit, so the warning goes
    // away.
    discounted["lines"][0]["discount"] = "20";
    EXPECT_EQ(t.fiados.summary(discounted)["total"], "S/ 50.00");
    EXPECT_TRUE(t.fiados.summary(discounted)["over"].is_null());
    // The discount is capped at the 70.00 of the line, so the total is 0 and the refusal is about
    // the amount, not about the discount.
    discounted["lines"][0]["discount"] = "500";
    EXPECT_EQ(error_of([&] { t.fiados.summary(discounted); }), "El monto del fiado debe ser mayor a cero");
    discounted["lines"][0]["discount"] = "-1";
    EXPECT_EQ(error_of([&] { t.fiados.summary(discounted); }), "El descuento no puede ser negativo.");

    // Confirming: the drawer first, then the code.
    EXPECT_EQ(error_of([&] { t.fiados.confirm(draft); }), "Abre un turno de caja para registrar el fiado.");
    t.open_drawer();
    EXPECT_EQ(error_of([&] { t.fiados.confirm(draft); }), "Pide el código de 4 dígitos a un administrador.");
    Json with_code = draft;
    // A code that is not four digits gets the same message as no code.
    with_code["code"] = "12a4";
    EXPECT_EQ(error_of([&] { t.fiados.confirm(with_code); }), "Pide el código de 4 dígitos a un administrador.");
    // Rows in sales after all the refusals above: none of them may record one.
    EXPECT_EQ(t.count("sales"), 2u);  // the two from before
}

TEST(FiadosScreen, AnAdministratorSetsTheDaysBeforeADebtIsLate) {
    Screen t;
    // The field is null for a cashier, and the change itself is refused as well, so the rule does
    // not depend on what the screen shows.
    EXPECT_TRUE(t.fiados.view()["overdueDays"].is_null());  // a cashier does not see it
    EXPECT_EQ(error_of([&] { t.fiados.saveOverdueDays(30); }), "Solo un administrador cambia los días de mora.");
    t.cashier["role"] = "ADMIN";
    for (const Json& bad : {Json(0), Json(91), Json(1.5), Json("x")})
        EXPECT_EQ(error_of([&] { t.fiados.saveOverdueDays(bad); }), kOverdueDaysRange) << bad;
    // Digits as text are accepted and come back as a number. The call returns the whole view
    // worked out again with the new setting, so the late count can be checked at once.
    const Json v = t.fiados.saveOverdueDays("20");
    EXPECT_EQ(v["overdueDays"], 20);
    EXPECT_EQ(v["indicators"]["overdueText"], "Más de 20 días sin pagar");
    EXPECT_EQ(v["indicators"]["overdue"], 0);  // 19 days is no longer late
}

TEST(NewCreditSale, ANewCustomerWithTheAdministratorsCode) {
    Counter t;
    t.open_drawer();
    const tiquel::approvals::Actor owner{"t1", "a1", "Carmen", "ADMIN"};
    // The code in the draft is computed from this seed at t.now, the same instant the approvals
    // read through their callback, so the two agree whatever the real time is.
    const auto seed = t.approvals.generate_seed("t1", owner);
    const Json draft = {
        {"lines", {{{"productId", "torta"}, {"quantity", 1}}, {{"productId", "pan"}, {"quantity", 4}}}},
        {"newCustomer",
         {{"name", "  josé ñuñez "}, {"document", "20601234565"}, {"phone", "51 987 111 222"}, {"limit", "20"}}},
        {"code", tiquel::access::void_code_at(seed.seed, tiquel::core::millis_of(t.now))}};
    // One cake at 35.00 and four loaves at 0.50 make 37.00. The new customer owes nothing yet and
    // has a limit of 20, so the sale passes it by 17.00.
    EXPECT_EQ(t.fiados.summary(draft)["over"], "Pasa el límite por S/ 17.00.");
    const Json done = t.fiados.confirm(draft);
    EXPECT_EQ(done["message"], "Fiado registrado a JOSÉ ÑUÑEZ. Ahora debe S/ 37.00.");
    const auto sale =
        t.s.db->read({"sales"}, [&](Transaction& tx) { return *tx.get("sales", done["saleId"].get<std::string>()); });
    EXPECT_EQ(sale["documentType"], "NOTA_VENTA");
    EXPECT_EQ(sale["paymentMethod"], "CREDIT");
    // Follows from the 11-digit document typed for the new customer, which also makes the customer
    // WHOLESALE below.
    EXPECT_EQ(sale["customerDocumentType"], "6");
    // The name recorded is that of the administrator whose seed gave the code, not of Lucía, who
    // runs the till.
    EXPECT_EQ(sale["creditLimitApprovedByName"], "Carmen");
    const auto customers = t.s.db->read({"customers"}, [](Transaction& tx) { return tx.find("customers"); });
    // Looked up by the stored form of the name, trimmed and in capitals.
    const auto jose = std::find_if(customers.begin(), customers.end(),
                                   [](const Json& c) { return c.value("name", "") == "JOSÉ ÑUÑEZ"; });
    // Has to be an ASSERT: going on with the end iterator would be undefined behaviour in the
    // lines that follow.
    ASSERT_NE(jose, customers.end());
    EXPECT_EQ((*jose)["customerType"], "WHOLESALE");
    EXPECT_EQ((*jose)["phone"], "987111222");
    EXPECT_EQ((*jose)["currentBalance"], 37.0);
    // A wrong code leaves no customer and no sale behind.
    Json again = draft;
    again["newCustomer"]["name"] = "Otra Persona";
    // The valid code could by chance be 0000, and then 1111 is used, so the code sent is wrong in
    // either case.
    again["code"] = "0000" == again["code"] ? "1111" : "0000";
    const std::size_t before = t.count("customers");
    // Asks only for some refusal, whatever its wording; the count taken before shows that the new
    // customer was not kept.
    EXPECT_NE(error_of([&] { t.fiados.confirm(again); }), "");
    EXPECT_EQ(t.count("customers"), before);
}
