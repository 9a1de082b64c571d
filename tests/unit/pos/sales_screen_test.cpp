/*
 * Drives a SalesScreen over a temporary store and checks the JSON it answers: cards on sale,
 * scans, ticket lines and totals, discounts, the customer, and the messages for refused input.
 * Most tests build a Counter, which seeds the store and gives the screen one callback for the
 * session and one for the clock. A test moves time by assigning `now` and changes a tenant by
 * writing to the store, and the next call to the screen has to reflect it. Calls within a test
 * share one ticket, so their order matters: later totals and line positions count on the earlier
 * calls.
 */
#include "pos/sales_screen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/local_store.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::pos;
using tiquel::store::Transaction;
using tiquel::test::error_of;
using tiquel::test::TempStore;

namespace {

// Throws on text that cannot be parsed, so a mistyped instant ends the test instead of running it
// at a wrong time. Instants are UTC and Lima is five hours behind: 14:00Z is 09:00 there.
tiquel::core::TimePoint at(const char* iso) {
    tiquel::core::TimePoint t;
    if (!tiquel::core::parse_iso_utc(iso, t)) throw std::runtime_error(iso);
    return t;
}

// Tests count on these defaults: the S/ 6.00 and the cost of S/ 4.00 in the discount test are two
// units at 3.0 and 2.0, and the stock check starts from 20 units.
Json product(const std::string& id, const std::string& name, Json extra = Json::object()) {
    Json p = {{"id", id},     {"tenantId", "t1"}, {"name", name},       {"category", "Bebidas"},
              {"price", 3.0}, {"costPrice", 2.0}, {"currentStock", 20}, {"barcode", nullptr}};
    // `extra` goes last so that its keys win over the defaults. A value is replaced whole, not
    // merged inside.
    p.update(extra);
    return p;
}

// A store with a few products of each kind, and the sales screen of a signed-in cashier.
struct Counter {
    // First member, so it is destroyed last: the screen is built on `*s.db` and has to go before
    // it.
    TempStore s;
    tiquel::core::TimePoint now = at("2026-12-12T14:00:00.000Z");  // Saturday 09:00 in Lima
    // Made at the end of the constructor, when the products are already stored. Its clock callback
    // captures `this`, so a Counter has to stay where it was built.
    std::unique_ptr<SalesScreen> screen;

    explicit Counter(const char* policy = "ALLOW") {
        // Priced at 16 and not at 6 × 3.00 = 18.00, so a total tells whether the pack's own price
        // was used.
        const Json six = {
            {"id", "six"}, {"name", "Six pack"}, {"unitsPerPackage", 6}, {"price", 16}, {"barcode", "17750000000017"}};
        // Both sizes hold one unit, so they differ in price and not in stock used. With no size
        // given, the tests expect a question instead of a new line.
        const Json sizes = {{{"id", "chico"}, {"name", "Chico"}, {"unitsPerPackage", 1}, {"price", 4}},
                            {{"id", "grande"}, {"name", "Grande"}, {"unitsPerPackage", 1}, {"price", 6}}};
        s.db->write({"tenants", "products"}, [&](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}, {"negativeStockPolicy", policy}});
            tx.put("tenants", {{"id", "t2"}, {"tradeName", "Otra"}});
            tx.put("products",
                   product("cola", "Inca Kola 500 ml", {{"barcode", "7751271001014"}, {"packagings", {six}}}));
            tx.put("products", product("agua", "Agua San Luis", {{"barcode", "7750000000024"}, {"currentStock", 5}}));
            tx.put("products", product("cafe", "Café pasado",
                                       {{"isMenuItem", true},
                                        {"packagings", sizes},
                                        {"barcode", "7750000000031"},
                                        {"category", "Cafetería"}}));
            // Sold by the kilo at 18.90, a price that brings fractions of a céntimo into play:
            // 1.25 kg is 23.625.
            tx.put("products",
                   product("queso", "Queso fresco",
                           {{"unit", "KG"}, {"saleMode", "QUANTITY"}, {"price", 18.9}, {"barcode", "2000000000015"}}));
            // Listed among the cards but refused when added, because it has no price to charge.
            tx.put("products", product("regalo", "Bolsa de regalo", {{"price", 0}}));
            // On sale from 16:00 to 19:00 in Lima, which is 21:00Z to 00:00Z. At the fixture's
            // starting time it is hidden and cannot be added.
            tx.put(
                "products",
                product("lonche", "Combo lonche",
                        {{"combo",
                          {{"type", "ARMADO"}, {"isActive", true}, {"hours", {{"from", "16:00"}, {"to", "19:00"}}}}}}));
            // No product of t1 has this barcode, so finding it from t1 would mean that the lookup
            // ignored the tenant.
            tx.put("products",
                   product("ajena", "Producto de otra tienda", {{"tenantId", "t2"}, {"barcode", "7759999999999"}}));
        });
        screen = std::make_unique<SalesScreen>(
            *s.db,
            [] {
                return tiquel::shell::Session{"t1", {{"id", "u1"}, {"name", "Caja"}}};
            },
            [this] { return now; });
    }
};

