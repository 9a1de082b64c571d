/*
 * Keeps JSON records in SQLite: a row holds the whole record as text in `doc`, its key in `k`, and
 * copies of the indexed fields in columns that searches filter and sort by. Database opens and
 * upgrades the file and prepares the SQL of its tables; Transaction checks table accesses against
 * the tables and mode it declared, then runs statements cached by their text. A Query only
 * describes a search, which QueryAccess::shape turns into conditions and values and select_sql
 * into SQL. Changes to tracked tables are gathered while the transaction runs and reach the
 * journal as it commits.
 */
#include "store/database.hpp"
#include "store/product_search.hpp"
#include "store/sale_numbers.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "store/json_reader.hpp"
#include "store/schema.hpp"

namespace tiquel::store {
namespace {

// Quoted so that a name that is also an SQL keyword works; the name itself must not contain a
// double quote.
std::string sql_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Index columns hold only scalars, booleans as 0/1, so that SQLite orders and compares
// them as the records' values.
void bind_value(Statement& s, int index, const Json* v) {
    // Missing fields, objects and lists all become NULL, and QueryAccess::shape leaves NULLs out,
    // so such a record is not found through that index.
    if (v == nullptr || v->is_null() || v->is_object() || v->is_array()) {
        s.bind_null(index);
    } else if (v->is_string()) {
        s.bind(index, std::string_view(v->get_ref<const std::string&>()));
    } else if (v->is_boolean()) {
        // The JSON library counts unsigned numbers as integers too, hence the separate cases for
        // them below.
        s.bind(index, std::int64_t(v->get<bool>() ? 1 : 0));
    } else if (v->is_number_integer() && !v->is_number_unsigned()) {
        s.bind(index, v->get<std::int64_t>());
    } else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
        s.bind(index, static_cast<std::int64_t>(v->get<std::uint64_t>()));
    } else {
        // Floating-point numbers, and unsigned ones above INT64_MAX, which SQLite's signed
        // integers cannot hold; the latter lose precision.
        s.bind(index, v->get<double>());
    }
}

// Whether a stored index column already holds what bind_value would write.
bool same_value(const Statement& s, int column, const Json* v) {
    // An answer of "different" costs one needless column write, while a wrong "same" would leave
    // the index out of step with the record, so doubtful cases answer false.
    const bool empty = v == nullptr || v->is_null() || v->is_object() || v->is_array();
    if (s.is_null(column)) return empty;
    if (empty) return false;
    switch (s.type(column)) {
        case SQLITE_TEXT: return v->is_string() && v->get_ref<const std::string&>() == s.text(column);
        case SQLITE_INTEGER:
            if (v->is_boolean()) return s.integer(column) == (v->get<bool>() ? 1 : 0);
            // Unsigned numbers are reported as different even when equal, so their column is
            // written again.
            return v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() == s.integer(column);
        case SQLITE_FLOAT: return v->is_number_float() && v->get<double>() == s.real(column);
        default: return false;
    }
}

// A missing field gives nullptr, which bind_value and same_value treat like a JSON null.
const Json* field_of(const Json& record, const std::string& field) {
    const auto it = record.find(field);
    return it == record.end() ? nullptr : &*it;
}

// The distinct indexed fields of a table, in the order of its index list.
std::vector<std::string> fields_of(const TableDef& def) {
    // Indexes may share a field, but it has one column. The order matters beyond this function: it
    // sets the placeholders of `put_sql` and the result columns of `old_sql`.
    std::vector<std::string> fields;
    for (auto index : def.indexes) {
        for (auto& f : index_fields(index)) {
            if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
        }
    }
    return fields;
}

// Text that cannot be read and valid JSON that is not an object end in the same StoreError, which
// names the record so that it can be found.
Json parse_record(std::string_view table, std::string_view key, std::string_view text) {
    Json record;
    try {
        record = read_json(text);
    } catch (const std::invalid_argument&) {
        record = nullptr;
    }
    if (!record.is_object()) {
        throw StoreError("El registro " + std::string(key) + " de la tabla " + std::string(table) + " esta danado");
    }
    return record;
}

// The part of a search common to listing, key reading and counting. `where` is a chain of " AND
// ..." pieces to follow "WHERE 1", and `owned` must hold the values in the order of its
// placeholders.
struct Shape {
    std::vector<std::string> columns;  // SQL columns of the index ("k" for the key)
    std::string where;                 // conditions with ? placeholders
    std::vector<const Json*> params;   // values to bind, in order (nullptr never occurs)
    std::vector<Json> owned;           // values made here (prefix bounds, any-of list)
};

}  // namespace

