/*
 * Exercises the recording of a sale against a real temporary store: stock, combos, cash shift,
 * receipt numbers, the sync queue and the electronic document outbox. Most tests make a fresh
 * Shop, get a valid input from input(), change what the case is about, pass it to
 * processSaleTransaction and then read the tables back. Later tests cover what may happen to a
 * stored sale: a limited update, its receipt token and the listing. Expected numbers depend on the
 * seeded stocks of 10, 5 and 0, on the opening cash of 100, and on how many sales the same Shop
 * has already recorded.
 */
#include "pos/sale_recording.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "money/money.hpp"
#include "pos/sale_builder.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::money;

using namespace tiquel::pos;
using tiquel::store::Query;
using tiquel::store::SettingsStore;
using tiquel::store::Transaction;
using tiquel::test::error_of;
using tiquel::test::TempStore;

namespace {

// The extra fields are merged last, so they replace a default of the same name: passing tenantId
// t2 is how a product of another store is made.
Json product(const std::string& id, double stock, Json extra = Json::object()) {
    Json p = {{"id", id}, {"tenantId", "t1"}, {"name", "Producto " + id}, {"price", 5.0}, {"currentStock", stock}};
    p.update(extra);
    return p;
}

// The saleId set here is only a filler, since input() overwrites it. The subtotal is worked out
// before the extra fields are merged, so a line with a discount has to bring its own subtotal as
// well.
Json line(const std::string& productId, double quantity, double unitPrice = 5, Json extra = Json::object()) {
    // std::to_string writes a double with six decimals, so two units of A give "line-A-2.000000".
    // The same product with the same quantity gives the same id again; a test that needs both
    // lines must pass another id.
    Json l = {{"id", "line-" + productId + "-" + std::to_string(quantity)},
              {"saleId", "sale-1"},
              {"productId", productId},
              {"productName", "Producto " + productId},
              {"quantity", quantity},
              {"unitPrice", unitPrice},
              {"subtotal", solesTimesQuantity(unitPrice, quantity)}};
    l.update(extra);
    return l;
}

// A store with plain products, two combos, a dish, a product of another store and an open
// shift, as the other parts of the program write them.
struct Shop {
    // Members are built in this order and the later ones use the earlier: numbering takes the
    // settings, and the recorder takes the database, the numbering and the notices list.
    TempStore s;
    SettingsStore settings{s.dir() / "settings.json"};
    DocumentNumbering numbering{settings};
    std::vector<std::string> notices;
    // The listener holds a pointer to this Shop, so a Shop must stay where it was built and not be
    // copied or moved.
    SaleRecorder recorder{*s.db, numbering, [this](const std::string& t) { notices.push_back(t); }};
    // Counts the inputs made, not the sales stored. A refused input still uses up its id, so sale
    // ids and receipt numbers can drift apart.
    int sales = 0;

