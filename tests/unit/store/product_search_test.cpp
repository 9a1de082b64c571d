/*
 * Runs the product search against temporary stores and compares the pages it gives with lists
 * written by hand or made by a plain filter. Products go in through write transactions and are
 * searched in read transactions by find_products, which returns one page and whether more follow.
 * The search has index tables beside the products table, kept in step by triggers. Several tests
 * disturb that pair, by dropping the index, setting it aside or reopening the store, then check
 * that both sides agree again.
 */
#include "store/product_search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"

using namespace tiquel::store;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tiquel::test::TempStore;

namespace {

// The extra fields are merged last, so a key given there replaces the default, as with category or
// tenantId, and a new key such as barcode is added.
Json product(const std::string& id, const std::string& name, Json extra = Json::object()) {
    Json p = {{"id", id}, {"tenantId", "t1"}, {"name", name}, {"category", "Panes"}, {"price", 1.0}};
    p.update(extra);
    return p;
}

void put(Database& db, const std::vector<Json>& products) {
    db.write({"products"}, [&](Transaction& tx) { tx.put_all("products", products); });
}

// Keeps the order the search returned, so callers check order as well as content. Page size and
// offset stay at the defaults of ProductPageQuery.
std::vector<std::string> names(Database& db, const std::string& text, std::optional<std::string> category = {},
                               std::string tenant = "t1") {
    return db.read({"products"}, [&](Transaction& tx) {
        ProductPageQuery q;
        q.tenantId = tenant;
        q.text = text;
        q.category = category;
        std::vector<std::string> out;
        for (const auto& p : find_products(tx, q).products) out.push_back(p["name"]);
        return out;
    });
}

}  // namespace

TEST(ProductSearch, FindsByNameIgnoringCaseAndAccentsInCatalogueOrder) {
    TempStore s;
    // Product x has the same name as a but belongs to tenant t2, so a search that forgot the
    // tenant would list Pan Ñuñumayo twice.
    put(*s.db, {product("a", "Pan Ñuñumayo"), product("b", "Ñoquis de papa", {{"category", "Pastas"}}),
                product("c", "nuez moscada"), product("d", "Pan francés"), product("e", "Café Altomayo"),
                product("x", "Pan Ñuñumayo", {{"tenantId", "t2"}})});
    struct Case {
        std::string text;
        std::optional<std::string> category;
        std::vector<std::string> expected;
    };
    // Results are ordered by folded name: ñ counts as n, so Ñoquis comes before nuez and francés
    // before Ñuñumayo. In the row for n, Ñoquis de papa matches the text too but is left out
    // because its category is Pastas.
    const Case cases[] = {
        {"pan ñuñ", {}, {"Pan Ñuñumayo"}},
        {"PAN NUN", {}, {"Pan Ñuñumayo"}},
        {"  FRANCES ", {}, {"Pan francés"}},
        {"cafe", {}, {"Café Altomayo"}},
        {"ma", {}, {"Café Altomayo", "Pan Ñuñumayo"}},  // short text: walked in order
        {"n", {"Panes"}, {"nuez moscada", "Pan francés", "Pan Ñuñumayo"}},
        {"", {"Pastas"}, {"Ñoquis de papa"}},
        {"", {}, {"Café Altomayo", "Ñoquis de papa", "nuez moscada", "Pan francés", "Pan Ñuñumayo"}},
        {"zzz", {}, {}},
        {"\"pan", {}, {}},  // a quote in the text is only a character
    };
    for (const auto& c : cases) EXPECT_EQ(names(*s.db, c.text, c.category), c.expected) << c.text;
    // Input the index must never read as syntax or pay for: refused with a sentence.
    const auto refusal = [&](const std::string& text) {
        try {
            names(*s.db, text);
            return std::string("(sin error)");
        } catch (const tiquel::UserError& e) {
            return std::string(e.what());
        }
    };
    // The length is passed because a C string would end at the null after pan. Ten characters take
    // in pan, that null, the five after it and the literal's closing null.
    EXPECT_EQ(refusal(std::string("pan\0 OR *", 10)), "La búsqueda tiene caracteres no válidos.");
    EXPECT_EQ(refusal(std::string(201, 'p')), "La búsqueda es demasiado larga: escriba como máximo 200 caracteres.");
    EXPECT_EQ(refusal(std::string(200, 'p')), "(sin error)");
}

