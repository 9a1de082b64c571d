#include "store/product_search.hpp"

#include <algorithm>

#include "core/errors.hpp"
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
    c.sortKey = fold_sql("coalesce(" + text_field(doc, "name") + ", '')");
    c.barcode = "trim(" + text_field(doc, "barcode") + ")";
    // Every value ends in two line feeds, which no searched text holds: a text never
    // matches across two values, and each of its letters starts a trigram of the index, so
    // texts of one or two letters can be found through the index's terms.
    c.name = c.sortKey + " || char(10, 10)";
    c.codes = "lower(coalesce(" + c.barcode +
              " || char(10, 10), '') || coalesce((SELECT group_concat(trim(json_extract(value, "
              "'$.barcode')) || char(10, 10), '') FROM json_each(" +
              doc + ", '$.packagings') WHERE type = 'object' AND json_type(value, '$.barcode') = 'text'), ''))";
    return c;
}

std::vector<Json> read_rows(Statement& s) {
    const StatementReset done(s);
    std::vector<Json> out;
    while (s.step()) out.push_back(read_json(s.text(0)));
    return out;
}

}  // namespace

namespace {

bool suspended(Connection& db) {
    Statement s(db.handle(), "SELECT 1 FROM sqlite_master WHERE name = 'productSearchSuspended'");
    return s.step();
}

constexpr const char* kProductTriggers[] = {"products__search_ai", "products__search_au", "products__search_ad"};

// The index over the products there are: its rows first, then its indexes and the text index
// built over them at once, then the triggers that keep it in step (inside the caller's
// transaction).
void build_product_search(Connection& db) {
    const Columns n = columns_of("new.doc");
    const Columns p = columns_of("doc");
    std::string changed;
    for (const char* field : {"name", "category", "tenantId", "barcode", "packagings"}) {
        changed += std::string(changed.empty() ? "" : " OR ") + "json_extract(" + safe("old.doc") + ", '$." + field +
                   "') IS NOT json_extract(" + safe("new.doc") + ", '$." + field + "')";
    }
    db.exec(
        "CREATE TABLE productSearch (id INTEGER PRIMARY KEY, k TEXT NOT NULL UNIQUE, tenantId TEXT, "
        "category TEXT, sortKey TEXT, barcode TEXT, name TEXT, codes TEXT)");
    db.exec("INSERT INTO productSearch (k, tenantId, category, sortKey, barcode, name, codes) SELECT k, " + p.tenantId +
            ", " + p.category + ", " + p.sortKey + ", " + p.barcode + ", " + p.name + ", " + p.codes +
            " FROM products");
    // The walks in catalogue order read only these indexes: the folded name is the sort key.
    db.exec("CREATE INDEX productSearch__order ON productSearch (tenantId, sortKey, k, codes)");
    db.exec("CREATE INDEX productSearch__category ON productSearch (tenantId, category, sortKey, k, codes)");
    db.exec("CREATE INDEX productSearch__barcode ON productSearch (barcode, tenantId, sortKey, k)");
    db.exec(
        "CREATE VIRTUAL TABLE productSearchText USING fts5(name, codes, content='productSearch', "
        "content_rowid='id', tokenize='trigram')");
    db.exec("INSERT INTO productSearchText (productSearchText) VALUES ('rebuild')");
    db.exec("CREATE VIRTUAL TABLE productSearchTerms USING fts5vocab(productSearchText, 'row')");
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
            ", sortKey = " + n.sortKey + ", barcode = " + n.barcode + ", name = " + n.name + ", codes = " + n.codes +
            " WHERE k = new.k; END");
    db.exec(
        "CREATE TRIGGER products__search_ad AFTER DELETE ON products BEGIN "
        "DELETE FROM productSearch WHERE k = old.k; END");
}

}  // namespace

void ensure_product_search(Connection& db) {
    // A first download that stopped while the index was set aside: built again now.
    if (suspended(db)) return resume_product_search(db);
    {
        Statement s(db.handle(), "SELECT 1 FROM sqlite_master WHERE name = 'productSearch'");
        if (s.step()) return;
    }
    ImmediateTransaction creation(db);
    build_product_search(db);
    creation.commit();
}

