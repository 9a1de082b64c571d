/*
 * Checks the product form at two levels. The ProductForm tests call checked_product directly with
 * typed text and a context of stubbed lookups, so a normalised product or one exact refusal
 * message comes back without a database. The ProductScreen tests put CatalogCommands over a
 * temporary store, where a save has to pass the same checks against real rows, and two of them
 * then scan the saved code in a SalesScreen. The last one sends commands through a CommandTable
 * with an event loop and a worker, to pin the order of the answers.
 */
#include "catalog/product_form.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "access/password.hpp"
#include "catalog/catalog_commands.hpp"
#include "core/errors.hpp"
#include "core/event_loop.hpp"
#include "core/worker_pool.hpp"
#include "pos/sales_screen.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::catalog;
using tiquel::test::error_of;

namespace {

// The manager's password answered as the command answers it: its result, or its refusal
// thrown as the UserError the screen shows (the hash runs inline here).
Json authorize(CatalogCommands& counter, const std::string& manager, const std::string& password) {
    // The callback writes into this local by reference, so it has to run before the function
    // returns. An answer that has not arrived by then ends in a logic_error, which is a fault in
    // the test setup and not a refusal by the command.
    std::optional<tiquel::core::Outcome> answer;
    counter.counterAuthorize(manager, password,
                             tiquel::core::CommandTable::Done([&](tiquel::core::Outcome o) { answer = std::move(o); }));
    if (!answer) throw std::logic_error("sin respuesta");
    if (!answer->ok()) throw tiquel::UserError(answer->error);
    return answer->value;
}

// A store with one product that already holds two codes, and a combo.
ProductFormContext context() {
    ProductFormContext c;
    c.tenantId = "t1";
    c.userId = "owner";
    c.now = "2026-12-14T15:00:00.000Z";
    // The second argument is the id of the product being checked. The product "cola" may hold its
    // own two codes, while under another id the same codes count as taken; nullopt means the code
    // is free.
    c.barcode_owner = [](const std::string& code, const std::string& self) -> std::optional<std::string> {
        if ((code == "7751271001014" || code == "17751271001011") && self != "cola") return "Inca Kola 500 ml";
        return std::nullopt;
    };
    // The comparison is exact and in capitals, so the "lonche" typed in the combo table below
    // finds its owner only because the form's code is upper-cased before the lookup.
    c.sku_owner = [](const std::string& sku, const std::string& self) -> std::optional<std::string> {
        if (sku == "LONCHE" && self != "lonche") return "Combo lonche";
        return std::nullopt;
    };
    // The costs feed the combo cost sum. "lonche" carries a "combo" object, which is what makes it
    // unacceptable as a component, and an unlisted id such as "nada" stands for a product that no
    // longer exists.
    c.product = [](const std::string& id) -> std::optional<Json> {
        if (id == "pan") return Json{{"id", "pan"}, {"name", "Pan francés"}, {"costPrice", 0.0833}};
        if (id == "cafe") return Json{{"id", "cafe"}, {"name", "Café"}, {"costPrice", 0.9}};
        if (id == "lonche") return Json{{"id", "lonche"}, {"name", "Combo lonche"}, {"combo", {{"type", "VIRTUAL"}}}};
        return std::nullopt;
    };
    int n = 0;
    // The counter is copied into the mutable lambda, so it outlives this function and each call of
    // context() starts again at "id-1". A capture by reference would dangle after the return.
    c.new_id = [n]() mutable { return "id-" + std::to_string(++n); };
    return c;
}

// The values are text, as a person types them: spaces around the name and barcode, a decimal comma
// and a blank category. The form is valid as it stands, so a test that changes one field can blame
// the refusal on that field.
Json simple() {
    return {{"name", " Galletas Soda "},    {"category", ""},      {"price", "1,50"}, {"unit", "UND"},
            {"barcode", " 7750000000093 "}, {"openingStock", "24"}};
}

TEST(ProductForm, ANewProductIsNormalised) {
    const Json p = checked_product(simple(), context());
    EXPECT_EQ(p["id"], "id-1");
    EXPECT_EQ(p["tenantId"], "t1");
    EXPECT_EQ(p["name"], "Galletas Soda");
    EXPECT_EQ(p["category"], "General");
    EXPECT_EQ(p["price"], 1.5);
    EXPECT_EQ(p["barcode"], "7750000000093");
    // On a new product the opening stock also becomes the current stock: "24" ends up as the
    // number 24 in both fields.
    EXPECT_EQ(p["currentStock"], 24);
    EXPECT_EQ(p["openingStock"], 24);
    EXPECT_EQ(p["allowFractionalSale"], false);
    // A plain single-price product leaves these keys out altogether instead of storing them as
    // null.
    EXPECT_FALSE(p.contains("saleMode"));
    EXPECT_FALSE(p.contains("packagings"));
    EXPECT_EQ(p["createdAt"], "2026-12-14T15:00:00.000Z");
}

TEST(ProductForm, WeighedAndPackagedProducts) {
    // No saleMode is given here: the unit KG alone turns on fractional sale, and the stock may
    // then have three decimals, as in 6.525.
    Json weighed = {{"name", "Queso fresco"}, {"price", "18.90"}, {"unit", "KG"}, {"openingStock", "6.525"}};
    const Json q = checked_product(weighed, context());
    EXPECT_EQ(q["allowFractionalSale"], true);
    EXPECT_EQ(q["currentStock"], 6.525);
    // A missing barcode is stored as an explicit null. The key has to exist, because reading an
    // absent key from a const Json is not allowed.
    EXPECT_EQ(q["barcode"], nullptr);

    // The other way to fractional sale: the unit is UND, but selling by quantity turns it on.
    Json by_quantity = {{"name", "Clavos"}, {"price", "7.5"}, {"unit", "UND"}, {"saleMode", "QUANTITY"}};
    EXPECT_EQ(checked_product(by_quantity, context())["allowFractionalSale"], true);

    Json boxed = simple();
    boxed["packagings"] = {
        {{"name", "Caja"}, {"unitsPerPackage", "12"}, {"price", "16.00"}, {"barcode", "17750000000090"}}};
    const Json b = checked_product(boxed, context());
    ASSERT_EQ(b["packagings"].size(), 1u);
    EXPECT_EQ(b["packagings"][0]["unitsPerPackage"], 12);
    EXPECT_EQ(b["packagings"][0]["price"], 16);
    EXPECT_EQ(b["packagings"][0]["barcode"], "17750000000090");
    // A packaging sent without an id is given one. Only its presence is checked, so the order in
    // which ids are drawn stays free.
    EXPECT_FALSE(b["packagings"][0]["id"].get<std::string>().empty());
    EXPECT_EQ(b.value("openingStock", 0.0), 24);
}

TEST(ProductForm, EachBadFieldSaysWhat) {
    // Each row replaces one field of simple(). The packaging that reuses 7750000000093 clashes
    // with the form's own barcode once that is trimmed, and "Caja" and "caja" count as the same
    // name. In the barcode with a zero byte, the explicit length 7 (3 + 1 + 3) keeps the text
    // after that byte, and splitting the literal stops the following zeros from being read as part
    // of the octal escape.
    const struct {
        const char* field;
        Json value;
        const char* message;
    } table[] = {
        {"name", "   ", "Escriba el nombre del producto."},
        {"name", std::string(121, 'a'), "El nombre del producto es demasiado largo (hasta 120 caracteres)."},
        {"category", std::string(61, 'b'), "La categoría es demasiado larga (hasta 60 caracteres)."},
        {"category", std::string(1 << 20, 'b'), "La categoría es demasiado larga (hasta 60 caracteres)."},
        {"packagings", Json::array({{{"name", std::string(61, 'c')}, {"unitsPerPackage", "6"}, {"price", "5"}}}),
         "El nombre de una presentación es demasiado largo (hasta 60 caracteres)."},
        {"price", "0",
         "El precio de venta no es válido: escriba un monto en soles mayor que cero, con hasta 2 decimales."},
        {"price", "-3",
         "El precio de venta no es válido: escriba un monto en soles mayor que cero, con hasta 2 decimales."},
        {"price", "1.505",
         "El precio de venta no es válido: escriba un monto en soles mayor que cero, con hasta 2 decimales."},
        {"price", "uno",
         "El precio de venta no es válido: escriba un monto en soles mayor que cero, con hasta 2 decimales."},
        {"costPrice", "-1", "El costo no es válido: escriba un monto en soles, con hasta 4 decimales."},
        {"unit", "LIBRA", "Elija una unidad de la lista."},
        {"saleMode", "BULK", "Elija cómo se vende: precio único, por tamaños o por cantidad."},
        {"saleMode", "SIZES", "Un producto por tamaños necesita al menos un tamaño con su precio."},
        {"barcode", "7751271001014", "El código de barras 7751271001014 ya lo usa \"Inca Kola 500 ml\"."},
        {"barcode", "17751271001011", "El código de barras 17751271001011 ya lo usa \"Inca Kola 500 ml\"."},
        {"barcode", "775 000", "El código de barras no puede tener espacios."},
        {"barcode",
         std::string("775\0"
                     "000",
                     7),
         "El código de barras tiene caracteres no válidos."},
        {"openingStock", "2.5", "El stock inicial es un número entero de 0 o más."},
        {"openingStock", "-1", "El stock inicial es un número entero de 0 o más."},
        {"sunatProductCode", "12345678A", "El codigo de producto SUNAT debe tener 8 digitos (catalogo 25)."},
        {"sunatProductCode", "1234567", "El codigo de producto SUNAT debe tener 8 digitos (catalogo 25)."},
        {"packagings", Json::array({{{"name", "Caja"}, {"unitsPerPackage", "0"}, {"price", "5"}}}),
         "Las unidades de \"Caja\" deben ser un número mayor que cero."},
        {"packagings", Json::array({{{"name", ""}, {"unitsPerPackage", "6"}, {"price", "5"}}}),
         "Cada presentación necesita un nombre."},
        {"packagings", Json::array({{{"name", "Caja"}, {"unitsPerPackage", "6"}, {"price", "0"}}}),
         "El precio de \"Caja\" no es válido: escriba un monto en soles mayor que cero, con hasta 2 decimales."},
        {"packagings",
         Json::array({{{"name", "Caja"}, {"unitsPerPackage", "6"}, {"price", "5"}, {"barcode", "7750000000093"}}}),
         "El código de barras 7750000000093 está repetido en este producto."},
        {"packagings",
         Json::array({{{"name", "Caja"}, {"unitsPerPackage", "6"}, {"price", "5"}},
                      {{"name", "caja"}, {"unitsPerPackage", "12"}, {"price", "9"}}}),
         "La presentación \"caja\" está repetida."},
    };
    // The form is rebuilt for each row, so a bad value does not carry over to the next one. The
    // whole message is compared, which makes the wording part of the contract.
    for (const auto& row : table) {
        Json form = simple();
        form[row.field] = row.value;
        EXPECT_EQ(error_of([&] { checked_product(form, context()); }), row.message) << row.field << " " << row.value;
    }
    // By weight the stock rule is different: "2.5" is refused above for a unit product, whereas
    // here decimals are accepted up to three, so 1.2345 fails on its fourth.
    Json weighed = {{"name", "Queso"},
                    {"price", "18.9"},
                    {"unit", "KG"},
                    {"openingStock", "1.2345"},
                    {"packagings", Json::array()}};
    EXPECT_EQ(error_of([&] { checked_product(weighed, context()); }),
              "El stock inicial es una cantidad de 0 o más, con hasta 3 decimales.");
    // The bad stock is blanked so that the packaging is the only thing left to refuse. KG means
    // fractional sale, and that excludes packagings.
    weighed["openingStock"] = "";
    weighed["packagings"] = {{{"name", "Medio"}, {"unitsPerPackage", "0.5"}, {"price", "9.45"}}};
    EXPECT_EQ(error_of([&] { checked_product(weighed, context()); }),
              "Los combos y los productos que se venden fraccionados no llevan presentaciones.");
}

// A valid virtual combo built on the stubbed products "pan" and "cafe". The padded lower-case code
// and the blank end date are there to be normalised; a test over a real store has to put in ids
// that exist there.
Json combo_form() {
    return {
        {"name", "Desayuno"},
        {"price", "4.50"},
        {"category", ""},
        {"combo",
         {{"type", "VIRTUAL"},
          {"sku", " desayuno-1 "},
          {"validFrom", "2026-12-01"},
          {"validTo", ""},
          {"components", {{{"productId", "pan"}, {"quantity", "6"}}, {{"productId", "cafe"}, {"quantity", "1"}}}}}}};
}

TEST(ProductForm, ACombo) {
    const Json p = checked_product(combo_form(), context());
    // The blank category falls back to "Combos" here, not to the "General" of a simple product.
    EXPECT_EQ(p["category"], "Combos");
    EXPECT_EQ(p["unit"], "UND");
    EXPECT_EQ(p["isProducedInHouse"], false);
    EXPECT_EQ(p["combo"]["sku"], "DESAYUNO-1");
    EXPECT_EQ(p["combo"]["type"], "VIRTUAL");
    EXPECT_EQ(p["combo"]["validFrom"], "2026-12-01");
    // A blank end date becomes null, so the combo has a start but no end.
    EXPECT_EQ(p["combo"]["validTo"], nullptr);
    EXPECT_EQ(p["combo"]["createdBy"], "owner");
    EXPECT_EQ(p["combo"]["isActive"], true);
    EXPECT_EQ(p["combo"]["components"][0]["quantity"], 6);
    // 6 x 0.0833 + 0.9, kept to four decimals
    EXPECT_EQ(p["costPrice"], 1.3998);
    EXPECT_EQ(p["currentStock"], 0);

    // Each patch touches only the "combo" object. The row "sku taken" types the code in lower case
    // and expects it back as LONCHE, which shows that the normalised code is the one looked up.
    const struct {
        const char* what;
        Json combo_patch;
        const char* message;
    } table[] = {
        {"no parts", {{"components", Json::array()}}, "Un combo necesita al menos un producto."},
        {"a combo inside",
         {{"components", {{{"productId", "lonche"}, {"quantity", "1"}}}}},
         "Un combo no puede contener otro combo."},
        {"gone",
         {{"components", {{{"productId", "nada"}, {"quantity", "1"}}}}},
         "Uno de los productos del combo ya no existe. Elíjalo de nuevo."},
        {"fraction",
         {{"components", {{{"productId", "pan"}, {"quantity", "1.5"}}}}},
         "La cantidad de \"Pan francés\" en el combo es un número entero, 1 o más."},
        {"zero",
         {{"components", {{{"productId", "pan"}, {"quantity", "0"}}}}},
         "La cantidad de \"Pan francés\" en el combo es un número entero, 1 o más."},
        {"twice",
         {{"components", {{{"productId", "pan"}, {"quantity", "1"}}, {{"productId", "pan"}, {"quantity", "2"}}}}},
         "\"Pan francés\" está dos veces en el combo: sume las cantidades."},
        {"sku taken", {{"sku", "lonche"}}, "El código LONCHE ya es del combo \"Combo lonche\"."},
        {"dates",
         {{"validFrom", "2026-12-31"}, {"validTo", "2026-12-01"}},
         "El combo empieza después de terminar: revise las fechas."},
        {"bad date", {{"validTo", "31/12/2026"}}, "Las fechas del combo van como AAAA-MM-DD."},
        {"type", {{"type", "MIXTO"}}, "Elija el tipo de combo: virtual o armado."},
    };
    for (const auto& row : table) {
        Json form = combo_form();
        // update replaces whole keys: a patched "components" list takes the place of the old one
        // and is not merged with it, while keys absent from the patch keep their valid values.
        form["combo"].update(row.combo_patch);
        EXPECT_EQ(error_of([&] { checked_product(form, context()); }), row.message) << row.what;
    }
    // The same stock of 5 is tried on both types. A virtual combo refuses it, and changing only
    // the type to ARMADO makes it the combo's own current stock.
    Json stocked = combo_form();
    stocked["openingStock"] = "5";
    EXPECT_EQ(error_of([&] { checked_product(stocked, context()); }),
              "Un combo virtual no lleva stock propio: sale del stock de sus productos.");
    stocked["combo"]["type"] = "ARMADO";
    EXPECT_EQ(checked_product(stocked, context())["currentStock"], 5);
}

TEST(ProductForm, EditingKeepsStockAndUnknownFields) {
    auto c = context();
    // Setting existing turns the check into an edit. The two stocks differ on purpose, 41 and 48,
    // so a result that mixed them up or took the form's 999 would show.
    c.existing = Json{{"id", "cola"},
                      {"tenantId", "t1"},
                      {"name", "Inca Kola"},
                      {"price", 3.0},
                      {"currentStock", 41},
                      {"openingStock", 48},
                      {"brand", "Lindley"},
                      {"barcode", "7751271001014"},
                      {"createdAt", "2026-01-01T00:00:00.000Z"},
                      {"saleMode", "SIZES"},
                      {"packagings",
                       {{{"id", "pk-six"},
                         {"name", "Six"},
                         {"unitsPerPackage", 6},
                         {"price", 16.5},
                         {"barcode", "17751271001011"}}}}};
    // Goes from the stored record back to what the form shows, so the number 3.0 becomes the text
    // "3.00". The edited values are then sent through checked_product like typed input.
    Json form = product_form_values(*c.existing);
    EXPECT_EQ(form["price"], "3.00");
    form["price"] = "3.20";
    // DIRECT is the plain single price and is stored as no saleMode at all, so the old SIZES has
    // to be removed from the record and not merely left alone.
    form["saleMode"] = "DIRECT";
    form["openingStock"] = "999";  // not a field of an edit
    const Json p = checked_product(form, c);
    EXPECT_EQ(p["id"], "cola");
    EXPECT_EQ(p["price"], 3.2);
    EXPECT_EQ(p["currentStock"], 41);
    EXPECT_EQ(p["openingStock"], 48);
    EXPECT_EQ(p["brand"], "Lindley");
    EXPECT_EQ(p["createdAt"], "2026-01-01T00:00:00.000Z");
    EXPECT_FALSE(p.contains("saleMode"));
    // Its own codes are not a conflict, and the packaging keeps its id.
    EXPECT_EQ(p["barcode"], "7751271001014");
    EXPECT_EQ(p["packagings"][0]["id"], "pk-six");
}

// Refusal is signalled by NaN, which is unequal even to itself, hence isnan instead of a
// comparison. A comma is read as the decimal mark, so "12,50" is 12.5, while "1,000.50" with both
// marks is refused, as are blank text and exponents.
TEST(ProductForm, TypedDecimals) {
    EXPECT_EQ(typed_decimal("12,50", 2), 12.5);
    EXPECT_EQ(typed_decimal(" .5 ", 2), 0.5);
    EXPECT_EQ(typed_decimal("1.500", 2), 1.5);  // trailing zeros do not count
    EXPECT_TRUE(std::isnan(typed_decimal("1.505", 2)));
    EXPECT_TRUE(std::isnan(typed_decimal("1,000.50", 2)));
    EXPECT_TRUE(std::isnan(typed_decimal("", 2)));
    EXPECT_TRUE(std::isnan(typed_decimal("1e3", 2)));
}

// The screen's commands over a real store: codes are unique across the store's products and
// packagings, a refused save leaves the store as it was, and the counter sells what was saved.
TEST(ProductScreen, SavedProductsReachTheCounter) {
    // Declared before the screens built on its database, so it is destroyed after them.
    tiquel::test::TempStore s;
    const Json owner = {{"id", "owner"}, {"role", "ADMIN"}, {"name", "Carmen"}};
    CatalogCommands screen(*s.db, [&] { return tiquel::shell::Session{"t1", owner, "POS"}; });
    s.db->write({"tenants"}, [](tiquel::store::Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}});
    });

    Json boxed = simple();
    boxed["packagings"] = {
        {{"name", "Caja"}, {"unitsPerPackage", "12"}, {"price", "16.00"}, {"barcode", "17750000000090"}}};
    const std::string id = screen.save(boxed)["id"];

    // The code belongs to the box and not to the product itself, so the message names both, as
    // "product · packaging".
    Json other = {{"name", "Otra"}, {"price", "2"}, {"barcode", "17750000000090"}};
    EXPECT_EQ(error_of([&] { screen.save(other); }),
              "El código de barras 17750000000090 ya lo usa \"Galletas Soda · Caja\".");
    other["barcode"] = "7750000000093";
    EXPECT_EQ(error_of([&] { screen.save(other); }), "El código de barras 7750000000093 ya lo usa \"Galletas Soda\".");
    // Two saves have just been refused; a single row shows that neither left anything behind.
    EXPECT_EQ(screen.list("", 0)["rows"].size(), 1u);

    Json combo = combo_form();
    // Uses the id returned by the first save, because "pan" and "cafe" exist only in the stubbed
    // context and not in this store.
    combo["combo"]["components"] = {{{"productId", id}, {"quantity", "2"}}};
    combo["combo"]["validFrom"] = "";
    screen.save(combo);
    // Only the name changes. The code is still typed as " desayuno-1 " and collides in its stored
    // form, DESAYUNO-1.
    combo["name"] = "Otro desayuno";
    EXPECT_EQ(error_of([&] { screen.save(combo); }), "El código DESAYUNO-1 ya es del combo \"Desayuno\".");

    // The store now holds the biscuits and the combo, and the search text keeps only the first.
    // The price in a row is text ready for display, not a number.
    const Json rows = screen.list("galle", 0)["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["price"], "S/ 1.50");

    // A cashier may not open the screen.
    const Json cashier = {{"id", "c1"}, {"role", "CASHIER"}, {"name", "Lucía"}};
    // Same store, different session: the role is what gets the listing refused.
    CatalogCommands counter_view(*s.db, [&] { return tiquel::shell::Session{"t1", cashier, "POS"}; });
    EXPECT_NE(error_of([&] { counter_view.list("", 0); }).find("No tienes permisos"), std::string::npos);

    tiquel::pos::SalesScreen sales(*s.db, [&] { return tiquel::shell::Session{"t1", cashier}; });
    sales.open();
    sales.scan("17750000000090");
    ASSERT_EQ(sales.cart().lines.size(), 1u);
    ASSERT_TRUE(sales.cart().lines[0].packaging.has_value());
    EXPECT_EQ((*sales.cart().lines[0].packaging)["name"], "Caja");
    // Scanning the box's code sells one box at its own price: 16.00 soles is 1600 céntimos, not
    // twelve units at 1.50, which would be 1800.
    EXPECT_EQ(sales.cart().lines[0].subtotal, 1600);  // céntimos
}

