/*
 * Turns what was typed in the product form into the record to store, and a stored record back into
 * form values. checked_product works block by block and throws UserError at the first broken rule,
 * so a caller gets a complete record or none. It writes nothing itself: the context's functions
 * supply new ids and the lookups of other products, barcodes and combo SKUs. Amounts go through
 * typed_text and then typed_decimal, which answers NaN for a bad number. An edit starts from a
 * copy of the stored record, so keys the form does not set are kept.
 */
#include "catalog/product_form.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "money/money.hpp"

namespace tiquel::catalog {

using core::flag_of;
using core::number_of;
using core::text_of;
using core::trim;

namespace {

// The answer for an unreadable amount. NaN compares false with everything, so `price <= 0` alone
// would let it through: the callers test std::isnan as well.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string field(const Json& form, std::string_view name) { return std::string(trim(text_of(form, name))); }

// An amount or quantity the form sends as text (or, from a script, as a number).
std::string typed_text(const Json& form, std::string_view name) {
    // Missing and null count as "not typed". A value of any other type, such as a list or a
    // boolean, becomes "?" so that it is not mistaken for an empty field and given a default.
    const auto* v = core::member(form, name);
    if (!v || v->is_null()) return "";
    if (v->is_number()) return money::numberText(v->get<double>());
    return v->is_string() ? std::string(trim(v->get<std::string>())) : std::string("?");
}

// The match is exact, capitals included: "KG" is a unit and "kg" is not.
bool is_unit(std::string_view unit) {
    return std::find(std::begin(kUnits), std::end(kUnits), unit) != std::end(kUnits);
}

bool is_date(std::string_view d) {
    // The length comes first because the lines below index up to position 9, and the digits are
    // checked before std::stoi, which throws on text that is not a number.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[i] < '0' || d[i] > '9') return false;
    const int month = std::stoi(std::string(d.substr(5, 2)));
    const int day = std::stoi(std::string(d.substr(8, 2)));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A barcode as scanners send it: trimmed, no inner spaces.
std::string checked_code(std::string code, std::string_view what) {
    // The limit is in bytes here, not in characters as for names. An empty code passes all three
    // checks: the callers take it as "no barcode".
    if (code.size() > 64) throw UserError(std::string(what) + " es demasiado largo (hasta 64 caracteres).");
    if (code.find_first_of(" \t") != std::string::npos)
        throw UserError(std::string(what) + " no puede tener espacios.");
    if (core::has_control(code)) throw UserError(std::string(what) + " tiene caracteres no válidos.");
    return code;
}

// The price is mandatory, since an empty text also gives NaN. "12,50" gives 12.5, while "0" and
// "12.345" are refused.
double price_from(const Json& form, std::string_view name, std::string_view what) {
    const double price = typed_decimal(typed_text(form, name), 2);
    if (std::isnan(price) || price <= 0)
        throw UserError(std::string(what) +
                        " no es válido: escriba un monto en soles mayor que cero, con hasta 2 decimales.");
    return price;
}

}  // namespace

double typed_decimal(std::string_view text, int places) {
    std::string t(trim(text));
    if (t.empty()) return kNaN;
    // A lone comma is the decimal mark: "12,50" becomes "12.50". So "1,234" means 1.234, which a
    // price refuses for its three decimals instead of taking it as 1234. With a point present or
    // several commas, the text goes on to the parser as typed.
    if (t.find('.') == std::string::npos && std::count(t.begin(), t.end(), ',') == 1)
        std::replace(t.begin(), t.end(), ',', '.');
    if (t.front() == '.') t.insert(0, "0");
    const auto point = t.find('.');
    // Zeros are dropped only after a decimal point: "3.00" ends as "3", while "100" has no point
    // and keeps its zeros. The loop stops at the point at the latest.
    if (point != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    // The point is looked up again because it may have just been removed. With places = 2,
    // "12.345" has 6 - 2 - 1 = 3 decimals and is refused.
    const auto after = t.find('.');
    if (after != std::string::npos && static_cast<int>(t.size() - after - 1) > places) return kNaN;
    const double v = money::parseUserNumber(t);
    // An infinite result also becomes NaN, so callers have a single failure to test.
    return std::isfinite(v) ? v : kNaN;
}

Json checked_product(const Json& form, const ProductFormContext& ctx) {
    const bool editing = ctx.existing.has_value();
    // The id is settled first because the barcode and SKU lookups pass it as the product to leave
    // out, and a combo's default SKU is built from it.
    const std::string id = editing ? text_of(*ctx.existing, "id") : ctx.new_id();
    // Being a combo is decided at creation. On an edit the stored record rules, so a form cannot
    // turn a plain product into a combo or the reverse.
    const bool combo = editing ? ctx.existing->contains("combo") && (*ctx.existing)["combo"].is_object()
                               : form.contains("combo") && form["combo"].is_object();

    // Since an edit begins with the stored values, an optional key that the form leaves empty has
    // to be erased explicitly below, or its old value would survive the save.
    Json p = editing ? *ctx.existing : Json::object();
    p["id"] = id;
    p["tenantId"] = ctx.tenantId;

    const std::string name = field(form, "name");
    if (name.empty()) throw UserError("Escriba el nombre del producto.");
    if (core::utf8_length(name) > 120)
        throw UserError("El nombre del producto es demasiado largo (hasta 120 caracteres).");
    p["name"] = name;
    std::string category = field(form, "category");
    // Every cashier's screen lists the categories: a long one is a slip.
    if (core::utf8_length(category) > 60) throw UserError("La categoría es demasiado larga (hasta 60 caracteres).");
    if (category.empty()) category = combo ? std::string(kComboCategory) : "General";
    p["category"] = category;
    p["price"] = price_from(form, "price", "El precio de venta");

    const std::string cost_text = typed_text(form, "costPrice");
    double cost = 0;
    // An empty cost is 0, unlike the price, and up to 4 decimals are kept. For a combo this typed
    // value is still checked, then replaced by the sum of its parts.
    if (!cost_text.empty()) {
        cost = typed_decimal(cost_text, 4);
        if (std::isnan(cost) || cost < 0)
            throw UserError("El costo no es válido: escriba un monto en soles, con hasta 4 decimales.");
    }

    std::string unit = field(form, "unit");
    if (unit.empty()) unit = "UND";
    if (!is_unit(unit)) throw UserError("Elija una unidad de la lista.");
    std::string mode = field(form, "saleMode");
    if (mode.empty()) mode = "DIRECT";
    if (mode != "DIRECT" && mode != "SIZES" && mode != "QUANTITY")
        throw UserError("Elija cómo se vende: precio único, por tamaños o por cantidad.");
    if (combo && (unit != "UND" || mode != "DIRECT"))
        throw UserError("Un combo se vende por unidad, con precio único.");
    // Selling by quantity makes any unit fractional, "UND" included. The flag also rules out
    // packagings and lets the opening stock have decimals.
    const bool fractional = unit == "KG" || unit == "LT" || unit == "MTR" || mode == "QUANTITY";
    p["unit"] = unit;
    p["allowFractionalSale"] = fractional;
    // DIRECT is stored as the absence of the key, and product_form_values reads a missing key back
    // as DIRECT.
    if (mode == "DIRECT")
        p.erase("saleMode");
    else
        p["saleMode"] = mode;
    const bool menu = flag_of(form, "isMenuItem");
    if (menu)
        p["isMenuItem"] = true;
    else
        p.erase("isMenuItem");
    p["isProducedInHouse"] = !combo && flag_of(form, "isProducedInHouse");

    const std::string sunat = field(form, "sunatProductCode");
    if (!sunat.empty()) {
        // The tax authority's product catalogue codes have 8 digits; a shorter one is refused there.
        if (sunat.size() != 8 || !std::all_of(sunat.begin(), sunat.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw UserError("El codigo de producto SUNAT debe tener 8 digitos (catalogo 25).");
        p["sunatProductCode"] = sunat;
    } else {
        p.erase("sunatProductCode");
    }

    // Every code of this product, to find a repeat inside the form itself.
    std::set<std::string> codes;
    // Takes a non-empty code for this product: first against the codes already claimed in this
    // form, then against the store's other products. Passing `id` lets a product be saved again
    // with its own barcode. If the product and its "Caja" packaging carry the same code, the
    // second claim fails at the insert, before any lookup.
    const auto claim = [&](const std::string& code) {
        if (!codes.insert(code).second)
            throw UserError("El código de barras " + code + " está repetido en este producto.");
        if (auto owner = ctx.barcode_owner(code, id))
            throw UserError("El código de barras " + code + " ya lo usa \"" + *owner + "\".");
    };
    const std::string barcode = checked_code(field(form, "barcode"), "El código de barras");
    if (barcode.empty()) {
        p["barcode"] = nullptr;
    } else {
        claim(barcode);
        p["barcode"] = barcode;
    }

    Json packagings = Json::array();
    const auto* typed = core::member(form, "packagings");
    // A missing list, a value that is not a list and an empty list all mean "no packagings"; on an
    // edit that removes the stored ones.
    const bool has_rows = typed && typed->is_array() && !typed->empty();
    if (has_rows && (combo || fractional))
        throw UserError("Los combos y los productos que se venden fraccionados no llevan presentaciones.");
    if (mode == "SIZES" && !has_rows)
        throw UserError("Un producto por tamaños necesita al menos un tamaño con su precio.");
    if (has_rows) {
        std::set<std::string> names;
        for (const auto& row : *typed) {
            const std::string pname = field(row, "name");
            if (pname.empty()) throw UserError("Cada presentación necesita un nombre.");
            if (core::utf8_length(pname) > 60)
                throw UserError("El nombre de una presentación es demasiado largo (hasta 60 caracteres).");
            // Names are compared in lower case, so "Caja" and "caja" are a repeat; the record
            // keeps the name as typed.
            if (!names.insert(core::lower_case(pname)).second)
                throw UserError("La presentación \"" + pname + "\" está repetida.");
            // Units may be a fraction, up to 3 decimals: 0.5 is accepted and 0 is not.
            const double units = typed_decimal(typed_text(row, "unitsPerPackage"), 3);
            if (std::isnan(units) || units <= 0)
                throw UserError("Las unidades de \"" + pname + "\" deben ser un número mayor que cero.");
            const double price = price_from(row, "price", "El precio de \"" + pname + "\"");
            // A row that brings its id keeps it, so a packaging stays the same one across edits; a
            // new id is made only for a row without one.
            std::string pid = field(row, "id");
            if (pid.empty()) pid = ctx.new_id();
            Json out = {
                {"id", pid}, {"name", pname}, {"unitsPerPackage", units}, {"price", price}, {"barcode", nullptr}};
            const std::string code = checked_code(field(row, "barcode"), "El código de barras de \"" + pname + "\"");
            if (!code.empty()) {
                claim(code);
                out["barcode"] = code;
            }
            packagings.push_back(std::move(out));
        }
    }
    if (packagings.empty())
        p.erase("packagings");
    else
        p["packagings"] = packagings;

    if (combo) {
        // The conditional makes a temporary copy, which this reference keeps alive to the end of
        // the block. `rows` points into it, so it must not outlive `c`. An edit sent without a
        // combo gets an empty object and fails at the component check.
        const Json& c = form.contains("combo") && form["combo"].is_object() ? form["combo"] : Json::object();
        const std::string type = c.value("type", std::string("VIRTUAL"));
        if (type != "VIRTUAL" && type != "ARMADO") throw UserError("Elija el tipo de combo: virtual o armado.");
        const auto* rows = core::member(c, "components");
        if (!rows || !rows->is_array() || rows->empty()) throw UserError("Un combo necesita al menos un producto.");
        Json components = Json::array();
        std::set<std::string> seen;
        // A combo's cost is the sum of its parts at their stored cost when saved. Two units at
        // 1.25 and three at 0.40 give 2.5 + 1.2 = 3.7, rounded to 4 decimals at each step.
        cost = 0;
        for (const auto& row : *rows) {
            const std::string pid = field(row, "productId");
            // An empty id is not looked up; it gets the same message as a product that is not
            // found.
            const auto part = pid.empty() ? std::nullopt : ctx.product(pid);
            if (!part) throw UserError("Uno de los productos del combo ya no existe. Elíjalo de nuevo.");
            // Combos stay one level deep: neither this product nor another combo can be a part.
            if (pid == id || (part->contains("combo") && (*part)["combo"].is_object()))
                throw UserError("Un combo no puede contener otro combo.");
            if (!seen.insert(pid).second)
                throw UserError("\"" + text_of(*part, "name") + "\" está dos veces en el combo: sume las cantidades.");
            // With no decimals allowed, "2.0" still passes as 2 because its trailing zero is
            // dropped, while "1.5" is refused.
            const double qty = typed_decimal(typed_text(row, "quantity"), 0);
            if (std::isnan(qty) || qty < 1)
                throw UserError("La cantidad de \"" + text_of(*part, "name") +
                                "\" en el combo es un número entero, 1 o más.");
            components.push_back({{"productId", pid}, {"quantity", qty}});
            cost =
                money::sumRounded(std::array{cost, money::multiplyRounded(number_of(*part, "costPrice"), qty, 4)}, 4);
        }
        // Capitals make "pack-1" and "PACK-1" the same SKU. Without one, an id starting "a1b2c3d4"
        // gives COMBO-A1B2C3D4, and that default goes through the ownership check like a typed
        // one.
        std::string sku = core::upper_case(field(c, "sku"));
        if (sku.empty()) sku = "COMBO-" + core::upper_case(id.substr(0, 8));
        if (sku.find_first_of(" \t") != std::string::npos)
            throw UserError("El código del combo no puede tener espacios.");
        if (auto owner = ctx.sku_owner(sku, id))
            throw UserError("El código " + sku + " ya es del combo \"" + *owner + "\".");
        const std::string from = field(c, "validFrom");
        const std::string to = field(c, "validTo");
        if ((!from.empty() && !is_date(from)) || (!to.empty() && !is_date(to)))
            throw UserError("Las fechas del combo van como AAAA-MM-DD.");
        // Comparing as text works because both dates are fixed width with the year first:
        // "2025-09-30" sorts before "2025-10-01". Equal dates are allowed, and either end may be
        // left open.
        if (!from.empty() && !to.empty() && from > to)
            throw UserError("El combo empieza después de terminar: revise las fechas.");
        // Starting from the stored combo keeps keys not set here, and its original createdBy.
        Json kept = editing ? (*ctx.existing)["combo"] : Json::object();
        kept["type"] = type;
        kept["components"] = components;
        kept["sku"] = sku;
        kept["validFrom"] = from.empty() ? Json(nullptr) : Json(from);
        kept["validTo"] = to.empty() ? Json(nullptr) : Json(to);
        kept["isActive"] = c.value("isActive", true);
        if (!kept.contains("createdBy")) kept["createdBy"] = ctx.userId;
        p["combo"] = kept;
    }
    // Written only now, once a combo has replaced the typed cost with its own sum.
    p["costPrice"] = cost;

    // Stock is set only at creation. An edit keeps the stored currentStock and ignores any
    // openingStock in the form.
    if (!editing) {
        double opening = 0;
        const std::string stock_text = typed_text(form, "openingStock");
        if (!stock_text.empty()) {
            opening = typed_decimal(stock_text, fractional ? 3 : 0);
            if (std::isnan(opening) || opening < 0)
                throw UserError(fractional ? "El stock inicial es una cantidad de 0 o más, con hasta 3 decimales."
                                           : "El stock inicial es un número entero de 0 o más.");
        }
        // An ARMADO combo may open with stock of its own; a VIRTUAL one may only have 0.
        if (combo && p["combo"]["type"] == "VIRTUAL" && opening > 0)
            throw UserError("Un combo virtual no lleva stock propio: sale del stock de sus productos.");
        p["currentStock"] = opening;
        if (opening > 0) p["openingStock"] = opening;
        p["createdAt"] = ctx.now;
    }
    p["updatedAt"] = ctx.now;
    return p;
}

// Amounts become text that typed_decimal can read back: a price of 12.5 shows as "12.50" and
// returns as 12.5. The current stock goes out as "stock", a key checked_product does not read, so
// sending it back changes nothing.
Json product_form_values(const Json& product) {
    Json f = {{"id", text_of(product, "id")},
              {"name", text_of(product, "name")},
              {"category", text_of(product, "category")},
              {"price", money::toFixedText(number_of(product, "price"), 2)},
              {"costPrice", money::numberText(number_of(product, "costPrice"))},
              {"unit", product.value("unit", std::string("UND"))},
              {"saleMode", product.value("saleMode", std::string("DIRECT"))},
              {"barcode", text_of(product, "barcode")},
              {"isProducedInHouse", flag_of(product, "isProducedInHouse")},
              {"isMenuItem", flag_of(product, "isMenuItem")},
              {"sunatProductCode", text_of(product, "sunatProductCode")},
              {"stock", money::numberText(number_of(product, "currentStock"))},
              {"packagings", Json::array()}};
    const auto* rows = core::member(product, "packagings");
    // Without a stored list the loop runs over an empty array, leaving "packagings" as the empty
    // list set above.
    for (const auto& row : rows && rows->is_array() ? *rows : Json::array())
        f["packagings"].push_back({{"id", text_of(row, "id")},
                                   {"name", text_of(row, "name")},
                                   {"unitsPerPackage", money::numberText(number_of(row, "unitsPerPackage"))},
                                   {"price", money::toFixedText(number_of(row, "price"), 2)},
                                   {"barcode", text_of(row, "barcode")}});
    // The "combo" key is added only for a combo, because its presence as an object is what marks a
    // new form as one.
    if (product.contains("combo") && product["combo"].is_object()) {
        const Json& c = product["combo"];
        Json combo = {{"type", c.value("type", std::string("VIRTUAL"))},
                      {"sku", text_of(c, "sku")},
                      {"validFrom", text_of(c, "validFrom")},
                      {"validTo", text_of(c, "validTo")},
                      {"isActive", c.value("isActive", true)},
                      {"components", Json::array()}};
        if (c.contains("components") && c["components"].is_array())
            for (const auto& row : c["components"])
                combo["components"].push_back({{"productId", text_of(row, "productId")},
                                               {"quantity", money::numberText(number_of(row, "quantity"))}});
        f["combo"] = combo;
    }
    return f;
}

}  // namespace tiquel::catalog