// Keeps the order of the page, so ElementsAre on the result checks the sorting as well as the set.
// `page` must have a "cards" key, because operator[] on a const Json does not handle a missing
// one.
std::vector<std::string> card_names(const Json& page) {
    std::vector<std::string> out;
    for (const auto& c : page["cards"]) out.push_back(c["name"]);
    return out;
}

}  // namespace

TEST(SalesScreen, OpensWithCategoriesAndTheProductsOnSaleNow) {
    Counter c;
    const Json opened = c.screen->open();
    EXPECT_EQ(opened["categories"], Json({"Todos", "Bebidas", "Cafetería"}));
    // The afternoon combo is not on sale at nine; products of other stores never show.
    EXPECT_THAT(card_names(opened["page"]), ::testing::ElementsAre("Agua San Luis", "Bolsa de regalo", "Café pasado",
                                                                   "Inca Kola 500 ml", "Queso fresco"));
    EXPECT_THAT(card_names(c.screen->products("Cafetería", "", 0)), ::testing::ElementsAre("Café pasado"));
    // The same screen eight hours later: the combo has to appear without opening the screen again.
    c.now = at("2026-12-12T22:00:00.000Z");  // 17:00 in Lima
    EXPECT_THAT(card_names(c.screen->products(std::nullopt, "combo", 0)), ::testing::ElementsAre("Combo lonche"));
}

TEST(SalesScreen, ScansByProductAndPackagingBarcodes) {
    Counter c;
    // The blanks around the code are dropped before the lookup.
    Json r = c.screen->scan(" 7751271001014 ");
    EXPECT_EQ(r["action"], "ADDED");
    EXPECT_EQ(r["notice"]["text"], "Escaneado: Inca Kola 500 ml S/ 3.00");
    EXPECT_EQ(r["notice"]["ms"], 2500);
    // The revision has to grow when the ticket changes. The test asks for a greater number and not
    // for the next one, so the size of the step is free.
    const auto first = r["cart"]["revision"].get<std::uint64_t>();
    // The pack has a barcode of its own but belongs to the product, so the answer names both and
    // the card that comes back is the one of "cola". The count is 2, one unit and one pack, and
    // not 7 units; the total is 3.00 + 16.00.
    r = c.screen->scan("17750000000017");
    EXPECT_GT(r["cart"]["revision"].get<std::uint64_t>(), first);
    EXPECT_EQ(r["notice"]["text"], "Escaneado: Six pack Inca Kola 500 ml S/ 16.00");
    EXPECT_EQ(r["cart"]["count"], 2);
    EXPECT_EQ(r["card"]["id"], "cola");
    EXPECT_EQ(r["cart"]["totalText"], "S/ 19.00");

    // A scan of a product with sizes adds nothing and opens no dialog, it just tells the cashier
    // what to do. Adding it or pressing Enter in the search does open the dialog, as a later test
    // shows.
    r = c.screen->scan("7750000000031");
    EXPECT_EQ(r["action"], "NONE");
    EXPECT_EQ(r["notice"]["text"], "Café pasado se vende por tamaño: tócalo y elige");
    // A product sold by weight cannot be added as one unit, so the scan asks for the kilos first.
    r = c.screen->scan("2000000000015");
    EXPECT_EQ(r["action"], "QUANTITY");
    EXPECT_EQ(r["dialog"]["title"], "¿Cuántos kilos?");
    r = c.screen->scan("7759999999999");  // another store's product
    EXPECT_EQ(r["action"], "NOT_FOUND");
    EXPECT_EQ(r["notice"]["text"], "Codigo no encontrado: \"7759999999999\"");
    EXPECT_EQ(r["offer"]["text"], "El código 7759999999999 no existe");
    // The two lines are from the first two scans; the three that followed left the ticket alone.
    EXPECT_EQ(c.screen->cart().lines.size(), 2u);
}

