/*
 * Turns a JSON description of a workbook into the parts of an xlsx file and zips them. read_sheets
 * checks the sheets first and throws a UserError when Excel could not take them; sheet_xml and
 * charts_sheet then write the sheets as text and collect their strings in one SharedStrings.
 * build_parts numbers the tables, charts and relationships so that the parts find each other, and
 * writes the shared strings last because the sheets keep adding to them. The sheets point at the
 * description's own rows, so it must stay alive and unchanged until the parts are built.
 */
#include "exports/workbook.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "exports/charts.hpp"
#include "exports/sheet_text.hpp"
#include "money/money.hpp"
#include "money/quantity.hpp"

namespace tiquel::exports {

using nlohmann::json;

namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Each value is a position in the cellXfs list of styles_xml, so this order, the xfs array there
// and its count of 18 must change together. kHeader is 4 and so takes the fifth entry, the one
// with the filled background.
enum Style {
    kDefault = 0,
    kTitle,
    kHeading,
    kMeta,
    kHeader,
    kText,
    kMoney,
    kInteger,
    kQuantity,
    kDate,
    kDateTime,
    kPercent,
    kTotalLabel,
    kTotalMoney,
    kTotalInteger,
    kTotalQuantity,
    kTotalPercent,
    kTextInput
};

enum class Total { None, Sum, Average, Count };

// kind decides how a value is read, styled and written. In a formula column result does that
// instead, and a row may still carry a number under key, which is stored as the formula's last
// result. Without a width, sheet_xml measures the contents.
struct Column {
    std::string key, header, kind;
    std::string formula, result = "money";  // a formula column's formula and the kind of its value
    Total total = Total::None;
    std::optional<double> width;
    // Gives the whole column the text format, so that digits typed later into it, such as 007,
    // keep their zeros.
    bool textInput = false;
    std::string dropdown;
};

struct Sheet {
    std::string name, emptyMessage;
    // Stays a null json when the sheet has no title; is_object() is the test for writing the title
    // lines.
    json title;
    std::vector<Column> columns;
    const json* rows = nullptr;  // the description's own array, never copied (it may be large)
    bool totals = false, hidden = false;
};

// A static array gives Sheet::rows something lasting to point at when the description has no rows,
// so the pointer is not null once read_sheets is done.
const json& empty_rows() {
    static const json rows = json::array();
    return rows;
}

std::string text_of(const json& j, const char* name) { return core::text_of(j, name); }

// An explicit word wins. Without a known one, money, integer and quantity columns are summed,
// while text, date, percent and formula columns get no total. A money column that should not be
// summed therefore has to say "none".
Total total_of(const json& c, const std::string& kind) {
    const std::string t = text_of(c, "total");
    if (t == "sum") return Total::Sum;
    if (t == "average") return Total::Average;
    if (t == "count") return Total::Count;
    if (t == "none") return Total::None;
    return kind == "money" || kind == "integer" || kind == "quantity" ? Total::Sum : Total::None;
}

// The names go through sheet_names together, because the final form of one depends on those before
// it; then each sheet is filled under its cleaned name. The first broken rule throws. The answer
// holds pointers into d, so a temporary must not be passed and then dropped.
std::vector<Sheet> read_sheets(const json& d) {
    const json* sheets = core::member(d, "sheets");
    if (!sheets || !sheets->is_array() || sheets->empty()) throw UserError("El libro de Excel no tiene hojas");
    std::vector<std::string> wanted;
    for (const auto& s : *sheets) wanted.push_back(text_of(s, "name"));
    const auto names = sheet_names(wanted);
    std::vector<Sheet> out;
    bool visible = false;
    for (std::size_t i = 0; i < sheets->size(); ++i) {
        const json& s = (*sheets)[i];
        Sheet sheet;
        sheet.name = names[i];
        sheet.hidden = s.value("hidden", false);
        visible = visible || !sheet.hidden;
        sheet.emptyMessage = text_of(s, "emptyMessage").empty() ? "Sin movimientos" : text_of(s, "emptyMessage");
        if (const json* t = core::member(s, "title"); t && t->is_object()) sheet.title = *t;
        const json* columns = core::member(s, "columns");
        std::vector<std::string> headers;
        bool any_total = false;
        if (columns && columns->is_array()) {
            for (const auto& c : *columns) {
                Column col;
                col.key = text_of(c, "key");
                col.kind = text_of(c, "kind").empty() ? "text" : text_of(c, "kind");
                col.total = total_of(c, col.kind);
                any_total = any_total || col.total != Total::None;
                if (const auto w = core::optional_number_of(c, "width")) col.width = *w;
                col.textInput = c.value("textInput", false);
                col.dropdown = text_of(c, "dropdown");
                // The text is later copied as it stands into the validation's formula, so a
                // literal list has to bring its own double quotes, and those count towards the
                // 255.
                if (core::utf8_length(col.dropdown) > 255)
                    throw UserError("La lista de la columna \"" + text_of(c, "header") +
                                    "\" pasa de 255 caracteres, más de lo que admite Excel.");
                if (col.kind == "formula") {
                    col.formula = text_of(c, "formula");
                    // The file stores formulas without the equals sign, so "={a}*2" and "{a}*2"
                    // are both accepted and mean the same.
                    if (!col.formula.empty() && col.formula.front() == '=') col.formula.erase(0, 1);
                    if (!text_of(c, "result").empty()) col.result = text_of(c, "result");
                    if (text_of(c, "total").empty()) col.total = Total::None;
                }
                // A key finds the value in each row and names the column in formulas, so two
                // columns cannot share one. Two empty keys clash as well.
                for (const auto& other : sheet.columns)
                    if (other.key == col.key)
                        throw UserError("La hoja \"" + sheet.name + "\" repite una clave de columna");
                headers.push_back(text_of(c, "header"));
                sheet.columns.push_back(std::move(col));
            }
        }
        if (sheet.columns.size() > kMaxSheetColumns)
            throw UserError("La hoja \"" + sheet.name + "\" tiene más columnas de las que admite Excel.");
        // Headers are cleaned once all the columns are read, since a repeated one is numbered
        // against those before it. Doing it before the formula checks lets their messages show the
        // final header.
        const auto cleaned = header_names(headers);
        for (std::size_t k = 0; k < cleaned.size(); ++k) sheet.columns[k].header = cleaned[k];
        for (const auto& col : sheet.columns) {
            if (col.kind != "formula") continue;
            if (col.formula.empty())
                throw UserError("La columna \"" + col.header + "\" es formula pero no tiene formula");
            // The braced keys are looked up after all the columns are in, so a formula may use a
            // column to its right. This check matters because row_formula writes nothing for an
            // unknown key, which would leave a broken formula in the file.
            for (std::size_t at = col.formula.find('{'); at != std::string::npos; at = col.formula.find('{', at + 1)) {
                const auto close = col.formula.find('}', at);
                const std::string key =
                    col.formula.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
                if (std::none_of(sheet.columns.begin(), sheet.columns.end(),
                                 [&](const Column& o) { return o.key == key; }))
                    throw UserError("Formula con una columna que no existe: " + key);
            }
        }
        const json* rows = core::member(s, "rows");
        sheet.rows = rows && rows->is_array() ? rows : &empty_rows();
        // Unless the description says true or false, one column with a total is enough to bring
        // the totals row; since money columns are summed by default, a sheet with one gets the row
        // without asking.
        sheet.totals = s.contains("totals") && s["totals"].is_boolean() ? s["totals"].get<bool>() : any_total;
        // A title takes at most 5 lines, then come a blank row and the header, 7 in all. The 2
        // added below cover the header and the totals row of a sheet without a title, and leave
        // one row spare in a sheet that has one.
        const std::size_t title_rows = sheet.title.is_object() ? 7 : 0;
        if (sheet.rows->size() + title_rows + 2 > kMaxSheetRows)
            throw UserError("La hoja \"" + sheet.name + "\" tiene más filas de las que admite Excel.");
        out.push_back(std::move(sheet));
    }
    // Excel does not open a workbook whose sheets are all hidden. The charts' sheet does not count
    // here, although it is visible.
    if (!visible) throw UserError("El libro de Excel necesita al menos una hoja visible.");
    return out;
}

// Each different text is kept once and cells refer to it by position. Adding "Efectivo", "Tarjeta"
// and "Efectivo" answers 0, 1 and 0, with uses at 3 and two entries in order. Positions already
// handed out stay valid because order only grows at its end.
struct SharedStrings {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::size_t> index;
    std::size_t uses = 0;
    std::size_t add(const std::string& s) {
        ++uses;
        const auto [it, added] = index.try_emplace(s, order.size());
        if (added) order.push_back(s);
        return it->second;
    }
};

// The column counts from 0 and the row from 1: cell_ref(2, 7) is "C7".
std::string cell_ref(std::size_t column, std::size_t row) { return column_letters(column) + std::to_string(row); }

// A text over kMaxCellText loses its end instead of stopping the export. It is cut before it
// enters the shared strings, so two long texts with the same beginning can share one entry.
std::string cut_text(const std::string& s) {
    return core::utf8_length(s) > kMaxCellText ? core::utf8_prefix(s, kMaxCellText) : s;
}

// Cells are written straight into the sheet's text: a large sheet has millions of them.
void append_cell_start(std::string& out, std::string_view ref, int style) {
    out += "<c r=\"";
    out += ref;
    out += "\" s=\"";
    out += std::to_string(style);
    out += '"';
}

// The cell holds the text's position in the shared strings, which is what t="s" tells Excel. The
// text is stored raw; escaping waits until build_parts writes the list.
void append_string_cell(std::string& out, std::string_view ref, int style, const std::string& text,
                        SharedStrings& strings) {
    append_cell_start(out, ref, style);
    out += " t=\"s\"><v>";
    out += std::to_string(strings.add(cut_text(text)));
    out += "</v></c>";
}

// value goes in without escaping, so it must already be a plain numeral, as number_text,
// centsToText and Quantity::text give it.
void append_number_cell(std::string& out, std::string_view ref, int style, const std::string& value) {
    append_cell_start(out, ref, style);
    out += "><v>";
    out += value;
    out += "</v></c>";
}

std::string string_cell(const std::string& ref, int style, const std::string& text, SharedStrings& strings) {
    std::string out;
    append_string_cell(out, ref, style, text, strings);
    return out;
}

// Serves both a column's kind and a formula's result. An unknown kind falls to kInteger, whose
// format shows no decimals even though the cell keeps them.
int kind_style(const std::string& kind) {
    if (kind == "money") return kMoney;
    if (kind == "quantity") return kQuantity;
    if (kind == "percent") return kPercent;
    if (kind == "date") return kDate;
    if (kind == "datetime") return kDateTime;
    if (kind == "text") return kText;
    return kInteger;
}

// The formula with each braced column key replaced by that column's cell in `row`.
std::string row_formula(const Column& c, const std::vector<Column>& columns, std::size_t row) {
    // With keys "precio" and "cantidad" as the first two columns, "{precio}*{cantidad}" in row 8
    // gives "A8*B8". Whatever lies outside the braces is copied untouched, so fixed references and
    // function names pass through.
    std::string out;
    for (std::size_t i = 0; i < c.formula.size(); ++i) {
        if (c.formula[i] != '{') {
            out += c.formula[i];
            continue;
        }
        const auto close = c.formula.find('}', i);
        const std::string key = c.formula.substr(i + 1, close - i - 1);
        for (std::size_t k = 0; k < columns.size(); ++k)
            if (columns[k].key == key) out += cell_ref(k, row);
        i = close;
    }
    return out;
}

// Appends the cell of a value; answers the characters its column needs, or nothing when the
// value leaves the cell out.
std::optional<std::size_t> append_value_cell(std::string& out, const Column& c, std::string_view ref, const json& v,
                                             SharedStrings& strings) {
    if (v.is_null()) return std::nullopt;
    if (c.kind == "date" || c.kind == "datetime") {
        std::optional<double> serial;
        if (v.is_string()) {
            const std::string& t = v.get_ref<const std::string&>();
            if (c.kind == "datetime") serial = datetime_serial(t);
            // Reached by date columns and by datetime texts that datetime_serial could not read. A
            // text longer than ten characters asks lima_day_of first, so that an instant lands on
            // Lima's day; when that answers nothing, the date part of the text itself is used.
            if (!serial) {
                const std::string lima = t.size() > 10 ? core::lima_day_of(t) : std::string();
                serial = date_serial(lima.empty() ? t : lima);
            }
            // A date that cannot be read is shown as it came rather than lost, so the column may
            // mix texts with serial days.
            if (!serial) {
                append_string_cell(out, ref, kText, t, strings);
                return core::utf8_length(t);
            }
        } else if (v.is_number() && std::isfinite(v.get<double>())) {
            // A number is taken as a serial day already, and no time zone is applied to it.
            serial = v.get<double>();
        } else {
            return std::nullopt;
        }
        append_number_cell(out, ref, c.kind == "date" ? kDate : kDateTime, number_text(*serial));
        // The lengths of dd/mm/yyyy and dd/mm/yyyy hh:mm, the formats styles_xml gives these two
        // kinds; a change there should reach these numbers.
        return std::size_t(c.kind == "date" ? 10 : 16);
    }
    // In a text column a value that is not a string is written as its JSON text, so 12 shows as
    // "12" and true as "true". A string in a numeric column is kept as text too.
    if (c.kind == "text" || v.is_string()) {
        const std::string t = v.is_string() ? v.get<std::string>() : v.dump();
        append_string_cell(out, ref, c.textInput ? kTextInput : kText, t, strings);
        return core::utf8_length(t);
    }
    // What is left here should be a number: a boolean, an array or an object in a numeric column
    // leaves the cell out.
    if (!v.is_number() || !std::isfinite(v.get<double>())) return std::nullopt;
    const double n = v.get<double>();
    // Counts the digits of the whole part without its sign, one for 0. A money value of 12345 has
    // 5, and 5 * 1.34 + 7 = 13.7 asks for 14 characters; in an integer column 5 * 1.34 = 6.7 asks
    // for 7.
    const auto digits = [](double x) {
        return static_cast<double>(std::to_string(static_cast<long long>(std::fabs(std::trunc(x)))).size());
    };
    if (c.kind == "money") {
        append_number_cell(out, ref, kMoney, money::centsToText(money::safeCents(n)));
        return static_cast<std::size_t>(std::lround(digits(n) * 1.34 + 7));
    }
    if (c.kind == "quantity") {
        append_number_cell(out, ref, kQuantity, money::Quantity::ofNumber(n).text());
        return static_cast<std::size_t>(std::lround(digits(n) * 1.34));
    }
    // A percent is stored as given and its cell format multiplies by 100, so 0.18 shows as 18.00%
    // and the rows must carry fractions.
    append_number_cell(out, ref, c.kind == "percent" ? kPercent : kInteger, number_text(n));
    return c.kind == "percent" ? 8 : static_cast<std::size_t>(std::lround(digits(n) * 1.34));
}

// The cached value of a column's total, gathered row by row: the count of its values, or an
// exact sum in the column's own unit (céntimos for money) while every value is a number.
struct TotalOf {
    std::size_t count = 0;
    money::Cents cents = 0;
    money::Quantity quantity;
    double plain = 0;
    // Turns false at the first value that cannot be summed and stays so. The total cell then has
    // its formula and no stored value, which is better than storing a partial sum.
    bool known = true;