void suspend_product_search(Connection& db) {
    ImmediateTransaction t(db);
    db.exec("CREATE TABLE IF NOT EXISTS productSearchSuspended (since TEXT)");
    for (const char* trigger : kProductTriggers) db.exec(std::string("DROP TRIGGER IF EXISTS ") + trigger);
    t.commit();
}

void resume_product_search(Connection& db) {
    if (!suspended(db)) return;
    ImmediateTransaction t(db);
    for (const char* trigger : kProductTriggers) db.exec(std::string("DROP TRIGGER IF EXISTS ") + trigger);
    db.exec("DROP TABLE IF EXISTS productSearchTerms");
    db.exec("DROP TABLE IF EXISTS productSearchText");
    db.exec("DROP TABLE IF EXISTS productSearch");  // its own triggers go with it
    build_product_search(db);
    db.exec("DROP TABLE productSearchSuspended");
    t.commit();
}

namespace {

std::string like_literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string quoted_term(const std::string& term) {
    std::string out = "\"";
    for (char c : term) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    return out + "\"";
}

// The letters of a text, each as its bytes.
std::vector<std::string> letters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// How the text index is asked for a text: the expression that finds exactly the products
// holding it, and a cheaper one whose matches include them (to count them).
struct TextMatch {
    std::string exact;
    std::string probe;
};

std::optional<TextMatch> text_match(Transaction& tx, const std::string& text) {
    const auto chars = letters(text);
    if (chars.size() >= 3) {
        // A phrase is a run of trigrams; its first and last trigram are cheap to count.
        const auto trigram = [&](std::size_t i) { return chars[i] + chars[i + 1] + chars[i + 2]; };
        const std::string first = trigram(0), last = trigram(chars.size() - 3);
        return TextMatch{quoted_term(text),
                         first == last ? quoted_term(first) : quoted_term(first) + " AND " + quoted_term(last)};
    }
    // One or two letters start a trigram wherever they occur, since every value ends in two
    // line feeds: the text's products are those of the terms it begins.
    auto& s = tx.statement("products",
                           "SELECT term FROM productSearchTerms WHERE term >= ?1 AND term <= ?1 || char(1114111)");
    s.bind(1, text);
    std::string any;
    {
        const StatementReset done(s);
        while (s.step()) any += (any.empty() ? "" : " OR ") + quoted_term(std::string(s.text(0)));
    }
    if (any.empty()) return std::nullopt;
    return TextMatch{any, any};
}

bool holds(std::string_view value, const std::string& text) { return value.find(text) != std::string_view::npos; }

ProductPage page_of(Transaction& tx, const ProductPageQuery& q, const std::string& sql, const std::string& match,
                    const std::string& pattern = "") {
    auto& s = tx.statement("products", sql);
    s.bind(1, q.tenantId);
    if (q.category) s.bind(2, *q.category);
    if (!match.empty()) s.bind(3, match);
    if (!pattern.empty()) s.bind(6, pattern);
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

}  // namespace

ProductPage find_products(Transaction& tx, const ProductPageQuery& q) {
    const std::string_view typed = core::trim(q.text);
    if (core::utf8_length(typed) > kMaxSearchLength) throw UserError(kSearchTooLong);
    // Typed text is only ever a term of the index, never its syntax: no control characters.
    if (core::has_control(typed)) throw UserError(kSearchInvalid);
    const std::string text = core::search_fold(typed);
    const std::string category = q.category ? " AND s.category = ?2" : "";
    const std::string order = " ORDER BY s.sortKey, s.k";
    const std::string page = order + " LIMIT ?4 OFFSET ?5";
    if (text.empty()) {
        return page_of(tx, q,
                       "SELECT p.doc FROM productSearch s CROSS JOIN products p ON p.k = s.k WHERE s.tenantId = ?1" +
                           category + page,
                       "");
    }
    // Both sides are folded to lower case already, so LIKE compares as a plain substring.
    const std::string pattern = "%" + like_literal(text) + "%";
    const std::size_t wanted = q.offset + q.limit + 1;
    // A text many products hold fills the page within the first products in order.
    {
        auto& s = tx.statement("products", "SELECT s.k, s.sortKey, s.codes FROM productSearch s WHERE s.tenantId = ?1" +
                                               category + order + " LIMIT ?3");
        s.bind(1, q.tenantId);
        if (q.category) s.bind(2, *q.category);
        s.bind(3, static_cast<std::int64_t>(q.walkFirst));
        std::vector<std::string> keys;
        std::size_t seen = 0;
        {
            const StatementReset done(s);
            while (keys.size() < wanted && s.step()) {
                ++seen;
                if (holds(s.text(1), text) || holds(s.text(2), text)) keys.emplace_back(s.text(0));
            }
        }
        if (keys.size() >= wanted || seen < q.walkFirst) {
            ProductPage out;
            out.more = keys.size() >= wanted;
            for (std::size_t i = q.offset; i < std::min(keys.size(), q.offset + q.limit); ++i) {
                if (auto doc = tx.get("products", keys[i])) out.products.push_back(std::move(*doc));
            }
            return out;
        }
    }
    // Otherwise the text index counts the candidates: few are sorted, many are walked.
    const auto match = text_match(tx, text);
    if (!match) return {};
    std::int64_t candidates = 0;
    {
        auto& s = tx.statement("products",
                               "SELECT count(*) FROM (SELECT rowid FROM productSearchText WHERE productSearchText "
                               "MATCH ?1 LIMIT ?2)");
        s.bind(1, match->probe);
        s.bind(2, q.sortedLimit + 1);
        candidates = s.step() ? s.integer(0) : 0;
        s.reset();
    }
    if (candidates == 0) return {};
    if (candidates <= q.sortedLimit) {
        return page_of(tx, q,
                       "SELECT p.doc FROM (SELECT s.k, s.sortKey FROM productSearchText f CROSS JOIN productSearch s "
                       "ON s.id = f.rowid WHERE productSearchText MATCH ?3 AND s.tenantId = ?1" +
                           category + page + ") m CROSS JOIN products p ON p.k = m.k ORDER BY m.sortKey, m.k",
                       match->exact);
    }
    return page_of(tx, q,
                   "SELECT p.doc FROM productSearch s CROSS JOIN products p ON p.k = s.k WHERE s.tenantId = ?1" +
                       category + " AND (s.sortKey LIKE ?6 ESCAPE '\\' OR s.codes LIKE ?6 ESCAPE '\\')" + page,
                   "", pattern);
}

namespace {

// The products a statement finds by one value (?1) within one store (?2).
std::vector<Json> products_by(Transaction& tx, const std::string& sql, const std::string& value,
                              const std::string& tenantId) {
    auto& s = tx.statement("products", sql);
    s.bind(1, value);
    s.bind(2, tenantId);
    return read_rows(s);
}

}  // namespace

std::vector<Json> products_with_barcode(Transaction& tx, const std::string& tenantId, const std::string& code) {
    return products_by(tx,
                       "SELECT p.doc FROM productSearch s INDEXED BY productSearch__barcode CROSS JOIN products p "
                       "ON p.k = s.k WHERE s.barcode = ?1 AND s.tenantId = ?2 ORDER BY s.sortKey, s.k",
                       code, tenantId);
}

std::vector<Json> products_with_packaging_code(Transaction& tx, const std::string& tenantId, const std::string& code) {
    const std::string text = core::search_fold(code);
    if (letters(text).size() >= 3) {
        return products_by(tx,
                           "SELECT p.doc FROM productSearchText f CROSS JOIN productSearch s ON s.id = f.rowid "
                           "CROSS JOIN products p ON p.k = s.k WHERE productSearchText MATCH ?1 AND s.tenantId = ?2 "
                           "ORDER BY s.sortKey, s.k",
                           "codes : " + quoted_term(text), tenantId);
    }
    return products_by(tx,
                       "SELECT p.doc FROM productSearch s CROSS JOIN products p ON p.k = s.k WHERE s.tenantId = ?2 "
                       "AND instr(s.codes, ?1) > 0 ORDER BY s.sortKey, s.k",
                       text, tenantId);
}

std::vector<Json> products_with_combo_sku(Transaction& tx, const std::string& tenantId, const std::string& sku) {
    // Combos are few and saved rarely: a pass over the store's rows is enough.
    return products_by(tx,
                       "SELECT p.doc FROM productSearch s CROSS JOIN products p ON p.k = s.k WHERE s.tenantId = ?2 "
                       "AND json_extract(p.doc, '$.combo.sku') = ?1 ORDER BY s.sortKey, s.k",
                       sku, tenantId);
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
