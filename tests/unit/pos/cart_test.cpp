/*
 * Follows a ticket from the taps that fill it to the sale record built from it. Products become
 * cart lines keyed by product and packaging; quantity changes, stock checks and discounts work on
 * those lines, and the view turns them into texts for the screen. The viewer keeps what it last
 * sent, so its answers are compared with a view worked out from nothing. Line subtotals and
 * discounts are whole céntimos, while prices and the amounts in JSON are soles, so 9900 in a line
 * is S/ 99.00.
 */
#include "pos/cart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "money/igv.hpp"
#include "pos/sale_builder.hpp"
#include "test_util.hpp"

using namespace tiquel::money;

using namespace tiquel::pos;
using tiquel::test::error_of;

namespace {

// Fields in extra replace the defaults of the same name, so a test spells out just what matters to
// it: price 1.00 and stock 500 hold unless it says otherwise.
Json product(const std::string& id, Json extra = Json::object()) {
    Json p = {{"id", id}, {"tenantId", "t1"}, {"name", "Producto " + id}, {"price", 1.0}, {"currentStock", 500}};
    p.update(extra);
    return p;
}

const Json kBox = {{"id", "caja"}, {"name", "Caja"}, {"unitsPerPackage", 12}, {"price", 30}};

std::vector<double> quantities(const Cart& cart) {
    std::vector<double> out;
    for (const auto& l : cart.lines) out.push_back(l.quantity.number());
    return out;
}

tiquel::money::Quantity q(double x) { return tiquel::money::Quantity::ofNumber(x); }

}  // namespace

TEST(Cart, TapsMergeIntoOneLineCappedAt99) {
    Cart cart;
    const Json bread = product("pan");
    // No quantity given means a tap, which adds one. Taps past 99 are dropped without an error,
    // unlike typed quantities, which are refused when the line would pass its limit.
    for (int i = 0; i < 120; ++i) addProduct(cart, bread, std::nullopt, std::nullopt);
    ASSERT_EQ(cart.lines.size(), 1u);
    EXPECT_EQ(cart.lines[0].quantity, 99);
    EXPECT_EQ(cart.lines[0].subtotal, 9900);  // céntimos
    EXPECT_EQ(cart.selected, "pan");
    // The same product by its box is another line.
    addProduct(cart, bread, kBox, std::nullopt);
    // Two boxes of 12 are 24 stock units and cost 2 × 30 = S/ 60. With the 99 loose ones the
    // product has 123 units in the cart, though its lines stay apart.
    addProduct(cart, bread, kBox, std::nullopt);
    ASSERT_EQ(cart.lines.size(), 2u);
    EXPECT_EQ(cartLineKey(cart.lines[1]), "pan:caja");
    EXPECT_EQ(cart.lines[1].quantity, 2);
    EXPECT_EQ(cartLineStockUnits(cart.lines[1]), 24);
    EXPECT_EQ(cartLineAmount(cart.lines[1]), 60);
    EXPECT_EQ(unitsInCart(cart.lines, "pan"), 123);
    EXPECT_EQ(cart.selected, "pan:caja");
}

TEST(Cart, TypedQuantitiesAddUpToAt999) {
    Cart cart;
    const Json cheese = product("queso", {{"unit", "KG"}, {"price", 18.9}, {"saleMode", "QUANTITY"}});
    addProduct(cart, cheese, std::nullopt, q(2.5));
    // Typed quantities add to the line: 2.5 + 2.5 = 5 kg, and 5 × 18.90 = S/ 94.50.
    addProduct(cart, cheese, std::nullopt, q(2.5));
    EXPECT_THAT(quantities(cart), ::testing::ElementsAre(5));
    EXPECT_EQ(cart.lines[0].subtotal, 9450);

    Cart big;
    addProduct(big, cheese, std::nullopt, 600);
    // 600 + 400 would pass 999, so the whole addition is refused and the line keeps its 600.
    // Adding 399 then lands exactly on the limit, which is allowed.
    EXPECT_EQ(error_of([&] { addProduct(big, cheese, std::nullopt, 400); }),
              "No se agrego: Producto queso pasaria de 999 en una linea");
    EXPECT_THAT(quantities(big), ::testing::ElementsAre(600));
    addProduct(big, cheese, std::nullopt, 399);
    EXPECT_THAT(quantities(big), ::testing::ElementsAre(999));
}