    void add(const Column& c, const json* v) {
        // Texts count as well as numbers; nulls and missing values do not. This runs before the
        // sum's early exit so that a Count column is counted too.
        if (v && !v->is_null()) ++count;
        if (c.total != Total::Sum || !known) return;
        // A formula's total is known only when every row carries its value.
        if (!v || v->is_null()) {
            // A gap in a plain column is an empty cell and adds nothing to the sum. A formula cell
            // still has a result in Excel, unknown here, so one gap spoils the stored total.
            known = c.kind != "formula";
            return;
        }
        if (!v->is_number() || !std::isfinite(v->get<double>())) {
            known = false;
            return;
        }
        // Money and quantities are added in their own types because sums of doubles drift (0.1 +
        // 0.2 is not exactly 0.3). Other kinds use a plain double, which number_text later writes
        // with ten decimals at most.
        const double n = v->get<double>();
        const std::string& kind = c.kind == "formula" ? c.result : c.kind;
        if (kind == "money")
            cents = money::sumCents({cents, money::safeCents(n)});
        else if (kind == "quantity")
            quantity = quantity + money::Quantity::ofNumber(n);
        else
            plain += n;
    }

    std::optional<std::string> cached(const Column& c) const {
        if (c.total == Total::Count) return std::to_string(count);
        // An average ends here too: its cell gets the formula alone and Excel works out the value.
        if (c.total != Total::Sum || !known) return std::nullopt;
        const std::string& kind = c.kind == "formula" ? c.result : c.kind;
        if (kind == "money") return money::centsToText(cents);
        if (kind == "quantity") return quantity.text();
        return number_text(plain);
    }
};

int total_style(const Column& c) {
    // A formula column is totalled in the unit of its result, so a formula with result "money"
    // gets the money format in the totals row.
    const std::string kind = c.kind == "formula" ? c.result : c.kind;
    if (kind == "money") return kTotalMoney;
    if (kind == "quantity") return kTotalQuantity;
    if (kind == "percent") return kTotalPercent;
    return kTotalInteger;
}

struct SheetXml {
    std::string xml;
    std::optional<std::string> table;  // the table part, when the sheet has data
};

// The rows are built first and the worksheet around them afterwards, because the dimension, the
// widths and the table's range depend on how the rows turned out. table_id is used only when the
// sheet has data; the caller learns that from table being set.
SheetXml sheet_xml(const Sheet& s, std::size_t table_id, SharedStrings& strings) {
    std::string rows_xml;
    std::size_t row = 1;
    std::size_t last_title = 0;
    if (s.title.is_object()) {
        const auto line = [&](int style, const std::string& text) {
            rows_xml += "<row r=\"" + std::to_string(row) + "\">" +
                        string_cell(cell_ref(0, row), style, text, strings) + "</row>";
            last_title = row++;
        };
        line(kTitle, text_of(s.title, "business"));
        line(kHeading, text_of(s.title, "report"));
        if (!text_of(s.title, "store").empty()) line(kMeta, "Tienda: " + text_of(s.title, "store"));
        if (!text_of(s.title, "period").empty()) line(kMeta, "Periodo: " + text_of(s.title, "period"));
        line(kMeta, "Generado el " + core::lima_date_time_text(text_of(s.title, "generatedAt"), false));
        // One blank row separates the title from the header. With all five lines last_title is 5,
        // the header goes to row 7 and the data starts at 8; without store and period the header
        // rises to row 5.
        row = last_title + 2;
    }
    const std::size_t header_row = row;
    std::vector<std::size_t> widths;
    rows_xml += "<row r=\"" + std::to_string(header_row) + "\">";
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
        rows_xml += string_cell(cell_ref(k, header_row), kHeader, s.columns[k].header, strings);
        // The header's length plus 2 is the starting width; the cells below can widen the column
        // but not narrow it.
        widths.push_back(core::utf8_length(s.columns[k].header) + 2);
    }
    rows_xml += "</row>";
    row = header_row + 1;
    const json& records = *s.rows;
    // The columns' letters once: a large sheet has millions of cells.
    std::vector<std::string> letters;
    for (std::size_t k = 0; k < s.columns.size(); ++k) letters.push_back(column_letters(k));
    // A rough 40 bytes for each cell, reserved at once so that the growing text is not copied over
    // and over.
    rows_xml.reserve(records.size() * s.columns.size() * 40);
    std::vector<TotalOf> totals(s.columns.size());
    std::string ref;
    for (std::size_t i = 0; i < records.size(); ++i, ++row) {
        const std::string row_text = std::to_string(row);
        rows_xml += "<row r=\"";
        rows_xml += row_text;
        rows_xml += "\">";
        for (std::size_t k = 0; k < s.columns.size(); ++k) {
            const Column& c = s.columns[k];
            const json* v = core::member(records[i], c.key);
            // Comes before the formula branch and the exit for missing values, because formula
            // columns have totals as well and a total must also hear of the gaps.
            if (c.total != Total::None) totals[k].add(c, v);
            ref.assign(letters[k]).append(row_text);
            if (c.kind == "formula") {
                append_cell_start(rows_xml, ref, kind_style(c.result));
                rows_xml += "><f>";
                rows_xml += xml_text(row_formula(c, s.columns, row));
                rows_xml += "</f>";
                // The number the row carries is stored as the formula's last result, so that a
                // reader that does not calculate still shows something. It uses the same
                // conversions as a plain cell of that kind.
                if (v && v->is_number() && std::isfinite(v->get<double>())) {
                    const double n = v->get<double>();
                    rows_xml += "<v>";
                    rows_xml += c.result == "money"      ? money::centsToText(money::safeCents(n))
                                : c.result == "quantity" ? money::Quantity::ofNumber(n).text()
                                                         : number_text(n);
                    rows_xml += "</v>";
                }
                rows_xml += "</c>";
                continue;
            }
            // Leaving the cell out is allowed because each cell names its own reference; the ones
            // after it do not shift.
            if (!v) continue;
            const auto shown = append_value_cell(rows_xml, c, ref, *v, strings);
            // The first 500 rows are enough to size a column, with 2 characters of margin. Formula
            // cells do not take part, so a formula column is as wide as its header unless a width
            // is given.
            if (shown && i < 500) widths[k] = std::max(widths[k], *shown + 2);
        }
        rows_xml += "</row>";
    }
    // Taken before the message or totals row is added: the table, the dropdowns and the totals'
    // ranges must end at the last record.
    const std::size_t last_data = row - 1;
    // An Excel table needs a row under its header, so a sheet without records gets the message and
    // no table, dropdowns or totals.
    const bool data = !records.empty() && !s.columns.empty();
    if (!data) {
        rows_xml += "<row r=\"" + std::to_string(row) + "\">" +
                    string_cell(cell_ref(0, row), kMeta, s.emptyMessage, strings) + "</row>";
        ++row;
    } else if (s.totals) {
        rows_xml += "<row r=\"" + std::to_string(row) + "\">";
        bool labelled = false;
        for (std::size_t k = 0; k < s.columns.size(); ++k) {
            const Column& c = s.columns[k];
            const std::string ref = cell_ref(k, row);
            if (c.total == Total::None) {
                // The label goes into the first column that has no total; when all the columns
                // have one, the row has no label.
                if (!labelled) rows_xml += string_cell(ref, kTotalLabel, "Total", strings);
                labelled = true;
                continue;
            }
            // SUBTOTAL's codes above 100 leave out hidden rows, so the totals follow the table's
            // filter: 109 sums, 101 averages and 103 counts the cells that are not empty. The
            // stored value covers all the records, which is right for a file that opens
            // unfiltered.
            const int n = c.total == Total::Sum ? 109 : c.total == Total::Average ? 101 : 103;
            const std::string range = cell_ref(k, header_row + 1) + ":" + cell_ref(k, last_data);
            rows_xml += "<c r=\"" + ref + "\" s=\"" +
                        std::to_string(c.total == Total::Count ? kTotalInteger : total_style(c)) + "\"><f>SUBTOTAL(" +
                        std::to_string(n) + "," + range + ")</f>";
            if (const auto cached = totals[k].cached(c)) rows_xml += "<v>" + *cached + "</v>";
            rows_xml += "</c>";
        }
        rows_xml += "</row>";
        ++row;
    }
    const std::size_t last_row = row - 1;
    const std::size_t last_column = s.columns.empty() ? 0 : s.columns.size() - 1;

