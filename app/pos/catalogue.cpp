/*
 * Turns stored product records into what the counter sells and shows at a given moment.
 * prepareProduct comes first: it applies a running promotion, withdraws combos outside their
 * window and works out the stock of virtual combos, and prepareCatalogue runs it over a whole
 * list. The cards and dialogs then read the prepared record, taking their packagings from
 * packagingsOf, so an unusable packaging is offered nowhere. productCard also depends on the units
 * already in the cart, and cardChanges tells when a change in those units can alter the card, so
 * the two must be kept in step.
 */
#include "pos/catalogue.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/fields.hpp"
#include "core/text.hpp"
#include "money/money.hpp"

namespace tiquel::pos {

using namespace money;
using core::flag_of;
using core::member;
using core::number_of;
using core::text_of;

namespace {

// "HH:MM" in minutes since midnight; -1 when it is not such a time.
int parse_hhmm(const Json* v) {
    // Two conversions exactly means both numbers were read and nothing follows them, since a
    // trailing character would fill tail and make it three.
    if (!v || !v->is_string()) return -1;
    const std::string& s = v->get_ref<const std::string&>();
    unsigned h = 0, m = 0;
    char tail = 0;
    if (s.size() < 4 || s.size() > 5 || std::sscanf(s.c_str(), "%2u:%2u%c", &h, &m, &tail) != 2) return -1;
    // The colon must be third from the end, which forces two-digit minutes: "9:05" gives 545,
    // while "09:5" is refused.
    if (s[s.size() - 3] != ':' || h > 23 || m > 59) return -1;
    return static_cast<int>(h * 60 + m);
}

// floor(a ÷ b) of two amounts kept to 3 decimals.
double floor_quotient(double a, double b) {
    // Both amounts become whole thousandths before dividing, so binary fractions can't lose a
    // unit: 0.3 ÷ 0.1 is 300 / 100 = 3, where plain doubles would floor to 2.
    const BigInt x = rescale(decimalFromNumber(a), 3), y = rescale(decimalFromNumber(b), 3);
    BigInt q = x / y;
    // Integer division drops towards zero, so a negative quotient with a remainder goes one lower:
    // -1 ÷ 2 gives 0 and then -1.
    if ((x % y != 0) && ((x < 0) != (y < 0))) q -= 1;
    return static_cast<double>(q.convert_to<long long>());
}

}  // namespace

// Every restriction present must hold: hours, first and last date, weekdays. One that is absent
// doesn't restrict, so an empty window contains any moment.
bool windowContains(const Json& window, const LocalInstant& now) {
    LocalInstant day = now;
    const Json* hours = member(window, "hours");
    if (hours && hours->is_object()) {
        const int from = parse_hhmm(member(*hours, "from")), to = parse_hhmm(member(*hours, "to"));
        // An hours object with a missing or unreadable end closes the window altogether instead of
        // being ignored.
        if (from < 0 || to < 0) return false;
        // An end before the start means the window crosses midnight. With 22:00 to 02:00, 23:00
        // and 01:00 are inside and 02:00 is not. Equal times fall to the other branch, which no
        // minute satisfies.
        if (to < from) {
            if (!(now.minutes >= from || now.minutes < to)) return false;
            if (now.minutes < to) day = core::previous_day(now);  // the night began the day before
        } else if (!(from <= now.minutes && now.minutes < to)) {
            return false;
        }
    }
    // From here on `day` is the day the window opened, not necessarily today: at 01:00 on
    // Saturday, a 22:00 to 02:00 window is checked as Friday. Dates are compared as text, so the
    // stored ones must be written like LocalInstant's day; both limits are inclusive.
    const std::string validFrom = text_of(window, "validFrom"), validTo = text_of(window, "validTo");
    if (!validFrom.empty() && day.day < validFrom) return false;
    if (!validTo.empty() && day.day > validTo) return false;
    const Json* days = member(window, "days");
    // An empty list allows any weekday. Entries that aren't numbers match nothing, so a list
    // holding only those refuses every day.
    if (days && days->is_array() && !days->empty()) {
        const bool listed = std::any_of(days->begin(), days->end(), [&](const Json& d) {
            return d.is_number() && d.get<double>() == static_cast<double>(day.weekday);
        });
        if (!listed) return false;
    }
    return true;
}

bool isMenuItem(const Json& product) { return flag_of(product, "isMenuItem"); }
bool isCombo(const Json& product) {
    const Json* c = member(product, "combo");
    return c && c->is_object();
}
bool soldByFractions(const Json& product) { return flag_of(product, "allowFractionalSale"); }

std::string unitOf(const Json& product) {
    const std::string unit = text_of(product, "unit");
    return unit.empty() ? "UND" : unit;
}

namespace {
struct UnitWords {
    std::string_view code, shortText, name;
};
// The codes stay as stored (peers and files rely on them); people read Spanish.
constexpr UnitWords kUnitWords[] = {
    {"UND", "und", "Unidad"},    {"KG", "kg", "Kilogramo"},         {"LT", "lt", "Litro"},
    {"GR", "gr", "Gramo"},       {"PQTE", "pqte", "Paquete"},       {"MTR", "mtr", "Metro"},
    {"PZA", "pza", "Pieza"},     {"ROLL", "rollo", "Rollo"},        {"BOX", "caja", "Caja"},
    {"BOLSA", "bolsa", "Bolsa"}, {"VARILLA", "varilla", "Varilla"},
};
}  // namespace

// A code outside the table is shown in lower case here, while unitName shows it as stored.
std::string unitText(std::string_view unit) {
    for (const auto& u : kUnitWords) {
        if (u.code == unit) return std::string(u.shortText);
    }
    return core::lower_case(unit);
}

std::string unitName(std::string_view unit) {
    for (const auto& u : kUnitWords) {
        if (u.code == unit) return std::string(u.name) + " (" + std::string(u.code) + ")";
    }
    return std::string(unit);
}

// Gives copies of the packagings that can be sold: with an id, a price above 0 and a whole number
// of units from 1 up. A pack of 1.5 units is skipped because the cast leaves 1. Products sold by
// fractions have none.
std::vector<Json> packagingsOf(const Json& product) {
    std::vector<Json> out;
    const Json* list = member(product, "packagings");
    if (!list || !list->is_array() || soldByFractions(product)) return out;
    for (const auto& p : *list) {
        if (!p.is_object() || text_of(p, "id").empty() || number_of(p, "price") <= 0) continue;
        const double units = number_of(p, "unitsPerPackage");
        if (units < 1 || units != static_cast<double>(static_cast<long long>(units))) continue;
        out.push_back(p);
    }
    return out;
}

// A recognised stored mode wins. With any other text, or none, a menu item with at least one
// usable packaging asks for its size, and the rest are sold directly.
SaleMode saleModeOf(const Json& product) {
    const std::string mode = text_of(product, "saleMode");
    if (mode == "SIZES") return SaleMode::Sizes;
    if (mode == "QUANTITY") return SaleMode::Quantity;
    if (mode == "DIRECT") return SaleMode::Direct;
    return isMenuItem(product) && !packagingsOf(product).empty() ? SaleMode::Sizes : SaleMode::Direct;
}

// Searches only the usable packagings, so an id that is stored but unusable is not found. The list
// is a temporary that ends with the loop, which is why the match is returned as a copy.
std::optional<Json> findPackaging(const Json& product, const std::optional<std::string>& packagingId) {
    if (!packagingId || isCombo(product) || soldByFractions(product)) return std::nullopt;
    for (auto& p : packagingsOf(product)) {
        if (text_of(p, "id") == *packagingId) return p;
    }
    return std::nullopt;
}

// Expects the record as stored. Given an already prepared one while its promotion runs, it would
// copy the promotional price into listPrice and lose the regular one. `component` looks up a
// combo's parts by product id.
std::optional<Json> prepareProduct(Json product, const LocalInstant& now,
                                   const std::function<std::optional<Json>(const std::string&)>& component) {
    // Prepared in place: the record read is not needed as it was.
    Json& out = product;
    const Json* promo = member(out, "promo");
    if (promo && promo->is_object() && flag_of(*promo, "isActive") && number_of(*promo, "price") > 0 &&
        windowContains(*promo, now)) {
        const double promoPrice = number_of(*promo, "price");
        // The regular price must be saved before it is overwritten. The presence of listPrice is
        // also what productCard reads to mark a promotion.
        out["listPrice"] = number_of(out, "price");
        out["price"] = promoPrice;
    }
    if (!isCombo(out)) return product;
    const Json& combo = out["combo"];
    // No value means the combo isn't on sale now, and prepareCatalogue leaves it out.
    if (!flag_of(combo, "isActive") || !windowContains(combo, now)) return std::nullopt;
    // A virtual combo can be put together as many times as its scarcest part allows: 10 in stock
    // at 2 each allow 5, 7 at 3 each allow 2, so its stock is 2. Other combos, and menu items,
    // keep their stored stock.
    if (text_of(combo, "type") == "VIRTUAL" && !isMenuItem(out)) {
        const Json* components = member(combo, "components");
        const std::string tenant = text_of(out, "tenantId");
        std::optional<double> stock;
        if (components && components->is_array() && !components->empty()) {
            for (const auto& c : *components) {
                const double quantity = number_of(c, "quantity");
                const auto part = quantity > 0 ? component(text_of(c, "productId")) : std::nullopt;
                // A part that isn't found, belongs to another tenant or has no quantity above 0
                // counts as 0, so the combo can't show more than 0.
                const double allows = part && text_of(*part, "tenantId") == tenant
                                          ? floor_quotient(number_of(*part, "currentStock"), quantity)
                                          : 0;
                stock = stock ? std::min(*stock, allows) : allows;
            }
        }
        // A virtual combo without components gets 0, replacing whatever stock was stored.
        out["currentStock"] = stock.value_or(0);
    }
    return product;
}

std::vector<Json> prepareCatalogue(const std::vector<Json>& products, const LocalInstant& now) {
    // Parts are looked up among the records as received, not the prepared ones, so the order of
    // the list doesn't matter and a part that is itself a combo counts with its stored stock. A
    // part absent from `products` counts as 0.
    const auto find = [&](const std::string& id) -> std::optional<Json> {
        for (const auto& p : products) {
            if (text_of(p, "id") == id) return p;
        }
        return std::nullopt;
    };
    std::vector<Json> out;
    for (const auto& p : products) {
        if (auto prepared = prepareProduct(p, now, find)) out.push_back(std::move(*prepared));
    }
    return out;
}

// Only the exact text "BLOCK" blocks; a missing or unknown policy allows selling without stock.
StockPolicy stockPolicyOf(const Json& tenant) {
    return text_of(tenant, "negativeStockPolicy") == "BLOCK" ? StockPolicy::Block : StockPolicy::Allow;
}

std::string solesText(double soles) { return formatSoles(centsFromSoles(soles)); }

// Whole amounts are shown without decimals, the rest with two.
std::string stockText(double stock) {
    if (stock == static_cast<double>(static_cast<long long>(stock))) return numberText(stock);
    return toFixedText(stock, 2);
}

// `inCart` is in units, not packagings. With 10 in stock and 4 in the cart, 6 are left and a pack
// of 12 is short: Block refuses it, Allow sells it but still reports the shortage.
PackagingCheck checkPackaging(const Json& product, const Json& packaging, double inCart, StockPolicy policy) {
    const double left = subtractRounded(number_of(product, "currentStock"), inCart, 3);
    const bool enough = left >= number_of(packaging, "unitsPerPackage");
    if (policy == StockPolicy::Block) return {enough, !enough};
    return {true, !enough};
}

namespace {

std::string plural(const std::string& word) {
    if (word.empty()) return word;
    const char last = word.back();
    const std::string_view tail = word.size() >= 2 ? std::string_view(word).substr(word.size() - 2) : "";
    // An accented vowel takes two bytes in UTF-8, so it is compared with the last two bytes and
    // not the last one. "caja" becomes "cajas" and "rol" becomes "roles".
    const bool vowel = std::string_view("aeiou").find(last) != std::string_view::npos || tail == "á" || tail == "é" ||
                       tail == "í" || tail == "ó" || tail == "ú";
    return word + (vowel ? "s" : "es");
}

}  // namespace

// Must cover each use productCard makes of `inCart`: the packaging buttons' stock check and the
// out-of-stock notice. A new use there needs its case here, or the card would stay stale.
bool cardChanges(const Json& product, double before, double after, StockPolicy policy) {
    if (before == after) return false;
    const bool menu = isMenuItem(product);
    const Json* listed = member(product, "packagings");  // any listed: the buttons may change
    const bool packs = listed && listed->is_array() && !listed->empty();
    // These cards check stock per packaging, so any change counts. Answering true too often costs
    // only a needless rebuild.
    if (packs && !menu && saleModeOf(product) != SaleMode::Sizes) return true;
    if (policy != StockPolicy::Allow || menu) return false;
    const double stock = number_of(product, "currentStock");
    // The notice changes only when what is left crosses 0. With 5 in stock, going from 4 to 5 in
    // the cart brings it up; going from 3 to 4 changes nothing.
    return (subtractRounded(stock, before, 3) <= 0) != (subtractRounded(stock, after, 3) <= 0);
}

// Expects a prepared product. The stock texts show the full stock, without taking off `inCart`;
// only the notice and the packaging buttons take the cart into account.
Json productCard(const Json& product, double inCart, StockPolicy policy) {
    const std::string unit = unitOf(product);
    const SaleMode mode = saleModeOf(product);
    const auto packagings = packagingsOf(product);
    const bool menu = isMenuItem(product);
    const double stock = number_of(product, "currentStock");
    Json card = {{"id", text_of(product, "id")},
                 {"name", text_of(product, "name")},
                 {"category", text_of(product, "category")},
                 {"mode", mode == SaleMode::Sizes      ? "SIZES"
                          : mode == SaleMode::Quantity ? "QUANTITY"
                                                       : "DIRECT"},
                 {"unit", unit},
                 {"isCombo", isCombo(product)},
                 {"promo", member(product, "listPrice") != nullptr}};
    const std::string image = text_of(product, "imageUrl");
    card["imageUrl"] = image.empty() ? Json(nullptr) : Json(image);
    // With sizes, the card shows the cheapest one as a starting price, and the product's own price
    // isn't shown.
    if (mode == SaleMode::Sizes && !packagings.empty()) {
        double lowest = number_of(packagings.front(), "price");
        for (const auto& p : packagings) lowest = std::min(lowest, number_of(p, "price"));
        card["priceLabel"] = "Desde";
        card["priceText"] = solesText(lowest);
    } else {
        card["priceLabel"] = "Precio";
        card["priceText"] = solesText(number_of(product, "price")) + (unit == "UND" ? "" : " / " + unitText(unit));
    }
    card["stockText"] = "Stock disponible: " + stockText(stock) + " " + unitText(unit);
    if (policy == StockPolicy::Allow && !menu && subtractRounded(stock, inCart, 3) <= 0) {
        card["noStock"] = "Sin stock en sistema";
    }
    Json buttons = Json::array();
    // Sizes and menu items get one button per packaging, enabled whatever the stock, and no button
    // for a loose unit.
    if (!packagings.empty() && (menu || mode == SaleMode::Sizes)) {
        for (const auto& p : packagings) {
            buttons.push_back({{"packagingId", text_of(p, "id")},
                               {"label", text_of(p, "name")},
                               {"priceText", solesText(number_of(p, "price"))},
                               {"enabled", true}});
        }
    } else if (!packagings.empty()) {
        // A null packagingId stands for the loose unit, which stays enabled under either policy.
        buttons.push_back({{"packagingId", nullptr},
                           {"label", "Unidad"},
                           {"priceText", solesText(number_of(product, "price"))},
                           {"enabled", true}});
        for (const auto& p : packagings) {
            const auto check = checkPackaging(product, p, inCart, policy);
            Json b = {{"packagingId", text_of(p, "id")},
                      {"label", text_of(p, "name") + " x" + numberText(number_of(p, "unitsPerPackage"))},
                      {"priceText", solesText(number_of(p, "price"))},
                      {"enabled", check.allowed},
                      {"shortStock", check.short_stock}};
            if (!check.allowed) b["hint"] = "Stock insuficiente para este empaque";
            buttons.push_back(std::move(b));
        }
        // The stock is split by the first packaging alone: 30 units in boxes of 12 read "2 cajas y
        // 6 sueltas". At 0 or below there is nothing to split.
        if (!menu && stock > 0) {
            const auto& first = packagings.front();
            const double per = number_of(first, "unitsPerPackage");
            const double packs = floor_quotient(stock, per);
            const double loose = subtractRounded(stock, multiplyRounded(packs, per, 3), 3);
            const std::string name = core::lower_case(text_of(first, "name"));
            card["packStock"] = numberText(packs) + " " + (packs == 1 ? name : plural(name)) + " y " +
                                numberText(loose) + (loose == 1 ? " suelta" : " sueltas");
        }
    }
    card["buttons"] = buttons;
    return card;
}

}  // namespace tiquel::pos

