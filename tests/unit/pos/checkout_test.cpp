/*
 * Follows a payment from the first key on the checkout to the stored sale, its receipt and the
 * cash drawer. The first tests drive CheckoutState directly: keys and methods change its parts,
 * and confirmCheckout either returns the payment or leaves a message in validationError. The later
 * ones use a store on disk, where SalesScreen fills a ticket, opens the checkout and hands the
 * sale to SaleRecorder. That path needs an open shift and a recorder given to the screen before
 * "Validar". Other tests read back the simulated invoice and compare the running totals of a shift
 * with those recomputed from its records. Amounts in checkout and shift totals are whole cents;
 * stored documents hold soles.
 */
#include "pos/checkout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "documents/receipt.hpp"
#include "einvoice/demo_simulation.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"
#include "pos/sales_screen.hpp"
#include "run_tool.hpp"
#include "shifts/shift_commands.hpp"
#include "shifts/shift_service.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::money;

using namespace tiquel::pos;
using tiquel::store::Query;
using tiquel::store::Transaction;
using tiquel::test::TempStore;

namespace {

// A store of the simulation (every document offered) with its own RUC.
CheckoutState fresh(Cents total, Json tenant = Json{{"taxId", "20100070970"}}) {
    // No customer is passed, so with the default store the state opens as a BOLETA with one empty
    // cash part.
    return openCheckoutState({total, 0, 0}, &tenant, nullptr);
}

// One key press per character, as on the keypad, so the limits on decimals and size apply at each
// step.
void type(CheckoutState& s, const std::string& keys) {
    for (char k : keys) pressKey(s, std::string(1, k));
}

// Writes the parts in order as METHOD=amount and marks the active one with an asterisk, so a
// single text shows amounts, order and focus.
std::string parts(const CheckoutState& s) {
    std::string out;
    for (const auto& p : s.payments) {
        out +=
            (out.empty() ? "" : " ") + p.method + "=" + centsToText(p.amount) + (p.id == s.activePaymentId ? "*" : "");
    }
    return out;
}

}  // namespace

TEST(Checkout, MethodsKeysAndAutoFill) {
    // Each case checks the parts and also the keypad buffer, which is what the next key will act
    // on. A key that would break a limit is dropped and the rest stays: the third decimal of
    // 12.345 is ignored, not rounded, and a long run of nines stops at 99999999. A point typed
    // first gets a zero before it, and a second point is ignored.
    struct Case {
        const char* what;
        Cents total;
        std::function<void(CheckoutState&)> act;
        std::string parts, buffer;
    } cases[] = {
        {"efectivo al abrir", 2500, [](auto&) {}, "CASH=0.00*", "0"},
        {"yape llena el total", 2500, [](auto& s) { selectMethod(s, "YAPE"); }, "YAPE=25.00*", "25"},
        {"efectivo solo queda en cero", 2500,
         [](auto& s) {
             // The amount Yape received was filled in, not typed, so changing the method replaces
             // that part instead of adding one. Cash on its own starts at zero because the cashier
             // types what the customer hands over.
             selectMethod(s, "YAPE");
             selectMethod(s, "CASH");
         },
         "CASH=0.00*", "0"},
        {"20 en efectivo y el resto con tarjeta", 2500,
         [](auto& s) {
             // A typed amount is kept, so choosing another method opens a second part with what is
             // missing: 25.00 - 20.00 = 5.00.
             type(s, "20");
             selectMethod(s, "CARD");
         },
         "CASH=20.00 CARD=5.00*", "5"},
        {"exacto en la segunda parte", 2500,
         [](auto& s) {
             // EXACT sets the active part to what the other parts leave open, here 5.00, and not
             // to the whole total. It also discards the "1" typed before.
             type(s, "20");
             selectMethod(s, "CARD");
             type(s, "1");
             pressKey(s, "EXACT");
         },
         "CASH=20.00 CARD=5.00*", "5.00"},
        {"dos decimales como maximo", 2500, [](auto& s) { type(s, "12.345"); }, "CASH=12.34*", "12.34"},
        {"punto al empezar", 2500, [](auto& s) { type(s, ".5"); }, "CASH=0.50*", "0.5"},
        {"un solo punto", 2500, [](auto& s) { type(s, "1..5"); }, "CASH=1.50*", "1.5"},
        {"borrar", 2500,
         [](auto& s) {
             // Erasing the last digit leaves "0" in the buffer, not an empty text.
             type(s, "123");
             pressKey(s, "BACK");
             pressKey(s, "BACK");
             pressKey(s, "BACK");
         },
         "CASH=0.00*", "0"},
        {"botones rapidos", 2500,
         [](auto& s) {
             // A quick button adds to the active part: 20 + 10 = 30. It does not replace the
             // amount as a first key does.
             quickAdd(s, 20);
             quickAdd(s, 10);
         },
         "CASH=30.00*", "30"},
        {"un boton rapido suma al monto exacto", 2500,
         [](auto& s) {
             // After EXACT the buffer reads 25.00; the button still adds to it, giving 35.
             pressKey(s, "EXACT");
             quickAdd(s, 10);
         },
         "CASH=35.00*", "35"},
        {"montos enormes se ignoran", 2500, [](auto& s) { type(s, "999999999999"); }, "CASH=99999999.00*", "99999999"},
        {"quitar la parte activa", 2500,
         [](auto& s) {
             // When the active part goes, the remaining one becomes active and its amount returns
             // to the buffer, so typing can go on from there.
             type(s, "10");
             selectMethod(s, "YAPE");
             removePart(s, s.activePaymentId);
         },
         "CASH=10.00*", "10"},
        {"quitar la unica parte", 2500,
         [](auto& s) {
             // The checkout is never left without a part: removing the last one puts an empty cash
             // part in its place.
             type(s, "10");
             removePart(s, s.activePaymentId);
         },
         "CASH=0.00*", "0"},
        {"la parte autollenada cambia de medio", 2500,
         [](auto& s) {
             selectMethod(s, "YAPE");
             selectMethod(s, "CARD");
         },
         "CARD=25.00*", "25"},
    };
    for (const auto& c : cases) {
        // Every case starts from its own state, as the actions change it in place.
        CheckoutState s = fresh(c.total);
        c.act(s);
        EXPECT_EQ(parts(s), c.parts) << c.what;
        EXPECT_EQ(s.numpadBuffer, c.buffer) << c.what;
    }
}