TEST(Cart, TypedQuantityText) {
    struct Case {
        std::string text;
        double value;  // 0: refused with the message
        std::string error;
    };
    // A comma works as the decimal point and the leading zero may be missing. The shape is judged
    // before the value: 1000 has four whole digits and gets the message about digits, while 999.5
    // is well formed and fails for passing 999. In the same way 0.000 is well formed and fails for
    // being zero.
    const Case cases[] = {
        {"2.5", 2.5, ""},
        {"0,75", 0.75, ""},
        {"999", 999, ""},
        {".5", 0.5, ""},
        {"0.125", 0.125, ""},
        {"0", 0, "La cantidad debe ser mayor que 0."},
        {"0.000", 0, "La cantidad debe ser mayor que 0."},
        {"-1", 0, "Escriba la cantidad con hasta 3 enteros y 3 decimales."},
        {"1000", 0, "Escriba la cantidad con hasta 3 enteros y 3 decimales."},
        {"999.5", 0, "La cantidad no puede pasar de 999."},
        {"1.2345", 0, "Escriba la cantidad con hasta 3 enteros y 3 decimales."},
        {"dos", 0, "Escriba la cantidad con hasta 3 enteros y 3 decimales."},
        {"", 0, "Escriba la cantidad con hasta 3 enteros y 3 decimales."},
        {"1.2.3", 0, "Escriba la cantidad con hasta 3 enteros y 3 decimales."},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            EXPECT_EQ(parseTypedQuantity(c.text).number(), c.value) << c.text;
        } else {
            EXPECT_EQ(error_of([&] { parseTypedQuantity(c.text); }), c.error) << c.text;
        }
    }
}

TEST(Cart, StepsAndSetQuantities) {
    Cart cart;
    const Json bread = product("pan", {{"price", 0.2}});
    const Json rice = product("arroz", {{"unit", "KG"}, {"price", 4.2}});
    addProduct(cart, bread, kBox, std::nullopt);
    addProduct(cart, rice, std::nullopt, 1);
    // A box is sold whole, so 2.6 rounds to 3. Rice goes by the kilo and keeps thousandths: 0.0004
    // would round to nothing and is raised to the smallest quantity, 0.001.
    setQuantity(cart, "pan:caja", 2.6);
    setQuantity(cart, "arroz", 0.0004);
    EXPECT_THAT(quantities(cart), ::testing::ElementsAre(3, 0.001));
    // Set quantities are cut to 999 without an error, unlike the typed additions above.
    setQuantity(cart, "pan:caja", 5000);
    // Zero or less is refused: it would become the smallest fraction at S/ 0.00.
    for (const double q : {0.0, -1.0, -3.0})
        EXPECT_EQ(error_of([&] { setQuantity(cart, "arroz", q); }), "La cantidad debe ser mayor que 0.") << q;
    EXPECT_THAT(quantities(cart), ::testing::ElementsAre(999, 0.001));
    EXPECT_EQ(cart.lines[1].subtotal, 0);  // 4.20 × 0.001 rounds to S/ 0.00
    stepQuantity(cart, "arroz", 1);
    EXPECT_EQ(cart.lines[1].quantity.number(), 1.001);
    // From 1.001 the first step down leaves 0.001 and the second would go below zero, which
    // removes the line.
    stepQuantity(cart, "arroz", -1);
    stepQuantity(cart, "arroz", -1);
    ASSERT_EQ(cart.lines.size(), 1u);      // reached 0 or less: removed
    EXPECT_EQ(cart.selected, "pan:caja");  // the last remaining line
    stepQuantity(cart, "pan:caja", 1);
    EXPECT_EQ(cart.lines[0].quantity, 999);  // above 99: a step up leaves it
    // A product sold by the piece takes whole quantities; one marked for fractions keeps them.
    addProduct(cart, product("croissant", {{"price", 2.5}}), std::nullopt, std::nullopt);
    setQuantity(cart, "croissant", 1.5);
    EXPECT_EQ(cart.lines.back().quantity, 2);
    // Rounds to 0 and is raised to 1, the least that can be sold by the piece.
    setQuantity(cart, "croissant", 0.4);
    EXPECT_EQ(cart.lines.back().quantity, 1);
    addProduct(cart, product("tela", {{"unit", "MTR"}, {"price", 8}}), std::nullopt, std::nullopt);
    setQuantity(cart, "tela", 1.25);
    EXPECT_EQ(cart.lines.back().quantity.number(), 1.25);
    removeLine(cart, "croissant");
    removeLine(cart, "tela");
    // NaN compares false with every number, so a test for zero or less would let it through; it is
    // refused with a message of its own.
    EXPECT_EQ(error_of([&] { setQuantity(cart, "pan:caja", std::nan("")); }), "La cantidad no es un número válido.");
    removeLine(cart, "pan:caja");
    EXPECT_TRUE(cart.lines.empty());
    // With no lines left there is nothing to select, so the selection is empty and does not keep
    // the removed key.
    EXPECT_FALSE(cart.selected);
}