// ---- Query ------------------------------------------------------------------------------

Query& Query::equals(Json value) {
    // A query has one operation: a later call to another kind of search replaces this one.
    op_ = Op::Equals;
    value_ = std::move(value);
    return *this;
}
Query& Query::any_of(std::vector<Json> values) {
    op_ = Op::AnyOf;
    values_ = std::move(values);
    return *this;
}
Query& Query::between(Json lower, Json upper, bool include_lower, bool include_upper) {
    op_ = Op::Range;
    lower_ = std::move(lower);
    upper_ = std::move(upper);
    include_lower_ = include_lower;
    include_upper_ = include_upper;
    return *this;
}
// from and until set one bound each and leave the other alone, so calling both gives a range
// closed on two sides.
Query& Query::from(Json lower, bool inclusive) {
    op_ = Op::Range;
    lower_ = std::move(lower);
    include_lower_ = inclusive;
    return *this;
}
Query& Query::until(Json upper, bool inclusive) {
    op_ = Op::Range;
    upper_ = std::move(upper);
    include_upper_ = inclusive;
    return *this;
}
Query& Query::starts_with(Json value) {
    op_ = Op::Prefix;
    value_ = std::move(value);
    return *this;
}
Query& Query::reverse(bool on) {
    reverse_ = on;
    return *this;
}
// Zero means no limit.
Query& Query::limit(std::size_t n) {
    limit_ = n;
    return *this;
}
Query& Query::offset(std::size_t n) {
    offset_ = n;
    return *this;
}

// ---- Database ---------------------------------------------------------------------------

struct TableInfo {
    // What open prepares once per table, so that reads and writes need not assemble this SQL
    // again.
    TableDef def;
    std::vector<std::string> fields;
    std::string put_sql;
    std::string old_sql;  // the stored index values of a record
    std::string get_sql;
    std::string delete_sql;
    bool tracked = false;  // exchanged with the cloud: its writes are journaled, its deletions noted
};

Database::Database(const std::filesystem::path& file) : file_(file), connection_(file) { open(kSchemaVersion); }

Database::Database(const std::filesystem::path& file, int version) : file_(file), connection_(file) { open(version); }

// A companion takes the file as it finds it: no change of journal mode, no upgrade, no journal
// table and no search indexes.
Database::Database(const std::filesystem::path& file, Companion) : file_(file), connection_(file) { open(0, true); }

Database::~Database() = default;

// The returned reference stays valid until open fills the tables again, because the entries are
// held by pointer.
const TableInfo& Database::table_info(std::string_view table) const {
    const auto it = tables_.find(std::string(table));
    if (it == tables_.end()) throw StoreError("La tabla " + std::string(table) + " no existe");
    return *it->second;
}