    // From here the elements follow the order the worksheet format fixes: views, cols, sheetData,
    // dataValidations, margins, page setup and table parts. Excel reports a damaged file when they
    // are out of order, so a new element has to go in its own place.
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
                    std::string(kMain) + "\" xmlns:r=\"" + kRel + "\">";
    x += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
    x += "<dimension ref=\"A1:" + cell_ref(last_column, std::max<std::size_t>(last_row, 1)) + "\"/>";
    // Freezes the title and the header together. With the header in row 7, ySplit is 7 and the
    // scrolling part starts at A8.
    x += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"" + std::to_string(header_row) +
         "\" topLeftCell=\"A" + std::to_string(header_row + 1) +
         "\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
    x += "<sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!s.columns.empty()) {
        x += "<cols>";
        for (std::size_t k = 0; k < s.columns.size(); ++k) {
            // A width from the description is taken as it is. A measured one is held between 8 and
            // 60, so a single long text does not push the other columns off the screen.
            const double w =
                s.columns[k].width ? *s.columns[k].width : std::clamp<double>(static_cast<double>(widths[k]), 8, 60);
            x += "<col min=\"" + std::to_string(k + 1) + "\" max=\"" + std::to_string(k + 1) + "\" width=\"" +
                 number_text(std::round(w)) + "\" customWidth=\"1\"" +
                 (s.columns[k].textInput ? std::string(" style=\"") + std::to_string(kTextInput) + "\"" : "") + "/>";
        }
        x += "</cols>";
    }
    x.reserve(x.size() + rows_xml.size() + 4096);
    x += "<sheetData>";
    x += rows_xml;
    x += "</sheetData>";
    std::string validations;
    std::size_t listed = 0;
    // The lists cover the data rows alone, so a sheet without records offers none. listed feeds
    // the count attribute, and the whole element is left out at 0 because an empty one is not
    // valid.
    for (std::size_t k = 0; data && k < s.columns.size(); ++k) {
        if (s.columns[k].dropdown.empty()) continue;
        ++listed;
        validations += "<dataValidation type=\"list\" allowBlank=\"1\" showErrorMessage=\"1\" sqref=\"" +
                       cell_ref(k, header_row + 1) + ":" + cell_ref(k, last_data) + "\"><formula1>" +
                       xml_text(s.columns[k].dropdown) + "</formula1></dataValidation>";
    }
    if (listed) x += "<dataValidations count=\"" + std::to_string(listed) + "\">" + validations + "</dataValidations>";
    x += "<pageMargins left=\"0.5\" right=\"0.5\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
    // One page wide and as many pages long as the rows need, which is what a height of 0 asks for.
    // It works together with the fitToPage flag in sheetPr.
    x += "<pageSetup paperSize=\"9\" orientation=\"landscape\" fitToWidth=\"1\" fitToHeight=\"0\"/>";
    SheetXml out;
    if (data) {
        // rId1 is resolved in the sheet's own relationships part, which build_parts writes when
        // table is set.
        x += "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>";
        // From the header to the last record. The totals row stays outside the range, so sorting
        // does not move it into the data and filtering does not hide it.
        const std::string ref = cell_ref(0, header_row) + ":" + cell_ref(last_column, last_data);
        std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<table xmlns=\"" +
                        std::string(kMain) + "\" id=\"" + std::to_string(table_id) + "\" name=\"Tabla" +
                        std::to_string(table_id) + "\" displayName=\"Tabla" + std::to_string(table_id) + "\" ref=\"" +
                        ref + "\" totalsRowShown=\"0\"><autoFilter ref=\"" + ref + "\"/><tableColumns count=\"" +
                        std::to_string(s.columns.size()) + "\">";
        // Excel requires these names to be unique and equal to the header cells' texts, or it
        // repairs the file. Both come from the header that header_names cleaned.
        for (std::size_t k = 0; k < s.columns.size(); ++k)
            t += "<tableColumn id=\"" + std::to_string(k + 1) + "\" name=\"" + xml_text(s.columns[k].header) + "\"/>";
        t += "</tableColumns><tableStyleInfo name=\"Tiquel\" showFirstColumn=\"0\" showLastColumn=\"0\" "
             "showRowStripes=\"1\" showColumnStripes=\"0\"/></table>";
        out.table = std::move(t);
    }
    x += "</worksheet>";
    out.xml = std::move(x);
    return out;
}

