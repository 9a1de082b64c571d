/*
 * Checks what the counter offers for sale and how it is shown: whether a time window is open, at
 * what price and stock a product is listed, how it is sold, and what its card and dialogs say. The
 * products are plain JSON built here, and the clock is an argument, so nothing depends on a
 * database or the real time. The cases follow a product's path: prepareCatalogue settles
 * promotions, combos and stock, saleModeOf and findPackaging settle how it can be sold, and
 * productCard turns that into text and buttons. One table ties cardChanges to productCard, because
 * a wrong "unchanged" would leave an old card on the screen.
 */
#include "pos/catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tiquel::pos;
using tiquel::core::lima_instant;
using tiquel::core::previous_day;

namespace {

// Saturday 2026-12-12 in Lima, at a time of day.
LocalInstant saturday(int hour, int minute) { return {"2026-12-12", hour * 60 + minute, 6}; }

// Fields in `extra` replace the defaults of the same name, so a case states just what it is about.
// Left alone, a product costs 10.00, has 5 in stock, belongs to store t1 and has no unit,
// packagings, promotion or combo.
Json product(const std::string& id, Json extra = Json::object()) {
    Json p = {{"id", id}, {"tenantId", "t1"}, {"name", "Producto " + id}, {"price", 10.0}, {"currentStock", 5}};
    p.update(extra);
    return p;
}

}  // namespace

TEST(Catalogue, LimaWallClock) {
    tiquel::core::TimePoint t;
    ASSERT_TRUE(tiquel::core::parse_iso_utc("2026-12-13T04:30:00.000Z", t));
    // Lima is five hours behind UTC, so 04:30 on the 13th falls on the 12th. The day and the
    // weekday have to move together with the clock.
    const auto at = lima_instant(t);  // 23:30 of Saturday the 12th in Lima
    EXPECT_EQ(at.day, "2026-12-12");
    EXPECT_EQ(at.minutes, 23 * 60 + 30);
    EXPECT_EQ(at.weekday, 6);
    // Two wraps at once: the 1st of March goes back to the 28th, as 2027 is no leap year, and the
    // weekday goes from Monday (1) to Sunday (0).
    const auto before = previous_day({"2027-03-01", 0, 1});
    EXPECT_EQ(before.day, "2027-02-28");
    EXPECT_EQ(before.weekday, 0);
}

TEST(Catalogue, WindowsOfPromotionsAndCombos) {
    // Weekdays count from Sunday as 0, so 5 is Friday. The window ends earlier in the day than it
    // starts, which means it runs past midnight.
    const Json fridayNight = {{"days", {5}}, {"hours", {{"from", "22:00"}, {"to", "02:00"}}}};
    struct Case {
        Json window;
        LocalInstant now;
        bool open;
    };
    // After midnight an overnight window belongs to the day it began. At 01:30 on Saturday the
    // minute is 90, before the end at 120, so Friday is the day looked up in the list. The same
    // shift applies to dates: at 01:00 on the 12th, a window valid to the 11th is still open. Both
    // dates of a validity range are included, the start hour is included and the end hour is not.
    // An empty list of days sets no limit.
    const Case cases[] = {
        {fridayNight, saturday(1, 30), true},    // the night began on Friday
        {fridayNight, saturday(22, 30), false},  // Saturday night is not listed
        {{{"days", {5, 6}}, {"hours", {{"from", "22:00"}, {"to", "02:00"}}}}, saturday(22, 30), true},
        {fridayNight, saturday(2, 0), false},  // the end is not included
        {{{"hours", {{"from", "08:00"}, {"to", "12:00"}}}}, saturday(8, 0), true},
        {{{"hours", {{"from", "08:00"}, {"to", "12:00"}}}}, saturday(12, 0), false},
        {{{"hours", {{"from", "8h"}, {"to", "12:00"}}}}, saturday(9, 0), false},  // unreadable: closed
        {{{"validFrom", "2026-12-12"}, {"validTo", "2026-12-12"}}, saturday(9, 0), true},
        {{{"validFrom", "2026-12-13"}}, saturday(9, 0), false},
        {{{"validTo", "2026-12-11"}}, saturday(9, 0), false},
        {{{"validTo", "2026-12-11"}, {"hours", {{"from", "22:00"}, {"to", "02:00"}}}}, saturday(1, 0), true},
        {{{"days", Json::array()}}, saturday(9, 0), true},
        {Json::object(), saturday(9, 0), true},
    };
    for (const auto& c : cases) EXPECT_EQ(windowContains(c.window, c.now), c.open) << c.window.dump();
}