void Database::open(int target_version, bool companion) {
    // First: another process holding the file is waited for, not failed at once.
    connection_.exec("PRAGMA busy_timeout = 5000");
    if (!companion) connection_.exec("PRAGMA journal_mode = WAL");
    // A recorded sale must survive a power cut.
    connection_.exec("PRAGMA synchronous = FULL");
    // Catalogue searches read index pages all over the file: map it rather than copy it.
    connection_.exec("PRAGMA mmap_size = 268435456");
    // A negative size counts KiB, so this is a page cache of 16 MiB; the mapping above is 256 MiB.
    connection_.exec("PRAGMA cache_size = -16384");
    connection_.exec("PRAGMA foreign_keys = OFF");
    const int current = connection_.user_version();
    // Companions are refused as well: this program does not know the tables of a newer schema.
    if (current > kSchemaVersion) {
        throw StoreError("La base de datos es de una version mas nueva de Tiquel (" + std::to_string(current) + ")");
    }
    // With the file at 5 and a target of 7, `usable` is 7, or 5 again if the upgrade fails; a
    // companion uses 5. A file already above the target keeps its own version.
    int usable = companion ? current : std::max(current, target_version);
    if (!companion && current < target_version) {
        try {
            ImmediateTransaction upgrade(connection_);
            upgrade_schema(connection_, current, target_version);
            upgrade.commit();
        } catch (const std::exception& e) {
            // The program goes on with the tables it has (the login, the data already there);
            // the upgrade runs again at the next start.
            log::warn("store", std::string("no se pudo actualizar la base de datos; se intentara en el proximo "
                                           "inicio: ") +
                                   e.what());
            usable = current;
        }
    }
    if (!companion) {
        // UNIQUE leaves one note per record. AUTOINCREMENT keeps numbers from being used twice,
        // even after the journal has been emptied, so a sequence once read cannot come to mean a
        // later change.
        connection_.exec(
            "CREATE TABLE IF NOT EXISTS syncJournal (seq INTEGER PRIMARY KEY AUTOINCREMENT, tbl TEXT NOT NULL, k TEXT "
            "NOT NULL, UNIQUE (tbl, k))");
        // Without these indexes the program still starts, so a failure is logged and not passed
        // on.
        try {
            ensure_product_search(connection_);
            ensure_sale_numbers(connection_);
        } catch (const std::exception& e) {
            log::warn("store", std::string("no se pudieron preparar los indices de busqueda: ") + e.what());
        }
    }
    tables_.clear();
    for (auto& def : tables_at_version(usable)) {
        // The values are given by position and must follow the order of TableInfo's members; the
        // four empty ones are filled in below.
        TableInfo info{def, fields_of(def), {}, {}, {}, {}, is_tracked(def.name)};
        info.get_sql = "SELECT doc FROM " + sql_name(def.name) + " WHERE k = ?";
        info.delete_sql = "DELETE FROM " + sql_name(def.name) + " WHERE k = ?";
        std::string cols = "k, doc", marks = "?, ?";
        // For one indexed column c the statement becomes INSERT INTO "t" (k, doc, "c") VALUES (?,
        // ?, ?) ON CONFLICT(k) DO UPDATE SET doc = excluded.doc, "c" = excluded."c".
        for (const auto& f : info.fields) {
            cols += ", " + sql_name(field_column(f));
            marks += ", ?";
        }
        // An upsert keeps the row where it is: the key index is not rewritten on every update.
        std::string updates = "doc = excluded.doc";
        for (const auto& f : info.fields) {
            updates += ", " + sql_name(field_column(f)) + " = excluded." + sql_name(field_column(f));
        }
        info.put_sql = "INSERT INTO " + sql_name(def.name) + " (" + cols + ") VALUES (" + marks +
                       ") ON CONFLICT(k) DO UPDATE SET " + updates;
        std::string olds;
        for (const auto& f : info.fields) olds += (olds.empty() ? "" : ", ") + sql_name(field_column(f));
        // A table without indexed fields selects its key instead, since a SELECT needs at least
        // one column.
        info.old_sql =
            "SELECT " + (olds.empty() ? std::string("k") : olds) + " FROM " + sql_name(def.name) + " WHERE k = ?";
        tables_.emplace(std::string(def.name), std::make_unique<TableInfo>(std::move(info)));
    }
}

int Database::version() { return connection_.user_version(); }

// Statements are shared by their text and kept: asking for the same SQL while it is being stepped
// returns that very statement, not a second cursor. Finish or reset one before the same SQL is
// needed again.
Statement& Database::statement(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        it = statements_.emplace(sql, std::make_unique<Statement>(connection_.handle(), sql)).first;
    }
    return *it->second;
}