TEST(ProductSearch, FindsProductAndPackagingBarcodesButNeverAcrossTwoFields) {
    TempStore s;
    put(*s.db, {product("a", "Inca Kola 500 ml",
                        {{"barcode", " 7751271001014 "},
                         {"packagings",
                          {{{"id", "pk"},
                            {"name", "Paquete"},
                            {"unitsPerPackage", 6},
                            {"price", 17},
                            {"barcode", "17751271001011"}}}}}),
                product("b", "Leche Gloria", {{"barcode", 7751271012345}}),  // not text: not a barcode
                product("c", "Agua 7751")});
    EXPECT_EQ(names(*s.db, "1271001014"), std::vector<std::string>{"Inca Kola 500 ml"});
    EXPECT_EQ(names(*s.db, "17751271001011"), std::vector<std::string>{"Inca Kola 500 ml"});
    // Agua 7751 matches by name and Inca Kola by barcode. Leche Gloria has a code starting with
    // the same digits, but it is stored as a number and stays out.
    EXPECT_EQ(names(*s.db, "7751"), (std::vector<std::string>{"Agua 7751", "Inca Kola 500 ml"}));
    // This is the end of the barcode and the start of the packaging code. The stored barcode has a
    // space on each side, so fields joined end to end would contain this text. The next check does
    // the same with the name and the barcode.
    EXPECT_THAT(names(*s.db, "1014 17751"), IsEmpty());
    EXPECT_THAT(names(*s.db, "ml 7751"), IsEmpty());
    s.db->read({"products"}, [](Transaction& tx) {
        // The exact lookup ignores the spaces around the stored code but needs all of it: the 13
        // digits find the product, the first 12 do not, and another tenant sees nothing.
        EXPECT_EQ(products_with_barcode(tx, "t1", "7751271001014").size(), 1u);
        EXPECT_THAT(products_with_barcode(tx, "t2", "7751271001014"), IsEmpty());
        EXPECT_THAT(products_with_barcode(tx, "t1", "775127100101"), IsEmpty());
        EXPECT_EQ(products_with_packaging_code(tx, "t1", "17751271001011").size(), 1u);
    });
}

TEST(ProductSearch, FollowsEveryWriteAndPagesThroughLargeStores) {
    TempStore s;
    std::vector<Json> many;
    for (int i = 0; i < 130; ++i) {
        char name[32];
        // Padding to three digits makes text order equal number order, so position 120 holds
        // Galleta 120.
        std::snprintf(name, sizeof name, "Galleta %03d", i);
        many.push_back(product("g" + std::to_string(i), name));
    }
    put(*s.db, many);
    s.db->read({"products"}, [](Transaction& tx) {
        // Pages of 60 starting at 120 leave 10 of the 130 products, so this page is short and
        // nothing follows it.
        ProductPageQuery q{"t1", std::nullopt, "galleta", 60, 120};
        const auto last = find_products(tx, q);
        ASSERT_EQ(last.products.size(), 10u);
        EXPECT_EQ(last.products.front()["name"], "Galleta 120");
        EXPECT_FALSE(last.more);
        q.offset = 0;
        EXPECT_TRUE(find_products(tx, q).more);
    });
    // A rename moves the product in the index; a stock change leaves it; a deletion drops it.
    s.db->write({"products"}, [](Transaction& tx) {
        auto p = *tx.get("products", "g5");
        p["name"] = "Alfajor";
        tx.put("products", p);
        auto q = *tx.get("products", "g6");
        q["currentStock"] = 40;
        tx.put("products", q);
        tx.remove("products", "g7");
    });
    EXPECT_THAT(names(*s.db, "alfaj"), ElementsAre("Alfajor"));
    EXPECT_THAT(names(*s.db, "Galleta 005"), IsEmpty());
    EXPECT_THAT(names(*s.db, "Galleta 006"), ElementsAre("Galleta 006"));
    EXPECT_THAT(names(*s.db, "Galleta 007"), IsEmpty());
}