// The screen keeps the Lima time and the IGV rate of the minute; the next minute, or a new
// schedule, reads them again.
TEST(SalesScreen, TheRateAndTheHoursFollowTheClock) {
    Counter c;
    // The periods meet at midnight in Lima, and `validUntil` is the last day on which a rate
    // holds: 10.5 covers the whole of the 12th.
    c.s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"},
                           {"tradeName", "Bodega"},
                           {"igvSchedule",
                            {{{"rate", "10.5"}, {"validFrom", "2026-01-01"}, {"validUntil", "2026-12-12"}},
                             {{"rate", "18"}, {"validFrom", "2026-12-13"}}}}});
    });
    // In UTC it is already the 13th, so the label is right only if the day is taken in Lima time.
    c.now = at("2026-12-13T04:59:00.000Z");  // 23:59 of the 12th in Lima
    c.screen->scan("7751271001014");
    EXPECT_EQ(c.screen->ticket()["cart"]["igvLabel"], "Impuestos (IGV 10.5%):");
    // Still the same minute, 59 seconds on, so a rate kept since the call before has to give the
    // same label.
    c.now = at("2026-12-13T04:59:59.000Z");
    EXPECT_EQ(c.screen->ticket()["cart"]["igvLabel"], "Impuestos (IGV 10.5%):");
    c.now = at("2026-12-13T05:00:00.000Z");  // midnight: the 13th
    EXPECT_EQ(c.screen->ticket()["cart"]["igvLabel"], "Impuestos (IGV 18%):");
    // The clock goes back here, to the afternoon of the 12th. The screen has to follow it in that
    // direction too, and not just refresh when time advances.
    c.now = at("2026-12-12T20:59:00.000Z");  // 15:59: the afternoon combo is not on sale yet
    EXPECT_THAT(card_names(c.screen->products(std::nullopt, "combo", 0)), ::testing::IsEmpty());
    // Exactly 16:00 in Lima: the starting time belongs to the hours of sale.
    c.now = at("2026-12-12T21:00:00.000Z");
    EXPECT_THAT(card_names(c.screen->products(std::nullopt, "combo", 0)), ::testing::ElementsAre("Combo lonche"));
    c.s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}, {"igvSchedule", Json::array()}});
    });
    // On the 12th the old schedule gave 10.5, so 18 can come only from the new one. It is empty,
    // and then 18 % applies. The clock is in the same minute as the call before, so a check on the
    // minute alone would miss the change.
    c.now = at("2026-12-12T21:00:30.000Z");  // the same minute, a new schedule
    EXPECT_EQ(c.screen->ticket()["cart"]["igvLabel"], "Impuestos (IGV 18%):");
}