namespace tiquel::pos {

Json quantityDialog(const Json& product) {
    struct Quick {
        const char* label;
        double value;
    };
    // Units without a case here keep "unidad" and get no quick buttons. The words set below are
    // masculine and take a plain "s", which the title relies on.
    const std::string unit = unitOf(product);
    std::string word = "unidad";
    std::vector<Quick> quick;
    if (unit == "KG") {
        word = "kilo";
        quick = {{"1/4 kg", 0.25}, {"1/2 kg", 0.5}, {"1 kg", 1}, {"2 kg", 2}};
    } else if (unit == "MTR") {
        word = "metro";
        quick = {{"1/2 m", 0.5}, {"1 m", 1}, {"5 m", 5}, {"10 m", 10}};
    } else if (unit == "LT") {
        word = "litro";
        quick = {{"1/4 l", 0.25}, {"1/2 l", 0.5}, {"1 l", 1}, {"4 l", 4}};
    } else if (unit == "GR") {
        word = "gramo";
        // The largest quick value, 750, stays within the 999 that kMaxLineQuantity sets for a
        // line.
        quick = {{"100 g", 100}, {"250 g", 250}, {"500 g", 500}, {"750 g", 750}};
    }
    Json buttons = Json::array();
    for (const auto& q : quick) buttons.push_back({{"label", q.label}, {"value", numberText(q.value)}});
    return {{"productId", text_of(product, "id")},
            {"name", text_of(product, "name")},
            {"title", word == "unidad" ? std::string("¿Cuántas unidades?") : "¿Cuántos " + word + "s?"},
            {"unitWord", word},
            {"priceText", solesText(number_of(product, "price"))},
            {"quick", buttons}};
}

Json sizeDialog(const Json& product) {
    Json sizes = Json::array();
    // With no usable packaging the dialog has an empty list of sizes.
    for (const auto& p : packagingsOf(product)) {
        sizes.push_back({{"packagingId", text_of(p, "id")},
                         {"name", text_of(p, "name")},
                         {"priceText", solesText(number_of(p, "price"))}});
    }
    return {
        {"productId", text_of(product, "id")}, {"title", "Tamaño de " + text_of(product, "name")}, {"sizes", sizes}};
}

}  // namespace tiquel::pos