// A transaction started inside another has to manage with what the outer one declared: its tables
// must be covered, and writing needs an outer transaction that writes. Reading inside a writing
// one is fine.
void Database::join(const std::vector<std::string>& tables, Mode mode) const {
    if (mode == Mode::ReadWrite && active_->mode() == Mode::ReadOnly) {
        throw StoreError("Una transaccion de escritura no puede empezar dentro de una de lectura");
    }
    for (const auto& t : tables) {
        if (!active_->covers(t)) {
            throw StoreError("La transaccion interna usa la tabla " + t + ", que la transaccion en curso no declaro");
        }
    }
}

void Database::begin(Transaction& tx) {
    // Unknown tables are refused before BEGIN, so the error leaves no transaction open. A writer
    // then takes the write lock at once, and waits for another writer here instead of halfway
    // through its work.
    for (const auto& t : tx.tables_) table_info(t);
    // Prepared once: a scan at the counter is a short read, and parsing these each time showed.
    statement(tx.mode() == Mode::ReadWrite ? "BEGIN IMMEDIATE" : "BEGIN").run();
    active_ = &tx;
}

void Database::commit(Transaction& tx) {
    // The notes are written before COMMIT, so a record and its note are saved together or not at
    // all. A record put twice leaves one note, since the second replaces the first.
    if (!tx.changes_.empty()) {
        // A note rewritten takes a new sequence: the upload that read the old one keeps it.
        auto& note = statement("INSERT OR REPLACE INTO syncJournal (tbl, k) VALUES (?, ?)");
        for (const auto& [table, key] : tx.changes_) {
            note.bind(1, table);
            note.bind(2, key);
            note.run();
        }
    }
    statement("COMMIT").run();
    // Cleared before the deletion notices are written, because the transaction that writes them
    // must not find this one still active.
    active_ = nullptr;
    // Moves only for transactions that wrote, so an unchanged number means that none has been
    // committed through this object since.
    if (tx.wrote_) ++generation_;
    if (tx.pending_deletions_.empty()) return;
    // The deletion is done; its notice for the cloud follows in a transaction of its own.
    const std::vector<Json> entries = std::move(tx.pending_deletions_);
    // Two attempts, then a warning. Nothing is thrown to the caller, whose own changes are already
    // committed.
    for (int attempt = 1;; ++attempt) {
        try {
            write({"syncDeletes"}, [&](Transaction& t) { t.put_all("syncDeletes", entries); });
            return;
        } catch (const std::exception& e) {
            if (attempt == 2) {
                log::warn("store",
                          std::string("No se pudo anotar un borrado; el registro volvera de la nube: ") + e.what());
                return;
            }
        }
    }
}

// `active_` is cleared first, so a ROLLBACK that fails does not leave a finished transaction
// registered as the current one.
void Database::rollback() {
    active_ = nullptr;
    try {
        connection_.exec("ROLLBACK");
    } catch (const std::exception& e) {
        log::warn("store", std::string("no se pudo deshacer la transaccion: ") + e.what());
    }
}

// ---- Transaction ------------------------------------------------------------------------

Transaction::Transaction(Database& db, std::vector<std::string> tables, Mode mode)
    : db_(db), tables_(std::move(tables)), mode_(mode) {}

// For SQL written by the caller: only the named table's declaration is checked here, not the text
// of the statement.
Statement& Transaction::statement(std::string_view table, const std::string& sql) {
    check(table, false);
    return db_.statement(sql);
}

bool Transaction::covers(std::string_view table) const {
    return std::find(tables_.begin(), tables_.end(), table) != tables_.end();
}

void Transaction::check(std::string_view table, bool writing) const {
    if (!covers(table)) throw StoreError("La tabla " + std::string(table) + " no esta declarada en la transaccion");
    if (writing && mode_ == Mode::ReadOnly) {
        throw StoreError("La transaccion es de solo lectura y no puede escribir en " + std::string(table));
    }
}