TEST(SalesScreen, BadInputLeavesTheTicketAsItWas) {
    Counter c("BLOCK");
    // One line goes in first, so the refusals below run against a ticket that has something to
    // lose.
    c.screen->add("agua", std::nullopt, std::nullopt);
    const auto before = c.screen->cart().lines.size();
    struct Case {
        std::function<void()> act;
        std::string message;
    };
    // The actions are stored here and run in the loop that follows. They hold references to `c`
    // and share its ticket, so one that added a line would show in the count afterwards.
    const Case cases[] = {
        {[&] { c.screen->add("nada", std::nullopt, std::nullopt); }, "El producto ya no existe en esta tienda."},
        {[&] { c.screen->add("ajena", std::nullopt, std::nullopt); }, "El producto ya no existe en esta tienda."},
        {[&] { c.screen->add("lonche", std::nullopt, std::nullopt); },
         "El combo Combo lonche no esta disponible en este horario."},
        {[&] { c.screen->add("regalo", std::nullopt, std::nullopt); },
         "Bolsa de regalo no tiene precio de venta: ponle precio en Inventario antes de venderlo."},
        {[&] { c.screen->add("queso", std::nullopt, "0"); }, "La cantidad debe ser mayor que 0."},
        {[&] { c.screen->add("queso", std::nullopt, "abc"); },
         "Escriba la cantidad con hasta 3 enteros y 3 decimales."},
        {[&] { c.screen->add("cola", "caja", std::nullopt); },
         "El empaque elegido ya no existe para Inca Kola 500 ml."},
        {[&] { c.screen->scan("   "); }, "El código escaneado está vacío."},
    };
    for (const auto& k : cases) EXPECT_EQ(error_of(k.act), k.message);
    EXPECT_EQ(c.screen->cart().lines.size(), before);

    // Under BLOCK a packaging needs the stock not yet in the ticket: 20 units, 6 per pack.
    for (int i = 0; i < 3; ++i) c.screen->add("cola", "six", std::nullopt);
    // Three packs took 18 of the 20 units. The 2 that remain do not cover the 6 of a fourth pack.
    EXPECT_EQ(error_of([&] { c.screen->add("cola", "six", std::nullopt); }),
              "Stock insuficiente para Six pack de Inca Kola 500 ml");
    // Scanning the pack's barcode must meet the same stock check as adding it by id.
    EXPECT_EQ(error_of([&] { c.screen->scan("17750000000017"); }),
              "Stock insuficiente para Six pack de Inca Kola 500 ml");
}

TEST(SalesScreen, SizesQuantitiesKeypadRemovalAndSearchEnter) {
    Counter c;
    // With no size given, the answer is a dialog and the ticket stays empty: the line added next
    // is at position 0.
    Json r = c.screen->add("cafe", std::nullopt, std::nullopt);
    EXPECT_EQ(r["action"], "SIZES");
    EXPECT_EQ(r["dialog"]["title"], "Tamaño de Café pasado");
    // A line's key is the product id, a colon and the packaging id. Without a packaging it is the
    // product id alone, like "queso" below.
    r = c.screen->add("cafe", "grande", std::nullopt);
    EXPECT_EQ(r["cart"]["lines"][0]["key"], "cafe:grande");
    // A decimal comma is accepted and shown back as a point. Half a kilo at 18.90 is 9.45.
    r = c.screen->add("queso", std::nullopt, "0,5");
    // The answer carries the line that changed; the whole ticket is there on request.
    EXPECT_EQ(r["cart"]["keys"], Json::array({"cafe:grande", "queso"}));
    // ASSERT and not EXPECT, because the next checks index this line. It is at position 0 in this
    // answer but at position 1 in the whole ticket.
    ASSERT_EQ(r["cart"]["lines"].size(), 1u);
    EXPECT_EQ(r["cart"]["lines"][0]["quantityText"], "0.5");
    EXPECT_EQ(r["cart"]["lines"][0]["subtotalText"], "S/ 9.45");
    EXPECT_EQ(c.screen->ticket()["cart"]["lines"][1]["subtotalText"], "S/ 9.45");
    // 1.25 × 18.90 = 23.625, and the half céntimo goes up to 23.63.
    EXPECT_EQ(c.screen->quantityAmount("queso", "1.25")["amountText"], "S/ 23.63");
    // Quantities have up to 3 whole digits. Out of range, this call answers `valid` false instead
    // of throwing, while `add` throws on a quantity it cannot use.
    EXPECT_EQ(c.screen->quantityAmount("queso", "1000")["valid"], false);

    // The ticket keypad types into the selected line: "1" then "." then "2" gives 1.2 kg.
    std::string buffer;
    // The caller holds the typed text: each answer returns the buffer to pass with the next key.
    // Starting from an empty one, the first key replaces the 0.5 of the line instead of extending
    // it.
    for (const char* key : {"1", ".", "2"}) buffer = c.screen->keypad(buffer, key)["buffer"];
    // "queso" is at position 1 and selected, since it was the last line added.
    EXPECT_EQ(c.screen->cart().lines[1].quantity.number(), 1.2);

    r = c.screen->remove(std::nullopt);  // the selected line
    EXPECT_EQ(r["notice"]["text"], "Producto quitado: Queso fresco");
    EXPECT_EQ(r["notice"]["ms"], 1800);
    // When the selected line goes, the selection moves to the line that is left, so the keypad
    // still has a target.
    EXPECT_EQ(r["cart"]["selected"], "cafe:grande");

    // Enter in the search box: an exact code adds; one match without packagings is a tap.
    r = c.screen->searchEnter("7750000000024", std::nullopt);
    EXPECT_EQ(r["action"], "ADDED");
    // This text matches "Agua San Luis" alone, so Enter adds it like a tap. It joins the line the
    // barcode just made, which is why the quantity is 2 and no third line appears.
    r = c.screen->searchEnter("san lu", std::nullopt);
    EXPECT_EQ(c.screen->ticket()["cart"]["lines"][1]["quantity"], 2);
    // One match, but Enter cannot tell the single unit from the six pack, so it does nothing.
    EXPECT_EQ(c.screen->searchEnter("inca", std::nullopt)["action"], "NONE");  // it has packagings
    EXPECT_EQ(c.screen->searchEnter("7750000000031", std::nullopt)["action"], "SIZES");
    c.screen->clear();
    EXPECT_FALSE(c.screen->has_lines());
}