// A typed quantity meets the stock policy as the + button does: under BLOCK, more than the
// product's stock (counting its other lines) is refused; less is always accepted.
TEST(Cart, TypedQuantitiesMeetTheStockPolicy) {
    Cart cart;
    addProduct(cart, product("pan", {{"currentStock", 300}}), std::nullopt, std::nullopt);
    addProduct(cart, product("pan", {{"currentStock", 300}}), kBox, std::nullopt);  // 12 of the 300
    addProduct(cart, product("menu", {{"currentStock", 0}, {"isMenuItem", true}}), std::nullopt, std::nullopt);
    const struct {
        const char* key;
        double quantity;
        StockPolicy policy;
        const char* error;
    } table[] = {
        {"pan", 288, StockPolicy::Block, "(sin error)"},
        {"pan", 289, StockPolicy::Block, "Stock insuficiente para Producto pan: hay 300 en stock."},
        {"pan", 612, StockPolicy::Block, "Stock insuficiente para Producto pan: hay 300 en stock."},
        {"pan", 612, StockPolicy::Allow, "(sin error)"},
        {"pan:caja", 24, StockPolicy::Block, "(sin error)"},  // 289 units with the loose loaf
        {"pan:caja", 25, StockPolicy::Block, "Stock insuficiente para Caja de Producto pan"},
        {"menu", 50, StockPolicy::Block, "(sin error)"},
        {"nada", 50, StockPolicy::Block, "(sin error)"},
    };
    for (const auto& row : table)
        EXPECT_EQ(error_of([&] { checkQuantityStock(cart, row.key, q(row.quantity), row.policy); }), row.error)
            << row.key << " " << row.quantity;
    // A line already above the stock (sold elsewhere meanwhile) may still come down.
    setQuantity(cart, "pan", 400);
    EXPECT_EQ(error_of([&] { checkQuantityStock(cart, "pan", 350, StockPolicy::Block); }), "(sin error)");
}

TEST(Cart, AChangedQuantityDropsTheDiscount) {
    Cart cart;
    addProduct(cart, product("a", {{"price", 10}}), std::nullopt, std::nullopt);
    // Discounts are given in céntimos by line key: 250 off S/ 10.00 leaves 750.
    cart.lines = applyLineDiscounts(cart.lines, {{"a", 250}});
    EXPECT_EQ(cart.lines[0].subtotal, 750);
    setQuantity(cart, "a", 1);  // unchanged: the discount stays
    EXPECT_EQ(cart.lines[0].discount, 250);
    // The step makes it two pieces at full price, 2000, and the returned notice is how the cashier
    // learns that the discount is gone.
    const auto notice = stepQuantity(cart, "a", 1);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "Se quito el descuento de Producto a: cambio la cantidad");
    EXPECT_EQ(notice->ms, 3000);
    EXPECT_FALSE(cart.lines[0].discount);
    EXPECT_EQ(cart.lines[0].subtotal, 2000);
}