TEST(Checkout, ValidarChecksMoneyThenTheCustomerDocument) {
    // Money is checked before the customer's document. The S/ 700.00 limit of a boleta is
    // inclusive: 70000 cents pass without a customer and 70001 do not.
    struct Case {
        const char* what;
        Cents total;
        std::function<void(CheckoutState&)> act;
        std::string result;  // method and change, or the message
    } cases[] = {
        {"efectivo con vuelto", 2500, [](auto& s) { type(s, "50"); }, "CASH vuelto 25.00"},
        {"mixto", 2500,
         [](auto& s) {
             // Yape is filled with the 15.00 missing, and the first key replaces that figure, so
             // "2" and "0" make 20.00. With 10.00 in cash the payment is 30.00, and the change of
             // 5.00 can come out of the cash.
             type(s, "10");
             selectMethod(s, "YAPE");
             pressKey(s, "2");
             pressKey(s, "0");
         },
         "MIXED vuelto 5.00"},
        {"yape con vuelto", 2500,
         [](auto& s) {
             // There is no cash part here to give the 5.00 back from, so the payment is refused
             // although it covers the total.
             selectMethod(s, "YAPE");
             type(s, "30");
         },
         "El vuelto solo puede salir del efectivo"},
        {"falta dinero", 2500, [](auto& s) { type(s, "20"); },
         "Falta dinero: El total es S/ 25.00 y has ingresado S/ 20.00. Falta cubrir S/ 5.00."},
        {"boleta de 700 sin cliente", 70000, [](auto& s) { pressKey(s, "EXACT"); }, "CASH vuelto 0.00"},
        {"boleta de 700.01 sin cliente", 70001, [](auto& s) { pressKey(s, "EXACT"); },
         "Boleta mayor a S/ 700.00: identifique al cliente con DNI, C.E., pasaporte o RUC."},
        {"boleta grande sin nombre", 80000,
         [](auto& s) {
             // Above the limit a document is not enough: the name is required as well.
             pressKey(s, "EXACT");
             setCustomerDoc(s, "12345678");
         },
         "Boleta mayor a S/ 700.00: ingrese el nombre del cliente."},
        {"DNI de 7 digitos", 1000,
         [](auto& s) {
             pressKey(s, "EXACT");
             setCustomerDoc(s, "1234567");
         },
         "El DNI debe tener 8 digitos."},
        {"factura sin RUC", 1000,
         [](auto& s) {
             // One step of the cycle goes from BOLETA to FACTURA, and a second one, used further
             // down, to NOTA_VENTA.
             pressKey(s, "EXACT");
             cycleDocumentType(s);
         },
         "Para Factura Electrónica, el RUC debe tener exactamente 11 dígitos."},
        {"factura sin razon social", 1000,
         [](auto& s) {
             pressKey(s, "EXACT");
             cycleDocumentType(s);
             setCustomerDoc(s, "20100070970");
         },
         "Para Factura Electrónica, debes ingresar la Razón Social."},
        {"factura con digito errado", 1000,
         [](auto& s) {
             // The length is right and the number differs from the valid one in its last digit,
             // the check digit, which is enough to refuse it.
             pressKey(s, "EXACT");
             cycleDocumentType(s);
             setCustomerDoc(s, "20100070971");
             setCustomerName(s, "ACME SAC");
         },
         "RUC invalido: el digito verificador no corresponde."},
        {"factura valida", 1000,
         [](auto& s) {
             // Card fills in the whole total by itself, so EXACT is not needed. Hyphens in the RUC
             // and spaces around the name do not stand in the way of validation.
             selectMethod(s, "CARD");
             cycleDocumentType(s);
             setCustomerDoc(s, "20-100-070-970");
             setCustomerName(s, " ACME SAC ");
         },
         "CARD vuelto 0.00"},
        {"nota de venta sin cliente", 90000,
         [](auto& s) {
             // A NOTA_VENTA has no customer rule: 900.00 passes without a name or a document.
             pressKey(s, "EXACT");
             cycleDocumentType(s);
             cycleDocumentType(s);
         },
         "CASH vuelto 0.00"},
    };
    for (const auto& c : cases) {
        CheckoutState s = fresh(c.total);
        c.act(s);
        // An empty result means the payment was refused, and the reason is then in the state.
        // Reading both into one text lets the table hold successes and messages in the same
        // column.
        const auto out = confirmCheckout(s);
        const std::string got =
            out ? out->method + " vuelto " + centsToText(out->change) : s.validationError.value_or("(sin mensaje)");
        EXPECT_EQ(got, c.result) << c.what;
    }
}

TEST(Checkout, CustomerDocumentRules) {
    EXPECT_TRUE(isValidRuc("20100070970"));
    EXPECT_FALSE(isValidRuc("20100070971"));
    EXPECT_FALSE(isValidRuc("30100070970"));  // not a RUC prefix
    EXPECT_TRUE(isValidRuc("10467793549"));
    // Without a stated type the code follows from the length: 8 digits give "1", 11 give "6", and
    // other lengths give none.
    EXPECT_EQ(customerDocTypeFor("BOLETA", "12345678", std::nullopt), "1");
    EXPECT_EQ(customerDocTypeFor("BOLETA", "20100070970", std::nullopt), "6");
    EXPECT_EQ(customerDocTypeFor("BOLETA", "1234567", std::nullopt), std::nullopt);
    // A factura is always addressed to a RUC, so the type is "6" whatever the document looks like
    // and even if "1" was chosen.
    EXPECT_EQ(customerDocTypeFor("FACTURA", "1", "1"), "6");
    // Without a type code (a stored sale) a 7-digit document is neither DNI nor RUC.
    EXPECT_EQ(validateCustomerDocument("BOLETA", 1000, "1234567", "", std::nullopt),
              "El documento del cliente debe ser DNI de 8 digitos o RUC de 11; para extranjeros elija C.E. o "
              "pasaporte.");
    EXPECT_EQ(validateCustomerDocument("BOLETA", 1000, "AB-12", "", "7"),
              "El carne de extranjeria o pasaporte lleva hasta 12 letras o digitos.");
    // For types 4 and 7 letters are accepted, in lower case too, but a hyphen is not.
    EXPECT_EQ(validateCustomerDocument("BOLETA", 1000, "ab1234", "", "4"), std::nullopt);
    EXPECT_EQ(validateCustomerDocument("BOLETA", 1000, "20100070970", "", "6"), std::nullopt);
    // Neither the amount nor the one-letter document matters for a NOTA_VENTA.
    EXPECT_EQ(validateCustomerDocument("NOTA_VENTA", 900000, "x", "", "1"), std::nullopt);

    CheckoutState s = fresh(1000);
    // The filter depends on the type chosen, so the type is set before the document. For a
    // passport, symbols and spaces go, letters become capitals and the text stops at 12
    // characters, which cuts off "xyz".
    setCustomerDocType(s, "7");
    setCustomerDoc(s, "ab-12 34 567890xyz");
    EXPECT_EQ(s.customerDoc, "AB1234567890");
    // Changing the type filters the text already entered again: a DNI keeps digits alone and at
    // most 8, so "AB" goes and "90" is cut.
    setCustomerDocType(s, "1");
    EXPECT_EQ(s.customerDoc, "12345678");
}