TEST(SalesScreen, DiscountsAreReviewedThenApplied) {
    Counter c;
    // Adding the same product twice makes one line of two units, so the draft needs a single text
    // under the key "agua".
    c.screen->add("agua", std::nullopt, std::nullopt);
    c.screen->add("agua", std::nullopt, std::nullopt);  // S/ 6.00, cost S/ 4.00
    DiscountDraft draft{DiscountMode::Amount, {{"agua", "2.50"}}, ""};
    const Json review = c.screen->reviewDiscounts(draft, std::nullopt, std::nullopt);
    // 6.00 − 2.50 leaves 3.50, which is 0.50 under the cost of 4.00.
    EXPECT_EQ(review["lines"][0]["warning"], "Queda bajo el costo de compra: pierdes S/ 0.50");
    // The second argument says whether the cashier already accepted selling below cost. With false
    // the answer is the question to ask, and the line must still be without a discount.
    const Json asked = c.screen->applyDiscounts(draft, false);
    EXPECT_EQ(asked["applied"], false);
    EXPECT_EQ(asked["confirm"]["title"], "Vendes por debajo del costo");
    EXPECT_FALSE(c.screen->cart().lines[0].discount);
    const Json applied = c.screen->applyDiscounts(draft, true);
    EXPECT_EQ(applied["cart"]["totalText"], "S/ 3.50");
    // Opened again, the dialog starts from the discounts applied.
    EXPECT_EQ(c.screen->reviewDiscounts({}, "open", std::nullopt)["texts"]["agua"], "2.50");
    // 6 is the whole ticket. A total of zero is refused even with the confirmation given, and the
    // discount applied before stays: 600 − 250 = 350.
    draft.texts["agua"] = "6";
    EXPECT_EQ(error_of([&] { c.screen->applyDiscounts(draft, true); }),
              "El descuento no puede dejar el ticket en S/ 0.00. Baja el descuento para poder aplicarlo.");
    EXPECT_EQ(c.screen->cart().lines[0].subtotal, 350);  // céntimos
}