TEST(Cart, TicketKeypad) {
    struct Press {
        std::string buffer, key, expected;
    };
    // A point typed first gets its zero, a second point is ignored, six characters are the most
    // the buffer takes, and a key the keypad does not know changes nothing.
    const Press presses[] = {{"", ".", "0."},          {"1.", ".", "1."},         {"12", "back", "1"}, {"", "back", ""},
                             {"12345", "6", "123456"}, {"123456", "7", "123456"}, {"5", "+/-", "5"}};
    for (const auto& p : presses) EXPECT_EQ(keypadPress(p.buffer, p.key), p.expected) << p.buffer << p.key;

    const CartLine unit{product("a"), std::nullopt, 1, 100, std::nullopt, false, std::nullopt};
    const CartLine kilo{product("b", {{"unit", "KG"}}), std::nullopt, 1, 100, std::nullopt, false, std::nullopt};
    const CartLine box{product("a"), kBox, 1, 3000, std::nullopt, false, std::nullopt};
    EXPECT_EQ(keypadQuantity(unit, "25"), 25);
    // The keypad cuts the fraction off, where setQuantity rounds the same 1.5 up to 2.
    EXPECT_EQ(keypadQuantity(unit, "1.5"), 1);  // a point does not cut a piece in half
    const CartLine marked{
        product("c", {{"allowFractionalSale", true}}), std::nullopt, 1, 100, std::nullopt, false, std::nullopt};
    EXPECT_EQ(keypadQuantity(marked, "1.5"), q(1.5));
    // Sold by the kilo, so the text is rounded to thousandths and not cut to a whole number.
    EXPECT_EQ(keypadQuantity(kilo, "0.2506"), q(0.251));
    EXPECT_EQ(keypadQuantity(unit, "5000"), 999);
    EXPECT_EQ(keypadQuantity(box, "3"), 3);
    // A text that amounts to zero, or no text, gives no quantity at all and not a quantity of 0.
    EXPECT_FALSE(keypadQuantity(unit, "0."));
    EXPECT_FALSE(keypadQuantity(unit, ""));
}

// A third of S/ 1.00 is not a whole number of céntimos, so the first line takes the one left over:
// 34 + 33 + 33 = 100. Rounding each share alone would lose that céntimo.
TEST(Discounts, GeneralAmountIsApportionedExactly) {
    Cart cart;
    for (const char* id : {"a", "b", "c"}) addProduct(cart, product(id), std::nullopt, std::nullopt);
    DiscountDraft draft;
    draft.general = "1.00";
    // Spreading writes each line's share as text into the draft, and the review then reads those
    // texts. The cart does not change until applyLineDiscounts.
    draft = spreadGeneral(cart.lines, draft);
    EXPECT_EQ(draft.texts["a"], "0.34");
    EXPECT_EQ(draft.texts["b"], "0.33");
    EXPECT_EQ(draft.texts["c"], "0.33");
    const auto review = reviewDiscounts(cart.lines, draft);
    EXPECT_FALSE(review.refusal);
    EXPECT_EQ(review.view["finalTotalText"], "S/ 2.00");
    cart.lines = applyLineDiscounts(cart.lines, review.discounts);
    EXPECT_EQ(cart.lines[0].subtotal, 66);
    const Json view = cartView(cart, "18", StockPolicy::Allow);
    EXPECT_EQ(view["discountText"], "S/ 1.00");
    EXPECT_EQ(view["totalText"], "S/ 2.00");
    // A general amount above the ticket is capped at the ticket.
    draft.general = "50";
    // The ticket is worth S/ 3.00 in list prices, so 50 becomes 3.00 and each line gives up its
    // whole 1.00.
    EXPECT_EQ(spreadGeneral(cart.lines, draft).texts["a"], "1.00");
}

TEST(Discounts, PercentAboveAHundredIsAHundredAndIsRefused) {
    Cart cart;
    addProduct(cart, product("a", {{"price", 12.5}}), std::nullopt, std::nullopt);
    addProduct(cart, product("b", {{"price", 3}}), std::nullopt, std::nullopt);
    DiscountDraft draft{DiscountMode::Percent, {}, "150"};
    draft = spreadGeneral(cart.lines, draft);
    const auto review = reviewDiscounts(cart.lines, draft);
    // 150 percent counts as 100, so both lines are discounted in full, 1250 and 300. The review
    // still returns these figures next to the refusal, so a caller must look at the refusal before
    // applying them.
    EXPECT_EQ(review.discounts.at("a"), 1250);
    EXPECT_EQ(review.discounts.at("b"), 300);
    EXPECT_EQ(review.refusal,
              "El descuento no puede dejar el ticket en S/ 0.00. Baja el descuento para poder aplicarlo.");
}

