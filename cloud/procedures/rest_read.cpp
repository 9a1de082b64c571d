// Table reads in the query style of a PostgREST API, limited to what the caller may see.
#include <algorithm>
#include <charconv>

#include "procedures/exchange.hpp"
#include "sql_lists.hpp"
#include "time.hpp"

namespace tiquel::cloud {
namespace {

// Decides how a filter value is converted in stored_value and how a column is written in the
// answer. Bool and Time are stored as integers, Json as text.
enum class Kind { Text, Int, Bool, Time, Json };
struct Column {
    std::string_view name;
    Kind kind;
};
struct TableDef {
    std::string_view name;
    std::vector<Column> columns;
};

// The list of what can be read at all: table and column names in the SQL come from here, never
// from the request text. A request without select returns each column of its table in this order,
// so adding a column here also publishes it to callers who name no columns.
const std::vector<TableDef>& tables() {
    static const std::vector<TableDef> defs = {
        {"sync_records",
         {{"tenant_id", Kind::Text},
          {"entity", Kind::Text},
          {"id", Kind::Text},
          {"data", Kind::Json},
          {"updated_at", Kind::Time},
          {"deleted_at", Kind::Time}}},
        {"tenants",
         {{"id", Kind::Text},
          {"parent_tenant_id", Kind::Text},
          {"business_name", Kind::Text},
          {"trade_name", Kind::Text},
          {"tax_id", Kind::Text},
          {"address", Kind::Text},
          {"city", Kind::Text},
          {"phone", Kind::Text},
          {"ticket_slogan", Kind::Text},
          {"ticket_footer", Kind::Text},
          {"paper_width", Kind::Text},
          {"business_type", Kind::Text},
          {"is_branch", Kind::Bool},
          {"is_sandbox", Kind::Bool},
          {"created_at", Kind::Time},
          {"updated_at", Kind::Time}}},
        {"terminals",
         {{"id", Kind::Text},
          {"tenant_id", Kind::Text},
          {"name", Kind::Text},
          {"device_class", Kind::Text},
          {"status", Kind::Text},
          {"series_slot", Kind::Int},
          {"registered_at", Kind::Time},
          {"last_seen_at", Kind::Time},
          {"app_version", Kind::Text},
          {"platform", Kind::Text},
          {"fingerprint", Kind::Text},
          {"os_info", Kind::Text},
          {"browser_info", Kind::Text},
          {"hardware_summary", Kind::Text},
          {"approved_at", Kind::Time},
          {"approved_by", Kind::Text},
          {"requested_by", Kind::Text},
          {"requested_at", Kind::Time},
          {"notes", Kind::Text}}},
        // Access requests without the device's secret and nonce digests.
        {"device_access_requests",
         {{"id", Kind::Text},
          {"tenant_id", Kind::Text},
          {"email", Kind::Text},
          {"requested_by", Kind::Text},
          {"device_id", Kind::Text},
          {"device_name", Kind::Text},
          {"status", Kind::Text},
          {"created_at", Kind::Time},
          {"expires_at", Kind::Time},
          {"decided_by", Kind::Text},
          {"decided_at", Kind::Time},
          {"decision_note", Kind::Text},
          // The requester's password was checked by the cloud before the request was filed.
          {"credentials_checked", Kind::Bool}}},
        {"tenant_members",
         {{"tenant_id", Kind::Text}, {"user_id", Kind::Text}, {"role", Kind::Text}, {"created_at", Kind::Time}}},
    };
    return defs;
}

// Marked noreturn because stored_value relies on it: its Bool case would otherwise run on into
// Time, and its end would lack a return.
[[noreturn]] void bad(const std::string& message) { throw CloudError(400, "PGRST100", message); }

// The reference points into the static list in tables(), so read_table can keep its address for as
// long as it needs.
const Column& column_of(const TableDef& t, std::string_view name) {
    for (const auto& c : t.columns)
        if (c.name == name) return c;
    throw CloudError(400, "42703", "No existe la columna " + std::string(name) + " en " + std::string(t.name));
}

// A filter value as the column stores it.
Value stored_value(const Column& c, std::string_view v) {
    switch (c.kind) {
        case Kind::Text: return std::string(v);
        case Kind::Int: {
            std::int64_t n = 0;
            if (std::from_chars(v.data(), v.data() + v.size(), n).ptr != v.data() + v.size())
                bad("Valor no numerico para " + std::string(c.name));
            return integer(n);
        }
        // Only the lower-case words are accepted; they become the 1 and 0 that the column holds.
        case Kind::Bool:
            if (v == "true") return integer(1);
            if (v == "false") return integer(0);
            bad("Valor no booleano para " + std::string(c.name));
        case Kind::Time: {
            const auto t = parse_time(v);
            if (!t) bad("Fecha no valida para " + std::string(c.name) + ": " + std::string(v));
            return integer(*t);
        }
        // Stored JSON has no comparison here, so `is.null` is the one test that condition allows
        // on such a column.
        case Kind::Json: break;
    }
    bad("No se puede filtrar por " + std::string(c.name));
}

// Removes the quotes around a value that holds commas or parentheses and resolves backslash
// escapes; text without both quotes comes back unchanged.
std::string unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
            // The bound keeps a backslash just before the closing quote as a plain character and
            // does not step onto that quote.
            if (v[i] == '\\' && i + 2 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return std::string(v);
}

// Splits "a,b,\"c,d\"" at the commas outside quotes and parentheses.
std::vector<std::string_view> split_list(std::string_view s) {
    std::vector<std::string_view> out;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // An escaped quote does not open or close a quoted part. The quotes stay on the pieces, to
        // be removed later by unquote.
        if (c == '"' && (i == 0 || s[i - 1] != '\\')) quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // Depth keeps a nested list whole: `id.in.(a,b),name.eq.x` splits into two parts, not
        // three.
        if (c == ',' && depth == 0) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is added even when empty, so the result has at least one item. The views
    // point into `s`, which must outlive them.
    out.push_back(s.substr(start));
    return out;
}

// One condition "op.value" on a column, e.g. "gt.2026-01-01T00:00:00Z", "in.(a,b)", "is.null".
std::string condition(const TableDef& t, std::string_view name, std::string_view expr, std::vector<Value>& params) {
    // Returns the SQL with a question mark for each value and appends those values to `params` in
    // the same order. The caller must join the conditions in the order it made them, or values
    // would land on the wrong columns.
    const Column& c = column_of(t, name);
    // Only the first dot separates the operator, so a value may hold dots itself: `eq.a.b`
    // compares with `a.b`.
    const auto dot = expr.find('.');
    if (dot == std::string_view::npos) bad("Filtro no valido en " + std::string(name));
    std::string_view op = expr.substr(0, dot);
    std::string_view value = expr.substr(dot + 1);
    bool negate = false;
    // Peels off one `not`: `not.in.(a,b)` continues as `in` with `(a,b)` and ends up inside NOT (
    // ).
    if (op == "not") {
        negate = true;
        const auto d2 = value.find('.');
        if (d2 == std::string_view::npos) bad("Filtro no valido en " + std::string(name));
        op = value.substr(0, d2);
        value = value.substr(d2 + 1);
    }
    const std::string col(c.name);
    std::string sql;
    // NULL needs its own operator, since `= NULL` matches no row in SQL.
    if (op == "is") {
        if (value == "null") {
            sql = col + " IS NULL";
        } else if (c.kind == Kind::Bool && (value == "true" || value == "false")) {
            sql = col + " = ?";
            params.push_back(stored_value(c, value));
        } else {
            bad("Filtro is no valido en " + col);
        }
    } else if (op == "in") {
        if (value.size() < 2 || value.front() != '(' || value.back() != ')') bad("Lista in no valida en " + col);
        const auto items = split_list(value.substr(1, value.size() - 2));
        // Bounds the number of parameters that one list can add to the statement.
        if (items.size() > 1000) bad("Lista in demasiado larga en " + col);
        // Split first and unquote after: the quotes are what keeps a comma inside an item from
        // dividing it.
        for (auto item : items) params.push_back(stored_value(c, unquote(item)));
        sql = col + " IN (" + placeholders(items.size()) + ")";
    } else {
        static const std::vector<std::pair<std::string_view, std::string_view>> ops = {
            {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
        auto it = std::find_if(ops.begin(), ops.end(), [&](auto& o) { return o.first == op; });
        if (it == ops.end()) bad("Operador no soportado: " + std::string(op));
        params.push_back(stored_value(c, unquote(value)));
        sql = col + " " + std::string(it->second) + " ?";
    }
    return negate ? "NOT (" + sql + ")" : sql;
}

std::int64_t whole(std::string_view v, const char* what) {
    // Starts at -1 because from_chars leaves `n` untouched on empty or overflowing input; the
    // check for a negative number then refuses both, along with a real minus sign.
    std::int64_t n = -1;
    if (std::from_chars(v.data(), v.data() + v.size(), n).ptr != v.data() + v.size() || n < 0)
        bad(std::string("Valor no valido para ") + what);
    return n;
}

void append_json_string(std::string& out, std::string_view s) { out += nlohmann::json(s).dump(); }

}  // namespace

// Turns the parameters into SQL pieces first, so that a bad filter fails before a transaction is
// opened, then adds the caller's scope and runs the query. Conditions from the request are joined
// to the scope with AND and can only narrow it.
HttpAnswer RecordExchange::read_table(const Caller& caller, const ReadRequest& req) {
    auto def = std::find_if(tables().begin(), tables().end(), [&](const TableDef& t) { return t.name == req.table; });
    if (def == tables().end()) throw CloudError(404, "42P01", "No existe la tabla " + req.table);
    const TableDef& t = *def;
    // Waiter devices get their records through waiter_page; this refusal covers sync_records only,
    // and the other tables stay under the scope below.
    if (t.name == "sync_records" && caller.waiter_only())
        throw CloudError(403, "42501", "Un equipo de mozo descarga solo su parte del negocio");

    std::vector<const Column*> selected;
    std::vector<std::string> where;
    std::vector<Value> params;
    std::string order;
    // -1 stands for no limit given, which differs from a limit of 0 that returns no rows.
    std::int64_t limit = -1, offset = 0;
    for (const auto& [key, value] : req.params) {
        if (key == "select") {
            // A star adds nothing, and a list left empty is filled with all columns further down.
            for (auto name : split_list(value))
                if (name != "*") selected.push_back(&column_of(t, name));
        } else if (key == "order") {
            for (auto part : split_list(value)) {
                // Without a dot, the whole part is the column name and the order is ascending.
                const auto dot = part.find('.');
                const Column& c = column_of(t, part.substr(0, dot));
                std::string dir = " ASC";
                if (dot != std::string_view::npos) {
                    const std::string_view rest = part.substr(dot + 1);
                    // Only the start is compared, so a longer form such as `desc.nullslast` is
                    // accepted and sorts as DESC.
                    if (rest.rfind("desc", 0) == 0)
                        dir = " DESC";
                    else if (rest.rfind("asc", 0) != 0)
                        bad("Orden no valido: " + std::string(part));
                }
                order += (order.empty() ? "" : ", ") + std::string(c.name) + dir;
            }
        } else if (key == "limit") {
            limit = whole(value, "limit");
        } else if (key == "offset") {
            offset = whole(value, "offset");
        } else if (key == "or") {
            // The alternatives become one bracketed condition: `(status.eq.A,status.eq.B)` gives
            // `(status = ? OR status = ?)`. The brackets matter because AND binds tighter than OR
            // when the scope is joined on.
            if (value.size() < 2 || value.front() != '(' || value.back() != ')') bad("Filtro or no valido");
            std::string any;
            for (auto part : split_list(std::string_view(value).substr(1, value.size() - 2))) {
                const auto dot = part.find('.');
                if (dot == std::string_view::npos) bad("Filtro or no valido");
                any += (any.empty() ? "" : " OR ") + condition(t, part.substr(0, dot), part.substr(dot + 1), params);
            }
            where.push_back("(" + any + ")");
        } else {
            where.push_back(condition(t, key, value, params));
        }
    }
    if (selected.empty())
        for (const auto& c : t.columns) selected.push_back(&c);
    // A larger limit is lowered without an error, so a client must page by the rows it received
    // and not by the number it asked for.
    if (limit > 10'000) limit = 10'000;

    HttpAnswer answer;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            // What the caller may see: its businesses' stores (and, for memberships, its own rows).
            // The business's records need an approved device (or a trusted one); its tills, their
            // requests and its members are the account's to manage from wherever it signs in, as
            // the procedures that answer the requests are.
            const bool device_table =
                t.name == "terminals" || t.name == "device_access_requests" || t.name == "tenant_members";
            // A copy, because the membership roots are added for some tables only and the caller's
            // own list must stay as it was.
            std::vector<std::string> roots = caller.roots;
            if (device_table) roots.insert(roots.end(), caller.member_roots.begin(), caller.member_roots.end());
            const auto reach = tenants_of(tx, roots);
            std::vector<Value> scope_params(reach.begin(), reach.end());
            std::string scope;
            const std::string_view scope_column = t.name == "tenants" ? "id" : "tenant_id";
            // With no reachable store the condition is false for each row, which avoids an empty
            // IN list.
            scope = reach.empty() ? "1 = 0" : std::string(scope_column) + " IN (" + placeholders(reach.size()) + ")";
            if (t.name == "tenant_members" && caller.user_id) {
                // Lets an account see its own memberships even when it reaches no store. The
                // brackets keep the request's filters applied to both sides of the OR.
                scope = "(" + scope + " OR user_id = ?)";
                scope_params.push_back(*caller.user_id);
            }
            std::string filter = " WHERE " + scope;
            for (const auto& w : where) filter += " AND " + w;
            // The scope stands first in the WHERE text, so its values must come first here too,
            // before those of the filters.
            std::vector<Value> all = scope_params;
            all.insert(all.end(), params.begin(), params.end());

            std::int64_t total = -1;
            // Counts with the same filter but without limit and offset, so the total covers the
            // whole result and not just this page.
            if (req.count_exact)
                total = as_int(tx.query("SELECT count(*) FROM " + std::string(t.name) + filter, all)[0][0]);

            std::string columns;
            for (const Column* c : selected) {
                columns += columns.empty() ? "" : ", ";
                columns += c->name;
            }
            // Adds deleted_at as a last column even when it was not asked for, so the loop below
            // can tell a deleted record. It is not written out, since only the selected columns
            // are.
            const bool has_deleted = t.name == "sync_records";
            std::string sql =
                "SELECT " + columns + (has_deleted ? ", deleted_at" : "") + " FROM " + std::string(t.name) + filter;
            if (!order.empty()) sql += " ORDER BY " + order;
            std::vector<Value> select_params = all;
            // An offset given alone gets a limit of 10,000; with neither, the query has no LIMIT
            // at all. Both values go in after those of the filter, as their marks do in the text.
            if (limit >= 0 || offset > 0) {
                sql += " LIMIT ? OFFSET ?";
                select_params.push_back(integer(limit >= 0 ? limit : 10'000));
                select_params.push_back(integer(offset));
            }
            // A HEAD request skips the row query but still gets the header, with the total if it
            // asked for one.
            const Rows rows = req.head ? Rows{} : tx.query(sql, select_params);

            std::string body = "[";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Row& r = rows[i];
                const bool deleted = has_deleted && r.back().has_value();
                body += i ? ",{" : "{";
                for (std::size_t j = 0; j < selected.size(); ++j) {
                    const Column& c = *selected[j];
                    if (j) body += ',';
                    append_json_string(body, c.name);
                    body += ':';
                    const Value& v = r[j];
                    // A deleted record is still sent, so that devices learn of the deletion, but
                    // its data is withheld.
                    if (!v || (c.kind == Kind::Json && deleted)) {
                        body += "null";
                    } else if (c.kind == Kind::Text) {
                        append_json_string(body, *v);
                    } else if (c.kind == Kind::Int || c.kind == Kind::Json) {
                        // Written as stored, without quotes or parsing: a number is valid JSON as
                        // it is, and the data column already holds JSON text.
                        body += *v;
                    } else if (c.kind == Kind::Bool) {
                        body += as_int(v) ? "true" : "false";
                    } else {
                        body += '"';
                        body += format_time(as_int(v));
                        body += '"';
                    }
                }
                body += '}';
            }
            body += ']';
            answer.body = req.head ? "" : std::move(body);
            // Both ends are zero-based and inclusive: offset 20 with 3 rows of 57 gives
            // `20-22/57`. With no rows the range is a star, and so is the total when no count was
            // asked for.
            const std::string range =
                rows.empty() ? "*"
                             : std::to_string(offset) + "-" + std::to_string(offset + std::int64_t(rows.size()) - 1);
            answer.headers["Content-Range"] = range + "/" + (total >= 0 ? std::to_string(total) : "*");
        },
        false);
    return answer;
}

}  // namespace tiquel::cloud