namespace {

// Compares the first `count` columns as one row value, from left to right. For columns a, b and
// the value ["x", 5], ">=" takes the rows where a is "x" and b is at least 5, and also those where
// a is greater than "x". Fewer values than columns constrain the leading ones.
void add_tuple(Shape& shape, const std::vector<std::string>& cols, const Json& value, const char* op,
               std::size_t count) {
    std::string lhs, rhs;
    for (std::size_t i = 0; i < count; ++i) {
        lhs += (i ? ", " : "") + sql_name(cols[i]);
        rhs += i ? ", ?" : "?";
    }
    if (count == 1) {
        shape.where += " AND " + lhs + " " + op + " ?";
    } else {
        shape.where += " AND (" + lhs + ") " + op + " (" + rhs + ")";
    }
    // A single column takes the bare value; otherwise the values are taken from the list, one per
    // placeholder.
    if (cols.size() == 1 && count == 1 && !value.is_array()) {
        shape.owned.push_back(value);
    } else {
        for (std::size_t i = 0; i < count; ++i) shape.owned.push_back(value.at(i));
    }
}

}  // namespace

struct QueryAccess {
    static Shape shape(const TableInfo& info, const Query& q);
};

// The SQL conditions and values of a query on a table.
Shape QueryAccess::shape(const TableInfo& info, const Query& q) {
    const std::string_view index = q.index_;
    const Json& value = q.value_;
    Shape shape;
    // No index named means the key itself, so a plain search runs in key order.
    if (index.empty() || index == info.def.key) {
        shape.columns = {"k"};
    } else {
        if (std::find(info.def.indexes.begin(), info.def.indexes.end(), index) == info.def.indexes.end()) {
            throw StoreError("La tabla " + std::string(info.def.name) + " no tiene el indice " + std::string(index));
        }
        for (const auto& f : index_fields(index)) shape.columns.push_back(field_column(f));
    }
    const auto& cols = shape.columns;
    const std::size_t n = cols.size();
    // Values of a compound index come as a list; a single field as the value itself.
    const auto arity = [&](const Json& v) -> std::size_t {
        if (n == 1) return 1;
        if (!v.is_array() || v.empty() || v.size() > n) {
            throw StoreError("El indice " + std::string(index) + " espera una lista de hasta " + std::to_string(n) +
                             " valores");
        }
        return v.size();
    };
    // A record that lacks one of the index's fields is left out, even when the search asks for
    // everything on that index. The key cannot be missing, so it needs no condition.
    for (const auto& c : cols) {
        if (c != "k") shape.where += " AND " + sql_name(c) + " IS NOT NULL";
    }
    using Op = Query::Op;
    switch (q.op_) {
        case Op::All: break;
        case Op::Equals: add_tuple(shape, cols, value, "=", arity(value)); break;
        case Op::AnyOf: {
            if (n != 1) throw StoreError("La busqueda de varios valores solo vale para indices simples");
            // The list travels as one JSON text in a single placeholder, so the SQL stays the same
            // for two values or two hundred and its cached statement is reused. An empty list
            // matches nothing. Booleans become 0/1 as in the index columns.
            Json list = Json::array();
            for (const auto& v : q.values_) {
                list.push_back(v.is_boolean() ? Json(v.get<bool>() ? 1 : 0) : v);
            }
            shape.where += " AND " + sql_name(cols[0]) + " IN (SELECT value FROM json_each(?))";
            shape.owned.push_back(list.dump());
            break;
        }
        case Op::Range:
            // Either bound may be absent; the tuple comparison makes a short list bound the
            // leading columns of a compound index.
            if (q.lower_) add_tuple(shape, cols, *q.lower_, q.include_lower_ ? ">=" : ">", arity(*q.lower_));
            if (q.upper_) add_tuple(shape, cols, *q.upper_, q.include_upper_ ? "<=" : "<", arity(*q.upper_));
            break;
        case Op::Prefix: {
            // In a compound index the values before the last must be equal and the last is the
            // prefix: ["T1", "AB"] asks for T1 in the first column and a text from "AB" up to
            // "AB\xff" in the second.
            const std::size_t k = arity(value);
            if (k > 1) add_tuple(shape, cols, value, "=", k - 1);
            const Json& last = n == 1 ? value : value.at(k - 1);
            if (!last.is_string()) throw StoreError("El prefijo debe ser un texto");
            const std::string col = sql_name(cols[k - 1]);
            shape.where += " AND " + col + " >= ? AND " + col + " < ?";
            // 0xFF never occurs in UTF-8, so it closes every text that begins with the prefix.
            shape.owned.push_back(last);
            shape.owned.push_back(last.get<std::string>() + "\xff");
            break;
        }
    }
    return shape;
}