TEST(Discounts, LinesCapsModesAndSalesUnderCost) {
    Cart cart;
    addProduct(cart, product("a", {{"price", 10}, {"costPrice", 8}}), std::nullopt, std::nullopt);
    addProduct(cart, product("b", {{"price", 3}}), std::nullopt, std::nullopt);
    const auto& a = cart.lines[0];
    // Text becomes céntimos between 0 and the line's own value: 25 soles off a line of 10 gives
    // 1000. Negative or unreadable text counts as no discount, without an error.
    EXPECT_EQ(lineDiscountFromText(a, DiscountMode::Amount, "25"), 1000);  // capped at the line
    EXPECT_EQ(lineDiscountFromText(a, DiscountMode::Amount, "-2"), 0);
    EXPECT_EQ(lineDiscountFromText(a, DiscountMode::Amount, "abc"), 0);
    EXPECT_EQ(lineDiscountFromText(a, DiscountMode::Percent, "12.5"), 125);
    EXPECT_EQ(lineDiscountFromText(a, DiscountMode::Percent, "-5"), 0);

    DiscountDraft draft{DiscountMode::Amount, {{"a", "3"}, {"b", "1"}}, ""};
    // Switching mode rewrites the texts so that the money stays the same: 3 of 10 is 30 percent,
    // and 1 of 3 is 33.3333. Four decimals are enough for the way back, as 33.3333 percent of 300
    // céntimos is 99.9999, which rounds to 1.00.
    const auto percent = switchMode(cart.lines, draft, DiscountMode::Percent);
    EXPECT_EQ(percent.texts.at("a"), "30");
    EXPECT_EQ(percent.texts.at("b"), "33.3333");
    const auto back = switchMode(cart.lines, percent, DiscountMode::Amount);
    EXPECT_EQ(back.texts.at("a"), "3.00");
    EXPECT_EQ(back.texts.at("b"), "1.00");

    const auto review = reviewDiscounts(cart.lines, draft);
    // 10 − 3 leaves 7 against a cost of 8, a loss of S/ 1.00. The warning informs and stands apart
    // from the refusal.
    EXPECT_EQ(review.view["lines"][0]["warning"], "Queda bajo el costo de compra: pierdes S/ 1.00");
    EXPECT_THAT(review.losses, ::testing::ElementsAre("Producto a: pierdes S/ 1.00"));
    EXPECT_FALSE(review.view["lines"][1].contains("warning"));  // no cost known
    EXPECT_EQ(review.view["listTotalText"], "S/ 13.00");
    EXPECT_EQ(review.view["discountTotalText"], "S/ 4.00");
    EXPECT_EQ(review.view["finalTotalText"], "S/ 9.00");
}

TEST(CartTotals, MatchTheTaxEngineAndMarkLinesWithoutStock) {
    Cart cart;
    addProduct(cart, product("a", {{"price", 3.5}, {"currentStock", 1}}), std::nullopt, std::nullopt);
    // The second tap makes two pieces of a product with one in stock, which is what the stock
    // marks further down depend on.
    addProduct(cart, product("a", {{"price", 3.5}, {"currentStock", 1}}), std::nullopt, std::nullopt);
    addProduct(cart, product("k", {{"unit", "KG"}, {"price", 7.9}}), std::nullopt, q(0.333));
    cart.lines = applyLineDiscounts(cart.lines, {{"a", 50}});
    const Json view = cartView(cart, "18", StockPolicy::Allow);
    // The same two lines given by hand as price, quantity, subtotal and discount: 3.50 × 2 − 0.50
    // = 6.50, and 7.90 × 0.333 rounds to 2.63. Together they make 9.13.
    const auto engine = saleTotalsFromItems({{3.5, 2, 6.5, 0.5}, {7.9, 0.333, 2.63, 0}}, "18");
    EXPECT_EQ(view["total"], engine.totalAmount);
    EXPECT_EQ(view["totalText"], "S/ 9.13");
    EXPECT_EQ(view["igvText"], solesText(engine.taxAmount));
    EXPECT_EQ(view["igvLabel"], "Impuestos (IGV 18%):");
    EXPECT_EQ(view["lines"][0]["noStock"], "Sin stock");
    EXPECT_EQ(view["lines"][1]["stepper"], false);
    // The policy decides how the shortage shows: under Allow the line is marked as lacking stock,
    // under Block its plus button is turned off and the mark is left out.
    const Json blocked = cartView(cart, "10.5", StockPolicy::Block);
    EXPECT_EQ(blocked["lines"][0]["plusEnabled"], false);
    EXPECT_FALSE(blocked["lines"][0].contains("noStock"));
    EXPECT_EQ(blocked["igvLabel"], "Impuestos (IGV 10.5%):");
}