TEST(Checkout, DocumentTypesAndDollars) {
    const Json live = {{"sunatBillingMode", "LIVE"}, {"isSandbox", false}, {"taxId", "20100070970"}};
    const Json plain = {{"isSandbox", false}};
    EXPECT_EQ(offeredDocumentTypes(&live).size(), 3u);
    // Without a valid RUC of its own a business issues no factura (a sandbox included).
    for (const Json& no_ruc : {Json{{"sunatBillingMode", "LIVE"}, {"isSandbox", false}}, Json{{"taxId", "20100070971"}},
                               Json{{"taxId", ""}}, Json::object()})
        EXPECT_EQ(offeredDocumentTypes(&no_ruc), (std::vector<std::string>{"BOLETA", "NOTA_VENTA"})) << no_ruc;
    // A real store, not a sandbox, without LIVE billing can issue nothing but the internal note.
    EXPECT_EQ(offeredDocumentTypes(&plain), std::vector<std::string>{"NOTA_VENTA"});
    // With no tenant data the checkout offers the full list, as the simulation does.
    EXPECT_EQ(offeredDocumentTypes(nullptr).size(), 3u);
    CheckoutState s = fresh(1000, plain);
    EXPECT_EQ(s.documentType, "NOTA_VENTA");
    // With a single type on offer the cycle comes back to the same one.
    cycleDocumentType(s);
    EXPECT_EQ(s.documentType, "NOTA_VENTA");
    EXPECT_EQ(checkoutView(s, "18")["documentHint"],
              "Boleta y factura se habilitan al configurar la facturación electrónica SUNAT");

    const Json customer = {{"id", "c1"}, {"name", "ACME SAC"}, {"documentNumber", "20100070970"}};
    const Json tenant = {{"taxId", "20100070970"}};
    CheckoutState withCustomer = openCheckoutState({1000, 0, 0}, &tenant, &customer);
    // A customer with a RUC opens the checkout as a factura straight away, with the document type
    // already set.
    EXPECT_EQ(withCustomer.documentType, "FACTURA");
    EXPECT_EQ(withCustomer.customerDocType, "6");
    // A store without a RUC of its own: the factura it cannot issue falls back as any type not
    // offered does.
    const Json no_ruc = Json::object();
    EXPECT_EQ(openCheckoutState({1000, 0, 0}, &no_ruc, &customer).documentType, "NOTA_VENTA");

    // S/ 75.00 at 3.75 is $20.00; paid with $25 in cash.
    const Json dual = {{"enableDualCurrency", true}, {"exchangeRateBuy", 3.75}};
    CheckoutState usd = fresh(7500, dual);
    // The 5 is typed in soles on purpose: changing the currency must clear it, or 5 soles would
    // turn into 5 dollars.
    type(usd, "5");
    changeCurrency(usd, "USD");
    EXPECT_EQ(parts(usd), "CASH=0.00*");
    EXPECT_EQ(effectiveTotal(usd), 2000);
    type(usd, "25");
    const Json view = checkoutView(usd, "18");
    EXPECT_EQ(view["totalText"], "$ 20.00");
    EXPECT_EQ(view["changeText"], "$ 5.00");
    EXPECT_EQ(view["equivalentText"], "Equivalente: S/ 75.00");
    EXPECT_EQ(view["rateText"], "TC: S/ 3.75");
    const auto out = confirmCheckout(usd);
    ASSERT_TRUE(out);
    // The sale keeps what was handed over in both currencies. At the rate of 3.75, $25 are S/
    // 93.75 and the change of $5 is S/ 18.75.
    EXPECT_EQ(out->amountPaidUSD, 25);
    EXPECT_EQ(out->amountPaidPEN, 93.75);
    EXPECT_EQ(out->changePEN, 18.75);
    CheckoutState pen = fresh(7500);
    changeCurrency(pen, "USD");  // dollars are not enabled
    EXPECT_EQ(pen.currency, "PEN");
}

// A store on disk that records sales: its numbering and its recorder.
struct Shop {
    // Members are built from top to bottom: the numbering takes the settings, and the recorder
    // takes the database and the numbering. Changing their order would hand over objects that do
    // not exist yet.
    TempStore store;
    tiquel::store::SettingsStore settings;
    DocumentNumbering numbering{settings};
    SaleRecorder recorder{*store.db, numbering};
};

// The counter as the cashier uses it: a ticket, "Cobrar", two payment parts, "Validar".
TEST(Checkout, TheSalesScreenRecordsOneSaleAndClearsTheTicket) {
    Shop shop;
    TempStore& store = shop.store;
    SaleRecorder& recorder = shop.recorder;
    store.db->write({"tenants", "products"}, [](Transaction& tx) {
        // BLOCK makes the sale fail when stock runs short, which the last part of this test
        // depends on.
        tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}, {"negativeStockPolicy", "BLOCK"}});
        tx.put("products", {{"id", "pan"}, {"tenantId", "t1"}, {"name", "Pan"}, {"price", 0.5}, {"currentStock", 100}});
        tx.put("products",
               {{"id", "leche"}, {"tenantId", "t1"}, {"name", "Leche"}, {"price", 4.2}, {"currentStock", 1}});
    });
    Json user = {{"id", "u1"}, {"name", "Ana"}, {"role", "CASHIER"}};
    SalesScreen screen(*store.db, [&] { return tiquel::shell::Session{"t1", user}; });
    // Given before any "Validar", since the confirmation stores the sale through it.
    screen.use_recorder(recorder);
    screen.add("pan", std::nullopt, "10");
    screen.add("leche", std::nullopt, std::nullopt);

    // Asking for the checkout without an open shift returns an action for the screen, not an
    // error.
    Json r = screen.checkoutOpen();
    EXPECT_EQ(r["action"], "openShift");  // no shift open yet
    store.db->write({"cashShifts"}, [](Transaction& tx) {
        tx.put("cashShifts",
               {{"id", "s1"}, {"tenantId", "t1"}, {"cashierId", "u1"}, {"status", "OPEN"}, {"initialCash", 50.0}});
    });
    r = screen.checkoutOpen();
    EXPECT_EQ(r["checkout"]["totalText"], "S/ 9.20");
    // 10 x 0.50 + 4.20 = 9.20. With 5 in cash, Yape is filled with the missing 4.20, and the key
    // "4" replaces that with 4.00. The payment is now 0.20 short, yet the change reads 0.00 and
    // never goes negative; the shortage comes out at "Validar".
    screen.checkoutUpdate("key", "5");
    screen.checkoutUpdate("method", "YAPE");
    r = screen.checkoutUpdate("key", "4");
    EXPECT_EQ(r["checkout"]["changeText"], "S/ 0.00");
    r = screen.checkoutConfirm();
    EXPECT_EQ(r["checkout"]["error"],
              "Falta dinero: El total es S/ 9.20 y has ingresado S/ 9.00. Falta cubrir S/ 0.20.");
    // Selecting a part again makes the next key replace its amount, so cash goes from 5 to 6 and
    // not to 56. Together with Yape that makes 10.00, hence the change of 0.80.
    screen.checkoutUpdate("part", r["checkout"]["parts"][0]["id"]);
    screen.checkoutUpdate("key", "6");
    screen.checkoutUpdate("doc", "4567812");
    r = screen.checkoutConfirm();
    EXPECT_EQ(r["checkout"]["error"], "El DNI debe tener 8 digitos.");
    // A document error opens the customer panel, so the cashier sees the field to correct.
    EXPECT_TRUE(r["checkout"]["customerPanelOpen"]);
    screen.checkoutUpdate("doc", "45678123");
    r = screen.checkoutConfirm();
    ASSERT_TRUE(r.contains("sale")) << r.dump();
    EXPECT_EQ(r["sale"]["receiptNumber"], "B001-000001");
    EXPECT_EQ(r["sale"]["label"], "Boleta B001-000001");
    EXPECT_EQ(r["sale"]["changeText"], "S/ 0.80");
    EXPECT_EQ(r["cart"]["count"], 0);
    EXPECT_EQ(screen.checkoutConfirm(), Json({{"ignored", true}}));  // a second press stores nothing

    const auto sales = store.db->read({"sales"}, [](Transaction& tx) { return tx.find("sales"); });
    // The repeated "Validar" above must not have left a second sale.
    ASSERT_EQ(sales.size(), 1u);
    const Json& sale = sales[0];
    EXPECT_EQ(sale["paymentMethod"], "MIXED");
    EXPECT_EQ(sale["customerDocumentNumber"], "45678123");
    EXPECT_EQ(sale["customerDocumentType"], "1");
    EXPECT_EQ(sale["shiftId"], "s1");
    EXPECT_EQ(sale["cashierName"], "Ana");
    EXPECT_EQ(sale["sunatStatus"], "ACEPTADO");  // a demo store: simulated locally
    EXPECT_EQ(sale["isSimulation"], true);
    EXPECT_EQ(sale["totalAmount"], 9.2);
    const Json shift = store.db->read({"cashShifts"}, [](Transaction& tx) { return *tx.get("cashShifts", "s1"); });
    EXPECT_EQ(shift["cashSales"], 5.2);  // 6 handed over, 0.80 back
    // The change comes out of the cash alone, so Yape counts in full.
    EXPECT_EQ(shift["yapeSales"], 4.0);

    // A failing save keeps the checkout open with its parts and the ticket as it was.
    screen.add("pan", std::nullopt, std::nullopt);
    screen.checkoutOpen();
    screen.checkoutUpdate("key", "EXACT");
    // The stock is changed after the checkout has opened, so the shortage can be found only when
    // the sale is being stored.
    store.db->write({"products"}, [](Transaction& tx) {
        auto pan = *tx.get("products", "pan");
        pan["currentStock"] = 0;  // sold meanwhile on another till
        tx.put("products", pan);
    });
    r = screen.checkoutConfirm();
    EXPECT_EQ(r["alert"], "Error al registrar venta: Stock insuficiente para \"Pan\". Disponible: 0, Solicitado: 1");
    EXPECT_EQ(r["checkout"]["parts"][0]["amountText"], "S/ 0.50");
    EXPECT_EQ(screen.cart().lines.size(), 1u);
}