// A code the counter does not know: a manager creates the product there; a cashier needs the
// password of a manager of the store or of the business, five wrong ones lock for five minutes.
TEST(ProductScreen, AnUnknownCodeBecomesAProductAtTheCounter) {
    tiquel::test::TempStore s;
    // A blank password leaves out both hash and salt, which is enough for the session's actor. The
    // low count of 1000 rounds keeps the stored users quick to build and to check.
    const auto user = [](const std::string& id, const std::string& tenant, const std::string& role,
                         const std::string& name, const std::string& password) {
        Json u = {{"id", id}, {"tenantId", tenant}, {"role", role}, {"name", name}};
        if (!password.empty()) {
            const auto h = tiquel::access::hash_password(password, 1000);
            u["passwordHash"] = h.hash;
            u["salt"] = h.salt;
        }
        return u;
    };
    // Two stores under one business. For a cashier of t1, the supervisor of the store and the
    // admin of the parent business can authorise; the supervisor of the sister store t2 and the
    // business's baker cannot.
    s.db->write({"tenants", "users"}, [&](tiquel::store::Transaction& tx) {
        tx.put("tenants", {{"id", "biz"}, {"tradeName", "Panadería"}});
        tx.put("tenants", {{"id", "t1"}, {"tradeName", "Local 1"}, {"parentTenantId", "biz"}});
        tx.put("tenants", {{"id", "t2"}, {"tradeName", "Local 2"}, {"parentTenantId", "biz"}});
        tx.put("users", user("c1", "t1", "CASHIER", "Lucía", "clave-caja"));
        tx.put("users", user("s1", "t1", "SUPERVISOR", "Mario", "clave-mario"));
        tx.put("users", user("a1", "biz", "ADMIN", "Carmen", "clave-carmen"));
        tx.put("users", user("s2", "t2", "SUPERVISOR", "Otro local", "clave-otro"));
        tx.put("users", user("b1", "biz", "BAKER", "Panadero", "clave-pan"));
    });
    // The clock, the actor and the store are captured by reference below. Changing these variables
    // moves time or switches the session without rebuilding the commands object, whose lock and
    // consent have to last from one step to the next.
    std::int64_t now = 1'000'000;
    Json actor = user("c1", "t1", "CASHIER", "Lucía", "");
    std::string store = "t1";
    CatalogCommands counter(
        *s.db,
        [&] {
            return tiquel::shell::Session{store, actor, "POS"};
        },
        [&] { return tiquel::core::from_millis(now); });
    const Json form = {{"name", "Chifles"}, {"price", "2.50"}, {"barcode", "7759999000011"}};

    const Json asked = counter.counterStart(" 7759999000011 ");
    EXPECT_EQ(asked["step"], "MANAGER");
    EXPECT_EQ(asked["title"], "Clave del encargado");
    EXPECT_EQ(asked["form"]["barcode"], "7759999000011");
    // The whole array is compared, so a user too many, another order or an extra field such as a
    // password hash would fail.
    EXPECT_EQ(asked["managers"], Json::parse(R"([{"id":"a1","name":"Carmen"},{"id":"s1","name":"Mario"}])"));
    const std::string ask_first = "Solo un encargado puede crear productos. Pídele que escriba su contraseña.";
    EXPECT_EQ(error_of([&] { counter.counterSave(form); }), ask_first);
    // The password is right but this manager is not eligible. The refusal does not use up a try
    // either, since four wrong ones are still answered as plain mistakes below.
    EXPECT_EQ(error_of([&] { authorize(counter, "s2", "clave-otro"); }), "Elija al encargado que autoriza.");
    // The first try sends a blank password, which counts as a wrong one like the other three.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(error_of([&] { authorize(counter, "s1", i == 1 ? "" : "clave"); }),
                  "Contraseña incorrecta. Intenta de nuevo.");
    const std::string locked = "Demasiados intentos. Espera 5 minutos para volver a intentarlo.";
    // The fifth wrong password is itself answered with the lock message.
    EXPECT_EQ(error_of([&] { authorize(counter, "s1", "clave"); }), locked);
    // The lock lasts 300,000 ms. At 299,999 it still holds, even for another manager with the
    // right password, and 1 ms later it opens, so the try made during the lock did not extend it.
    now += 299'999;
    EXPECT_EQ(error_of([&] { authorize(counter, "a1", "clave-carmen"); }), locked);
    now += 1;
    EXPECT_EQ(authorize(counter, "a1", "clave-carmen")["authorizedBy"], "Carmen");
    // The manager has already agreed here, so the refusal is about combos alone. It does not spend
    // the consent: the save right after it still goes through.
    EXPECT_EQ(error_of([&] {
                  Json combo = form;
                  combo["combo"] = {{"type", "VIRTUAL"}};
                  counter.counterSave(combo);
              }),
              "Los combos se crean en Productos & Precios.");
    const std::string id = counter.counterSave(form)["id"];
    // The consent was for one product.
    Json second = form;
    // A new code rules out a duplicate as the reason, leaving the spent consent as the cause of
    // the refusal.
    second["barcode"] = "7759999000028";
    EXPECT_EQ(error_of([&] { counter.counterSave(second); }), ask_first);

    tiquel::pos::SalesScreen sales(*s.db, [&] { return tiquel::shell::Session{"t1", actor}; });
    sales.open();
    // The code that was unknown at the start of the test now adds a line to the cart, and the line
    // points to the product just created.
    EXPECT_EQ(sales.scan("7759999000011")["action"], "ADDED");
    EXPECT_EQ(sales.cart().lines[0].product["id"], id);

    // A manager goes straight to the form; a store without managers cannot create at the counter.
    actor = user("s1", "t1", "SUPERVISOR", "Mario", "");
    EXPECT_EQ(counter.counterStart("7759999000028")["step"], "FORM");
    // The supervisor saves without any authorisation step. The name "Chifles" is already in use in
    // this store, so names may repeat where codes may not.
    EXPECT_EQ(counter.counterSave(second)["message"], "Producto \"Chifles\" guardado.");
    actor = user("c1", "t1", "CASHIER", "Lucía", "");
    // The store t3 gets no users and no parent business, so there is nobody to ask and
    // counterStart refuses at once instead of offering an empty list.
    store = "t3";
    s.db->write({"tenants"}, [](tiquel::store::Transaction& tx) { tx.put("tenants", {{"id", "t3"}}); });
    EXPECT_EQ(error_of([&] { counter.counterStart("7759999000035"); }),
              "No hay encargados en esta tienda. Pide al administrador que cree el producto.");
}

}  // namespace