// Each answer sends only the lines that changed; the screen puts them over the lines it holds
// in the answer's order, and must end with the whole ticket.
TEST(CartViewer, SendsOnlyChangedLinesAndTheScreenRebuildsTheTicket) {
    Cart cart;
    CartViewer viewer;
    // Stands in for the screen: the last row received for each key. Rows of removed lines remain
    // here, and the keys in each answer decide which ones are shown.
    std::map<std::string, Json> held;
    // Returns the keys of the lines sent, after checking that the held rows give the same ticket
    // as a full view.
    const auto answer = [&](StockPolicy policy, bool full = false) {
        const Json v = viewer.view(cart, "18", policy, full);
        std::vector<std::string> sent;
        for (const auto& row : v["lines"]) {
            sent.push_back(row["key"]);
            held[row["key"]] = row;
        }
        Json rebuilt = Json::array();
        // at() throws for a key whose row was never sent, so a missing line cannot go unnoticed.
        for (const auto& k : v["keys"]) rebuilt.push_back(held.at(k));
        const Json whole = cartView(cart, "18", policy);
        EXPECT_EQ(rebuilt, whole["lines"]);
        EXPECT_EQ(v["totalText"], whole["totalText"]);
        EXPECT_EQ(v["selected"], whole["selected"]);
        return sent;
    };
    using Keys = std::vector<std::string>;
    const Json box = product("gaseosa", {{"currentStock", 30}, {"packagings", Json::array({kBox})}});
    EXPECT_EQ(answer(StockPolicy::Allow), Keys{});
    addProduct(cart, product("a"), std::nullopt, std::nullopt);
    addProduct(cart, product("b"), std::nullopt, std::nullopt);
    EXPECT_EQ(answer(StockPolicy::Allow), (Keys{"a", "b"}));
    addProduct(cart, product("a"), std::nullopt, std::nullopt);  // a again: only a; the selection moves
    EXPECT_EQ(answer(StockPolicy::Allow), Keys{"a"});
    // The selection travels beside the lines and not inside them, so moving it sends no line.
    cart.selected = "b";
    EXPECT_EQ(answer(StockPolicy::Allow), Keys{});
    cart.lines = applyLineDiscounts(cart.lines, {{"b", 25}});
    EXPECT_EQ(answer(StockPolicy::Allow), Keys{"b"});
    // Two boxes of 12 leave 6 of 30: one more loose unit still fits, another box does not, and
    // the loose line's state depends on the box line's quantity.
    addProduct(cart, box, kBox, std::nullopt);
    addProduct(cart, box, std::nullopt, std::nullopt);
    // The policy changes here too, yet a and b are not sent again: with plenty of stock their rows
    // are the same under both.
    EXPECT_EQ(answer(StockPolicy::Block), (Keys{"gaseosa:caja", "gaseosa"}));
    addProduct(cart, box, kBox, std::nullopt);
    EXPECT_EQ(answer(StockPolicy::Block), Keys{"gaseosa:caja"});
    stepQuantity(cart, "gaseosa", 6);  // 24 + 7 units: the box line can no longer grow, nor the loose one
    EXPECT_EQ(answer(StockPolicy::Block), Keys{"gaseosa"});
    // Back to 24 + 6 = 30 units. The loose line still cannot grow, but its quantity changed, so it
    // is sent; the box line reads as before.
    stepQuantity(cart, "gaseosa", -1);
    EXPECT_EQ(answer(StockPolicy::Block), Keys{"gaseosa"});
    // A line removed and added again is a new line, even with the same figures.
    removeLine(cart, "b");
    EXPECT_EQ(answer(StockPolicy::Allow), (Keys{"gaseosa:caja", "gaseosa"}));  // the policy changed
    addProduct(cart, product("b"), std::nullopt, std::nullopt);
    EXPECT_EQ(answer(StockPolicy::Allow), Keys{"b"});
    // Asking for a full answer sends every line, changed or not, in ticket order.
    EXPECT_EQ(answer(StockPolicy::Allow, true), (Keys{"a", "gaseosa:caja", "gaseosa", "b"}));
    clearCart(cart);
    EXPECT_EQ(answer(StockPolicy::Allow), Keys{});
    addProduct(cart, product("a"), std::nullopt, std::nullopt);
    EXPECT_EQ(answer(StockPolicy::Allow), Keys{"a"});
}