TEST(Checkout, ADemoStoreGetsAnAcceptedDocumentWithoutFiscalValue) {
    const Json store = {{"taxId", "20100070970"}};
    // The price includes IGV: 11.80 / 1.18 = 10.00, which leaves 1.80 of tax in the texts below.
    // No customer document type is stored, so it has to be worked out from the 8 digits.
    const Json sale = {{"documentType", "BOLETA"},
                       {"series", "B001"},
                       {"correlative", 12},
                       {"totalAmount", 11.8},
                       {"igvRate", "18"},
                       {"createdAt", "2026-12-13T15:00:00.000Z"},
                       {"customerDocumentNumber", "45678123"},
                       {"items", {{{"unitPrice", 11.8}, {"quantity", 1}, {"subtotal", 11.8}}}}};
    // SHA-256 of the same text computed with Python's hashlib.
    const std::string hash = "v4pHwndcDfhc3AczLzXcnvPV42Irjw1WwSXO0wnrhTk=";
    const Json done = tiquel::einvoice::applyDemoSimulation(sale, store, "2026-12-13T15:00:01.000Z");
    EXPECT_EQ(done["sunatHash"], hash);
    // The fields are separated by bars in a fixed order: issuer, document code, series, number,
    // IGV, total, date, customer type and document, hash. The number is written without leading
    // zeros, unlike on the receipt.
    EXPECT_EQ(done["sunatQrData"], "20100070970|03|B001|12|1.80|11.80|2026-12-13|1|45678123|" + hash + "|");
    EXPECT_EQ(done["sunatStatus"], "ACEPTADO");
    EXPECT_EQ(done["sunatCdrResponseCode"], "0");
    EXPECT_EQ(done["sunatCdrDescription"], "MODO DEMO / EMULACION LOCAL - Sin validez tributaria real ante SUNAT");
    EXPECT_EQ(done["isSimulation"], true);
    // A store without RUC and a buyer without document.
    Json anonymous = sale;
    anonymous.erase("customerDocumentNumber");
    // The document code follows the type: 01 for a factura, 03 for a boleta. The missing RUC and
    // the missing buyer get fixed filler values, so the number of fields stays the same.
    anonymous["documentType"] = "FACTURA";
    const std::string qr = tiquel::einvoice::simulationQrText(anonymous, Json::object(), "h");
    EXPECT_EQ(qr, "20000000001|01|B001|12|1.80|11.80|2026-12-13|0|00000000|h|");
    // A sale at 21:30 in Lima is that day's document, not the next day's.
    Json evening = sale;
    // 02:30 UTC on the 14th is 21:30 on the 13th in Lima. The QR and the XML must both take the
    // date from Lima time, or they would disagree with each other.
    evening["createdAt"] = "2026-12-14T02:30:00.000Z";
    EXPECT_EQ(tiquel::einvoice::simulationQrText(evening, store, "h"),
              "20100070970|03|B001|12|1.80|11.80|2026-12-13|1|45678123|h|");
    const std::string xml = tiquel::einvoice::applyDemoSimulation(
        evening, {{"taxId", "20100070970"}, {"address", "Av. Grau 1"}}, "2026-12-14T02:30:01.000Z")["xmlContent"];
    EXPECT_NE(xml.find("<cbc:IssueDate>2026-12-13</cbc:IssueDate><cbc:IssueTime>21:30:00</cbc:IssueTime>"),
              std::string::npos);
    EXPECT_NE(
        xml.find("<cbc:CityName>Lima</cbc:CityName><cac:AddressLine><cbc:Line>Av. Grau 1</cbc:Line></cac:AddressLine>"),
        std::string::npos);
}