// The charts' sheet: per chart a block of its title, header and one row per category, the
// chart drawn beside it. Drawn charts get their anchors and part numbers in order.
struct ChartsSheet {
    std::string xml;
    std::vector<ChartAnchor> anchors;
    std::vector<ZipEntry> charts;  // the chart parts, numbered from 1
};

// A running row places the blocks one under another. A first chart with 2 series and 3 categories
// fills rows 1 to 5 (title, header and categories) in columns A to C. chart_xml gets the sheet's
// name and the title row so that the chart can refer to those cells, so this layout and chart_xml
// must agree.
ChartsSheet charts_sheet(const std::vector<Chart>& charts, const std::string& name, SharedStrings& strings) {
    ChartsSheet out;
    std::string rows_xml;
    std::size_t row = 1, widest = 0, series_columns = 0;
    // An empty title or name writes no cell and adds nothing to the shared strings.
    const auto text_cell = [&](std::size_t column, std::size_t at, int style, const std::string& text) {
        if (!text.empty()) rows_xml += string_cell(cell_ref(column, at), style, text, strings);
    };
    for (const Chart& c : charts) {
        const std::size_t title_row = row;
        rows_xml += "<row r=\"" + std::to_string(row) + "\">";
        text_cell(0, row, kHeading, c.title);
        rows_xml += "</row><row r=\"" + std::to_string(row + 1) + "\">";
        text_cell(0, row + 1, kHeader, c.categoryHeader);
        for (std::size_t k = 0; k < c.series.size(); ++k) text_cell(k + 1, row + 1, kHeader, c.series[k].name);
        rows_xml += "</row>";
        series_columns = std::max(series_columns, c.series.size());
        std::size_t block = 2;
        if (c.categories.empty()) {
            rows_xml += "<row r=\"" + std::to_string(row + 2) + "\">" +
                        string_cell(cell_ref(0, row + 2), kMeta, "Sin movimientos", strings) + "</row>";
            block = 3;
        }
        for (std::size_t i = 0; i < c.categories.size(); ++i, ++block) {
            const std::size_t at = row + 2 + i;
            rows_xml += "<row r=\"" + std::to_string(at) + "\">";
            text_cell(0, at, kText, c.categories[i]);
            widest = std::max(widest, core::utf8_length(c.categories[i]));
            for (std::size_t k = 0; k < c.series.size(); ++k) {
                if (!c.series[k].values[i]) continue;  // a gap in the chart
                rows_xml += "<c r=\"" + cell_ref(k + 1, at) + "\" s=\"" + std::to_string(kind_style(c.valueKind)) +
                            "\"><v>" + chart_value_text(c, *c.series[k].values[i]) + "</v></c>";
            }
            rows_xml += "</row>";
        }
        // A chart without categories keeps its title and message but gets no drawing, so the part
        // numbers count only the charts that are drawn.
        if (!c.categories.empty()) {
            // Positions here count from 0: after 2 series in B and C the chart starts at column 3,
            // which is D, level with the title. The anchor and the part are added together, so the
            // first anchor belongs to chart1.xml and so on.
            out.anchors.push_back({c.series.size() + 1, title_row - 1});
            out.charts.push_back(
                {"xl/charts/chart" + std::to_string(out.charts.size() + 1) + ".xml", chart_xml(c, name, title_row)});
        }
        // The drawing can be taller than its data, so the next block starts below the longer of
        // the two, plus 2 empty rows. Otherwise a chart would cover the next one.
        row += std::max(block, kChartRows) + 2;
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
                    std::string(kMain) + "\" xmlns:r=\"" + kRel + "\">";
    x += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
         "<sheetFormatPr defaultRowHeight=\"15\"/>";
    x += "<cols><col min=\"1\" max=\"1\" width=\"" + std::to_string(std::clamp<std::size_t>(widest + 2, 14, 40)) +
         "\" customWidth=\"1\"/>";
    if (series_columns)
        x += "<col min=\"2\" max=\"" + std::to_string(series_columns + 1) + "\" width=\"16\" customWidth=\"1\"/>";
    x += "</cols><sheetData>" + rows_xml + "</sheetData>";
    x += "<pageMargins left=\"0.5\" right=\"0.5\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
    x += "<pageSetup paperSize=\"9\" orientation=\"landscape\" fitToWidth=\"1\" fitToHeight=\"0\"/>";
    // The reference needs the drawing part to exist, and build_parts writes that part under the
    // same condition.
    if (!out.anchors.empty()) x += "<drawing r:id=\"rId1\"/>";
    out.xml = x + "</worksheet>";
    return out;
}

// Fonts, fills and borders are referred to by their position in these lists, counted from 0.
// Inserting one in the middle shifts the later references in xfs, so new ones belong at the end,
// and the count attribute of the list must follow.
std::string styles_xml() {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"" +
                    std::string(kMain) + "\">";
    // Numbers from 164 up are for a workbook's own formats. The lower ones used in xfs are built
    // into Excel and need no entry here.
    x += "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"&quot;S/ &quot;#,##0.00;-&quot;S/ "
         "&quot;#,##0.00\"/><numFmt numFmtId=\"165\" formatCode=\"dd/mm/yyyy\"/><numFmt numFmtId=\"166\" "
         "formatCode=\"dd/mm/yyyy hh:mm\"/></numFmts>";
    const auto font = [](const char* size, bool bold, const char* colour) {
        return std::string("<font>") + (bold ? "<b/>" : "") + "<sz val=\"" + size + "\"/><color rgb=\"" + colour +
               "\"/><name val=\"Calibri\"/><family val=\"2\"/></font>";
    };
    x += "<fonts count=\"6\">" + font("11", false, "FF1E293B") + font("14", true, "FF1E293B") +
         font("12", true, "FF1E293B") + font("10", false, "FF64748B") + font("11", true, "FFFFFFFF") +
         font("11", true, "FF1E293B") + "</fonts>";
    // Excel keeps the first two fills for itself, none and gray125, so the header's colour has to
    // be the third one, fill 2.
    x += "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
         "patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF4F46E5\"/><bgColor "
         "indexed=\"64\"/></patternFill></fill></fills>";
    x += "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border><border><left/><right/><top "
         "style=\"thin\"><color rgb=\"FF94A3B8\"/></top><bottom/><diagonal/></border></borders>";
    x += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    struct Xf {
        int fmt, font, fill, border;
        bool header;
    };
    // One entry for each Style value, in the same order. Position 13 is kTotalMoney: {164, 5, 0,
    // 1} joins the money format, the bold font 5 and the border with a line on top.
    const Xf xfs[] = {{0, 0, 0, 0, false},  {0, 1, 0, 0, false},   {0, 2, 0, 0, false},   {0, 3, 0, 0, false},
                      {0, 4, 2, 0, true},   {0, 0, 0, 0, false},   {164, 0, 0, 0, false}, {3, 0, 0, 0, false},
                      {0, 0, 0, 0, false},  {165, 0, 0, 0, false}, {166, 0, 0, 0, false}, {10, 0, 0, 0, false},
                      {0, 5, 0, 1, false},  {164, 5, 0, 1, false}, {3, 5, 0, 1, false},   {0, 5, 0, 1, false},
                      {10, 5, 0, 1, false}, {49, 0, 0, 0, false}};
    x += "<cellXfs count=\"18\">";
    for (const auto& f : xfs) {
        x += "<xf numFmtId=\"" + std::to_string(f.fmt) + "\" fontId=\"" + std::to_string(f.font) + "\" fillId=\"" +
             std::to_string(f.fill) + "\" borderId=\"" + std::to_string(f.border) + "\" xfId=\"0\"";
        if (f.fmt) x += " applyNumberFormat=\"1\"";
        if (f.font) x += " applyFont=\"1\"";
        if (f.fill) x += " applyFill=\"1\"";
        if (f.border) x += " applyBorder=\"1\"";
        x += f.header ? " applyAlignment=\"1\"><alignment vertical=\"center\" wrapText=\"1\"/></xf>" : "/>";
    }
    x += "</cellXfs>";
    x += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
    // The table style below takes these by position, 0 for the header row and 1 for the stripes. A
    // solid fill in this kind of format shows its bgColor, unlike a cell's fill, so both colours
    // are given.
    x += "<dxfs count=\"2\"><dxf><font><b/><color rgb=\"FFFFFFFF\"/></font><fill><patternFill "
         "patternType=\"solid\"><fgColor rgb=\"FF4F46E5\"/><bgColor rgb=\"FF4F46E5\"/></patternFill></fill></dxf><dxf>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFF1F5F9\"/><bgColor "
         "rgb=\"FFF1F5F9\"/></patternFill></fill></dxf></dxfs>";
    // sheet_xml's tables ask for this style by name; with a different name here they would lose
    // their look.
    x += "<tableStyles count=\"1\" defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\">"
         "<tableStyle name=\"Tiquel\" pivot=\"0\" count=\"2\"><tableStyleElement type=\"headerRow\" dxfId=\"0\"/>"
         "<tableStyleElement type=\"firstRowStripe\" dxfId=\"1\"/></tableStyle></tableStyles>";
    x += "</styleSheet>";
    return x;
}

// Drops the milliseconds by keeping the first 19 characters: "2024-01-15T17:30:05.123Z" becomes
// "2024-01-15T17:30:05Z".
std::string w3cdtf(core::TimePoint t) {
    std::string iso = core::iso_utc(t);  // YYYY-MM-DDTHH:MM:SS.mmmZ
    return iso.substr(0, 19) + "Z";
}

}  // namespace