// The kept answer works out only the changed lines' taxes; its totals must be those of the
// whole ticket worked out again, through every change a cashier makes and a change of rate.
TEST(CartViewer, KeptTaxesGiveTheWholeTicketsTotals) {
    // The fixed seed repeats the same changes on each run, so the run and step printed on a
    // failure can be reached again.
    std::mt19937_64 rng(41);
    const std::vector<std::string> rates = {"18", "10.5", "0", "17.99"};
    for (int run = 0; run < 20; ++run) {
        Cart cart;
        CartViewer viewer;
        std::string rate = "18";
        for (int step = 0; step < 60; ++step) {
            // Of ten values, 0 to 3 add a product, 4 and 5 step a quantity, 6 discounts, 7 removes
            // and 8 draws a rate; 9 changes nothing, so an unchanged ticket is answered too. An
            // empty cart always gets a product, because the other branches pick a line with a
            // modulo by the line count.
            const int what = int(rng() % 10);
            // Just eight products, so additions often fall on a line already there.
            const std::string id = "p" + std::to_string(rng() % 8);
            if (what < 4 || cart.lines.empty()) {
                // From 1.00 to 50.99, so the discounts below, at most 49 céntimos, never use up a
                // line.
                const double price = double(rng() % 5000 + 100) / 100;
                addProduct(cart, product(id, {{"price", price}}), std::nullopt, std::nullopt);
            } else if (what < 6) {
                // Steps run from −2 to 2: zero leaves the line alone and a negative one may remove
                // it.
                stepQuantity(cart, cartLineKey(cart.lines[rng() % cart.lines.size()]), int(rng() % 5) - 2);
            } else if (what == 6) {
                const auto& line = cart.lines[rng() % cart.lines.size()];
                cart.lines = applyLineDiscounts(cart.lines, {{cartLineKey(line), tiquel::money::Cents(rng() % 50)}});
            } else if (what == 7) {
                removeLine(cart, cartLineKey(cart.lines[rng() % cart.lines.size()]));
            } else if (what == 8) {
                rate = rates[rng() % rates.size()];
            }
            // About one answer in nine is asked for in full, to show that full and partial answers
            // can be mixed without upsetting the kept taxes.
            const Json kept = viewer.view(cart, rate, StockPolicy::Allow, rng() % 9 == 0);
            const Json whole = cartView(cart, rate, StockPolicy::Allow);
            for (const char* field :
                 {"total", "totalText", "igvText", "baseText", "discountText", "charge", "chargeText"})
                ASSERT_EQ(kept[field], whole[field]) << field << " run " << run << " step " << step;
        }
    }
}