// The demo document and its CDR, read back by xmllint and Python's XML parser.
TEST(Checkout, TheDemoDocumentIsAWellFormedInvoiceWithItsLinesAndTotals) {
    // The ampersand here and the angle brackets in the product name would break the XML if they
    // were not escaped.
    const Json store = {{"taxId", "20100070970"},
                        {"businessName", "EL TRIGAL SAC"},
                        {"tradeName", "Panadería & Café"},
                        {"address", "Av. Los Próceres 123"}};
    // One pack at 16.50 less a discount of 2.00 gives 14.50. Without IGV that is 16.50 / 1.18 =
    // 13.98 and 2.00 / 1.18 = 1.69, so the line is 12.29 and the tax 2.21. The unit price keeps
    // ten decimals because a rounded one would not lead back to the amount.
    const Json sale = {{"documentType", "BOLETA"},
                       {"series", "B001"},
                       {"correlative", 12},
                       {"totalAmount", 14.5},
                       {"igvRate", "18"},
                       {"createdAt", "2026-12-13T15:04:05.000Z"},
                       {"items",
                        {{{"productName", "Inca Kola <500 ml>"},
                          {"packagingName", "Paquete x6"},
                          {"unitsPerPackage", 6},
                          {"quantity", 1},
                          {"unitPrice", 16.5},
                          {"subtotal", 14.5},
                          {"discount", 2}}}}};
    const Json done = tiquel::einvoice::applyDemoSimulation(sale, store, "2026-12-13T15:04:06.000Z");
    std::string pattern = (std::filesystem::temp_directory_path() / "tiquel-xml-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a text it may change and not a
    // constant.
    const std::filesystem::path dir = mkdtemp(pattern.data());
    // Each stream is a temporary that is closed at the end of its statement, so both files are
    // complete before xmllint opens them.
    std::ofstream(dir / "invoice.xml") << done["xmlContent"].get<std::string>();
    std::ofstream(dir / "cdr.xml") << done["cdrContent"].get<std::string>();
    // xmllint with --noout prints nothing for a well-formed file. Error output is joined to the
    // normal output, so an empty text means that both files were read without complaint.
    EXPECT_EQ(tiquel::test::run_tool("xmllint --noout " + (dir / "invoice.xml").string() + " " +
                                     (dir / "cdr.xml").string() + " 2>&1")
                  .out,
              "");
    // Reads the values back by path, using the prefixes declared in the invoice. If an element is
    // missing, find returns None and reading its text raises an error, so the script ends with a
    // status other than zero instead of printing a partial list.
    const std::string script =
        "import sys,json,xml.etree.ElementTree as E\n"
        // The prefixes as the invoice declares them.
        "ns={p: u for _, (p, u) in E.iterparse(sys.argv[1], events=['start-ns'])}\n"
        "i=E.parse(sys.argv[1]).getroot(); c=E.parse(sys.argv[2]).getroot()\n"
        "t=lambda r,p: r.find(p,ns).text\n"
        "print(json.dumps([t(i,'cbc:ID'),t(i,'cbc:InvoiceTypeCode'),t(i,'cbc:Note'),t(i,'.//ds:DigestValue'),"
        "t(i,'cac:AccountingSupplierParty/cac:Party/cac:PartyName/cbc:Name'),"
        "t(i,'cac:AccountingCustomerParty/cac:Party/cac:PartyLegalEntity/cbc:RegistrationName'),"
        "t(i,'cac:TaxTotal/cbc:TaxAmount'),t(i,'cac:LegalMonetaryTotal/cbc:LineExtensionAmount'),"
        "t(i,'cac:LegalMonetaryTotal/cbc:PayableAmount'),t(i,'cac:InvoiceLine/cac:Item/cbc:Description'),"
        "t(i,'cac:InvoiceLine/cac:AllowanceCharge/cbc:Amount'),t(i,'cac:InvoiceLine/cac:AllowanceCharge/"
        "cbc:BaseAmount'),"
        "t(i,'cac:InvoiceLine/cac:Price/cbc:PriceAmount'),t(c,'cbc:ID'),"
        "t(c,'cac:DocumentResponse/cac:Response/cbc:Description')], ensure_ascii=False))\n";
    // The quoted PY marker stops the shell from expanding anything in the script. With -c, the two
    // file names arrive as argv[1] and argv[2].
    const auto r = tiquel::test::run_tool("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" " +
                                          (dir / "invoice.xml").string() + " " + (dir / "cdr.xml").string());
    // Removed before the assertion, because a failed ASSERT leaves the test at once and the folder
    // would stay behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Json::parse(r.out),
              Json({"B001-12", "03", "SON: CATORCE Y 50/100 SOLES", done["sunatHash"], "Panadería & Café",
                    "CLIENTES VARIOS", "2.21", "12.29", "14.50", "Paquete de Inca Kola <500 ml> x6", "1.69", "13.98",
                    "13.9830508475", "R-B001-12", "La Boleta de Venta numero B001-12 ha sido aceptada por SUNAT"}));
}

// Two tills of one store, as their shifts stand after synchronisation: a cashier each and an
// administrator moving between them. Each sale goes to the drawer of the till it was made on.
TEST(Checkout, EachTillSellsIntoItsOwnShift) {
    Shop shop;
    TempStore& store = shop.store;
    SaleRecorder& recorder = shop.recorder;
    store.db->write({"tenants", "products"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}});
        tx.put("products", {{"id", "pan"}, {"tenantId", "t1"}, {"name", "Pan"}, {"price", 0.5}, {"currentStock", 100}});
    });
    const Json ana = {{"id", "u1"}, {"name", "Ana"}, {"role", "CASHIER"}};
    const Json luis = {{"id", "u2"}, {"name", "Luis"}, {"role", "CASHIER"}};
    const Json duena = {{"id", "a1"}, {"name", "Rosa"}, {"role", "ADMIN"}};
    struct Till {
        std::string id, name;
    };
    const Till a{"dev-a", "Caja 1"}, b{"dev-b", "Caja 2"};
    // Builds the shift commands as that user sees them on that till. The inner lambda copies the
    // user and the till, so the returned object does not depend on the arguments still being
    // there.
    const auto drawer = [&](const Json& user, const Till& till) {
        return tiquel::shifts::ShiftCommands(*store.db, [=] {
            return tiquel::shell::Session{"t1", user, "POS", till.id, till.name};
        });
    };
    // Makes a whole sale on a new screen, as if the user had just sat down at that till. It
    // returns the receipt number, "sin turno" when there is no drawer to sell into, or the full
    // answer, so a failed match shows what went wrong.
    const auto sell = [&](const Json& user, const Till& till, const char* quantity) {
        SalesScreen screen(*store.db, [=] { return tiquel::shell::Session{"t1", user, "POS", till.id}; });
        screen.use_recorder(recorder);
        screen.add("pan", std::nullopt, quantity);
        const Json opened = screen.checkoutOpen();
        if (opened.value("action", "") == "openShift") return std::string("sin turno");
        screen.checkoutUpdate("key", "EXACT");
        const Json r = screen.checkoutConfirm();
        return r.contains("sale") ? r["sale"]["receiptNumber"].get<std::string>() : r.dump();
    };
    const auto shiftOf = [&](const Json& user, const Till& till) { return drawer(user, till).current()["shift"]; };
    // The receipts are matched by shape, not by number, as this test is about drawers and not
    // about numbering.
    const auto receipt = ::testing::MatchesRegex("[BFN][0-9A-Z]{3}-[0-9]{6}");

    EXPECT_EQ(sell(duena, a, "1"), "sin turno");  // no drawer is open on either till
    const Json zero = {{"bills", Json::object()}, {"coins", Json::object()}};
    drawer(ana, a).open(zero, "", "");
    EXPECT_EQ(shiftOf(ana, a)["terminalName"], "Caja 1");
    // Another cashier cannot open a second drawer on the same till, nor continue Ana's from it.
    EXPECT_EQ(tiquel::test::error_of([&] { drawer(luis, a).open(zero, "", ""); }),
              "Esta caja ya tiene un turno abierto. Cierralo antes de abrir otro.");
    // Ana's shift is open, but on the other till, so it is not found from here.
    EXPECT_TRUE(shiftOf(ana, b).is_null());
    EXPECT_EQ(sell(duena, b, "1"), "sin turno");  // the administrator does not sell into till 1's drawer
    drawer(luis, b).open(zero, "", "");

    // The four quantities differ, so a sale in the wrong drawer would show in the totals. At 0.50
    // each, till 1 sells 2 + 6 units for 4.00 and till 2 sells 4 + 10 for 7.00.
    EXPECT_THAT(sell(ana, a, "2"), receipt);
    EXPECT_THAT(sell(luis, b, "4"), receipt);
    EXPECT_THAT(sell(duena, a, "6"), receipt);
    EXPECT_THAT(sell(duena, b, "10"), receipt);
    const std::string shiftA = shiftOf(ana, a)["id"], shiftB = shiftOf(luis, b)["id"];
    // The administrator has no shift of her own: on each till she finds the one that its cashier
    // opened.
    EXPECT_EQ(shiftOf(duena, a)["id"], shiftA);
    EXPECT_EQ(shiftOf(duena, b)["id"], shiftB);

    store.db->read(
        {"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"}, [&](Transaction& tx) {
            // The totals kept on the shift as sales come in must equal those recomputed from the
            // stored records, and both must equal the expected figures.
            for (const auto& [id, total, count] : {std::tuple{shiftA, 4.0, 2}, std::tuple{shiftB, 7.0, 2}}) {
                const Json shift = *tx.get("cashShifts", id);
                const auto recomputed = tiquel::shifts::getShiftTotals(tx, shift);
                EXPECT_EQ(shift["totalSales"], total) << id;
                EXPECT_EQ(shift["salesCount"], count) << id;
                EXPECT_EQ(recomputed.totalSales, tiquel::money::safeCents(total)) << id;
                EXPECT_EQ(recomputed.cashSales, tiquel::money::safeCents(shift["cashSales"].get<double>())) << id;
            }
        });
    // A drawer is closed on its own till only.
    EXPECT_EQ(tiquel::test::error_of([&] { drawer(luis, a).close(Json::object()); }),
              "No hay un turno de caja abierto.");
}

