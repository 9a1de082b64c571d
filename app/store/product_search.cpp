#include "store/product_search.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "store/database.hpp"
#include "store/json_reader.hpp"
#include "store/sqlite.hpp"

namespace tiquel::store {

namespace {

// The folding of core::search_fold, as SQL over an expression.
std::string fold_sql(const std::string& expr) {
    std::string out = "lower(" + expr + ")";
    for (const auto& [from, to] : core::accent_folds()) {
        out = "replace(" + out + ", '" + std::string(from) + "', '" + std::string(to) + "')";
    }
    return out;
}

std::string text_field(const std::string& doc, const char* field) {
    const std::string path = "'$.\"" + std::string(field) + "\"'";
    return "CASE json_type(" + doc + ", " + path + ") WHEN 'text' THEN json_extract(" + doc + ", " + path + ") END";
}

// The index columns of a product document.
struct Columns {
    std::string tenantId, category, sortKey, barcode, name, codes;
};

// A damaged record is indexed as an empty one; reading it reports the damage.
std::string safe(const std::string& doc) { return "CASE WHEN json_valid(" + doc + ") THEN " + doc + " ELSE '{}' END"; }

Columns columns_of(const std::string& raw) {
    const std::string doc = safe(raw);
    Columns c;
    c.tenantId = text_field(doc, "tenantId");
    c.category = text_field(doc, "category");
    c.name = fold_sql("coalesce(" + text_field(doc, "name") + ", '')");
    c.sortKey = c.name;
    c.barcode = "trim(" + text_field(doc, "barcode") + ")";
    // Product and packaging barcodes, one per line, so a text never matches across two.
    c.codes = "coalesce(" + c.barcode +
              ", '') || char(10) || coalesce((SELECT group_concat(trim(json_extract(value, "
              "'$.barcode')), char(10)) FROM json_each(" +
              doc + ", '$.packagings') WHERE type = 'object' AND json_type(value, '$.barcode') = 'text'), '')";
    return c;
}

std::vector<Json> read_rows(Statement& s) {
    std::vector<Json> out;
    try {
        while (s.step()) out.push_back(read_json(s.text(0)));
    } catch (...) {
        s.reset();
        throw;
    }
    s.reset();
    return out;
}

// A text for FTS5: one phrase, quotes doubled; the trigram tokenizer then matches it as a
// substring.
std::string phrase(const std::string& text) {
    std::string out = "{name codes} : \"";
    for (char c : text) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    return out + "\"";
}

std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void ensure_product_search(Connection& db) {
    {
        Statement s(db.handle(), "SELECT 1 FROM sqlite_master WHERE name = 'productSearch'");
        if (s.step()) return;
    }
    const Columns n = columns_of("new.doc");
    const Columns p = columns_of("doc");
    std::string changed;
    for (const char* field : {"name", "category", "tenantId", "barcode", "packagings"}) {
        changed += std::string(changed.empty() ? "" : " OR ") + "json_extract(" + safe("old.doc") + ", '$." + field +
                   "') IS NOT json_extract(" + safe("new.doc") + ", '$." + field + "')";
    }
    db.exec("BEGIN IMMEDIATE");
    try {
        db.exec(
            "CREATE TABLE productSearch (id INTEGER PRIMARY KEY, k TEXT NOT NULL UNIQUE, tenantId TEXT, "
            "category TEXT, sortKey TEXT, barcode TEXT, name TEXT, codes TEXT)");
        db.exec("CREATE INDEX productSearch__order ON productSearch (tenantId, sortKey, k)");
        db.exec("CREATE INDEX productSearch__category ON productSearch (tenantId, category, sortKey, k)");
        db.exec("CREATE INDEX productSearch__barcode ON productSearch (barcode, tenantId)");
        db.exec(
            "CREATE VIRTUAL TABLE productSearchText USING fts5(name, codes, content='productSearch', "
            "content_rowid='id', tokenize='trigram')");
        db.exec(
            "CREATE TRIGGER productSearch__ai AFTER INSERT ON productSearch BEGIN "
            "INSERT INTO productSearchText (rowid, name, codes) VALUES (new.id, new.name, new.codes); END");
        db.exec(
            "CREATE TRIGGER productSearch__ad AFTER DELETE ON productSearch BEGIN "
            "INSERT INTO productSearchText (productSearchText, rowid, name, codes) "
            "VALUES ('delete', old.id, old.name, old.codes); END");
        db.exec(
            "CREATE TRIGGER productSearch__au AFTER UPDATE ON productSearch BEGIN "
            "INSERT INTO productSearchText (productSearchText, rowid, name, codes) "
            "VALUES ('delete', old.id, old.name, old.codes); "
            "INSERT INTO productSearchText (rowid, name, codes) VALUES (new.id, new.name, new.codes); END");
        db.exec(
            "CREATE TRIGGER products__search_ai AFTER INSERT ON products BEGIN "
            "INSERT INTO productSearch (k, tenantId, category, sortKey, barcode, name, codes) VALUES (new.k, " +
            n.tenantId + ", " + n.category + ", " + n.sortKey + ", " + n.barcode + ", " + n.name + ", " + n.codes +
            "); END");
        // A stock change, the most frequent write, leaves the index alone.
        db.exec("CREATE TRIGGER products__search_au AFTER UPDATE OF doc ON products WHEN " + changed +
                " BEGIN UPDATE productSearch SET tenantId = " + n.tenantId + ", category = " + n.category +
                ", sortKey = " + n.sortKey + ", barcode = " + n.barcode + ", name = " + n.name +
                ", codes = " + n.codes + " WHERE k = new.k; END");
        db.exec(
            "CREATE TRIGGER products__search_ad AFTER DELETE ON products BEGIN "
            "DELETE FROM productSearch WHERE k = old.k; END");
        db.exec("INSERT INTO productSearch (k, tenantId, category, sortKey, barcode, name, codes) SELECT k, " +
                p.tenantId + ", " + p.category + ", " + p.sortKey + ", " + p.barcode + ", " + p.name + ", " + p.codes +
                " FROM products");
        db.exec("COMMIT");
    } catch (...) {
        db.exec("ROLLBACK");
        throw;
    }
}

ProductPage find_products(Transaction& tx, const ProductPageQuery& q) {
    const std::string text = core::search_fold(core::trim(q.text));
    const std::string category = q.category ? " AND s.category = ?2" : "";
    std::string sql;
    if (text.empty()) {
        sql = "SELECT p.doc FROM productSearch s JOIN products p ON p.k = s.k WHERE s.tenantId = ?1" + category;
    } else if (utf8_length(text) >= 3) {
        sql =
            "SELECT p.doc FROM productSearchText f JOIN productSearch s ON s.id = f.rowid JOIN products p ON p.k = "
            "s.k WHERE productSearchText MATCH ?3 AND s.tenantId = ?1" +
            category;
    } else {
        // Too short for the trigram index: walk the store's products in order; a short
        // text matches often, so the page fills early.
        sql = "SELECT p.doc FROM productSearch s JOIN products p ON p.k = s.k WHERE s.tenantId = ?1" + category +
              " AND (instr(s.name, ?3) > 0 OR instr(s.codes, ?3) > 0)";
    }
    sql += " ORDER BY s.sortKey, s.k LIMIT ?4 OFFSET ?5";
    auto& s = tx.statement("products", sql);
    s.bind(1, q.tenantId);
    if (q.category) s.bind(2, *q.category);
    if (!text.empty()) s.bind(3, utf8_length(text) >= 3 ? phrase(text) : text);
    s.bind(4, static_cast<std::int64_t>(q.limit + 1));
    s.bind(5, static_cast<std::int64_t>(q.offset));
    ProductPage page;
    page.products = read_rows(s);
    if (page.products.size() > q.limit) {
        page.products.pop_back();
        page.more = true;
    }
    return page;
}

std::vector<Json> products_with_barcode(Transaction& tx, const std::string& tenantId, const std::string& code) {
    auto& s = tx.statement("products",
                           "SELECT p.doc FROM productSearch s JOIN products p ON p.k = s.k WHERE s.barcode = ?1 AND "
                           "s.tenantId = ?2 ORDER BY s.sortKey, s.k");
    s.bind(1, code);
    s.bind(2, tenantId);
    return read_rows(s);
}

std::vector<Json> products_with_packaging_code(Transaction& tx, const std::string& tenantId, const std::string& code) {
    const std::string text = core::search_fold(code);
    if (utf8_length(text) >= 3) {
        auto& s = tx.statement("products",
                               "SELECT p.doc FROM productSearchText f JOIN productSearch s ON s.id = f.rowid JOIN "
                               "products p ON p.k = s.k WHERE productSearchText MATCH ?1 AND s.tenantId = ?2 ORDER BY "
                               "s.sortKey, s.k");
        s.bind(1, "codes : \"" + text + "\"");
        s.bind(2, tenantId);
        return read_rows(s);
    }
    auto& s = tx.statement("products",
                           "SELECT p.doc FROM productSearch s JOIN products p ON p.k = s.k WHERE s.tenantId = ?2 AND "
                           "instr(s.codes, ?1) > 0 ORDER BY s.sortKey, s.k");
    s.bind(1, text);
    s.bind(2, tenantId);
    return read_rows(s);
}

std::vector<std::string> product_categories(Transaction& tx, const std::string& tenantId) {
    // One index step per category, however many products there are.
    auto& s = tx.statement("products",
                           "WITH RECURSIVE c(x) AS (SELECT (SELECT min(category) FROM productSearch WHERE tenantId = "
                           "?1) UNION ALL SELECT (SELECT min(category) FROM productSearch WHERE tenantId = ?1 AND "
                           "category > c.x) FROM c WHERE c.x IS NOT NULL) SELECT x FROM c WHERE x IS NOT NULL");
    s.bind(1, tenantId);
    std::vector<std::string> out;
    while (s.step()) {
        if (!core::trim(s.text(0)).empty()) out.emplace_back(s.text(0));
    }
    s.reset();
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return core::search_fold(a) < core::search_fold(b);
    });
    return out;
}

}  // namespace tiquel::store
