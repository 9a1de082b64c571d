/*
 * Checks the credit rules as plain functions: ledgers are built by hand, the current time is a
 * fixed instant passed in, and no database is opened. Ledger, limit and new-customer amounts are
 * whole cents, while a sale is JSON with decimal amounts. The problem functions return an optional
 * message that is empty when the input passes, so a case expects either a Spanish text or nothing.
 * Many cases are table rows that move one value across a boundary.
 */
#include "credit/credit_rules.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"

using namespace tiquel::credit;

namespace {

// EXPECT_TRUE does not stop the test, so a mistyped date is reported with its text and the run
// goes on with whatever t holds.
tiquel::core::TimePoint at(const char* iso) {
    tiquel::core::TimePoint t;
    EXPECT_TRUE(tiquel::core::parse_iso_utc(iso, t)) << iso;
    return t;
}

// Keeps balance, creditTotal, the one open credit and oldestOpenDate in agreement, so a rule gets
// the same debt and date from whichever of them it reads.
CreditLedger owing(Cents balance, const char* since) {
    CreditLedger l;
    l.balance = balance;
    l.creditTotal = balance;
    l.openCredits.push_back({std::string("s1"), "NV01-000001", since, balance, 0, balance});
    l.oldestOpenDate = since;
    return l;
}

}  // namespace

TEST(CreditRules, TheLimitCountsTheFavourBalanceFirst) {
    const struct {
        // The new balance is balance plus sale less favour, but not below 0, and overBy is that
        // less the limit. In the third row 0 + 1500 - 2000 stops at 0, and 0 - 20000 gives -20000,
        // so a negative overBy is room left. In the last row the negative limit and the negative
        // favour both count as 0, which leaves 100 over.
        Cents limit, balance, sale, favour;
        bool within;
        Cents newBalance, overBy;
    } table[] = {
        {20000, 15000, 6000, 0, false, 21000, 1000},  // over by 10.00: a cashier needs the code
        {20000, 15000, 5000, 0, true, 20000, 0},      // exactly at the limit
        {20000, 0, 1500, 2000, true, 0, -20000},      // a favour of 20.00 covers a 15.00 credit
        {20000, 0, 3000, 2000, true, 1000, -19000},
        {0, 0, 100, 0, false, 100, 100},  // a limit of 0 puts every credit sale above it
        {-500, 0, 100, -300, false, 100, 100},
    };
    for (const auto& r : table) {
        const LimitCheck c = creditLimitCheck(r.limit, r.balance, r.sale, r.favour);
        EXPECT_EQ(c.withinLimit, r.within) << r.limit << " " << r.balance << " " << r.sale;
        EXPECT_EQ(c.newBalance, r.newBalance) << r.limit << " " << r.balance << " " << r.sale;
        EXPECT_EQ(c.overBy, r.overBy) << r.limit << " " << r.balance << " " << r.sale;
    }
}

