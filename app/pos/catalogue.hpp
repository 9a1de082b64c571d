#pragma once
// The product list the counter sells from: selling prices with promotions, combos in their
// time windows, sale modes and packagings, and the product cards the sales screen draws.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"

namespace tiquel::pos {

using Json = nlohmann::json;

using core::LocalInstant;

// Whether a promotion's or combo's window (validFrom, validTo, days, hours) holds `now`.
bool windowContains(const Json& window, const LocalInstant& now);

enum class SaleMode { Direct, Sizes, Quantity };
SaleMode saleModeOf(const Json& product);
bool isMenuItem(const Json& product);
bool isCombo(const Json& product);
bool soldByFractions(const Json& product);
std::string unitOf(const Json& product);  // UND when absent
// A unit code as a shop reads it next to a quantity: "und", "kg", "caja", "rollo".
std::string unitText(std::string_view unit);
// A unit code's name in a list to choose from: "Unidad (UND)", "Caja (BOX)".
std::string unitName(std::string_view unit);
// The packagings of a product that are well formed (an id, a price above 0, whole units).
std::vector<Json> packagingsOf(const Json& product);

// The product's own packaging with the id given, or none when no packaging was given, the
// product is a combo or it is sold by fractions.
std::optional<Json> findPackaging(const Json& product, const std::optional<std::string>& packagingId);

// A product ready to sell at `now`: its selling price, and for a VIRTUAL combo the stock its
// components allow; none when it is a combo that is not on sale now. `component` finds a
// product by id.
std::optional<Json> prepareProduct(Json product, const LocalInstant& now,
                                   const std::function<std::optional<Json>(const std::string&)>& component);
std::vector<Json> prepareCatalogue(const std::vector<Json>& products, const LocalInstant& now);

enum class StockPolicy { Allow, Block };
StockPolicy stockPolicyOf(const Json& tenant);

// "S/ 3.50"
std::string solesText(double soles);
// Stock as the cards show it: whole numbers as they are, others with 2 decimals.
std::string stockText(double stock);

}  // namespace tiquel::pos

namespace tiquel::pos {

// The card of a prepared product on the sales screen. `inCart` is how many of its units the
// ticket holds already.
Json productCard(const Json& product, double inCart, StockPolicy policy);
// Whether the card reads differently with `after` units of the product in the cart than with
// `before` (its packaging buttons, or "Sin stock en sistema" coming or going).
bool cardChanges(const Json& product, double before, double after, StockPolicy policy);

// Whether a packaging may be added: under BLOCK the stock not yet in the ticket must cover
// its units; under ALLOW it always may (`short_stock` then says the stock does not).
struct PackagingCheck {
    bool allowed = true;
    bool short_stock = false;
};
PackagingCheck checkPackaging(const Json& product, const Json& packaging, double inCart, StockPolicy policy);

}  // namespace tiquel::pos

namespace tiquel::pos {

// The keypad of a weighed or measured product: its title, unit word and quick amounts.
Json quantityDialog(const Json& product);
// The size chooser of a product sold by sizes.
Json sizeDialog(const Json& product);

}  // namespace tiquel::pos
