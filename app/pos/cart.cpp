/*
 * Keeps a sales ticket: adds, steps, sets and removes lines, works out discounts, and renders the
 * result as JSON. Lines are identified by a key made of the product id and, when present, the
 * packaging id. Quantity changes on an existing line go through requantify, so the subtotal
 * follows and an old discount is dropped. Discount texts live in a DiscountDraft, become céntimos
 * in lineDiscountFromText, and are applied by key in applyLineDiscounts. Both views build rows
 * from keys, facts and states held in cart order; CartViewer also remembers its last answer, to
 * send just the rows that changed.
 */
#include "pos/cart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "money/igv.hpp"
#include "money/money.hpp"

namespace tiquel::pos {

using namespace money;
using core::number_of;
using core::text_of;
using core::text_view;

namespace {

// A new quantity drops the discount, which was set for the old one.
std::optional<Notice> requantify(CartLine& line, Quantity quantity) {
    const bool had_discount = line.discount.has_value();
    line.quantity = quantity;
    line.discount.reset();
    // The new quantity has to be in place first, since cartLineAmount reads it from the line.
    line.subtotal = safeCents(cartLineAmount(line));
    if (!had_discount) return std::nullopt;
    return Notice{"Se quito el descuento de " + text_of(line.product, "name") + ": cambio la cantidad", 3000};
}

// A step up never passes 99; a line already there stays as it is.
std::optional<Quantity> stepped_up(Quantity quantity, Quantity delta) {
    // From 98.5 a step of 1 lands on 99, not 99.5. At 99 or above nullopt tells the caller to
    // leave both the line and its discount alone.
    if (quantity >= kMaxStepQuantity) return std::nullopt;
    return std::min(quantity + delta, kMaxStepQuantity);
}

// A number the counter reads as a quantity: to three decimals, from the smallest fraction to
// 999, or whole from 1 to 999.
Quantity clamped_quantity(double value, bool fractions) {
    // Rounding comes before clamping: 0.0004 becomes 0 and is lifted to 0.001. The whole-number
    // branch below floors instead, so 2.7 gives 2, and 0.5 is lifted to 1.
    if (fractions) return Quantity::ofNumber(std::clamp(roundTo(value, 3), 0.001, kMaxLineQuantity.number()));
    return Quantity::ofNumber(std::clamp(std::floor(value), 1.0, kMaxLineQuantity.number()));
}

}  // namespace

// Product "7" has the key "7" when sold loose and "7:3" in packaging "3", so the two stay separate
// lines. lineProductId and has_key take this layout apart and must change along with it.
std::string cartLineKey(const Json& product, const std::optional<Json>& packaging) {
    const std::string id = text_of(product, "id");
    return packaging ? id + ":" + text_of(*packaging, "id") : id;
}

std::string cartLineKey(const CartLine& line) {
    return line.key.empty() ? cartLineKey(line.product, line.packaging) : line.key;
}

double cartLineUnitPrice(const Json& product, const std::optional<Json>& packaging) {
    return packaging ? number_of(*packaging, "price") : number_of(product, "price");
}

double cartLineUnitPrice(const CartLine& line) { return cartLineUnitPrice(line.product, line.packaging); }

namespace {

// `perPackage`: the packaging's units, when the line has one.
double stock_units(const CartLine& line, double perPackage) {
    return line.packaging ? multiplyRounded(line.quantity.number(), perPackage, 3) : line.quantity.number();
}

}  // namespace

double cartLineStockUnits(const CartLine& line) {
    return stock_units(line, line.packaging ? number_of(*line.packaging, "unitsPerPackage") : 1);
}

double cartLineAmount(const CartLine& line) { return cartLineAmountFor(line, line.quantity); }

double cartLineAmountFor(const CartLine& line, Quantity quantity) {
    return solesTimesQuantity(cartLineUnitPrice(line), quantity.decimal());
}

// The cost price applies to one stock unit, so packs are multiplied out first: 2 packs of 12 at a
// cost of 0.50 come to 24 * 0.50 = 12.00.
double cartLineCost(const CartLine& line) {
    return solesTimesQuantity(number_of(line.product, "costPrice"), cartLineStockUnits(line));
}

namespace {

// The product of a line, read from its key when it keeps one: this runs over every line on
// each scan.
std::string_view lineProductId(const CartLine& l) {
    if (l.key.empty()) return text_view(l.product, "id");
    if (!l.packaging) return l.key;
    // The packaging id and its colon are cut off the end: from "7:3" with packaging "3" the last
    // two characters go, leaving "7". Cutting by length works even when an id contains a colon.
    // The result points into the line, which must outlive it.
    const std::size_t pack = text_view(*l.packaging, "id").size() + 1;
    return std::string_view(l.key).substr(0, l.key.size() >= pack ? l.key.size() - pack : 0);
}

}  // namespace

double unitsInCart(const std::vector<CartLine>& lines, const std::string& productId) {
    std::vector<double> units;
    for (const auto& l : lines) {
        if (lineProductId(l) == productId) units.push_back(cartLineStockUnits(l));
    }
    if (units.size() <= 1) return units.empty() ? 0 : units.front();
    return sumRounded(units, 3);
}

// Works on its own copy of the lines and returns it. A line missing from `byKey` loses the
// discount it had. A wanted discount is limited to the line's amount before discount, so the
// subtotal stops at zero: 15.00 off a 10.00 line becomes 10.00 off.
std::vector<CartLine> applyLineDiscounts(std::vector<CartLine> lines, const std::map<std::string, Cents>& byKey) {
    for (auto& line : lines) {
        const Cents amount = safeCents(cartLineAmount(line));
        const auto it = byKey.find(cartLineKey(line));
        const Cents wanted = it == byKey.end() ? 0 : it->second;
        const Cents discount = std::clamp<Cents>(wanted, 0, amount);
        if (discount > 0) {
            line.discount = discount;
            line.subtotal = subtractCents(amount, discount);
        } else {
            line.discount.reset();
            line.subtotal = amount;
        }
    }
    return lines;
}

namespace {

// cartLineKey(line) == key, without building the key: this runs over every line on each scan.
bool has_key(const CartLine& line, std::string_view key) {
    if (!line.key.empty()) return line.key == key;
    const std::string_view id = text_view(line.product, "id");
    if (!line.packaging) return key == id;
    const std::string_view pack = text_view(*line.packaging, "id");
    // The length test comes first, so that key[id.size()] is read only when the key is long enough
    // to have it.
    return key.size() == id.size() + 1 + pack.size() && key.substr(0, id.size()) == id && key[id.size()] == ':' &&
           key.substr(id.size() + 1) == pack;
}

}  // namespace

CartLine* findLine(Cart& cart, const std::string& key) {
    for (auto& l : cart.lines) {
        if (has_key(l, key)) return &l;
    }
    return nullptr;
}

std::optional<Notice> addProduct(Cart& cart, const Json& product, const std::optional<Json>& packaging,
                                 std::optional<Quantity> typedQuantity) {
    // The copy is what the other overload moves from, so the caller's product stays intact.
    return addProduct(cart, Json(product), packaging, typedQuantity);
}

// Adding a key that is already in the cart grows its line instead of making another. Without a
// typed quantity, or with packaging, the step is 1 and stops at 99. A typed quantity is added in
// full up to 999, and beyond that it is refused before anything in the cart changes. A notice
// comes back when the change dropped a discount.
std::optional<Notice> addProduct(Cart& cart, Json&& product, const std::optional<Json>& packaging,
                                 std::optional<Quantity> typedQuantity) {
    const std::string key = cartLineKey(product, packaging);
    const bool typed = typedQuantity.has_value() && !packaging;
    const Quantity quantity = typed ? *typedQuantity : 1;
    CartLine* existing = findLine(cart, key);
    if (typed) {
        const Quantity current = existing ? existing->quantity : 0;
        if (current + quantity > kMaxLineQuantity) {
            throw UserError("No se agrego: " + text_of(product, "name") + " pasaria de 999 en una linea");
        }
    }
    std::optional<Notice> notice;
    if (existing) {
        const auto next = typed ? std::optional(existing->quantity + quantity) : stepped_up(existing->quantity, 1);
        if (next) notice = requantify(*existing, *next);
    } else {
        // The running serial gives a line that is removed and added again under the same key a
        // different number, which is how CartViewer tells the two apart. The key was built earlier
        // because `product` is moved away here.
        CartLine line{std::move(product), packaging,      quantity, 0, std::nullopt, false,
                      std::nullopt,       ++cart.serials, key};
        line.subtotal = safeCents(cartLineAmount(line));
        cart.lines.push_back(std::move(line));
    }
    cart.selected = key;
    return notice;
}

// Stepping down to zero or below removes the line, so 0.5 less 1 does so too, and no notice is
// given for a discount that goes with it.
std::optional<Notice> stepQuantity(Cart& cart, const std::string& key, int delta) {
    CartLine* line = findLine(cart, key);
    if (!line || delta == 0) return std::nullopt;
    if (delta > 0) {
        const auto next = stepped_up(line->quantity, delta);
        return next ? requantify(*line, *next) : std::nullopt;
    }
    const Quantity next = line->quantity + Quantity(delta);
    if (next <= 0) {
        removeLine(cart, key);
        return std::nullopt;
    }
    return requantify(*line, next);
}

// Lowering a quantity passes even when the ticket already exceeds the stock, and menu items are
// not checked.
void checkQuantityStock(const Cart& cart, const std::string& key, Quantity quantity, StockPolicy policy) {
    if (policy != StockPolicy::Block) return;
    const auto line =
        std::find_if(cart.lines.begin(), cart.lines.end(), [&](const CartLine& l) { return l.key == key; });
    if (line == cart.lines.end() || isMenuItem(line->product) || quantity <= line->quantity) return;
    const double perPackage = line->packaging ? number_of(*line->packaging, "unitsPerPackage") : 1;
    // What the product takes on its other lines is the cart's total less this line's present
    // share. With 10 loose units and one pack of 12, asking for 2 packs leaves 10 for the others
    // and 24 wanted, so a stock of 30 refuses it.
    const double others = sumRounded(
        std::array{unitsInCart(cart.lines, text_of(line->product, "id")), -stock_units(*line, perPackage)}, 3);
    const double wanted = line->packaging ? multiplyRounded(quantity.number(), perPackage, 3) : quantity.number();
    const double stock = number_of(line->product, "currentStock");
    if (sumRounded(std::array{others, wanted}, 3) <= stock) return;
    const std::string name = text_of(line->product, "name");
    if (line->packaging)
        throw UserError("Stock insuficiente para " + text_of(*line->packaging, "name") + " de " + name);
    throw UserError("Stock insuficiente para " + name + ": hay " + numberText(std::max(stock, 0.0)) + " en stock.");
}

bool lineTakesFractions(const CartLine& line) {
    if (line.packaging) return false;
    const std::string unit = unitOf(line.product);
    return soldByFractions(line.product) || unit == "KG" || unit == "LT" || unit == "GR" || unit == "MTR";
}

std::optional<Notice> setQuantity(Cart& cart, const std::string& key, double quantity) {
    if (!std::isfinite(quantity)) throw UserError("La cantidad no es un número válido.");
    // Zero would become the smallest fraction and sell the line for S/ 0.00.
    if (!(quantity > 0)) throw UserError("La cantidad debe ser mayor que 0.");
    CartLine* line = findLine(cart, key);
    if (!line) return std::nullopt;
    // A line sold whole is rounded before clamped_quantity floors it, so 2.6 becomes 3 here, while
    // the same number from the keypad becomes 2.
    const Quantity next =
        lineTakesFractions(*line) ? clamped_quantity(quantity, true) : clamped_quantity(roundTo(quantity, 0), false);
    // Returning early keeps the discount, which requantify would drop even for an unchanged
    // quantity.
    if (next == line->quantity) return std::nullopt;
    return requantify(*line, next);
}

void removeLine(Cart& cart, const std::string& key) {
    const auto it =
        std::find_if(cart.lines.begin(), cart.lines.end(), [&](const CartLine& l) { return cartLineKey(l) == key; });
    if (it == cart.lines.end()) return;
    cart.lines.erase(it);
    // When the selected line goes, the selection passes to the last line left, or to nothing in an
    // empty cart. Removing another line leaves the selection alone.
    if (cart.selected == key) {
        cart.selected = cart.lines.empty() ? std::nullopt : std::optional(cartLineKey(cart.lines.back()));
    }
}

void clearCart(Cart& cart) {
    // cart.serials keeps running, so lines added afterwards do not repeat the serial of a cleared
    // line that a CartViewer may still remember.
    cart.lines.clear();
    cart.selected.reset();
    cart.customer.reset();
}

Quantity parseTypedQuantity(const std::string& raw) {
    std::string text(core::trim(raw));
    std::replace(text.begin(), text.end(), ',', '.');
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (text.empty() || whole.size() > 3 || decimals.size() > 3 || !digits(whole) || !digits(decimals) ||
        (whole.empty() && decimals.empty())) {
        throw UserError("Escriba la cantidad con hasta 3 enteros y 3 decimales.");
    }
    const double value = parseUserNumber(text);
    if (!(value > 0)) throw UserError("La cantidad debe ser mayor que 0.");
    if (value > kMaxLineQuantity.number()) throw UserError("La cantidad no puede pasar de 999.");
    return Quantity::ofNumber(value);
}

// Returns the new buffer, or the same one when the key does not apply. Digits stop once it holds
// six characters, the point included, so "12.345" takes no more. A point pressed on an empty
// buffer becomes "0." so that a digit stands before it.
std::string keypadPress(const std::string& buffer, const std::string& key) {
    if (key == "back") return buffer.empty() ? buffer : buffer.substr(0, buffer.size() - 1);
    if (key == ".") {
        if (buffer.find('.') != std::string::npos) return buffer;
        return buffer.empty() ? "0." : buffer + ".";
    }
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return buffer.size() < 6 ? buffer + key : buffer;
    return buffer;  // "+/-" and anything else change nothing
}

std::optional<Quantity> keypadQuantity(const CartLine& line, const std::string& buffer) {
    // An empty buffer gives NaN and "0." gives 0; written as !(value > 0), the test turns both
    // away.
    const double value = parseUserNumber(buffer);
    if (!(value > 0)) return std::nullopt;
    // A point typed for a product sold whole still gives whole pieces.
    return clamped_quantity(value, lineTakesFractions(line));
}

// ---- Discounts ----------------------------------------------------------------------------

DiscountDraft draftFromLines(const std::vector<CartLine>& lines) {
    DiscountDraft draft;
    for (const auto& l : lines) draft.texts[cartLineKey(l)] = l.discount ? centsToText(*l.discount) : "";
    return draft;
}

// Text that cannot be read counts as no discount, and the result stays between 0 and the line's
// amount before discount. At 15 percent a 12.50 line gives 187.5, rounded to 188 céntimos, and 150
// percent is cut to 100.
Cents lineDiscountFromText(const CartLine& line, DiscountMode mode, const std::string& text) {
    const Cents amount = safeCents(cartLineAmount(line));
    Cents discount = 0;
    if (mode == DiscountMode::Percent) {
        const double percent = std::clamp(parseUserNumberOrZero(text), 0.0, 100.0);
        discount = centsPercent(amount, percent);
    } else {
        discount = std::max<Cents>(0, safeCents(solesFromEnteredAmount(text)));
    }
    return std::min(discount, amount);
}

DiscountDraft spreadGeneral(const std::vector<CartLine>& lines, DiscountDraft draft) {
    if (draft.mode == DiscountMode::Percent) {
        for (const auto& l : lines) draft.texts[cartLineKey(l)] = draft.general;
        return draft;
    }
    std::vector<DecimalArg> weights;
    std::vector<Cents> amounts;
    for (const auto& l : lines) {
        amounts.push_back(safeCents(cartLineAmount(l)));
        weights.emplace_back(cartLineAmount(l));
    }
    const Cents total = sumCents(amounts);
    const Cents wanted = std::clamp<Cents>(safeCents(solesFromEnteredAmount(draft.general)), 0, total);
    // An empty cart has a total of 0 and so skips apportionCents, which throws when there are no
    // parts.
    const auto shares = total > 0 ? apportionCents(wanted, weights) : std::vector<Cents>(lines.size(), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        draft.texts[cartLineKey(lines[i])] = shares[i] > 0 ? centsToText(shares[i]) : "";
    }
    return draft;
}

DiscountDraft switchMode(const std::vector<CartLine>& lines, DiscountDraft draft, DiscountMode to) {
    if (to == draft.mode) return draft;
    for (const auto& l : lines) {
        const std::string key = cartLineKey(l);
        const Cents dc = lineDiscountFromText(l, draft.mode, draft.texts[key]);
        const Cents amount = safeCents(cartLineAmount(l));
        if (dc <= 0) {
            draft.texts[key] = "";
        } else if (to == DiscountMode::Amount) {
            draft.texts[key] = centsToText(dc);
        } else {
            // Four decimals let the amount survive the way back: 1.00 off 3.00 becomes "33.3333",
            // which reads as 99.9999 céntimos and rounds to 100 again.
            draft.texts[key] =
                amount > 0 ? numberText(quotientRounded(static_cast<double>(dc) * 100, static_cast<double>(amount), 4))
                           : "";
        }
    }
    draft.mode = to;
    draft.general.clear();
    return draft;
}

DiscountReview reviewDiscounts(const std::vector<CartLine>& lines, const DiscountDraft& draft) {
    DiscountReview review;
    Json rows = Json::array();
    std::vector<Cents> list, discounts;
    for (const auto& l : lines) {
        const std::string key = cartLineKey(l);
        const auto text = draft.texts.find(key);
        const Cents dc = lineDiscountFromText(l, draft.mode, text == draft.texts.end() ? "" : text->second);
        const Cents amount = safeCents(cartLineAmount(l));
        const Cents final_amount = subtractCents(amount, dc);
        const Cents cost = safeCents(cartLineCost(l));
        list.push_back(amount);
        discounts.push_back(dc);
        review.discounts[key] = dc;
        const std::string name =
            text_of(l.product, "name") + (l.packaging ? " (" + text_of(*l.packaging, "name") + ")" : std::string());
        Json row = {{"key", key},
                    {"name", name},
                    {"amountText", formatSoles(amount)},
                    {"discountText", formatSoles(dc)},
                    {"finalText", formatSoles(final_amount)}};
        // Warns when a discount was given and the cost is above zero, so a line priced under cost
        // without a discount stays silent. A 10.00 line costing 8.00 with 3.00 off ends at 7.00
        // and reports a loss of 1.00.
        if (cost > 0 && dc > 0 && final_amount < cost) {
            const std::string loss = formatSoles(subtractCents(cost, final_amount));
            row["warning"] = "Queda bajo el costo de compra: pierdes " + loss;
            review.losses.push_back(name + ": pierdes " + loss);
        }
        rows.push_back(std::move(row));
    }
    const Cents list_total = sumCents(list), discount_total = sumCents(discounts);
    const Cents final_total = subtractCents(list_total, discount_total);
    if (!lines.empty() && final_total <= 0) {
        review.refusal = "El descuento no puede dejar el ticket en S/ 0.00. Baja el descuento para poder aplicarlo.";
    }
    review.view = {{"mode", draft.mode == DiscountMode::Percent ? "PERCENT" : "AMOUNT"},
                   {"texts", draft.texts},
                   {"general", draft.general},
                   {"lines", rows},
                   {"listTotalText", formatSoles(list_total)},
                   {"discountTotalText", formatSoles(discount_total)},
                   {"finalTotalText", formatSoles(final_total)},
                   {"refusal", review.refusal ? Json(*review.refusal) : Json(nullptr)},
                   {"losses", review.losses}};
    return review;
}

// ---- Totals ------------------------------------------------------------------------------------

namespace {

// What a line's row shows beside the line's own fields.
struct LineState {
    std::string_view key;
    bool blocked = false, noStock = false;
};

// What a line's state reads from its product and packaging, which stay as they were when the
// line was made: the viewer reads them once per line, not once per answer.
using LineFacts = CartViewer::Facts;

// A loose line gets 1 unit per package, so the sums in line_states need no separate case for it.
LineFacts facts_of(const CartLine& l) {
    return {number_of(l.product, "currentStock"), l.packaging ? number_of(*l.packaging, "unitsPerPackage") : 1,
            isMenuItem(l.product)};
}

// `keys` and `facts` line by line.
std::vector<LineState> line_states(const Cart& cart, StockPolicy policy, std::span<const std::string_view> keys,
                                   std::span<const LineFacts> facts) {
    // Units per product over its lines; a ticket holds few products, a list beats a map.
    std::vector<std::pair<std::string_view, double>> units;
    std::vector<std::size_t> slot;
    units.reserve(cart.lines.size());
    slot.reserve(cart.lines.size());
    for (std::size_t i = 0; i < cart.lines.size(); ++i) {
        const std::string_view id = lineProductId(cart.lines[i]);
        const auto at = std::find_if(units.begin(), units.end(), [&](const auto& u) { return u.first == id; });
        if (at == units.end()) {
            slot.push_back(units.size());
            units.emplace_back(id, stock_units(cart.lines[i], facts[i].perPackage));
        } else {
            slot.push_back(static_cast<std::size_t>(at - units.begin()));
            at->second = sumRounded(std::array{at->second, stock_units(cart.lines[i], facts[i].perPackage)}, 3);
        }
    }
    std::vector<LineState> states;
    states.reserve(cart.lines.size());
    for (std::size_t i = 0; i < cart.lines.size(); ++i) {
        const double inCart = units[slot[i]].second;
        const LineFacts& f = facts[i];
        LineState st{keys[i]};
        // Blocked means that one more of this line would pass the stock. With 24 in stock and
        // packs of 12, one pack leaves 12 + 12 = 24, which is still allowed, while two packs make
        // 36 and block. Other lines of the same product count in inCart too.
        st.blocked =
            policy == StockPolicy::Block && !f.menu && sumRounded(std::array{inCart, f.perPackage}, 3) > f.stock;
        st.noStock = policy == StockPolicy::Allow && !f.menu && f.stock < inCart;
        states.push_back(st);
    }
    return states;
}

// Members given in key order each land at the end of the object's map without a search.
class SortedMembers {
public:
    explicit SortedMembers(Json& object) : o_(object.get_ref<Json::object_t&>()) {}
    template <class V>
    SortedMembers& add(const char* key, V&& value) {
        // The hint saves the search while keys arrive in ascending order; a key out of order would
        // still be placed correctly, only slower. A key that is already present keeps its first
        // value.
        o_.emplace_hint(o_.end(), key, std::forward<V>(value));
        return *this;
    }

private:
    Json::object_t& o_;
};

Json line_row(const CartLine& l, const LineState& st, double unitPrice) {
    // Field by field: the initializer-list form copies each pair once more, and this runs for
    // every scan.
    Json row = Json::object();
    SortedMembers o(row);
    // This is the line's price before any discount, while l.subtotal further down is what remains
    // after it.
    o.add("amountText", solesText(solesTimesQuantity(unitPrice, l.quantity.decimal())))
        .add("discountText", l.discount ? Json(formatSoles(*l.discount)) : Json(nullptr))
        .add("key", st.key)
        .add("minusEnabled", l.quantity > 1)
        .add("name", text_view(l.product, "name"));
    // Optional, but added at its alphabetical place between "name" and "packagingName", so the
    // hint at the end of the map still holds.
    if (st.noStock) o.add("noStock", "Sin stock");
    o.add("packagingName", l.packaging ? Json(text_view(*l.packaging, "name")) : Json(nullptr))
        .add("plusEnabled", l.quantity < kMaxStepQuantity && !st.blocked)
        .add("productId", text_view(l.product, "id"))
        .add("quantity", l.quantity.number())
        .add("quantityText", l.quantity.text())
        .add("stepper", l.quantity.whole())
        .add("subtotalText", formatSoles(l.subtotal))
        .add("unit", unitOf(l.product))
        .add("unitPriceText", solesText(unitPrice));
    return row;
}

// The ticket's figures over its totals.
Json ticket_view(const Cart& cart, const SaleTotals& totals, const std::string& igvRate) {
    std::vector<Cents> discounts, subtotals;
    discounts.reserve(cart.lines.size());
    subtotals.reserve(cart.lines.size());
    for (const auto& l : cart.lines) {
        discounts.push_back(l.discount.value_or(0));
        subtotals.push_back(l.subtotal);
    }
    const Cents charge = sumCents(subtotals);
    Json customer = nullptr;
    if (cart.customer) {
        customer = Json::object();
        SortedMembers(customer)
            .add("documentNumber", text_view(*cart.customer, "documentNumber"))
            .add("id", text_view(*cart.customer, "id"))
            .add("name", text_view(*cart.customer, "name"));
    }
    Json view = Json::object();
    SortedMembers(view)
        .add("baseText", solesText(totals.subtotalAmount))
        .add("charge", centsToSoles(charge))
        .add("chargeText", formatSoles(charge))
        .add("count", cart.lines.size())
        .add("customer", std::move(customer))
        .add("discountLabel", "Descuento:")
        .add("discountText", formatSoles(sumCents(discounts)))
        .add("igvLabel", "Impuestos (IGV " + igvRate + "%):")
        .add("igvText", solesText(totals.taxAmount))
        .add("selected", cart.selected ? Json(*cart.selected) : Json(nullptr))
        .add("total", totals.totalAmount)
        .add("totalText", solesText(totals.totalAmount));
    return view;
}

// Each line's key; `made` holds those of lines that keep none (the views point into it).
std::vector<std::string_view> line_keys(const Cart& cart, std::vector<std::string>& made) {
    std::vector<std::string_view> keys;
    keys.reserve(cart.lines.size());
    for (const auto& l : cart.lines) {
        if (!l.key.empty()) {
            keys.emplace_back(l.key);
            continue;
        }
        if (made.empty()) made.reserve(cart.lines.size());  // no reallocation: the views stay valid
        // emplace_back returns the stored string, so the view refers to `made` and not to a
        // temporary. Growing the vector would move short strings, whose characters can live inside
        // the string object itself.
        keys.emplace_back(made.emplace_back(cartLineKey(l)));
    }
    return keys;
}

LineAmounts amounts_of(const CartLine& l, double unitPrice) {
    return {unitPrice, centsToSoles(l.subtotal), centsToSoles(l.discount.value_or(0))};
}

}  // namespace

SaleTotals ticketTotals(const Cart& cart, const std::vector<double>& unitPrices, const std::string& igvRate) {
    std::vector<LineAmounts> items;
    items.reserve(cart.lines.size());
    for (std::size_t i = 0; i < cart.lines.size(); ++i) items.push_back(amounts_of(cart.lines[i], unitPrices[i]));
    return saleTotalsFromLines(items, igvRate, false);
}

Json cartView(const Cart& cart, const std::string& igvRate, StockPolicy policy) {
    std::vector<std::string> made;
    const auto keys = line_keys(cart, made);
    std::vector<LineFacts> facts;
    for (const auto& l : cart.lines) facts.push_back(facts_of(l));
    const auto states = line_states(cart, policy, keys, facts);
    Json lines = Json::array();
    std::vector<double> prices;
    for (std::size_t i = 0; i < cart.lines.size(); ++i) {
        prices.push_back(cartLineUnitPrice(cart.lines[i]));
        lines.push_back(line_row(cart.lines[i], states[i], prices.back()));
    }
    Json view = ticket_view(cart, ticketTotals(cart, prices, igvRate), igvRate);
    view["lines"] = std::move(lines);
    return view;
}

// Answers with the rows that changed since the last call, or with every row when `full` is set;
// "keys" gives the cart's order in both cases. Two passes are needed: the first settles the facts,
// from which line_states adds up units over the whole cart, and the second compares each line with
// what was last shown.
Json CartViewer::view(const Cart& cart, const std::string& igvRate, StockPolicy policy, bool full) {
    const std::size_t n = cart.lines.size();
    std::vector<std::string> made;
    const auto keys = line_keys(cart, made);
    std::vector<LineFacts> facts;
    // These pointers are used after later lines have been inserted, so shown_ must be a container
    // that does not move its elements on insertion.
    std::vector<std::pair<Shown*, bool>> shown;  // and whether it is the same line as last shown
    facts.reserve(n);
    shown.reserve(n);
    ++sweep_;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& l = cart.lines[i];
        auto at = shown_.find(keys[i]);
        const bool added = at == shown_.end();
        if (added) at = shown_.emplace(std::string(keys[i]), Shown{}).first;
        // Facts are reused for the same line, not merely for the same key: a line removed and
        // added again has a new serial and may carry different product data. A serial of 0 counts
        // as unknown, so its facts are read afresh.
        const bool known = !added && l.serial != 0 && at->second.serial == l.serial;
        facts.push_back(known ? at->second.facts : facts_of(l));
        shown.emplace_back(&at->second, known);
    }
    const auto states = line_states(cart, policy, keys, facts);
    // A line that reads as it did keeps its taxes, while the rate stays.
    const bool same_rate = igvRate == rate_;
    // Stored after the comparison above; the other way round a new rate would pass for the old
    // one.
    rate_ = igvRate;
    Json lines = Json::array(), order = Json::array();
    order.get_ref<Json::array_t&>().reserve(n);
    std::vector<money::TaxLine> taxes;
    taxes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& l = cart.lines[i];
        const auto& st = states[i];
        Shown& was = *shown[i].first;
        const Cents discount = l.discount.value_or(0);
        // The stock flags are compared too, because they can change without the line being
        // touched: one more loose unit may block the packs of the same product.
        const bool same = !full && shown[i].second && was.quantity == l.quantity && was.subtotal == l.subtotal &&
                          was.discount == discount && was.blocked == st.blocked && was.noStock == st.noStock;
        const double unitPrice = same ? was.unitPrice : cartLineUnitPrice(l);
        if (!same) lines.push_back(line_row(l, st, unitPrice));
        // `same` says nothing about the rate, so a new rate recomputes the tax even when the row
        // is not sent again.
        money::TaxLine tax =
            same && same_rate ? std::move(was.tax) : money::lineTaxOf(amounts_of(l, unitPrice), igvRate);
        was = Shown{l.serial,   l.quantity, l.subtotal, discount,       st.blocked,
                    st.noStock, unitPrice,  facts[i],   std::move(tax), sweep_};
        taxes.push_back(was.tax);
        order.push_back(st.key);
    }
    // The cart's keys were put in the map above, so a different size means entries of lines that
    // are gone. Those still carry an older sweep number, since the loop stamps the lines it visits
    // with the current one.
    if (shown_.size() != n) std::erase_if(shown_, [&](const auto& e) { return e.second.sweep != sweep_; });
    Json view = ticket_view(cart, money::saleTotalsOfTaxes(taxes), igvRate);
    view["lines"] = std::move(lines);
    view["keys"] = std::move(order);
    view["full"] = full;
    return view;
}

}  // namespace tiquel::pos