TEST(Catalogue, PromotionsCombosAndTheStockOfVirtualCombos) {
    const Json promo = {{"isActive", true}, {"price", 7.5}, {"hours", {{"from", "08:00"}, {"to", "10:00"}}}};
    // One combo takes two "pan" and one "cafe"; the stock expected below is worked out from these
    // quantities.
    const Json comboOf = {
        {"type", "VIRTUAL"},
        {"isActive", true},
        {"components", {{{"productId", "pan"}, {"quantity", 2}}, {{"productId", "cafe"}, {"quantity", 1}}}}};
    // The base is taken by value, so a variant never alters the shared promo or comboOf that later
    // products use.
    auto with = [](Json base, const char* field, Json value) {
        base[field] = std::move(value);
        return base;
    };
    // The order matters: further down, position 1 is taken to be "cafe" and position 2 "promo".
    const std::vector<Json> products = {
        product("pan", {{"currentStock", 9}}),
        product("cafe", {{"currentStock", 3.5}}),
        product("promo", {{"promo", promo}}),
        product("promoOff", {{"promo", with(promo, "isActive", false)}}),
        product("promoZero", {{"promo", with(promo, "price", 0)}}),
        product("desayuno", {{"combo", comboOf}, {"currentStock", 50}}),
        product("armado", {{"combo", with(comboOf, "type", "ARMADO")}, {"currentStock", 7}}),
        product("menu", {{"combo", comboOf}, {"isMenuItem", true}, {"currentStock", 0}}),
        product("lonche", {{"combo", with(comboOf, "hours", Json{{"from", "16:00"}, {"to", "18:00"}})}}),
        product("inactivo", {{"combo", with(comboOf, "isActive", false)}}),
        product("huerfano", {{"combo", with(comboOf, "components", Json{{{"productId", "nada"}, {"quantity", 1}}})}}),
        product("vacio", {{"combo", with(comboOf, "components", Json::array())}}),
    };
    // Nine o'clock is inside the promotion's 08:00 to 10:00 and outside the afternoon combo's
    // 16:00 to 18:00.
    const auto list = prepareCatalogue(products, saturday(9, 0));
    std::map<std::string, Json> by_id;
    for (const auto& p : list) by_id[p["id"]] = p;
    // The size has to be checked before the lookups below, since operator[] on a map adds a null
    // entry for an id that is not there. Twelve products go in and two are dropped.
    EXPECT_EQ(by_id.size(), 10u);  // the afternoon combo and the inactive one are not listed
    EXPECT_EQ(by_id["promo"]["price"], 7.5);
    // The price before the promotion is kept beside the reduced one.
    EXPECT_EQ(by_id["promo"]["listPrice"], 10.0);
    EXPECT_EQ(by_id["promoOff"]["price"], 10.0);
    // An active promotion priced at zero does not apply, so the product is not given away.
    EXPECT_EQ(by_id["promoZero"]["price"], 10.0);
    // The 50 stored on the combo itself is ignored: 4 pairs of "pan" and 3 "cafe" allow 3 combos.
    EXPECT_EQ(by_id["desayuno"]["currentStock"], 3);  // min(floor(9/2), floor(3.5/1))
    // An ARMADO combo is counted by its own stock, not by that of its components.
    EXPECT_EQ(by_id["armado"]["currentStock"], 7);
    EXPECT_EQ(by_id["menu"]["currentStock"], 0);  // a menu combo keeps its own
    // These two products carry the default stock of 5, so a zero shows that the figure was worked
    // out: a component that cannot be found, or an empty list of them, leaves nothing to sell.
    EXPECT_EQ(by_id["huerfano"]["currentStock"], 0);
    EXPECT_EQ(by_id["vacio"]["currentStock"], 0);
    // Position 2 is still "promo" because the result keeps the order given and neither product
    // before it is dropped.
    EXPECT_EQ(prepareCatalogue(products, saturday(11, 0))[2]["price"], 10.0);  // the promotion ended
    // A component of another store counts as missing.
    auto foreign = products;
    // There is still "pan" for 4 combos, so the zero can come only from "cafe" no longer being
    // found.
    foreign[1]["tenantId"] = "t2";
    for (const auto& p : prepareCatalogue(foreign, saturday(9, 0))) {
        if (p["id"] == "desayuno") {
            EXPECT_EQ(p["currentStock"], 0);
        }
    }
}