// The manager's password is hashed on a worker: a command sent meanwhile is answered before
// the password's answer (a 600,000-round hash takes long enough to see it).
TEST(ProductScreen, ACommandSentDuringAPasswordCheckIsAnsweredFirst) {
    tiquel::test::TempStore s;
    const auto hashed = tiquel::access::hash_password("clave-carmen", 600'000);
    s.db->write({"tenants", "users"}, [&](tiquel::store::Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"tradeName", "Local 1"}});
        tx.put("users", {{"id", "c1"}, {"tenantId", "t1"}, {"role", "CASHIER"}, {"name", "Lucía"}});
        tx.put("users", {{"id", "a1"},
                         {"tenantId", "t1"},
                         {"role", "ADMIN"},
                         {"name", "Carmen"},
                         {"passwordHash", hashed.hash},
                         {"salt", hashed.salt}});
    });
    // The test thread only waits further down, so the loop has to run on a thread of its own. It
    // is declared before the workers, the table and the commands that use it, and is therefore
    // destroyed after them.
    tiquel::core::EventLoop loop;
    tiquel::core::WorkerPool workers{1};
    tiquel::core::CommandTable table{loop, workers};
    const Json cashier = {{"id", "c1"}, {"tenantId", "t1"}, {"role", "CASHIER"}, {"name", "Lucía"}};
    // Unlike in the tests above, the password check is given a background runner: the hash goes to
    // the worker and the loop stays free for the next command.
    CatalogCommands counter(
        *s.db,
        [&] {
            return tiquel::shell::Session{"t1", cashier, "POS"};
        },
        tiquel::core::wall_clock(),
        tiquel::access::local_password_check(tiquel::core::worker_background(loop, workers)));
    // The table finds commands by name, so they have to be registered before the first invoke.
    counter.register_commands(table);

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> answered;
    // Builds one callback per command, with its own copy of the label and shared access to the
    // list under the mutex. A refusal is added to the label as ": message", so a failed command
    // cannot pass for an answered one in the final comparison.
    const auto record = [&](const std::string& what) {
        return [&, what](tiquel::core::Outcome o) {
            std::lock_guard lock(m);
            answered.push_back(what + (o.ok() ? "" : ": " + o.error));
            cv.notify_all();
        };
    };
    // The slow command is sent first. Were the hash to run on the loop, its answer would come
    // first and the expected order would be reversed.
    table.invoke("products.counterAuthorize", {{"managerId", "a1"}, {"password", "clave-carmen"}}, record("password"));
    table.invoke("products.counterStart", {{"code", "7759999000011"}}, record("start"));
    std::unique_lock lock(m);
    // The predicate is tested before waiting, so answers that arrived before this point are not
    // missed. The 60 seconds are only an upper limit that turns a lost answer into a failure
    // instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered.size() == 2; }));
    EXPECT_EQ(answered, (std::vector<std::string>{"start", "password"}));
    // The callbacks need this mutex, so it is released before the loop is stopped. The stop comes
    // before the end of the test because the mutex, the condition variable and the list are
    // destroyed ahead of the loop.
    lock.unlock();
    loop.stop();
}