// The drawer closed while the checkout was open: "Validar" stores nothing and offers to open one.
TEST(Checkout, ASaleNeverLandsOutsideAnOpenShift) {
    Shop shop;
    TempStore& store = shop.store;
    SaleRecorder& recorder = shop.recorder;
    store.db->write({"tenants", "products", "cashShifts"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}});
        tx.put("products", {{"id", "pan"}, {"tenantId", "t1"}, {"name", "Pan"}, {"price", 0.5}, {"currentStock", 100}});
        tx.put("cashShifts",
               {{"id", "s1"}, {"tenantId", "t1"}, {"cashierId", "u1"}, {"status", "OPEN"}, {"initialCash", 0.0}});
    });
    SalesScreen screen(*store.db, [] {
        return tiquel::shell::Session{"t1", {{"id", "u1"}, {"name", "Ana"}, {"role", "CASHIER"}}};
    });
    screen.use_recorder(recorder);
    screen.add("pan", std::nullopt, "2");
    screen.checkoutOpen();
    screen.checkoutUpdate("key", "EXACT");
    // The shift closes after the checkout has opened, so the check made on opening is no longer
    // valid and has to be made again when storing.
    store.db->write({"cashShifts"}, [](Transaction& tx) {
        auto shift = *tx.get("cashShifts", "s1");
        shift["status"] = "CLOSED";
        tx.put("cashShifts", shift);
    });
    const Json r = screen.checkoutConfirm();
    EXPECT_EQ(r["action"], "openShift");
    EXPECT_EQ(r["alert"], "Error al registrar venta: No hay un turno de caja abierto: abra un turno para cobrar.");
    EXPECT_EQ(store.db->read({"sales"}, [](Transaction& tx) { return tx.count("sales"); }), 0u);
    // The ticket stays, so the sale can be charged once a new shift is open.
    EXPECT_EQ(screen.cart().lines.size(), 1u);

    // The recorder itself refuses a closed shift inside the sale's transaction.
    SaleInput in;
    in.saleId = "x1";
    in.targetTenantId = "t1";
    in.shiftId = "s1";
    in.cashierId = "u1";
    in.documentType = "NOTA_VENTA";
    in.method = "CASH";
    in.now = "2026-12-15T10:00:00.000Z";
    const Json items = Json::array({{{"id", "l1"},
                                     {"saleId", "x1"},
                                     {"productId", "pan"},
                                     {"productName", "Pan"},
                                     {"quantity", 1},
                                     {"unitPrice", 0.5},
                                     {"subtotal", 0.5}}});
    SaleSaveInput save;
    // The sale and its lines come from the same items, so the closed shift is what there is to
    // refuse.
    save.sale = buildSale(in, items);
    save.items = items;
    save.tenantId = save.storeId = "t1";
    save.shiftId = "s1";
    EXPECT_EQ(tiquel::test::error_of([&] { recorder.processSaleTransaction(save); }), kNoOpenShift);
}