    Shop() {
        s.db->write({"tenants", "products", "cashShifts"}, [&](Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}, {"createdAt", "2026-01-01T00:00:00.000Z"}});
            tx.put("tenants", {{"id", "t2"}, {"taxId", ""}});
            tx.put("products", product("A", 10));
            tx.put("products", product("B", 10));
            // One unit stands for two A and one B. Its own stock is 0, which shows that selling it
            // has to draw on the components.
            tx.put("products",
                   product("V", 0,
                           {{"combo",
                             {{"type", "VIRTUAL"},
                              {"components",
                               {{{"productId", "A"}, {"quantity", 2}}, {{"productId", "B"}, {"quantity", 1}}}}}}}));
            // This one has a stock of its own, 5, so a test can tell whether the combo or its
            // components were moved.
            tx.put("products",
                   product("K", 5,
                           {{"combo",
                             {{"type", "ARMADO"},
                              {"components",
                               {{{"productId", "A"}, {"quantity", 1}}, {{"productId", "B"}, {"quantity", 1}}}}}}}));
            tx.put("products", product("M", 0, {{"isMenuItem", true}}));
            tx.put("products", product("X", 10, {{"tenantId", "t2"}}));
            tx.put("cashShifts", {{"id", "shift-1"},
                                  {"tenantId", "t1"},
                                  {"status", "OPEN"},
                                  {"initialCash", 100.0},
                                  {"initialCashUSD", 0.0}});
        });
    }

    // Makes an input that is accepted as it stands. The extra fields go into the sale record only;
    // tenant, shift and stock check are separate fields of the result, which a test sets on the
    // returned value.
    SaleSaveInput input(Json items, Json extra = Json::object()) {
        SaleInput in;
        in.saleId = "sale-" + std::to_string(++sales);
        // The lines must carry the new sale's id before they are copied into the input, because
        // itemsOf() looks them up by saleId.
        for (auto& item : items) item["saleId"] = in.saleId;
        in.targetTenantId = "t1";
        in.shiftId = "shift-1";
        in.cashierId = "u1";
        in.cashierName = "Ana";
        in.documentType = "NOTA_VENTA";
        in.series = "N001";
        // The same number is given every time on purpose of simplicity: the recorder assigns the
        // real one, as the second sale of the first test shows by getting 2.
        in.correlative = 1;
        in.method = "CASH";
        in.now = tiquel::core::now_iso();
        Json sale = buildSale(in, items);
        // Merged after buildSale, so a field given by the test wins over the built one, and whole
        // top-level values are replaced.
        sale.update(extra);
        SaleSaveInput save;
        save.sale = sale;
        save.items = items;
        save.tenantId = "t1";
        save.storeId = "t1";
        save.userId = "u1";
        save.shiftId = "shift-1";
        // Off by default so that stock may go below zero; the tests of the stock check switch it
        // on.
        save.validateStock = false;
        return save;
    }

    // The product must exist, because the result of get is dereferenced without a test.
    double stock(const std::string& id) {
        return s.db->read({"products"}, [&](Transaction& tx) { return tx.get("products", id)->at("currentStock"); })
            .get<double>();
    }
    std::size_t count(const char* table) {
        return s.db->read({table}, [&](Transaction& tx) { return tx.count(table); });
    }
    // A record that does not exist comes back as a null Json rather than as an error.
    Json get(const char* table, const std::string& key) {
        return s.db->read({table}, [&](Transaction& tx) { return tx.get(table, key).value_or(Json()); });
    }
    std::vector<Json> itemsOf(const std::string& saleId) {
        return s.db->read({"saleItems"},
                          [&](Transaction& tx) { return tx.find("saleItems", Query::where("saleId").equals(saleId)); });
    }
    // Every table the save writes, to show that a failure wrote nothing.
    std::string snapshot() {
        // One line of JSON per record, so an added, removed or altered record in these tables
        // changes the text. Signing keys and tenants are not part of it.
        std::string out;
        s.db->read({"sales", "saleItems", "products", "cashShifts", "syncQueue", "sunatOutbox"}, [&](Transaction& tx) {
            for (const char* t : {"sales", "saleItems", "products", "cashShifts", "syncQueue", "sunatOutbox"}) {
                for (const auto& r : tx.find(t)) out += r.dump() + "\n";
            }
        });
        return out;
    }
};

// Finds the first line of a product, whether it is a component or the combo itself. The pointer
// leads into the caller's vector and is valid only as long as that vector is alive and unchanged;
// it is null when no line matches.
const Json* child(const std::vector<Json>& items, const std::string& productId) {
    for (const auto& i : items) {
        if (i["productId"] == productId) return &i;
    }
    return nullptr;
}

}  // namespace