// A SUPERADMIN in a client's business sees the counter read-only and cannot charge; in the
// business they belong to, they sell like anyone.
TEST(SalesScreen, SupportModeBlocksCharging) {
    Counter c;
    // "t1-b" is a branch of t1, so a user of t1 is at home there too. "soporte" has no tie to
    // either store.
    c.s.db->write({"tenants"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "soporte"}, {"tradeName", "Tiquel"}});
        tx.put("tenants", {{"id", "t1-b"}, {"tradeName", "Bodega, local 2"}, {"parentTenantId", "t1"}});
    });
    // Products are kept by store, so the branch needs its own with the same barcode for the scan
    // in the loop to work in both.
    c.s.db->write({"products"}, [](Transaction& tx) {
        tx.put("products", product("cola-b", "Inca Kola 500 ml", {{"tenantId", "t1-b"}, {"barcode", "7751271001014"}}));
    });
    // Each row is the store in use, the tenant of the user, and whether the screen must be
    // read-only. The role is SUPERADMIN in all four, so the role alone cannot decide it.
    for (const auto& [store, userTenant, readOnly] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"t1", "soporte", true}, {"t1", "t1", false}, {"t1-b", "t1", false}, {"t1-b", "soporte", true}}) {
        // Built anew for each row because the session differs. The callback refers to the row's
        // variables, so the screen must not outlive the loop body.
        SalesScreen screen(*c.s.db, [&] {
            return tiquel::shell::Session{
                store, {{"id", "sa"}, {"name", "Soporte"}, {"role", "SUPERADMIN"}, {"tenantId", userTenant}}};
        });
        const Json opened = screen.open();
        // Puts a line on the ticket first, so an empty ticket cannot be the reason for what
        // checkout answers.
        screen.scan("7751271001014");
        if (readOnly) {
            EXPECT_EQ(opened["readOnly"], "Modo Soporte: Solo Lectura. Cobros bloqueados para proteger al cliente.");
            EXPECT_EQ(error_of([&] { screen.checkoutOpen(); }),
                      "Modo Soporte Tecnico: No se permite emitir ventas en cuentas de clientes.");
        } else {
            EXPECT_TRUE(opened["readOnly"].is_null()) << store << " " << userTenant;
            EXPECT_EQ(screen.checkoutOpen()["action"], "openShift");  // no shift: charging goes on as usual
        }
    }
}

// The customer chosen on the ticket goes to checkout, and leaves with the ticket.
TEST(SalesScreen, ACustomerIsChosenOnTheTicket) {
    Counter c;
    c.s.db->write({"customers"}, [](Transaction& tx) {
        tx.put("customers", {{"id", "k1"},
                             {"tenantId", "t1"},
                             {"name", "Bodega Rosita"},
                             {"documentNumber", "20512345678"},
                             {"creditLimit", 500}});
        tx.put("customers", {{"id", "k2"}, {"tenantId", "t2"}, {"name", "De otra tienda"}});
    });
    c.screen->open();
    c.screen->scan("7751271001014");
    Json r = c.screen->ticketCustomer(std::string("k1"));
    // The ticket carries these three fields of the customer; the credit limit in the record is
    // left out.
    EXPECT_EQ(r["cart"]["customer"],
              Json::parse(R"({"id":"k1","name":"Bodega Rosita","documentNumber":"20512345678"})"));
    EXPECT_EQ(error_of([&] { c.screen->ticketCustomer(std::string("k2")); }),
              "El cliente ya no existe en esta tienda.");
    // The refused choice did not disturb the one made before it.
    EXPECT_EQ(c.screen->cart().customer->value("id", ""), "k1");
    EXPECT_TRUE(c.screen->ticketCustomer(std::nullopt)["cart"]["customer"].is_null());
    // Chosen again so that `clear` has a customer to remove.
    c.screen->ticketCustomer(std::string("k1"));
    EXPECT_TRUE(c.screen->clear()["cart"]["customer"].is_null());
}