// Peru has no coin under S/ 0.10: a business that says so is paid its cash rounded down, in
// the customer's favour. Only a cash part in soles is rounded.
TEST(Checkout, CashIsRoundedDownForTheCustomerWhenTheBusinessSaysSo) {
    // The two stores differ in the rounding setting alone; both accept dollars, so each currency
    // can be tried with and without it.
    const Json rounding = {{"taxId", "20100070970"},
                           {"cashRoundingInFavour", true},
                           {"enableDualCurrency", true},
                           {"exchangeRateBuy", 3.75}};
    const Json exact = {{"taxId", "20100070970"}, {"enableDualCurrency", true}, {"exchangeRateBuy", 3.75}};
    struct Case {
        const char* what;
        bool on;
        std::function<void(CheckoutState&)> pay;
        std::string total, change, rounding;
    } cases[] = {
        {"efectivo con billete de 20", true, [](auto& s) { type(s, "20"); }, "S/ 10.60", "S/ 9.40", "0.06"},
        {"efectivo con billete de 20, sin redondeo", false, [](auto& s) { type(s, "20"); }, "S/ 10.66", "S/ 9.34",
         "0.00"},
        {"efectivo exacto", true, [](auto& s) { pressKey(s, "EXACT"); }, "S/ 10.60", "S/ 0.00", "0.06"},
        {"tarjeta sola", true, [](auto& s) { selectMethod(s, "CARD"); }, "S/ 10.66", "S/ 0.00", "0.00"},
        {"yape 5 y el resto en efectivo", true,
         [](auto& s) {
             // Cash as a second part takes the rest, and as this rest is paid in coins the total
             // comes down to 10.60.
             selectMethod(s, "YAPE");
             type(s, "5");
             selectMethod(s, "CASH");
         },
         "S/ 10.60", "S/ 0.00", "0.06"},
        {"5 en efectivo y el resto con tarjeta", true,
         [](auto& s) {
             // Here the card pays the rest, 5.66, and can do so to the cent, so the total stays at
             // 10.66 even though there is a cash part.
             type(s, "5");
             selectMethod(s, "CARD");
         },
         "S/ 10.66", "S/ 0.00", "0.00"},
        {"dólares en efectivo", true,
         [](auto& s) {
             // 10.66 / 3.75 = 2.84 dollars. The setting is on, but cash in dollars is not rounded,
             // so the result equals that of the store without it.
             changeCurrency(s, "USD");
             type(s, "5");
         },
         "$ 2.84", "$ 2.16", "0.00"},
        {"dólares en efectivo, sin redondeo", false,
         [](auto& s) {
             changeCurrency(s, "USD");
             type(s, "5");
         },
         "$ 2.84", "$ 2.16", "0.00"},
    };
    for (const auto& c : cases) {
        CheckoutState s = fresh(1066, c.on ? rounding : exact);
        c.pay(s);
        // The view is read before confirming, so the total and change tested are those the cashier
        // sees while still collecting.
        const Json view = checkoutView(s, "18");
        EXPECT_EQ(view["totalText"], c.total) << c.what;
        EXPECT_EQ(view["changeText"], c.change) << c.what;
        const auto out = confirmCheckout(s);
        ASSERT_TRUE(out) << c.what << ": " << s.validationError.value_or("");
        EXPECT_EQ(centsToText(out->cashRounding), c.rounding) << c.what;
        // The rounding line appears exactly when there is something to round, never as a zero.
        EXPECT_EQ(view["roundingText"].is_null(), c.rounding == "0.00") << c.what;
    }
    // A total already on the ten céntimos is not rounded; short of the rounded total is short.
    CheckoutState round = fresh(1060, rounding);
    type(round, "10.6");
    EXPECT_EQ(confirmCheckout(round)->cashRounding, 0);
    CheckoutState shortOf = fresh(1066, rounding);
    // The shortage is measured against the rounded total: 0.10 is missing, not the 0.16 up to
    // 10.66.
    type(shortOf, "10.5");
    EXPECT_FALSE(confirmCheckout(shortOf));
    EXPECT_EQ(shortOf.validationError,
              "Falta dinero: El total es S/ 10.60 y has ingresado S/ 10.50. Falta cubrir S/ 0.10.");
}

// The ticket, the checkout, the stored sale and the receipt give one sale the same base and
// IGV, whatever the discounts: each is the sum of the lines' own split.
TEST(Checkout, TheTicketTheCheckoutTheSaleAndTheReceiptAgreeOnTheTaxes) {
    struct Line {
        double price;
        const char* quantity;
        const char* discount;  // amount, empty for none
    };
    struct Case {
        const char* what;
        std::vector<Line> lines;
        const char* general;  // global discount, empty for none
    } cases[] = {
        {"sin descuentos", {{3.5, "3", ""}, {12.9, "1", ""}, {1.2, "7", ""}}, ""},
        {"descuento de una línea", {{3.5, "3", "1.42"}, {12.9, "1", ""}, {1.2, "7", ""}}, ""},
        {"descuento global repartido", {{3.5, "3", ""}, {12.9, "1", ""}, {1.2, "7", ""}}, "1.42"},
        {"línea y global", {{4.9, "2", "0.33"}, {7.7, "3", ""}, {0.5, "9", "0.07"}}, "2.01"},
        {"kilos", {{18.9, "0.735", ""}, {5.3, "1.255", "0.2"}}, "0.11"},
    };
    for (const auto& c : cases) {
        // A new store for each case, so the first sale found later is the one just made.
        Shop shop;
        TempStore& store = shop.store;
        store.db->write({"tenants", "products", "cashShifts"}, [&](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}});
            // Sold by quantity in kilos, which allows amounts such as 0.735, and with stock enough
            // for every case.
            for (std::size_t i = 0; i < c.lines.size(); ++i)
                tx.put("products", {{"id", "p" + std::to_string(i)},
                                    {"tenantId", "t1"},
                                    {"name", "Producto " + std::to_string(i)},
                                    {"price", c.lines[i].price},
                                    {"unit", "KG"},
                                    {"saleMode", "QUANTITY"},
                                    {"currentStock", 100}});
            tx.put("cashShifts",
                   {{"id", "s1"}, {"tenantId", "t1"}, {"cashierId", "u1"}, {"status", "OPEN"}, {"initialCash", 0.0}});
        });
        SalesScreen screen(*store.db, [] {
            return tiquel::shell::Session{"t1", {{"id", "u1"}, {"name", "Ana"}, {"role", "CASHIER"}}};
        });
        screen.use_recorder(shop.recorder);
        // Line discounts are keyed by the id of the ticket line, which for these products without
        // packaging is the product id. The general discount is a text of its own.
        DiscountDraft draft{DiscountMode::Amount, {}, c.general};
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const std::string id = "p" + std::to_string(i);
            screen.add(id, std::nullopt, std::string(c.lines[i].quantity));
            if (*c.lines[i].discount) draft.texts[id] = c.lines[i].discount;
        }
        // With no discount in the case, the ticket is left as it is, so the plain path is tested
        // without the discount code.
        if (!draft.texts.empty() || *c.general) screen.applyDiscounts(draft, true);
        // Read after the discounts and before charging, as a stored sale empties the ticket. Its
        // texts are the reference for every comparison below.
        const Json ticket = screen.ticket()["cart"];
        const Json checkout = screen.checkoutOpen()["checkout"];
        EXPECT_EQ(checkout["baseText"], ticket["baseText"]) << c.what;
        EXPECT_EQ(checkout["igvText"], ticket["igvText"]) << c.what;
        screen.checkoutUpdate("key", "EXACT");
        ASSERT_TRUE(screen.checkoutConfirm().contains("sale")) << c.what;
        // The lines are stored apart from the sale, and the receipt expects them inside it, so
        // they are joined here.
        const Json sale = store.db->read({"sales", "saleItems"}, [](Transaction& tx) {
            Json s = tx.find("sales")[0];
            s["items"] = tx.find("saleItems");
            return s;
        });
        // Stored soles are turned into cents and then into text, so the comparison is between the
        // figures people read and not between floating-point values.
        EXPECT_EQ(formatSoles(safeCents(sale["subtotalAmount"].get<double>()), "S/"), ticket["baseText"]) << c.what;
        EXPECT_EQ(formatSoles(safeCents(sale["taxAmount"].get<double>()), "S/"), ticket["igvText"]) << c.what;
        EXPECT_EQ(formatSoles(safeCents(sale["totalAmount"].get<double>()), "S/"), ticket["totalText"]) << c.what;
        const Json receipt = tiquel::documents::receiptPreview(sale, Json{{"taxId", "20100070970"}});
        EXPECT_EQ(receipt["totals"][0]["value"], ticket["baseText"]) << c.what;
        EXPECT_EQ(receipt["totals"][3]["value"], ticket["igvText"]) << c.what;
        EXPECT_EQ(receipt["total"]["value"], ticket["totalText"]) << c.what;
        // Each line reads list amount, then its discount: the printed figures add up.
        Cents printed = 0;
        for (const auto& row : receipt["items"]) {
            // The discount is added, not subtracted, because it is printed with its minus sign.
            // With 1.42 off the first line, 10.50 - 1.42 + 12.90 + 8.40 = 30.38.
            printed = sumCents({printed, safeCents(solesFromEnteredAmount(row["total"].get<std::string>()))});
            if (row.contains("discount"))
                printed = sumCents({printed, safeCents(solesFromEnteredAmount(row["discount"].get<std::string>()))});
        }
        // The first three characters, "S/ ", are dropped to compare the bare amount.
        EXPECT_EQ(centsToText(printed), receipt["total"]["value"].get<std::string>().substr(3)) << c.what;
    }
}