TEST(CreditRules, ReceivablesOrderTheLongestOwingFirst) {
    const auto now = at("2026-12-20T17:00:00.000Z");
    const std::vector<CustomerLedger> all = {
        {{{"id", "a"}}, owing(5000, "2026-12-10T15:00:00.000Z")},  // 10 days
        {{{"id", "b"}}, owing(9000, "2026-12-04T15:00:00.000Z")},  // 16 days: overdue with 15
        {{{"id", "c"}}, CreditLedger{}},                           // owes nothing
        {{{"id", "d"}}, owing(7000, "2026-12-10T16:00:00.000Z")},  // 10 days, more owed than a
        {{{"id", "e"}}, owing(1000, "2026-12-05T15:00:00.000Z")},  // 15 days: still on time
    };
    // Debtors sort by whole days open, then by the larger balance: d opened an hour after a, yet
    // both are 10 days old and 7000 goes before 5000. c has no balance, so it is neither counted
    // nor listed.
    const Receivables r = receivables(all, 15, now);
    EXPECT_EQ(r.totalReceivable, 22000);
    EXPECT_EQ(r.debtorsCount, 4);
    EXPECT_EQ(r.overdueCount, 1);
    std::vector<std::string> order;
    for (const auto& d : r.debtors) order.push_back(d.customer["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "e", "d", "a"}));
    EXPECT_EQ(r.debtors[0].status, CreditStatus::ATRASADO);
    EXPECT_EQ(r.debtors[1].status, CreditStatus::AL_DIA);
    EXPECT_EQ(statusLabel(r.debtors[0].status), "Atrasado");
    EXPECT_EQ(daysText(0), "Hoy");
    EXPECT_EQ(daysText(1), "1 día");
    EXPECT_EQ(daysText(16), "16 días");
}

TEST(CreditRules, LimaDaysDecideTheAge) {
    // 23:59 in Lima on the 4th is 04:59 UTC on the 5th; 00:01 on the 5th is 05:01 UTC.
    const auto now = at("2026-12-20T05:30:00.000Z");  // 00:30 on the 20th in Lima
    // Age is the difference between calendar dates in Lima, not elapsed time. Roughly 15 days and
    // half an hour have passed in both cases, but the first runs from the 4th to the 20th, which
    // makes 16.
    EXPECT_EQ(daysOpen(owing(100, "2026-12-05T04:59:00.000Z"), now), 16);
    EXPECT_EQ(daysOpen(owing(100, "2026-12-05T05:01:00.000Z"), now), 15);
    // A debt dated after now never counts negative days.
    EXPECT_EQ(daysOpen(owing(100, "2026-12-21T15:00:00.000Z"), now), 0);
}

TEST(CreditRules, TheReminderGoesToAMobileWithTheDebtAndItsDate) {
    const struct {
        const char* phone;
        std::optional<std::string> mobile;
    } phones[] = {
        {"987 654 321", "987654321"}, {"51987654321", "987654321"}, {"+51 987-654-321", "987654321"},
        {"87654321", std::nullopt},   {"012345678", std::nullopt},  {"51887654321", std::nullopt},
        {"", std::nullopt},
    };
    // Separators and a leading 51 are dropped, and nine digits starting with 9 must remain.
    // 51887654321 leaves 887654321 and is refused for its 8.
    for (const auto& p : phones) EXPECT_EQ(mobileNumber(p.phone), p.mobile) << p.phone;

    const CreditLedger ledger = owing(4550, "2026-12-05T04:30:00.000Z");  // the 4th in Lima
    EXPECT_EQ(reminderMessage("Ñuñez Peña María", "Bodega Doña Rosa", ledger),
              "Hola Ñuñez, te saluda Bodega Doña Rosa. Tienes un saldo pendiente de S/ 45.50 desde el 04/12/2026. "
              "Puedes acercarte a pagar cuando gustes. Gracias.");
    // Blank names fall back to general words. The expected opening is 34 ASCII characters, so
    // cutting by bytes is exact here.
    EXPECT_EQ(reminderMessage("", "", ledger).substr(0, 34), "Hola cliente, te saluda tu tienda.");
    const auto link = reminderLink("José", "51987654321", "Bodega", ledger);
    ASSERT_TRUE(link);
    // The text is percent-encoded byte by byte from UTF-8, which is why é takes two codes, %C3%A9.
    EXPECT_NE(link->find("51987654321?text=Hola%20Jos%C3%A9%2C"), std::string::npos) << *link;
    EXPECT_FALSE(reminderLink("José", "87654321", "Bodega", ledger));
    EXPECT_FALSE(reminderLink("José", "987654321", "Bodega", CreditLedger{}));
}

TEST(CreditRules, ACreditSaleIsANoteOfSaleOnCreditForACustomer) {
    const Json good = {{"paymentMethod", "CREDIT"},
                       {"documentType", "NOTA_VENTA"},
                       {"customerId", "c1"},
                       {"totalAmount", 25.5},
                       {"payments", {{{"method", "CREDIT"}, {"amount", 25.5}}}}};
    EXPECT_FALSE(creditSaleProblem(good));
    // Changes one field of a copy of the valid sale, so a refusal can only come from that field.
    // An accepted sale gives "", which matches none of the messages expected below.
    const auto with = [&](const char* field, Json value) {
        Json s = good;
        s[field] = std::move(value);
        return creditSaleProblem(s).value_or("");
    };
    EXPECT_EQ(with("paymentMethod", "MIXED"), "Un fiado se registra con el metodo de pago credito");
    EXPECT_EQ(with("documentType", "FACTURA"), "Un fiado solo se emite con nota de venta");
    EXPECT_EQ(with("customerId", ""), "Un fiado necesita un cliente");
    EXPECT_EQ(with("totalAmount", 0), "El monto del fiado debe ser mayor a cero");
    EXPECT_EQ(with("payments", Json::array()), "Un fiado no lleva pagos de contado");
    // 20 + 5.5 equals the total of 25.5, so it is the CASH part that is refused and not the sum.
    EXPECT_EQ(with("payments", {{{"method", "CREDIT"}, {"amount", 20}}, {{"method", "CASH"}, {"amount", 5.5}}}),
              "Un fiado no lleva pagos de contado");
    EXPECT_EQ(with("payments", {{{"method", "CREDIT"}, {"amount", 25.49}}}), "El monto fiado no coincide con el total");
}

TEST(CreditRules, TypedSettingsMethodsAndNewCustomers) {
    // A whole number from 1 to 90 is accepted, as a number or as text with spaces around it;
    // fractions are refused in both forms.
    for (const Json& ok : {Json(1), Json(90), Json("15"), Json(" 30 ")}) EXPECT_TRUE(overdueDaysFrom(ok)) << ok;
    for (const Json& bad : {Json(0), Json(91), Json(1.5), Json("x"), Json("1.5"), Json(nullptr), Json("")})
        EXPECT_FALSE(overdueDaysFrom(bad)) << bad;
    EXPECT_FALSE(paymentMethodProblem("YAPE"));
    EXPECT_EQ(paymentMethodProblem("TRANSFER"), "Un abono se cobra en efectivo, Yape o tarjeta.");
    EXPECT_TRUE(paymentMethodProblem("CREDIT"));

    // The document and the phone may be blank. The last digit of an 11-digit RUC is a modulo 11
    // check: 20601234565 passes and the same number ending in 6 fails. 16601234568 has a correct
    // check digit, so its prefix alone refuses it.
    const struct {
        NewCustomer c;
        std::optional<std::string> problem;
    } table[] = {
        {{"María Pérez", "", "", "", 20000}, std::nullopt},
        {{"Ana", "12345678", "987654321", "", 100}, std::nullopt},
        {{"Ferretería SAC", "20601234565", "", "", 100}, std::nullopt},
        {{"Jo", "", "", "", 100}, "Escribe el nombre completo del cliente."},
        {{"María", "1234567", "", "", 100}, "El DNI tiene 8 dígitos."},
        {{"María", "20601234566", "", "", 100}, "El RUC no es válido. Revisa sus 11 dígitos."},
        {{"María", "16601234568", "", "", 100}, "El RUC no es válido. Revisa sus 11 dígitos."},  // prefix 16
        {{"María", "", "87654321", "", 100}, "Celular de 9 dígitos que empiece en 9."},
        {{"María", "", "", "", 0}, "El límite de crédito debe ser mayor a cero."},
    };
    for (const auto& r : table) EXPECT_EQ(newCustomerProblem(r.c), r.problem) << r.c.name << " " << r.c.document;
}