// Builds the sheets' text before anything else, because the content types, the relationships and
// the shared strings depend on which tables and drawings came out of it. A new kind of part needs
// three things here: its content type, a relationship that leads to it and its entry in out.
std::vector<ZipEntry> build_parts(const json& d, core::TimePoint created) {
    const std::vector<Sheet> sheets = read_sheets(d);
    const std::vector<Chart> charts = read_charts(d);
    SharedStrings strings;
    struct Built {
        std::string name;
        bool hidden = false;
        SheetXml xml;
        std::size_t table = 0;  // its table's number, 0 for none
        bool drawing = false;
    };
    std::vector<Built> built;
    std::size_t tables = 0;
    std::vector<std::string> names;
    for (const auto& s : sheets) {
        // The sheet is offered the next table number and the count moves only if it was used, so
        // empty sheets leave no gap. With data in the first and third sheets, their tables are 1
        // and 2.
        Built b{s.name, s.hidden, sheet_xml(s, tables + 1, strings)};
        if (b.xml.table) b.table = ++tables;
        built.push_back(std::move(b));
        names.push_back(s.name);
    }
    ChartsSheet drawn;
    if (!charts.empty()) {
        // Named after the others and against their final names, so a sheet already called
        // "graficos" makes this one "GRAFICOS (2)".
        const std::string name = unique_sheet_name("GRAFICOS", names);
        drawn = charts_sheet(charts, name, strings);
        built.push_back(Built{name, false, SheetXml{std::move(drawn.xml), std::nullopt}, 0, !drawn.anchors.empty()});
    }
    // The document's title falls back to the first sheet's report name and then to that sheet's
    // own name, which is not empty once cleaned.
    std::string title = text_of(d, "title");
    if (title.empty() && sheets.front().title.is_object()) title = text_of(sheets.front().title, "report");
    if (title.empty()) title = sheets.front().name;

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    std::vector<ZipEntry> out;
    // The xml extension has only a general type, so each kind of part needs its own Override to be
    // recognised.
    std::string types = head +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
                        "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd."
                        "openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-"
                        "officedocument.spreadsheetml.styles+xml\"/>"
                        "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd."
                        "openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
                        "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd."
                        "openxmlformats-package.core-properties+xml\"/>"
                        "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd."
                        "openxmlformats-officedocument.extended-properties+xml\"/>";
    for (std::size_t i = 0; i < built.size(); ++i) {
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        if (built[i].table)
            types += "<Override PartName=\"/xl/tables/table" + std::to_string(built[i].table) +
                     ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>";
    }
    if (!drawn.anchors.empty())
        types +=
            "<Override PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"application/vnd.openxmlformats-"
            "officedocument.drawing+xml\"/>";
    for (const auto& chart : drawn.charts)
        types += "<Override PartName=\"/" + chart.name +
                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>";
    types += "</Types>";
    out.push_back({"[Content_Types].xml", types});
    out.push_back({"_rels/.rels",
                   head +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"" +
                       std::string(kRel) +
                       "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
                       "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                       "Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"" +
                       kRel + "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>"});
    const std::string when = w3cdtf(created);
    out.push_back({"docProps/core.xml",
                   head +
                       "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-"
                       "properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/"
                       "dc/terms/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>" +
                       xml_text(title) +
                       "</dc:title><dc:creator>Tiquel</dc:creator><dcterms:created "
                       "xsi:type=\"dcterms:W3CDTF\">" +
                       when + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when +
                       "</dcterms:modified></cp:coreProperties>"});
    out.push_back({"docProps/app.xml",
                   head + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-"
                          "properties\"><Application>Tiquel</Application></Properties>"});
    std::string workbook = head + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>";
    std::string rels = head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Sheet i uses i + 1 for its sheetId, its rId and its file name. Both texts are written in one
    // loop so that the ids in the workbook match those in its relationships.
    for (std::size_t i = 0; i < built.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + xml_text(built[i].name) + "\" sheetId=\"" + n + "\"" +
                    (built[i].hidden ? " state=\"hidden\"" : "") + " r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
    }
    // fullCalcOnLoad makes Excel work out the formulas on opening, so the stored values matter to
    // readers that do not calculate, and an absent one is filled in.
    workbook += "</sheets><calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";
    // The ids go on after the sheets: with three sheets the styles take rId4 and the shared
    // strings rId5.
    const std::string n_styles = std::to_string(built.size() + 1), n_strings = std::to_string(built.size() + 2);
    rels += "<Relationship Id=\"rId" + n_styles + "\" Type=\"" + kRel + "/styles\" Target=\"styles.xml\"/>";
    rels +=
        "<Relationship Id=\"rId" + n_strings + "\" Type=\"" + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    rels += "</Relationships>";
    out.push_back({"xl/workbook.xml", workbook});
    out.push_back({"xl/_rels/workbook.xml.rels", rels});
    out.push_back({"xl/styles.xml", styles_xml()});
    for (std::size_t i = 0; i < built.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        out.push_back({"xl/worksheets/sheet" + n + ".xml", std::move(built[i].xml.xml)});
        // Runs at most once for a sheet, so rId1 is free and the same path is not added twice: a
        // described sheet may have a table but no drawing, and the charts' sheet a drawing but no
        // table. A sheet with both would need one part holding two relationships.
        const auto sheet_rel = [&](const std::string& type, const std::string& target) {
            out.push_back({"xl/worksheets/_rels/sheet" + n + ".xml.rels",
                           head +
                               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                               "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                               kRel + "/" + type + "\" Target=\"" + target + "\"/></Relationships>"});
        };
        if (built[i].table) {
            const std::string t = std::to_string(built[i].table);
            sheet_rel("table", "../tables/table" + t + ".xml");
            out.push_back({"xl/tables/table" + t + ".xml", *built[i].xml.table});
        }
        if (built[i].drawing) sheet_rel("drawing", "../drawings/drawing1.xml");
    }
    if (!drawn.anchors.empty()) {
        out.push_back({"xl/drawings/drawing1.xml", drawing_xml(drawn.anchors)});
        out.push_back({"xl/drawings/_rels/drawing1.xml.rels", drawing_rels(drawn.charts.size())});
        for (auto& chart : drawn.charts) out.push_back(std::move(chart));
    }
    // Written when all the sheets exist, so the numbers are final: count is the cells that use a
    // text and uniqueCount the different texts.
    std::string shared = head + "<sst xmlns=\"" + kMain + "\" count=\"" + std::to_string(strings.uses) +
                         "\" uniqueCount=\"" + std::to_string(strings.order.size()) + "\">";
    // A text's position in this list is the number its cells hold, so the order is kept and
    // nothing is skipped, not even an empty text.
    for (const auto& s : strings.order) {
        // Without xml:space a reader may drop the spaces at the ends of a text, so those texts,
        // and the ones with line breaks, are marked to be kept as written.
        const bool keep = !s.empty() && (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t' ||
                                         s.find('\n') != std::string::npos);
        shared +=
            keep ? "<si><t xml:space=\"preserve\">" + xml_text(s) + "</t></si>" : "<si><t>" + xml_text(s) + "</t></si>";
    }
    shared += "</sst>";
    out.push_back({"xl/sharedStrings.xml", shared});
    return out;
}

// The parts are complete before zipping starts, so a description that breaks a rule throws without
// leaving half an archive.
std::string build_bytes(const json& description, core::TimePoint created) {
    return zip_archive(build_parts(description, created));
}

}  // namespace tiquel::exports