// A day of rounded cash sales closes "Cuadrado" when the drawer holds what the screen said to
// take: the running totals and their recomputation count the cash the drawer received.
TEST(Checkout, AShiftOfRoundedCashSalesClosesSquare) {
    Shop shop;
    TempStore& store = shop.store;
    store.db->write({"tenants", "products"}, [](Transaction& tx) {
        // The prices of 0.33 and 4.27 below are chosen against this setting: they give totals that
        // do not end in ten céntimos.
        tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}, {"cashRoundingInFavour", true}});
        tx.put("products",
               {{"id", "pan"}, {"tenantId", "t1"}, {"name", "Pan"}, {"price", 0.33}, {"currentStock", 1000}});
        tx.put("products",
               {{"id", "leche"}, {"tenantId", "t1"}, {"name", "Leche"}, {"price", 4.27}, {"currentStock", 1000}});
    });
    const Json cashier = {{"id", "u1"}, {"name", "Ana"}, {"role", "CASHIER"}};
    tiquel::shifts::OpenShiftInput opening;
    opening.tenantId = "t1";
    opening.user = cashier;
    opening.denominations = Json{{"bills", {{"b50", 1}}}, {"coins", Json::object()}};
    const Json shift = tiquel::shifts::openShift(*store.db, opening);
    SalesScreen screen(*store.db, [&] { return tiquel::shell::Session{"t1", cashier}; });
    screen.use_recorder(shop.recorder);
    // Four ways to pay, taken in this order: exact cash, a 20 with change, card plus cash, and
    // Yape alone. The first three end in cash and are therefore rounded.
    const std::vector<std::function<void()>> payments = {
        [&] { screen.checkoutUpdate("key", "EXACT"); },
        [&] {
            screen.checkoutUpdate("key", "2");
            screen.checkoutUpdate("key", "0");
        },
        [&] {
            // The 3 replaces the full amount filled in for the card, which leaves a rest for the
            // cash part to cover.
            screen.checkoutUpdate("method", "CARD");
            screen.checkoutUpdate("key", "3");
            screen.checkoutUpdate("method", "CASH");
            screen.checkoutUpdate("key", "EXACT");
        },
        [&] { screen.checkoutUpdate("method", "YAPE"); },
    };
    int n = 0;
    for (const auto& pay : payments) {
        // One more "pan" each time makes the totals 5.26, 5.59, 5.92 and 6.25. The cash sales lose
        // 0.06, 0.09 and 0.02, so the drawer receives 5.20, 5.50 and 2.90.
        screen.add("pan", std::nullopt, std::to_string(3 + n));
        screen.add("leche", std::nullopt, std::nullopt);
        screen.checkoutOpen();
        pay();
        ASSERT_TRUE(screen.checkoutConfirm().contains("sale")) << n;
        ++n;
    }
    const auto [stored, totals, sales] = store.db->read(
        {"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"}, [&](Transaction& tx) {
            const Json s = *tx.get("cashShifts", shift["id"].get<std::string>());
            return std::tuple(s, tiquel::shifts::getShiftTotals(tx, s), tx.find("sales"));
        });
    int rounded = 0;
    // The field is stored only on rounded sales, so counting the sales that contain it counts the
    // rounded ones.
    for (const auto& s : sales) rounded += s.contains("cashRounding");
    EXPECT_EQ(rounded, 3);  // the Yape sale is not rounded
    EXPECT_EQ(stored["expectedCash"].get<double>(), centsToSoles(totals.expectedCash));
    EXPECT_EQ(totals.expectedCash % 10, 0) << "the drawer must be countable in coins";
    EXPECT_GT(totals.cashRounding, 0);
    // Sales are counted at their full price, so the rounding has to be added to what was received:
    // 13.60 in cash, 3.00 by card, 6.25 by Yape and 0.17 of rounding make 23.02.
    EXPECT_EQ(sumCents({totals.cashSales, totals.cardSales, totals.yapeSales, totals.cashRounding}), totals.totalSales);
    tiquel::shifts::CloseShiftInput closing;
    closing.tenantId = "t1";
    closing.shiftId = shift["id"];
    closing.user = cashier;
    // The cash is given as an amount, so no count of notes and coins is passed.
    closing.denominations = nullptr;
    // The cashier counts exactly what was expected; any céntimo lost in rounding would show up as
    // a difference on closing.
    closing.actualCash = centsToSoles(totals.expectedCash);
    closing.actualCard = centsToSoles(totals.cardSales);
    closing.actualYape = centsToSoles(totals.yapeSales);
    const Json closed = tiquel::shifts::closeShift(*store.db, closing);
    EXPECT_EQ(closed["difference"], 0.0);
    EXPECT_EQ(tiquel::shifts::differenceText(0)["text"], "Cuadrado");
}

TEST(CounterCustomer, ANameAndAnOptionalDniOrRuc) {
    const Json dni = counterCustomer("t1", "  Julio Ccahuana ", "44556677", "2027-01-02T10:00:00.000Z");
    EXPECT_EQ(dni["name"], "Julio Ccahuana");
    EXPECT_EQ(dni["customerType"], "RETAIL");
    EXPECT_EQ(dni["creditLimit"], 0);
    EXPECT_EQ(dni["currentBalance"], 0);
    // Eleven digits make the customer WHOLESALE, while the 8 of a DNI make it RETAIL.
    EXPECT_EQ(counterCustomer("t1", "Ferretería", "20601234565", "x")["customerType"], "WHOLESALE");
    // An empty document leaves the field out instead of storing an empty text.
    EXPECT_FALSE(counterCustomer("t1", "Ana", "", "x").contains("documentNumber"));
    // A name of spaces counts as empty. The document is taken as written: unlike the checkout
    // field, a hyphen is not removed here, so "4455-6677" is refused although it holds 8 digits.
    const struct {
        const char* name;
        const char* document;
        const char* error;
    } refused[] = {
        {"   ", "", "Escriba el nombre del cliente."},
        {"Ana", "1234567", "El documento es un DNI de 8 dígitos o un RUC de 11."},
        {"Ana", "4455-6677", "El documento es un DNI de 8 dígitos o un RUC de 11."},
        {"Ana", "123456789", "El documento es un DNI de 8 dígitos o un RUC de 11."},
    };
    for (const auto& r : refused)
        EXPECT_EQ(tiquel::test::error_of([&] { counterCustomer("t1", r.name, r.document, "x"); }), r.error)
            << r.document;
}