TEST(SaleRecording, ASaleIsStoredWholeWithItsNumberLinesStockShiftAndQueueItem) {
    Shop shop;
    // The lines come to 2 x 5 = 10 and 1 x 5 - 1 = 4, so the sale is worth 14.
    auto in = shop.input({line("A", 2), line("B", 1, 5, {{"discount", 1.0}, {"subtotal", 4.0}})});
    in.sale["payments"] = Json::array({{{"id", "p1"}, {"method", "CASH"}, {"amount", 20.0}}});
    // Change is counted in cents while the payment above is in soles: 600 is the 6.00 handed back
    // from 20.0.
    in.change = 600;
    in.referenceCode = "OP-77";
    const auto result = shop.recorder.processSaleTransaction(in);

    EXPECT_EQ(result.saleId, "sale-1");
    EXPECT_EQ(result.receiptNumber, "N001-000001");
    const Json sale = shop.get("sales", "sale-1");
    EXPECT_EQ(sale["series"], "N001");
    EXPECT_EQ(sale["correlative"], 1);
    EXPECT_EQ(sale["status"], "COMPLETED");
    EXPECT_EQ(sale["items"].size(), 2u);
    EXPECT_EQ(shop.itemsOf("sale-1").size(), 2u);
    EXPECT_EQ(shop.stock("A"), 8);
    EXPECT_EQ(shop.stock("B"), 9);

    const Json shift = shop.get("cashShifts", "shift-1");
    EXPECT_EQ(shift["cashSales"], 14.0);  // 20 handed over, 6 back
    // The opening cash of 100 plus the 14 that stayed in the drawer.
    EXPECT_EQ(shift["expectedCash"], 114.0);
    EXPECT_EQ(shift["totalSales"], 14.0);
    EXPECT_EQ(shift["salesCount"], 1);

    const auto queue = shop.s.db->read({"syncQueue"}, [](Transaction& tx) { return tx.find("syncQueue"); });
    ASSERT_EQ(queue.size(), 1u);
    const Json& item = queue[0];
    EXPECT_EQ(item["eventType"], "CREATE_SALE");
    EXPECT_EQ(item["tenantId"], "t1");
    EXPECT_EQ(item["retryCount"], 0);
    EXPECT_EQ(item["createdAt"], sale["createdAt"]);
    // The key is repeated inside the payload, and both copies must agree so that one sale is known
    // by one key.
    EXPECT_EQ(item["payload"]["idempotencyKey"], item["idempotencyKey"]);
    EXPECT_EQ(item["payload"]["referenceCode"], "OP-77");
    EXPECT_EQ(item["payload"]["correlative"], 1);
    EXPECT_EQ(item["payload"]["items"].size(), 2u);
    // MatchesRegex has to match the whole string, so a longer or shorter key fails.
    EXPECT_THAT(item["idempotencyKey"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f-]{36}"));
    EXPECT_EQ(shop.notices, std::vector<std::string>{"t1"});
    EXPECT_EQ(shop.count("sunatOutbox"), 0u);  // a NOTA_VENTA is not sent anywhere

    // The input again says correlative 1, yet the receipt is number 2: the number comes from the
    // recorder and not from the caller.
    EXPECT_EQ(shop.recorder.processSaleTransaction(shop.input({line("A", 1)})).receiptNumber, "N001-000002");
}

TEST(SaleRecording, BadInputIsRefusedBeforeAnythingIsWritten) {
    // Each case damages one valid input and names the exact message expected; the label is printed
    // when a check fails, to tell which case it was.
    struct Case {
        const char* what;
        std::function<void(SaleSaveInput&)> spoil;
        std::string message;
    } cases[] = {
        {"sin tienda", [](auto& in) { in.tenantId = ""; },
         "Violacion de seguridad multi-tenant: tenantId invalido o ausente"},
        {"sin venta", [](auto& in) { in.sale = nullptr; }, "Datos de venta incompletos: objeto sale requerido"},
        {"venta de otra tienda", [](auto& in) { in.sale["tenantId"] = "t2"; },
         "Violacion de seguridad multi-tenant: tenantId de la venta no coincide con la sesion activa"},
        {"sin lineas", [](auto& in) { in.items = Json::array(); }, "No se puede procesar una venta sin items"},
        {"sin producto", [](auto& in) { in.items[0].erase("productId"); },
         "Item de venta invalido: productId requerido"},
        {"cantidad cero", [](auto& in) { in.items[0]["quantity"] = 0; }, "Cantidad invalida para el producto A: 0"},
        {"cantidad texto", [](auto& in) { in.items[0]["quantity"] = "dos"; },
         "Cantidad invalida para el producto A: dos"},
        {"cantidad ausente", [](auto& in) { in.items[0].erase("quantity"); },
         "Cantidad invalida para el producto A: undefined"},
        {"empaque sin unidades",
         [](auto& in) {
             // The line names a packaging and its stock units but not how many units a package
             // holds.
             in.items[0].update({{"packagingId", "six"}, {"stockUnits", 6}});
         },
         "Empaque invalido en la linea del producto A"},
        {"empaque partido",
         [](auto& in) {
             // 1.5 packages of 6 do make the 9 units stated, so the only thing wrong is that a
             // package is split.
             in.items[0].update({{"packagingId", "six"}, {"unitsPerPackage", 6}, {"quantity", 1.5}, {"stockUnits", 9}});
         },
         "Los empaques se venden enteros (producto A)"},
        {"unidades que no cuadran",
         [](auto& in) {
             // Two packages of 6 are 12 units, but the line states 6.
             in.items[0].update({{"packagingId", "six"}, {"unitsPerPackage", 6}, {"quantity", 2}, {"stockUnits", 6}});
         },
         "Unidades del empaque no cuadran en la linea del producto A"},
        {"descuento negativo", [](auto& in) { in.items[0]["discount"] = -1; }, "Descuento invalido: -1 (producto A)"},
        {"descuento mayor",
         [](auto& in) {
             // The line is worth 2 x 5 = 10.00, so this discount is one cent too much.
             in.items[0].update({{"discount", 10.01}, {"subtotal", 0}});
         },
         "El descuento supera el precio de la linea (producto A)"},
        {"descuento que no cuadra",
         [](auto& in) {
             // 2 x 5 - 1 leaves 9.00, while the line charges 8.50.
             in.items[0].update({{"discount", 1}, {"unitPrice", 5}, {"quantity", 2}, {"subtotal", 8.5}});
         },
         "El descuento no cuadra con lo cobrado en la linea (producto A)"},
        {"producto desconocido", [](auto& in) { in.items[0]["productId"] = "nada"; },
         "Producto no encontrado en inventario: nada"},
        {"producto de otra tienda", [](auto& in) { in.items[0]["productId"] = "X"; },
         "Violacion de seguridad multi-tenant: el producto X no pertenece a la tienda activa"},
        {"plato de otra tienda",
         [](auto& in) {
             // The noStock mark lifts the need for stock, not the rule that the product belongs to
             // the active store.
             in.items[0].update({{"productId", "X"}, {"noStock", true}});
         },
         "Violacion de seguridad multi-tenant: el producto X no pertenece a la tienda activa"},
        {"sin stock",
         [](auto& in) {
             // The only case that turns the stock check on: 11 units are asked for and the product
             // has 10.
             in.validateStock = true;
             in.items[0]["quantity"] = 11;
         },
         "Stock insuficiente para \"Producto A\". Disponible: 10, Solicitado: 11"},
        {"boleta sin serie de caja",
         [](auto& in) {
             // A live boleta needs a series registered for this device, and this Shop has none in
             // its settings. The other cases use a NOTA_VENTA, which does not need one.
             in.sale.update({{"documentType", "BOLETA"}, {"isSimulation", false}});
         },
         "Esta caja aun no tiene serie SUNAT registrada para esta tienda: conectela a internet un momento y vuelva a "
         "cobrar. La nota de venta sigue disponible."},
    };
    Shop shop;
    // All cases share one Shop, so the text taken here must still hold after the last of them.
    const std::string before = shop.snapshot();
    for (const auto& c : cases) {
        // A new input for every case keeps the damage of one from reaching the next.
        auto in = shop.input({line("A", 2), line("B", 1)});
        c.spoil(in);
        EXPECT_EQ(error_of([&] { shop.recorder.processSaleTransaction(in); }), c.message) << c.what;
        EXPECT_EQ(shop.snapshot(), before) << c.what;
    }
    EXPECT_TRUE(shop.notices.empty());
    // No number was used by any of them.
    EXPECT_EQ(shop.recorder.processSaleTransaction(shop.input({line("A", 1)})).receiptNumber, "N001-000001");
}

TEST(SaleRecording, AVirtualComboMovesItsComponents) {
    Shop shop;
    // Three combos need 3 x 2 = 6 of A and 3 x 1 = 3 of B. The recorder adds these as lines at
    // price 0, so the whole 3 x 12 = 36 stays on the combo line and is not charged twice.
    const auto result = shop.recorder.processSaleTransaction(shop.input({line("V", 3, 12)}));
    const auto items = shop.itemsOf(result.saleId);
    ASSERT_EQ(items.size(), 3u);
    const Json* combo = child(items, "V");
    EXPECT_EQ((*combo)["comboType"], "VIRTUAL");
    EXPECT_EQ((*combo)["subtotal"], 36.0);
    const Json* a = child(items, "A");
    EXPECT_EQ((*a)["quantity"], 6.0);
    EXPECT_EQ((*a)["unitPrice"], 0);
    EXPECT_EQ((*a)["subtotal"], 0);
    // The component line points to the combo line by its id, which ties the two together once they
    // are stored as separate records.
    EXPECT_EQ((*a)["comboParentId"], (*combo)["id"]);
    EXPECT_EQ((*a)["comboType"], "VIRTUAL");
    EXPECT_EQ((*a)["productName"], "Producto A");
    EXPECT_EQ((*child(items, "B"))["quantity"], 3.0);
    EXPECT_EQ(shop.stock("V"), 0);  // the combo itself has no stock to move
    EXPECT_EQ(shop.stock("A"), 4);
    EXPECT_EQ(shop.stock("B"), 7);
    EXPECT_EQ(result.sale["items"].size(), 3u);  // the sale record carries the expanded lines
}

TEST(SaleRecording, AnAssembledComboMovesItsPacks) {
    Shop shop;
    const auto result = shop.recorder.processSaleTransaction(shop.input({line("K", 2, 9)}));
    EXPECT_EQ(shop.itemsOf(result.saleId).size(), 3u);
    // Here the combo's own stock goes from 5 to 3. The components are still written as lines,
    // which makes three in all, but their stock stays at 10 because they are not taken a second
    // time.
    EXPECT_EQ(shop.stock("K"), 3);
    EXPECT_EQ(shop.stock("A"), 10);
    EXPECT_EQ(shop.stock("B"), 10);
}

TEST(SaleRecording, ComponentLinesFromTheCallerAreRebuiltFromTheComboAsItIsNow) {
    Shop shop;
    // The parent id is the one line() makes for a single V, so this passes as a real component
    // line with an outdated quantity of 50.
    const Json stale = line("B", 50, 0, {{"comboParentId", "line-V-1.000000"}, {"comboType", "VIRTUAL"}});
    const auto result = shop.recorder.processSaleTransaction(shop.input({line("V", 1, 12), stale}));
    const auto items = shop.itemsOf(result.saleId);
    // Three lines and not four: the caller's component line is dropped and replaced by one worked
    // out from the product record, with 1 x 1 = 1 unit of B. Had the 50 been used, the stock would
    // be -40.
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ((*child(items, "B"))["quantity"], 1.0);
    EXPECT_EQ(shop.stock("B"), 9);
}

TEST(SaleRecording, TheStockCheckCountsEveryLineOfAProductAndThePolicyDecides) {
    Shop shop;
    shop.s.db->write({"products"}, [](Transaction& tx) { tx.put("products", product("A", 6)); });
    // Either line alone fits in the stock of 6; only their sum, 3 + 4 = 7, goes over. A check made
    // line by line would let this through.
    auto blocked = shop.input({line("A", 3), line("A", 4, 5, {{"id", "second"}})});
    blocked.validateStock = true;
    EXPECT_EQ(error_of([&] { shop.recorder.processSaleTransaction(blocked); }),
              "Stock insuficiente para \"Producto A\". Disponible: 6, Solicitado: 7");
    auto allowed = shop.input({line("A", 3), line("A", 4, 5, {{"id", "second"}})});
    EXPECT_EQ(shop.recorder.processSaleTransaction(allowed).receiptNumber, "N001-000001");  // none was used
    // With the check off, the same quantities are sold and the stock goes below zero, 6 - 7 = -1.
    EXPECT_EQ(shop.stock("A"), -1);
    // Fractions keep three decimals.
    shop.recorder.processSaleTransaction(shop.input({line("B", 0.333), line("B", 0.1, 5, {{"id", "b2"}})}));
    // 10 - 0.333 - 0.1 is compared exactly, so a rest from binary fractions left in the stored
    // stock would fail here.
    EXPECT_EQ(shop.stock("B"), 9.567);
}

TEST(SaleRecording, ADishWhoseProductWasDeletedIsStillSold) {
    Shop shop;
    // The first product has no record at all and is accepted because of noStock; without that mark
    // an unknown product is refused. The second has a record with stock 0, which two units sold
    // leave untouched.
    const auto result = shop.recorder.processSaleTransaction(
        shop.input({line("gone", 1, 8, {{"noStock", true}}), line("M", 2, 6, {{"noStock", true}})}));
    EXPECT_EQ(shop.itemsOf(result.saleId).size(), 2u);
    EXPECT_EQ(shop.stock("M"), 0);
}

TEST(SaleRecording, LiveElectronicDocumentsGoToTheOutbox) {
    Shop shop;
    // The last boleta used is 41, so the next is 42, and the series is the letter B followed by
    // the device's code.
    shop.settings.set(kDeviceSeriesKey, R"([{"tenantId":"t1","code":"0A1","lastBoleta":41,"lastFactura":0}])");
    const Json live = {{"documentType", "BOLETA"}, {"sunatStatus", "PENDIENTE_ENVIO"}, {"isSimulation", false}};
    std::vector<std::string> to_sign, to_send;
    // The flag tells whether this device has to sign the document first; it sorts the sale ids
    // into the two lists.
    shop.recorder.setOutboxListener(
        [&](const std::string& id, bool signing) { (signing ? to_sign : to_send).push_back(id); });
    auto first = shop.recorder.processSaleTransaction(shop.input({line("A", 1)}, live));
    EXPECT_EQ(first.receiptNumber, "B0A1-000042");
    // The outbox key is "sale-" plus the sale's id, and the ids here already begin that way, so
    // the first key is "sale-sale-1".
    Json entry = shop.get("sunatOutbox", "sale-" + first.saleId);
    EXPECT_EQ(entry["status"], "PENDING");
    // The key is made from the sale's id, so the same sale gives the same key.
    EXPECT_EQ(entry["idempotencyKey"], entry["id"]);
    EXPECT_EQ(entry["saleId"], first.saleId);
    EXPECT_EQ(entry["series"], "B0A1");
    EXPECT_EQ(entry["correlative"], 42);
    EXPECT_EQ(entry["attempts"], 0);
    // Without a signing key the entry is due from the moment it is made.
    EXPECT_EQ(entry["nextAttemptAt"], entry["createdAt"]);

    // With the store's signing key the device signs first: the cloud waits two minutes.
    shop.s.db->write({"deviceSigningKeys"}, [](Transaction& tx) {
        tx.put("deviceSigningKeys", {{"tenantId", "t1"}, {"expiresAt", "2099-01-01T00:00:00.000Z"}});
    });
    EXPECT_TRUE(to_sign.empty());                                // no key: nothing waits for this device
    EXPECT_EQ(to_send, std::vector<std::string>{first.saleId});  // the outbox sends it at once
    auto second = shop.recorder.processSaleTransaction(shop.input({line("A", 1)}, live));
    EXPECT_EQ(to_sign, std::vector<std::string>{second.saleId});  // told after the commit
    entry = shop.get("sunatOutbox", "sale-" + second.saleId);
    EXPECT_EQ(entry["status"], "SIGNING");
    tiquel::core::TimePoint created, next;
    ASSERT_TRUE(tiquel::core::parse_iso_utc(entry["createdAt"].get<std::string>(), created));
    ASSERT_TRUE(tiquel::core::parse_iso_utc(entry["nextAttemptAt"].get<std::string>(), next));
    // Both times are parsed first so that the gap is measured exactly and not by comparing text.
    EXPECT_EQ(next - created, std::chrono::minutes(2));

    // An expired key counts as none; a simulated document is not sent.
    shop.s.db->write({"deviceSigningKeys"}, [](Transaction& tx) {
        tx.put("deviceSigningKeys", {{"tenantId", "t1"}, {"expiresAt", "2020-01-01T00:00:00.000Z"}});
    });
    auto third = shop.recorder.processSaleTransaction(shop.input({line("A", 1)}, live));
    EXPECT_EQ(shop.get("sunatOutbox", "sale-" + third.saleId)["status"], "PENDING");
    Json simulated = live;
    simulated["isSimulation"] = true;
    simulated["sunatStatus"] = "SIMULADO";
    auto fourth = shop.recorder.processSaleTransaction(shop.input({line("A", 1)}, simulated));
    // A simulated document takes its number from the same counter as the live ones, which used 42,
    // 43 and 44. It adds no outbox entry, so the count below stays at three.
    EXPECT_EQ(fourth.receiptNumber, "B0A1-000045");
    EXPECT_EQ(shop.count("sunatOutbox"), 3u);
}

// The signing key's expiry and the outbox's times are read on the recorder's clock, not the
// machine's: a key that ends a millisecond before now is no key.
TEST(SaleRecording, TheOutboxFollowsTheRecordersClock) {
    Shop shop;
    shop.settings.set(kDeviceSeriesKey, R"([{"tenantId":"t1","code":"0A1","lastBoleta":0,"lastFactura":0}])");
    tiquel::core::TimePoint now;
    ASSERT_TRUE(tiquel::core::parse_iso_utc("2027-03-01T12:00:00.000Z", now));
    // A second recorder on the same database and numbering, with no queue listener and a fixed
    // clock. It holds the clock's variable by reference, so that must outlive it.
    SaleRecorder recorder(*shop.s.db, shop.numbering, {}, [&] { return now; });
    const Json live = {{"documentType", "BOLETA"}, {"sunatStatus", "PENDIENTE_ENVIO"}, {"isSimulation", false}};
    // The two expiry times lie one millisecond before and after the fixed time, which pins down
    // the edge of the check.
    for (const auto& [expires, status] : std::vector<std::pair<std::string, std::string>>{
             {"2027-03-01T11:59:59.999Z", "PENDING"}, {"2027-03-01T12:00:00.001Z", "SIGNING"}}) {
        shop.s.db->write({"deviceSigningKeys"}, [&](Transaction& tx) {
            tx.put("deviceSigningKeys", {{"tenantId", "t1"}, {"expiresAt", expires}});
        });
        const auto sale = recorder.processSaleTransaction(shop.input({line("A", 1)}, live));
        const Json entry = shop.get("sunatOutbox", "sale-" + sale.saleId);
        EXPECT_EQ(entry["status"], status) << expires;
        // The sale's own date was taken from the machine's clock in input(), so this value can
        // only come from the recorder's clock.
        EXPECT_EQ(entry["createdAt"], "2027-03-01T12:00:00.000Z");
    }
}

TEST(SaleRecording, TheSameTicketIsNotStoredTwice) {
    Shop shop;
    const auto in = shop.input({line("A", 1)});
    shop.recorder.processSaleTransaction(in);
    // The sale id is what repeats. The refusal has to come with no effect: the stock stays at 9
    // and the queue keeps its one item, as checked below.
    EXPECT_EQ(error_of([&] { shop.recorder.processSaleTransaction(in); }), "Esta venta ya fue registrada");
    EXPECT_EQ(shop.stock("A"), 9);
    EXPECT_EQ(shop.count("syncQueue"), 1u);
}

TEST(SaleRecording, AShiftOfAnotherStoreOrNoShiftIsLeftAlone) {
    Shop shop;
    shop.s.db->write({"cashShifts"}, [](Transaction& tx) {
        tx.put("cashShifts", {{"id", "foreign"}, {"tenantId", "t2"}, {"initialCash", 0.0}});
    });
    auto in = shop.input({line("A", 1)});
    in.shiftId = "foreign";
    // The sale itself is accepted. Its record still names shift-1, but the input's shift id takes
    // precedence and there is no falling back when that shift belongs to another store.
    shop.recorder.processSaleTransaction(in);
    EXPECT_FALSE(shop.get("cashShifts", "foreign").contains("salesCount"));
    auto noShift = shop.input({line("A", 1)});
    noShift.shiftId.reset();
    // Both places must be cleared, because the recorder uses the sale's own shift id when the
    // input has none.
    noShift.sale["shiftId"] = nullptr;
    shop.recorder.processSaleTransaction(noShift);
    // Without a shift id in the input, the sale's own is used.
    auto own = shop.input({line("A", 1)});
    own.shiftId.reset();
    shop.recorder.processSaleTransaction(own);
    // Of the three sales only the last counts here, which also proves that the first two did not
    // reach this shift.
    EXPECT_EQ(shop.get("cashShifts", "shift-1")["salesCount"], 1);
}

TEST(SaleRecording, AFailingQueueNoticeDoesNotUndoTheSale) {
    Shop shop;
    // The notice goes out after the sale is stored, so its exception must neither reach the
    // cashier nor take the sale back.
    shop.recorder.setQueueListener([](const std::string&) { throw std::runtime_error("runner caido"); });
    EXPECT_EQ(shop.recorder.processSaleTransaction(shop.input({line("A", 1)})).receiptNumber, "N001-000001");
    EXPECT_EQ(shop.count("sales"), 1u);
}

TEST(SaleRecording, ConcurrentSalesOnOneDeviceGetDistinctNumbers) {
    Shop shop;
    constexpr int kPerWriter = 40;
    std::vector<std::string> numbers[2];
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            // Each thread opens the same file through its own connection, settings and numbering,
            // as separate processes would. Only the database is shared, so that is where the
            // numbers have to be kept apart.
            tiquel::store::Database db(shop.s.file());
            SettingsStore settings;
            DocumentNumbering numbering(settings);
            SaleRecorder recorder(db, numbering);
            for (int i = 0; i < kPerWriter; ++i) {
                // Built by hand, because shop.input() changes a plain counter that two threads
                // must not touch together.
                SaleSaveInput in;
                const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
                in.sale = {{"id", id}, {"tenantId", "t1"}, {"documentType", "NOTA_VENTA"}, {"totalAmount", 5}};
                in.items = Json::array({line("A", 1)});
                // line() would give the same id every time, and lines with equal ids would collide
                // in the table.
                in.items[0]["id"] = id + "-l";
                in.tenantId = "t1";
                in.validateStock = false;
                // Each thread appends only to its own vector, so no lock is needed. An exception
                // that left the thread would end the whole test program.
                numbers[w].push_back(recorder.processSaleTransaction(in).receiptNumber);
            }
        });
    }
    for (auto& t : writers) t.join();
    std::set<std::string> all(numbers[0].begin(), numbers[0].end());
    all.insert(numbers[1].begin(), numbers[1].end());
    // A set drops duplicates, so 80 entries mean 80 different numbers. With the first at 1 and the
    // last at 80 there are no gaps either; padding with zeros makes the text order the number
    // order.
    EXPECT_EQ(all.size(), 2u * kPerWriter);
    EXPECT_EQ(*all.begin(), "N001-000001");
    EXPECT_EQ(*all.rbegin(), "N001-000080");
    // 10 - 80 = -70: a single lost update between the two writers would leave a higher stock.
    EXPECT_EQ(shop.stock("A"), 10 - 2 * kPerWriter);
}