TEST(Catalogue, SaleModesAndPackagings) {
    const Json sizes = {{{"id", "s"}, {"name", "Chico"}, {"unitsPerPackage", 1}, {"price", 4}},
                        {{"id", "m"}, {"name", "Grande"}, {"unitsPerPackage", 1}, {"price", 6}}};
    EXPECT_EQ(saleModeOf(product("a")), SaleMode::Direct);
    EXPECT_EQ(saleModeOf(product("a", {{"isMenuItem", true}, {"packagings", sizes}})), SaleMode::Sizes);
    // A menu item without packagings has no size to choose, so it is sold directly.
    EXPECT_EQ(saleModeOf(product("a", {{"isMenuItem", true}})), SaleMode::Direct);
    EXPECT_EQ(saleModeOf(product("a", {{"saleMode", "QUANTITY"}})), SaleMode::Quantity);
    // A stored saleMode wins over what the packagings would suggest.
    EXPECT_EQ(saleModeOf(product("a", {{"saleMode", "DIRECT"}, {"isMenuItem", true}, {"packagings", sizes}})),
              SaleMode::Direct);
    const Json packs = {{{"id", "caja"}, {"name", "Caja"}, {"unitsPerPackage", 12}, {"price", 30}},
                        {{"id", "roto"}, {"name", "Sin precio"}, {"unitsPerPackage", 6}, {"price", 0}}};
    EXPECT_EQ(findPackaging(product("a", {{"packagings", packs}}), "caja")->at("price"), 30);
    // A packaging without a price cannot be sold, so it is treated as not found.
    EXPECT_FALSE(findPackaging(product("a", {{"packagings", packs}}), "roto"));
    EXPECT_FALSE(findPackaging(product("a", {{"packagings", packs}}), std::nullopt));
    // Packagings are also refused when the product is sold by fractions or is a combo, even though
    // "caja" itself is valid.
    EXPECT_FALSE(findPackaging(product("a", {{"packagings", packs}, {"allowFractionalSale", true}}), "caja"));
    EXPECT_FALSE(findPackaging(product("a", {{"packagings", packs}, {"combo", {{"type", "ARMADO"}}}}), "caja"));
}

TEST(Catalogue, ProductCards) {
    const Json packs = {{{"id", "caja"}, {"name", "Caja"}, {"unitsPerPackage", 12}, {"price", 30}},
                        {{"id", "six"}, {"name", "Pack"}, {"unitsPerPackage", 6}, {"price", 16}}};
    const Json soda = product("a", {{"packagings", packs}, {"currentStock", 27}, {"price", 3}});
    // The cart takes part in what can still be added, not in the stock texts. Those speak of all
    // 27 units, 2 x 12 + 3, while the buttons go by the 7 left: a box of 12 is disabled and a pack
    // of 6 is not.
    const Json card = productCard(soda, 20, StockPolicy::Block);  // 7 units left
    EXPECT_EQ(card["priceLabel"], "Precio");
    EXPECT_EQ(card["priceText"], "S/ 3.00");
    EXPECT_EQ(card["stockText"], "Stock disponible: 27 und");
    EXPECT_EQ(card["packStock"], "2 cajas y 3 sueltas");
    // The loose unit comes first, then the packagings in their stored order.
    ASSERT_EQ(card["buttons"].size(), 3u);
    EXPECT_EQ(card["buttons"][0]["label"], "Unidad");
    EXPECT_EQ(card["buttons"][1]["label"], "Caja x12");
    EXPECT_EQ(card["buttons"][1]["enabled"], false);
    EXPECT_EQ(card["buttons"][1]["hint"], "Stock insuficiente para este empaque");
    EXPECT_EQ(card["buttons"][2]["enabled"], true);
    EXPECT_FALSE(card.contains("noStock"));

    // One box of 12 leaves 1.5 units: "caja" goes in the singular and the fraction is written as
    // short as possible, whereas the stock line uses two decimals.
    const Json one =
        productCard(product("b", {{"packagings", {packs[0]}}, {"currentStock", 13.5}}), 0, StockPolicy::Allow);
    EXPECT_EQ(one["packStock"], "1 caja y 1.5 sueltas");
    EXPECT_EQ(one["stockText"], "Stock disponible: 13.50 und");

    const Json weighed =
        productCard(product("c", {{"unit", "KG"}, {"price", 7.5}, {"currentStock", 0}}), 0, StockPolicy::Allow);
    EXPECT_EQ(weighed["priceText"], "S/ 7.50 / kg");
    EXPECT_EQ(weighed["noStock"], "Sin stock en sistema");
    // A menu item gets no warning at zero stock.
    EXPECT_FALSE(productCard(product("d", {{"currentStock", 0}, {"isMenuItem", true}}), 0, StockPolicy::Allow)
                     .contains("noStock"));

    // The dearer size is listed first, so "Desde" has to look for the lowest price, while the
    // buttons keep the stored order.
    const Json sizes = {{{"id", "g"}, {"name", "Grande"}, {"unitsPerPackage", 1}, {"price", 6}},
                        {{"id", "c"}, {"name", "Chico"}, {"unitsPerPackage", 1}, {"price", 4}}};
    const Json coffee = productCard(product("e", {{"isMenuItem", true}, {"packagings", sizes}}), 0, StockPolicy::Allow);
    EXPECT_EQ(coffee["priceLabel"], "Desde");
    EXPECT_EQ(coffee["priceText"], "S/ 4.00");
    EXPECT_EQ(coffee["buttons"][0]["label"], "Grande");
    EXPECT_FALSE(coffee.contains("packStock"));
}