TEST(SaleBuilder, ItemsFieldByField) {
    Cart cart;
    addProduct(cart, product("gaseosa", {{"sunatProductCode", "50202306"}}), kBox, std::nullopt);
    addProduct(cart, product("gaseosa", {{"sunatProductCode", "50202306"}}), kBox, std::nullopt);
    addProduct(cart, product("lomo", {{"isMenuItem", true}, {"price", 28}}), std::nullopt, std::nullopt);
    cart.lines = applyLineDiscounts(cart.lines, {{"lomo", 300}});
    // Added by hand and not through addProduct, with the flag that comes out as isService in the
    // item.
    cart.lines.push_back({product("mano", {{"price", 40}}), std::nullopt, 1, 40, std::nullopt, true, std::nullopt});
    const Json items = buildSaleItems("s1", cart.lines);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["quantity"], 2);
    EXPECT_EQ(items[0]["unitsPerPackage"], 12);
    // Quantity counts boxes and stockUnits counts pieces: 2 × 12 = 24.
    EXPECT_EQ(items[0]["stockUnits"], 24);
    EXPECT_EQ(items[0]["packagingName"], "Caja");
    EXPECT_EQ(items[0]["unitPrice"], 30);
    EXPECT_EQ(items[0]["subtotal"], 60);
    EXPECT_EQ(items[0]["sunatProductCode"], "50202306");
    // A field that does not apply is absent from the item, not null or false.
    EXPECT_FALSE(items[0].contains("discount"));
    EXPECT_FALSE(items[0].contains("noStock"));
    EXPECT_EQ(items[1]["noStock"], true);
    // The 300 céntimos become 3 soles, and 28 − 3 gives the subtotal of 25.
    EXPECT_EQ(items[1]["discount"], 3);
    EXPECT_EQ(items[1]["subtotal"], 25);
    EXPECT_EQ(items[2]["isService"], true);
    EXPECT_EQ(items[2]["saleId"], "s1");
    EXPECT_NE(items[0]["id"], items[1]["id"]);
}

TEST(SaleBuilder, SaleTotalsComeFromTheItems) {
    Cart cart;
    addProduct(cart, product("a", {{"price", 11.8}}), std::nullopt, std::nullopt);
    SaleInput in;
    in.saleId = "s1";
    in.targetTenantId = "t1";
    in.cashierId = "u1";
    in.cashierName = "Caja";
    in.documentType = "BOLETA";
    in.series = "B001";
    in.correlative = 7;
    // MIXED without any list of payments falls back to a single cash payment for the full total.
    in.method = "MIXED";
    in.customerDocType = "1";  // without a number it is left out
    in.change = 820;
    in.now = "2026-12-13T15:00:00.000Z";
    const Json sale = buildSale(in, buildSaleItems("s1", cart.lines));
    EXPECT_EQ(sale["totalAmount"], 11.8);
    // The price includes the tax: 11.80 / 1.18 = 10.00, which leaves 1.80. The rate was not set,
    // so 18 applies.
    EXPECT_EQ(sale["subtotalAmount"], 10);
    EXPECT_EQ(sale["taxAmount"], 1.8);
    EXPECT_EQ(sale["igvRate"], "18");
    ASSERT_EQ(sale["payments"].size(), 1u);
    EXPECT_EQ(sale["payments"][0]["method"], "CASH");
    EXPECT_EQ(sale["payments"][0]["amount"], 11.8);
    // An unset shift or customer is written as null, whereas the document type is left out
    // altogether.
    EXPECT_EQ(sale["shiftId"], nullptr);
    EXPECT_EQ(sale["customerId"], nullptr);
    EXPECT_FALSE(sale.contains("customerDocumentType"));
    EXPECT_EQ(sale["changePEN"], 8.2);
    EXPECT_EQ(sale["currency"], "PEN");
    EXPECT_EQ(sale["exchangeRate"], 1);
    EXPECT_EQ(sale["status"], "COMPLETED");
    EXPECT_EQ(sale["isOfflineSynced"], false);

    // The same input goes on, so what is not set again stays, the change of 820 among it. With a
    // document number present, the type is now written.
    in.method = "YAPE";
    in.customerDoc = "45678912";
    in.igvRate = "10";
    in.currencyDetails = CurrencyDetails{"USD", 3.75, 5.0, std::nullopt, 1.85, 0.0};
    const Json usd = buildSale(in, buildSaleItems("s1", cart.lines));
    EXPECT_EQ(usd["payments"][0]["method"], "YAPE");
    EXPECT_EQ(usd["customerDocumentType"], "1");
    EXPECT_EQ(usd["igvRate"], "10");
    // At 10 percent, 11.80 / 1.10 rounds to 10.73, and the tax is the remaining 1.07.
    EXPECT_EQ(usd["taxAmount"], 1.07);
    EXPECT_EQ(usd["currency"], "USD");
    EXPECT_EQ(usd["amountPaidUSD"], 5);
    EXPECT_EQ(usd["changePEN"], 0);  // the currency details win over the change
}