namespace {

std::string select_sql(const TableInfo& info, const Shape& shape, std::string_view what, const Query* order,
                       bool reverse, std::size_t limit, std::size_t offset) {
    std::string sql = "SELECT " + std::string(what) + " FROM " + sql_name(info.def.name) + " WHERE 1" + shape.where;
    if (order != nullptr) {
        sql += " ORDER BY ";
        for (const auto& c : shape.columns) sql += sql_name(c) + (reverse ? " DESC, " : ", ");
        // The key comes last so that equal index values have a fixed order, without which pages
        // cut by offset could repeat or skip records. When the key is the sole column, the
        // trailing ", " is cut off instead.
        if (shape.columns.size() != 1 || shape.columns[0] != "k")
            sql += std::string("k") + (reverse ? " DESC" : "");
        else
            sql.resize(sql.size() - 2);
        // SQLite accepts OFFSET only after a LIMIT, so an offset alone gets the largest signed
        // number as its limit. Both numbers are part of the text, which makes each different page
        // a cached statement of its own.
        if (limit > 0 || offset > 0)
            sql += " LIMIT " + std::to_string(limit > 0 ? limit : std::size_t(-1) >> 1) + " OFFSET " +
                   std::to_string(offset);
    }
    return sql;
}

void bind_shape(Statement& s, const Shape& shape) {
    int i = 1;
    for (const auto& v : shape.owned) bind_value(s, i++, &v);
}

}  // namespace

std::optional<Json> Transaction::get(std::string_view table, std::string_view key) {
    check(table, false);
    auto& s = db_.statement(db_.table_info(table).get_sql);
    s.bind(1, key);
    // Frees the shared statement however the function ends, also when parse_record throws on a
    // damaged record.
    const StatementReset done(s);
    std::optional<Json> out;
    if (s.step()) out = parse_record(table, key, s.text(0));
    return out;
}

void Transaction::put(std::string_view table, const Json& record) {
    check(table, true);
    const auto& info = db_.table_info(table);
    // The checks and the conversion to text come before anything is recorded, so a record refused
    // here leaves neither a write nor a note.
    if (!record.is_object()) throw StoreError("El registro de la tabla " + std::string(table) + " debe ser un objeto");
    const auto key = record.find(std::string(info.def.key));
    if (key == record.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) {
        throw StoreError("Falta la clave " + std::string(info.def.key) + " del registro de la tabla " +
                         std::string(table));
    }
    std::string text;
    try {
        // The JSON library throws on text that is not valid UTF-8; it is reported with the
        // record's key.
        text = record.dump();
    } catch (const std::exception&) {
        throw StoreError("El registro " + key->get<std::string>() + " de la tabla " + std::string(table) +
                         " tiene un texto que no es UTF-8");
    }
    const std::string_view k = key->get_ref<const std::string&>();
    wrote_ = true;
    // Kept in memory until commit, so a rollback loses these notes along with the write.
    if (journaled_ && info.tracked) changes_.emplace_back(table, k);
    if (!info.fields.empty()) {
        // An update rewrites only the index entries whose values change: a stock update
        // then touches the record and none of its indexes.
        auto& old = db_.statement(info.old_sql);
        old.bind(1, k);
        if (old.step()) {
            std::string sql = "UPDATE " + sql_name(table) + " SET doc = ?";
            std::vector<const Json*> changed;
            for (std::size_t c = 0; c < info.fields.size(); ++c) {
                const Json* now = field_of(record, info.fields[c]);
                // `old_sql` returns the columns in the order of `info.fields`, so the position c
                // names the same field on both sides.
                if (!same_value(old, static_cast<int>(c), now)) {
                    sql += ", " + sql_name(field_column(info.fields[c])) + " = ?";
                    changed.push_back(now);
                }
            }
            // The old values have been compared and are no longer needed; the read on this row
            // ends before the row is updated.
            old.reset();
            // The text depends on which columns changed, so each combination is cached separately.
            // With two changed, the placeholders are 1 for the record, 2 and 3 for the columns and
            // 4 for the key.
            auto& u = db_.statement(sql + " WHERE k = ?");
            u.bind(1, std::string_view(text));
            int i = 2;
            for (const Json* v : changed) bind_value(u, i++, v);
            u.bind(i, k);
            u.run();
            return;
        }
        old.reset();
    }
    // Reached for new records, and for tables without indexed fields, where the upsert serves both
    // new and existing ones.
    auto& s = db_.statement(info.put_sql);
    s.bind(1, k);
    s.bind(2, std::string_view(text));
    int i = 3;
    for (const auto& f : info.fields) bind_value(s, i++, field_of(record, f));
    s.run();
}