// An answer leaves out a card that reads the same: whenever the rule says "unchanged", the
// two cards must be equal; it says "changed" where they differ.
TEST(Catalogue, ACardChangesWithTheCartOnlyWhereItShows) {
    const Json box = {{"id", "caja"}, {"name", "Caja"}, {"unitsPerPackage", 12}, {"price", 30}};
    const Json sizes = {{{"id", "g"}, {"name", "Grande"}, {"unitsPerPackage", 1}, {"price", 6}}};
    // The quantities are those in the cart before and after a change. With 2 in stock, going from
    // 1 to 2 leaves nothing and the warning appears under Allow; under Block the card stays the
    // same. A menu item gets no warning, so its card does not move. The boxed product is expected
    // to change under both policies.
    const struct {
        Json product;
        double before, after;
        bool changed_allow, changed_block;
    } cases[] = {
        {product("plenty", {{"currentStock", 50}}), 1, 2, false, false},
        {product("last", {{"currentStock", 2}}), 1, 2, true, false},   // "Sin stock en sistema" appears
        {product("gone", {{"currentStock", 2}}), 2, 3, false, false},  // already shown
        {product("weighed", {{"unit", "KG"}, {"currentStock", 1}}), 0.5, 1.0, true, false},
        {product("menu", {{"isMenuItem", true}, {"currentStock", 0}}), 0, 1, false, false},
        {product("boxed", {{"currentStock", 40}, {"packagings", {box}}}), 1, 2, true, true},
        {product("coffee", {{"isMenuItem", true}, {"packagings", sizes}}), 1, 2, false, false},
        {product("same", {{"currentStock", 1}}), 3, 3, false, false},
    };
    for (const auto& c : cases) {
        for (const auto policy : {StockPolicy::Allow, StockPolicy::Block}) {
            const bool changed = cardChanges(c.product, c.before, c.after, policy);
            EXPECT_EQ(changed, policy == StockPolicy::Allow ? c.changed_allow : c.changed_block) << c.product["id"];
            if (!changed) {
                // The cards are compared only when the rule says "unchanged", the answer that
                // would keep an old card on the screen. A "changed" answer is held to the table
                // alone.
                EXPECT_EQ(productCard(c.product, c.before, policy), productCard(c.product, c.after, policy))
                    << c.product["id"];
            }
        }
    }
}

TEST(Catalogue, QuantityKeypadAndSizeChooser) {
    const Json kilo = quantityDialog(product("q", {{"unit", "KG"}}));
    EXPECT_EQ(kilo["title"], "¿Cuántos kilos?");
    EXPECT_EQ(kilo["quick"][0]["label"], "1/4 kg");
    // The values are texts with a point, ready to be typed into the keypad, unlike the labels.
    EXPECT_EQ(kilo["quick"][0]["value"], "0.25");
    // The quick amounts depend on the unit: three quarters of a kilo is 750 when the product is
    // sold in grams.
    EXPECT_EQ(quantityDialog(product("q", {{"unit", "GR"}}))["quick"][3]["value"], "750");
    EXPECT_EQ(quantityDialog(product("q", {{"unit", "MTR"}}))["title"], "¿Cuántos metros?");
    EXPECT_EQ(quantityDialog(product("q"))["title"], "¿Cuántas unidades?");
    const Json sizes = {{{"id", "g"}, {"name", "Grande"}, {"unitsPerPackage", 1}, {"price", 6}}};
    const Json chooser = sizeDialog(product("e", {{"name", "Café pasado"}, {"packagings", sizes}}));
    EXPECT_EQ(chooser["title"], "Tamaño de Café pasado");
    EXPECT_EQ(chooser["sizes"][0]["priceText"], "S/ 6.00");
}