TEST(SaleRecording, OnlyTheElectronicDocumentFieldsMayBeUpdated) {
    Shop shop;
    const auto sale = shop.recorder.processSaleTransaction(shop.input({line("A", 1)}));
    EXPECT_EQ(
        error_of([&] {
            // The hash is allowed, the other two are not, and the message names just those two in
            // alphabetical order.
            shop.recorder.updateSale(sale.saleId, {{"totalAmount", 1}, {"sunatHash", "x"}, {"status", "X"}}, "t1");
        }),
        "Campos de la venta no modificables: status, totalAmount");
    const std::string foreign = "Violacion de seguridad multi-tenant: la venta no pertenece a esta empresa";
    EXPECT_EQ(error_of([&] { shop.recorder.updateSale(sale.saleId, {{"sunatHash", "x"}}, "t2"); }), foreign);
    // An empty tenant is treated as a foreign one and does not switch the check off.
    EXPECT_EQ(error_of([&] { shop.recorder.updateSale(sale.saleId, {{"sunatHash", "x"}}, ""); }), foreign);
    // An unknown sale is passed over without an error; the text is what error_of gives when
    // nothing was thrown.
    EXPECT_EQ(error_of([&] { shop.recorder.updateSale("missing", {{"sunatHash", "x"}}, "t1"); }), "(sin error)");
    shop.recorder.updateSale(sale.saleId, {{"sunatStatus", "ACEPTADO"}, {"sunatHash", "abc"}}, "t1");
    const Json stored = shop.get("sales", sale.saleId);
    EXPECT_EQ(stored["sunatStatus"], "ACEPTADO");
    EXPECT_EQ(stored["sunatHash"], "abc");
    EXPECT_EQ(stored["totalAmount"], sale.sale["totalAmount"]);
}