void Transaction::put_all(std::string_view table, const std::vector<Json>& records) {
    for (const auto& r : records) put(table, r);
}

void Transaction::deleted(std::string_view table, std::string_view key, const Json& record) {
    // A transaction that declares `syncState` leaves no deletion notice; remove applies the same
    // test before it reads the record.
    if (!is_tracked(table) || covers("syncState")) return;
    const auto tenant = record.find("tenantId");
    // The notice's key joins table and record, as in "users:42". A tenant that is missing or not a
    // text is noted as null.
    Json entry = {
        {"key", std::string(table) + ":" + std::string(key)},
        {"entity", table},
        {"recordId", key},
        {"tenantId", tenant != record.end() && tenant->is_string() ? *tenant : Json(nullptr)},
        {"deletedAt", core::now_iso()},
    };
    // With `syncDeletes` declared, the notice is saved together with the deletion; otherwise
    // Database::commit writes it afterwards.
    if (covers("syncDeletes")) {
        put("syncDeletes", entry);
    } else {
        pending_deletions_.push_back(std::move(entry));
    }
}

bool Transaction::remove(std::string_view table, std::string_view key) {
    check(table, true);
    const auto& info = db_.table_info(table);
    // The record is read only when its deletion will be noted (its tenant goes in the note).
    std::optional<Json> old;
    if (info.tracked && !covers("syncState")) {
        old = get(table, key);
        if (!old) return false;
    }
    auto& s = db_.statement(info.delete_sql);
    s.bind(1, key);
    s.run();
    // SQLite reports the rows of the latest write, so this must be read before `deleted`, which
    // may write a notice of its own.
    const bool removed = sqlite3_changes(db_.connection().handle()) > 0;
    wrote_ = wrote_ || removed;
    if (removed && old) deleted(table, key, *old);
    if (removed && journaled_ && info.tracked) changes_.emplace_back(table, key);
    return removed;
}

// Visits the notes from the oldest change to the newest. The views passed on belong to the current
// row: copy what must outlive the call.
void Transaction::each_change(
    const std::function<void(std::int64_t seq, std::string_view table, std::string_view key)>& visit) {
    auto& s = db_.statement("SELECT seq, tbl, k FROM syncJournal ORDER BY seq");
    const StatementReset done(s);
    while (s.step()) visit(s.integer(0), s.text(1), s.text(2));
}

// Journals a record without writing it, whether or not its table is tracked; the note is stored at
// commit like the others.
void Transaction::note_change(std::string_view table, std::string_view key) {
    if (mode_ == Mode::ReadOnly) throw StoreError("La transaccion es de solo lectura y no puede anotar cambios");
    changes_.emplace_back(table, key);
}

// Call it with the last sequence handled. If a record noted as 5 is written again during an
// upload, its note becomes 6, and forgetting up to 5 keeps it for the next round.
void Transaction::forget_changes(std::int64_t seq) {
    if (mode_ == Mode::ReadOnly) throw StoreError("La transaccion es de solo lectura y no puede borrar el diario");
    auto& s = db_.statement("DELETE FROM syncJournal WHERE seq <= ?");
    s.bind(1, seq);
    s.run();
    wrote_ = true;
}