TEST(ProductSearch, ADatabaseWithoutTheIndexGetsItFilledAtOpen) {
    TempStore s;
    put(*s.db,
        {product("a", "Queso fresco", {{"category", "Lácteos"}}), product("b", "Yogurt", {{"category", "Lácteos"}}),
         product("c", "Arroz", {{"category", "Abarrotes"}}), product("d", "Pan", {{"category", "Panes"}})});
    // As a database written before the index existed.
    s.db->connection().exec(
        "DROP TABLE productSearchTerms; DROP TABLE productSearchText; DROP TABLE productSearch; DROP TRIGGER "
        "products__search_ai; "
        "DROP TRIGGER products__search_au; DROP TRIGGER products__search_ad");
    // Spoiled after the triggers are gone, so no search trigger sees this write. Filling the index
    // at open has to get past this unreadable product and still take in the others.
    s.db->connection().exec("UPDATE products SET doc = 'no es json' WHERE k = 'd'");
    s.reopen();
    EXPECT_THAT(names(*s.db, "queso"), ElementsAre("Queso fresco"));
    s.db->read({"products"}, [](Transaction& tx) {
        // Panes is absent because its one product is the unreadable one, and Lácteos is listed
        // once though two products have it.
        EXPECT_THAT(product_categories(tx, "t1"), ElementsAre("Abarrotes", "Lácteos"));
        EXPECT_THAT(product_categories(tx, "t9"), IsEmpty());
    });
}

// A first download sets the index aside and puts it back built at once: every product written,
// changed or deleted meanwhile is found as it now stands, and a stop before the end (a crash)
// is mended at the next open.
TEST(ProductSearch, SetAsideDuringAFirstDownloadAndBuiltAgainAtOnce) {
    TempStore s;
    put(*s.db, {product("a", "Queso fresco"), product("b", "Yogurt"), product("c", "Pan de yema")});
    // From here to resume_product_search, writes reach the products table without the index
    // following. The put below adds d and replaces b, and the next write deletes c, so the rebuild
    // meets a new, a changed and a removed product.
    suspend_product_search(s.db->connection());
    put(*s.db, {product("d", "Queso andino", {{"barcode", "7750000000011"}}), product("b", "Yogurt griego")});
    s.db->write({"products"}, [](Transaction& tx) { tx.remove("products", "c"); });
    resume_product_search(s.db->connection());
    EXPECT_THAT(names(*s.db, "queso"), ElementsAre("Queso andino", "Queso fresco"));
    EXPECT_THAT(names(*s.db, "griego"), ElementsAre("Yogurt griego"));
    EXPECT_THAT(names(*s.db, "7750000000011"), ElementsAre("Queso andino"));
    EXPECT_THAT(names(*s.db, "yema"), IsEmpty());
    // In step again afterwards, as before.
    put(*s.db, {product("e", "Queso mantecoso")});
    EXPECT_THAT(names(*s.db, "mantecoso"), ElementsAre("Queso mantecoso"));

    suspend_product_search(s.db->connection());
    put(*s.db, {product("f", "Pan chabata")});
    {
        // The upload's comparison reads the store on a connection of its own: it changes nothing.
        Database reader(s.db->file(), Database::Companion{});
        // The five are a, b, d, e and f, as c was deleted above. Opening as a Companion must not
        // rebuild the index, which the next search shows by still missing chabata.
        EXPECT_EQ(reader.read({"products"}, [](Transaction& tx) { return tx.count("products"); }), 5u);
    }
    EXPECT_THAT(names(*s.db, "chabata"), IsEmpty());  // still set aside
    s.reopen();                                       // the download never finished
    EXPECT_THAT(names(*s.db, "chabata"), ElementsAre("Pan chabata"));
    put(*s.db, {product("g", "Pan integral")});
    EXPECT_THAT(names(*s.db, "integral"), ElementsAre("Pan integral"));
}