// What a scanner or a keyboard may send: a barcode of a few dozen characters, a search of a
// sentence. Anything longer, or with control characters, is refused before the store sees it.
TEST(SalesScreen, CodesAndSearchesAreBoundedAndClean) {
    const std::string tooLongCode =
        "El código es demasiado largo: un código de barras tiene como máximo 64 caracteres.";
    const std::string tooLongSearch = "La búsqueda es demasiado larga: escriba como máximo 200 caracteres.";
    struct Case {
        std::string input;
        std::string code;    // the code read, or the error
        std::string search;  // the search text, or the error
    };
    // The limits are 64 characters for a code and 200 for a search, so 65 digits fail as a code
    // and pass as a search. Blank text is an error as a code but an empty search. The string with
    // the zero byte gives its length, 5 + 1 + 2 = 8, because it would otherwise end at that byte;
    // the literal is split so that the digits after it are not read as part of the escape.
    const std::vector<Case> cases = {
        {" 7751271001014 ", "7751271001014", "7751271001014"},
        {std::string(64, '9'), std::string(64, '9'), std::string(64, '9')},
        {std::string(65, '9'), "error: " + tooLongCode, std::string(65, '9')},
        {"ñ" + std::string(63, 'a'), "ñ" + std::string(63, 'a'), "ñ" + std::string(63, 'a')},  // characters, not bytes
        {std::string(201, 'a'), "error: " + tooLongCode, "error: " + tooLongSearch},
        {std::string(1 << 20, 'a'), "error: " + tooLongCode, "error: " + tooLongSearch},
        {std::string("77512\0"
                     "71",
                     8),
         "error: El código leído tiene caracteres no válidos.", "error: La búsqueda tiene caracteres no válidos."},
        {"   ", "error: El código escaneado está vacío.", ""},
    };
    for (const auto& c : cases) {
        // Turns a UserError into text with a prefix, so results and refusals compare in the same
        // column of the table. An exception of another type passes through and fails the test.
        // Both returns must have one type, so `f` has to return a std::string.
        const auto result = [](auto f) {
            try {
                return f();
            } catch (const tiquel::UserError& e) {
                return "error: " + std::string(e.what());
            }
        };
        // The input is cut to 80 bytes in the failure message, since one of them is a megabyte
        // long.
        EXPECT_EQ(result([&] { return scannedCode(c.input); }), c.code) << c.input.substr(0, 80);
        EXPECT_EQ(result([&] { return searchText(c.input); }), c.search) << c.input.substr(0, 80);
    }
    // Through the screen: a megabyte of text is refused at once, and the ticket is untouched.
    Counter counter;
    EXPECT_EQ(error_of([&] { counter.screen->scan(std::string(1 << 20, '7')); }), tooLongCode);
    EXPECT_EQ(error_of([&] { counter.screen->searchEnter(std::string(1 << 20, 'a'), std::nullopt); }), tooLongSearch);
    EXPECT_EQ(error_of([&] { counter.screen->products(std::nullopt, std::string(300, 'a'), 0); }), tooLongSearch);
    EXPECT_TRUE(counter.screen->cart().lines.empty());
}

// A reduced IGV rate about to end is announced on the sales screen, and only then.
TEST(SalesScreen, AnnouncesTheEndOfAReducedIgvRate) {
    Counter counter;
    EXPECT_TRUE(counter.screen->open()["igvNotice"].is_null());
    // Reads the record and changes one field, so the name and the stock policy of the tenant stay.
    counter.s.db->write({"tenants"}, [](Transaction& tx) {
        auto t = *tx.get("tenants", "t1");
        t["igvSchedule"] = Json::array({{{"rate", "10.5"}, {"validFrom", "2026-01-01"}, {"validUntil", "2026-12-31"}},
                                        {{"validFrom", "2027-01-01"}}});  // malformed: skipped
        tx.put("tenants", t);
    });
    const Json notice = counter.screen->open()["igvNotice"];
    // The skipped period would have started on the very day after the reduced rate ends. As it has
    // no rate, the notice announces 18 % from that day, as if nothing had been loaded.
    EXPECT_EQ(notice["text"],
              "La tasa de IGV de 10.5 % termina el 31/12/2026. Desde el 01/01/2027 se cobrara 18 % si no se carga otro "
              "periodo: consulte a su contador y pida el cambio a soporte.");
    EXPECT_EQ(notice["closeLabel"], "Cerrar aviso de IGV");
    EXPECT_EQ(counter.screen->scan("7751271001014")["action"], "ADDED");  // the malformed period stops nothing
}