TEST(SaleRecording, AReceiptTokenIsMadeOnceAndAMalformedOneIsReplaced) {
    Shop shop;
    const auto sale = shop.recorder.processSaleTransaction(shop.input({line("A", 1)}));
    const std::string token = shop.recorder.ensureReceiptToken(sale.saleId, "t1");
    EXPECT_TRUE(std::regex_match(token, std::regex("^[A-Za-z0-9_-]{22}$"))) << token;
    // The second call must return the stored token, since a new one would break receipts already
    // handed out.
    EXPECT_EQ(shop.recorder.ensureReceiptToken(sale.saleId, "t1"), token);
    EXPECT_EQ(shop.get("sales", sale.saleId)["receiptToken"], token);
    EXPECT_NE(
        shop.recorder.ensureReceiptToken(shop.recorder.processSaleTransaction(shop.input({line("A", 1)})).saleId, "t1"),
        token);
    // An update with no fields is accepted and raises nothing.
    shop.recorder.updateSale(sale.saleId, {}, "t1");
    shop.s.db->write({"sales"}, [&](Transaction& tx) {
        auto s = *tx.get("sales", sale.saleId);
        // Too short for the 22 characters a token must have, so the next call has to replace it
        // and not return it.
        s["receiptToken"] = "corto";
        tx.put("sales", s);
    });
    EXPECT_NE(shop.recorder.ensureReceiptToken(sale.saleId, "t1"), "corto");
    EXPECT_EQ(error_of([&] { shop.recorder.ensureReceiptToken(sale.saleId, "t2"); }),
              "La venta no pertenece a esta empresa");
    // Unlike updateSale, this raises an error for an unknown sale, with the same words as for
    // another company's sale.
    EXPECT_EQ(error_of([&] { shop.recorder.ensureReceiptToken("missing", "t1"); }),
              "La venta no pertenece a esta empresa");
}

TEST(SaleRecording, SalesAreListedNewestFirstWithTheirLines) {
    Shop shop;
    // The older sale gets the id sale-1 but is recorded second, so the expected order can only
    // come from createdAt and not from the order of writing.
    auto older = shop.input({line("A", 1)});
    older.sale["createdAt"] = "2026-12-01T10:00:00.000Z";
    auto newer = shop.input({line("B", 1), line("A", 2)});
    newer.sale["createdAt"] = "2026-12-02T10:00:00.000Z";
    shop.recorder.processSaleTransaction(newer);
    shop.recorder.processSaleTransaction(older);
    // A record kept without its lines gets them from the line table.
    shop.s.db->write({"sales"}, [&](Transaction& tx) {
        auto s = *tx.get("sales", "sale-2");
        s.erase("items");
        tx.put("sales", s);
    });
    const auto sales = shop.recorder.getSales("t1");
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(sales[0]["id"], "sale-2");
    EXPECT_EQ(sales[0]["items"].size(), 2u);
    EXPECT_EQ(sales[1]["id"], "sale-1");
    EXPECT_TRUE(shop.recorder.getSales("t2").empty());
}