// Whichever way the search takes (the walk in order, the text index sorted, the full walk),
// the page is the one a plain filter of the whole store gives.
TEST(ProductSearch, EveryWayGivesThePageOfAPlainFilter) {
    TempStore s;
    const char* const words[] = {"Arroz", "Azúcar", "Jabón", "Ñandú", "Yogur", "Frejol", "Té", "Pan", "Café"};
    const char* const kinds[] = {"integral", "clásico", "de fresa", "andino", "light"};
    std::vector<Json> all;
    // Built from remainders so that words, kinds and numbers mix without a name repeating. For i =
    // 100 the name is Azúcar clásico 26, the barcode 775100100 and, as 100 is a multiple of 50, a
    // packaging code 1775100100 is added; it is not a multiple of 7, so the category stays Panes.
    for (int i = 0; i < 600; ++i) {
        Json p = product("p" + std::to_string(i),
                         std::string(words[i % 9]) + " " + kinds[(i / 9) % 5] + " " + std::to_string(i % 37));
        p["barcode"] = "775" + std::to_string(100000 + i);
        if (i % 50 == 0) p["packagings"] = {{{"id", "k"}, {"barcode", "1775" + std::to_string(100000 + i)}}};
        if (i % 7 == 0) p["category"] = "Otros";
        all.push_back(p);
    }
    put(*s.db, all);
    const auto fold = [](std::string t) { return tiquel::core::search_fold(t); };
    for (const char* text : {"j", "jab", "ñ", "na", "yogur light", "fresa 3", "775100", "1775100", "de", "a", "zz",
                             "té c", "n", "ri", "é", "integral 1"}) {
        for (const std::optional<std::string>& category :
             {std::optional<std::string>(), std::optional<std::string>("Otros")}) {
            // The plain filter.
            std::vector<std::pair<std::string, std::string>> expected;  // folded name, id
            for (const auto& p : all) {
                if (category && p["category"] != *category) continue;
                std::string codes = p["barcode"];
                if (p.contains("packagings")) codes += "\n" + p["packagings"][0]["barcode"].get<std::string>();
                const std::string name = fold(p["name"]);
                if (name.find(fold(text)) != std::string::npos || codes.find(fold(text)) != std::string::npos) {
                    expected.emplace_back(name, p["id"]);
                }
            }
            std::sort(expected.begin(), expected.end());
            // Each text runs under three pairs of limits against one expected list: the limits may
            // change how the page is found, but not what is on it.
            for (const auto& [walk, sorted] : {std::pair<std::size_t, std::int64_t>{4000, 8000}, {1, 8000}, {1, 0}}) {
                for (const std::size_t offset : {std::size_t(0), std::size_t(25)}) {
                    const auto page = s.db->read({"products"}, [&](Transaction& tx) {
                        ProductPageQuery q{"t1", category, text, 25, offset, walk, sorted};
                        return find_products(tx, q);
                    });
                    std::vector<std::string> got, want;
                    for (const auto& p : page.products) got.push_back(p["id"]);
                    // The bound is clamped for short lists. 1775100 has 12 hits without a
                    // category, so the first page wants 12 ids and the second wants none.
                    for (std::size_t i = offset; i < std::min(expected.size(), offset + 25); ++i) {
                        want.push_back(expected[i].second);
                    }
                    EXPECT_EQ(got, want) << text << " walk " << walk << " sorted " << sorted << " offset " << offset;
                    EXPECT_EQ(page.more, expected.size() > offset + 25) << text;
                }
            }
        }
    }
}