// Keys that were not there are not counted.
std::size_t Transaction::remove_all(std::string_view table, const std::vector<std::string>& keys) {
    std::size_t n = 0;
    for (const auto& k : keys) n += remove(table, k) ? 1 : 0;
    return n;
}

std::size_t Transaction::remove_where(std::string_view table, const Query& query) {
    check(table, true);
    // The keys are collected before the first deletion, so no search is still walking the table
    // while its rows disappear.
    return remove_all(table, keys(table, query));
}

// Records are parsed one by one as they are visited, and `visit` stops the walk by returning
// false. It must not start a search that produces the same SQL, because it would share this
// cursor.
void Transaction::each(std::string_view table, const Query& query, const std::function<bool(Json&&)>& visit) {
    check(table, false);
    const auto& info = db_.table_info(table);
    const Shape shape = QueryAccess::shape(info, query);
    auto& s = db_.statement(select_sql(info, shape, "k, doc", &query, query.reverse_, query.limit_, query.offset_));
    bind_shape(s, shape);
    const StatementReset done(s);
    while (s.step()) {
        if (!visit(parse_record(table, s.text(0), s.text(1)))) break;
    }
}

void Transaction::each_fields(
    std::string_view table, const Query& query, const std::vector<std::string>& fields,
    const std::function<bool(std::string_view key, const std::vector<std::string_view>& values)>& visit) {
    check(table, false);
    const auto& info = db_.table_info(table);
    std::string what = "k";
    for (const auto& f : fields) {
        // Only indexed fields have a column to read; this function does not open the records
        // themselves, which is what makes it cheaper than each.
        if (std::find(info.fields.begin(), info.fields.end(), f) == info.fields.end())
            throw std::logic_error("El campo " + f + " no tiene indice en " + std::string(table));
        what += ", " + field_column(f);
    }
    const Shape shape = QueryAccess::shape(info, query);
    auto& s = db_.statement(select_sql(info, shape, what, &query, query.reverse_, query.limit_, query.offset_));
    bind_shape(s, shape);
    const StatementReset done(s);
    std::vector<std::string_view> values(fields.size());
    while (s.step()) {
        // Column 0 is the key, so the fields start at 1. The views and the reused `values` hold
        // just for the current call of `visit`.
        for (std::size_t i = 0; i < fields.size(); ++i) values[i] = s.text(static_cast<int>(i) + 1);
        if (!visit(s.text(0), values)) break;
    }
}

std::vector<Json> Transaction::find(std::string_view table, const Query& query) {
    std::vector<Json> out;
    each(table, query, [&](Json&& r) {
        out.push_back(std::move(r));
        return true;
    });
    return out;
}

std::optional<Json> Transaction::first(std::string_view table, const Query& query) {
    std::optional<Json> out;
    each(table, query, [&](Json&& r) {
        // Returning false ends the walk after one record, so the query needs no limit of its own;
        // its order decides which record is first.
        out = std::move(r);
        return false;
    });
    return out;
}

std::vector<std::string> Transaction::keys(std::string_view table, const Query& query) {
    check(table, false);
    const auto& info = db_.table_info(table);
    const Shape shape = QueryAccess::shape(info, query);
    auto& s = db_.statement(select_sql(info, shape, "k", &query, query.reverse_, query.limit_, query.offset_));
    bind_shape(s, shape);
    std::vector<std::string> out;
    while (s.step()) out.emplace_back(s.text(0));
    s.reset();
    return out;
}

std::size_t Transaction::count(std::string_view table, const Query& query) {
    check(table, false);
    const auto& info = db_.table_info(table);
    const Shape shape = QueryAccess::shape(info, query);
    // COUNT(*) gives a single row, so a limit or offset would not act on the records counted. Such
    // queries count their keys instead: 25 matches with limit 10 and offset 20 give 5.
    if (query.limit_ > 0 || query.offset_ > 0) return keys(table, query).size();
    auto& s = db_.statement(select_sql(info, shape, "COUNT(*)", nullptr, false, 0, 0));
    bind_shape(s, shape);
    s.step();
    const auto n = static_cast<std::size_t>(s.integer(0));
    s.reset();
    return n;
}

}  // namespace tiquel::store
