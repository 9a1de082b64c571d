/*
 * Turns the JSON description of charts into checked Chart values, then writes the XML parts that
 * draw them. read_charts validates each chart and cuts a pie or doughnut down to its largest
 * slices. chart_xml then builds the chart part around the output of series_xml and, for bars and
 * lines, axes_xml. drawing_xml and drawing_rels place the charts and link them by number. The
 * functions share no mutable state, but they do share a layout: series i sits in sheet column i +
 * 1, beside the categories in column 0, and cell ranges, colours and cached points all depend on
 * it.
 */
#include "exports/charts.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "exports/sheet_text.hpp"
#include "exports/zip.hpp"
#include "money/money.hpp"
#include "money/quantity.hpp"

namespace tiquel::exports {

using nlohmann::json;

namespace {

// Eight colours, as many as kMaxChartSeries and kMaxPieSlices allow, so none repeats within a
// chart. Raising either limit makes the modulo in series_xml start again from the first colour.
constexpr const char* kPalette[] = {"4F46E5", "38BDF8", "6B21A8", "818CF8", "0369A1", "C084FC", "4338CA", "0EA5E9"};
constexpr const char* kOthersColour = "A8A29E";
constexpr const char* kGridColour = "E2E8F0";
// The two axis ids only have to differ from each other. Each one appears in the plot's axId list,
// in its own axis and as the crossAx of the other axis, so all three places must use these
// constants.
constexpr std::size_t kCategoryAxis = 50010;
constexpr std::size_t kValueAxis = 50020;

// These kinds share one path: values reduced to slices, one colour per slice, no axes and a legend
// at the right.
bool round_chart(const Chart& c) { return c.kind == "pie" || c.kind == "doughnut"; }

// Null becomes an empty label so the category keeps its place. Other non-text values, such as true
// or a nested list, are shown as their JSON text rather than refused.
std::string label_of(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return number_text(v.get<double>());
    return v.is_null() ? std::string() : v.dump();
}

// Anything that is not a finite number becomes a gap instead of an error or a zero, so text such
// as "12" is also a gap.
std::optional<double> value_of(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double n = v.get<double>();
    return std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

// A pie shows shares of a whole: its positive values, largest first, the smallest gathered.
void reduce_to_slices(Chart& c) {
    // Only the first series can be shown as shares of a whole. The caller has already made sure
    // that there is one and that it has a value for every category, which the indexing below
    // relies on.
    c.series.resize(1);
    std::vector<std::pair<std::string, double>> slices;
    for (std::size_t i = 0; i < c.categories.size(); ++i) {
        const auto v = c.series[0].values[i];
        if (v && *v > 0) slices.emplace_back(c.categories[i], *v);
    }
    // Being stable, the sort leaves equal slices in the order given, so the same input always
    // yields the same chart and the same choice of slices to gather.
    std::stable_sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    c.categories.clear();
    c.series[0].values.clear();
    for (std::size_t i = 0; i < slices.size() && i < kMaxPieSlices; ++i) {
        c.categories.push_back(slices[i].first);
        c.series[0].values.push_back(slices[i].second);
    }
    // With exactly eight slices nothing is left over and no "Otros" is added. With ten, the first
    // eight stay and the ninth and tenth are summed, giving nine categories.
    if (slices.size() <= kMaxPieSlices) return;
    // The rest, summed exactly: in céntimos for money, in millionths otherwise.
    double rest = 0;
    // Adding the doubles directly would let binary fractions show up in the total: 0.1 + 0.2 gives
    // 0.30000000000000004. As whole units it is 100000 + 200000 = 300000 millionths, which divides
    // back to 0.3.
    if (c.valueKind == "money") {
        std::vector<money::Cents> cents;
        for (std::size_t i = kMaxPieSlices; i < slices.size(); ++i) cents.push_back(money::safeCents(slices[i].second));
        rest = static_cast<double>(money::sumCents(cents)) / 100.0;
    } else {
        long long millionths = 0;
        for (std::size_t i = kMaxPieSlices; i < slices.size(); ++i) millionths += std::llround(slices[i].second * 1e6);
        rest = static_cast<double>(millionths) / 1e6;
    }
    c.categories.emplace_back(kOthersCategory);
    c.series[0].values.push_back(rest);
    // Tells series_xml that the last category is the gathered one. The flag decides this rather
    // than the name, since a category in the data may itself be called "Otros".
    c.others = true;
}

// Reads the title before any check so that the errors can name the chart. The counts are checked
// before the reduction, which indexes values by category.
Chart read_chart(const json& j) {
    Chart c;
    c.kind = core::text_of(j, "kind");
    c.title = core::text_of(j, "title");
    c.categoryHeader = core::text_of(j, "categoryHeader");
    // A missing or empty valueKind leaves the default from Chart, "money".
    if (!core::text_of(j, "valueKind").empty()) c.valueKind = core::text_of(j, "valueKind");
    if (c.kind != "bar" && c.kind != "line" && c.kind != "pie" && c.kind != "doughnut")
        throw UserError("El grafico \"" + c.title + "\" no es de un tipo conocido (barras, lineas, torta o dona)");
    if (c.valueKind != "money" && c.valueKind != "integer" && c.valueKind != "quantity" && c.valueKind != "percent")
        throw UserError("El grafico \"" + c.title + "\" tiene un tipo de valor desconocido: " + c.valueKind);
    // Without a categories list the chart has zero categories, and the check below then accepts
    // only series that hold no values either.
    if (const json* cats = core::member(j, "categories"); cats && cats->is_array())
        for (const auto& v : *cats) c.categories.push_back(label_of(v));
    const json* series = core::member(j, "series");
    if (!series || !series->is_array() || series->empty())
        throw UserError("El grafico \"" + c.title + "\" no tiene series");
    if (series->size() > kMaxChartSeries)
        throw UserError("El grafico \"" + c.title + "\" tiene mas de " + std::to_string(kMaxChartSeries) + " series");
    for (const auto& s : *series) {
        ChartSeries out;
        out.name = core::text_of(s, "name");
        const json* values = core::member(s, "values");
        if (!values || !values->is_array() || values->size() != c.categories.size())
            throw UserError("La serie \"" + out.name + "\" del grafico \"" + c.title +
                            "\" no tiene un valor por categoria");
        for (const auto& v : *values) out.values.push_back(value_of(v));
        c.series.push_back(std::move(out));
    }
    if (round_chart(c)) reduce_to_slices(c);
    return c;
}

// A reference to a cell range of the charts' sheet, fixed and with the sheet name quoted.
std::string absolute(const std::string& sheet, std::size_t column, std::size_t first_row, std::size_t last_row) {
    // Inside a quoted sheet name an apostrophe is written twice. Sheet "D'A" with column 1 and
    // rows 5 to 9 gives 'D''A'!$B$5:$B$9, and when both rows are equal only the single cell is
    // written.
    std::string quoted;
    for (char ch : sheet) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    const std::string letters = column_letters(column);
    std::string ref = "'" + quoted + "'!$" + letters + "$" + std::to_string(first_row);
    if (last_row != first_row) ref += ":$" + letters + "$" + std::to_string(last_row);
    return ref;
}

// The colour is six hexadecimal digits, red, green and blue, without a leading hash sign.
std::string solid(const char* colour) {
    return std::string("<a:solidFill><a:srgbClr val=\"") + colour + "\"/></a:solidFill>";
}

// The quotes are already written as entities because the result goes unescaped into both an
// element and an attribute; passing it through xml_text would escape it twice. Money has a second
// section for negatives so the sign comes before the currency: -5 shows as -S/ 5.00. The percent
// format multiplies by 100, so 0.125 shows as 12.50%.
std::string number_format(const std::string& value_kind) {
    if (value_kind == "money") return "&quot;S/ &quot;#,##0.00;-&quot;S/ &quot;#,##0.00";
    if (value_kind == "percent") return "0.00%";
    if (value_kind == "integer") return "#,##0";
    return "General";
}

// The size is in hundredths of a point, so "1200" is 12 points. props holds the attributes, the
// end of the opening tag and the children, and serves both the paragraph default and the run so
// the two cannot differ.
std::string text_run(const std::string& text, const char* size, bool bold, const char* colour) {
    const std::string props = std::string(" sz=\"") + size + "\" b=\"" + (bold ? "1" : "0") + "\">" + solid(colour) +
                              "<a:latin typeface=\"Calibri\"/>";
    return "<a:p><a:pPr><a:defRPr" + props + "</a:defRPr></a:pPr><a:r><a:rPr lang=\"es-PE\"" + props + "</a:rPr><a:t>" +
           xml_text(text) + "</a:t></a:r></a:p>";
}

std::string series_xml(const Chart& c, std::size_t index, const std::string& sheet, std::size_t title_row) {
    const ChartSeries& s = c.series[index];
    // The block is the title, the header and then one row per category. With title_row 5 and three
    // categories the header is row 6 and the data runs from row 7 to row 9.
    const std::size_t header_row = title_row + 1, first = title_row + 2, last = title_row + 1 + c.categories.size();
    const char* colour = kPalette[index % std::size(kPalette)];
    const std::string n = std::to_string(index);
    // The format fixes the order of a series' children: name, shape, markers or slices, labels,
    // categories, values, smoothing. Keep that order when adding an element, or Excel may reject
    // the part.
    std::string x = "<c:ser><c:idx val=\"" + n + "\"/><c:order val=\"" + n + "\"/>";
    x += "<c:tx><c:strRef><c:f>" + xml_text(absolute(sheet, index + 1, header_row, header_row)) +
         "</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>" + xml_text(s.name) +
         "</c:v></c:pt></c:strCache></c:strRef></c:tx>";
    if (c.kind == "bar") {
        x += "<c:spPr>" + solid(colour) + "</c:spPr><c:invertIfNegative val=\"0\"/>";
    } else if (c.kind == "line") {
        // Line widths are in EMU, 12700 to the point, so 28575 is 2.25 points.
        x += "<c:spPr><a:ln w=\"28575\" cap=\"rnd\">" + solid(colour) + "<a:round/></a:ln></c:spPr>";
        x += "<c:marker><c:symbol val=\"circle\"/><c:size val=\"6\"/><c:spPr>" + solid(colour) + "<a:ln w=\"9525\">" +
             solid(colour) + "</a:ln></c:spPr></c:marker>";
    } else {
        // Each slice its colour, "Otros" grey; white outlines keep the slices apart.
        for (std::size_t i = 0; i < c.categories.size(); ++i) {
            const bool others = c.others && i + 1 == c.categories.size();
            x += "<c:dPt><c:idx val=\"" + std::to_string(i) + "\"/><c:bubble3D val=\"0\"/><c:spPr>" +
                 solid(others ? kOthersColour : kPalette[i % std::size(kPalette)]) + "<a:ln w=\"12700\">" +
                 solid("FFFFFF") + "</a:ln></c:spPr></c:dPt>";
        }
        // Excel places a doughnut's labels itself: it refuses a position for them.
        x += std::string("<c:dLbls><c:numFmt formatCode=\"0.0%\" sourceLinked=\"0\"/>") +
             (c.kind == "pie" ? "<c:dLblPos val=\"outEnd\"/>" : "") +
             "<c:showLegendKey val=\"0\"/><c:showVal val=\"0\"/><c:showCatName val=\"0\"/><c:showSerName val=\"0\"/>"
             "<c:showPercent val=\"1\"/><c:showBubbleSize val=\"0\"/><c:showLeaderLines val=\"1\"/></c:dLbls>";
    }
    const std::string count = "<c:ptCount val=\"" + std::to_string(c.categories.size()) + "\"/>";
    // Each reference is followed by a cache of the same content, so a reader can draw the chart
    // without first evaluating the cells.
    x += "<c:cat><c:strRef><c:f>" + xml_text(absolute(sheet, 0, first, last)) + "</c:f><c:strCache>" + count;
    for (std::size_t i = 0; i < c.categories.size(); ++i)
        x += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + xml_text(c.categories[i]) + "</c:v></c:pt>";
    x += "</c:strCache></c:strRef></c:cat>";
    x += "<c:val><c:numRef><c:f>" + xml_text(absolute(sheet, index + 1, first, last)) +
         "</c:f><c:numCache><c:formatCode>" + number_format(c.valueKind) + "</c:formatCode>" + count;
    // A gap writes no point although ptCount still counts it: values 10, null, 30 give a count of
    // 3 and points 0 and 2. The idx therefore has to be the position in the vector, not a running
    // number.
    for (std::size_t i = 0; i < s.values.size(); ++i)
        if (s.values[i])
            x += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + chart_value_text(c, *s.values[i]) + "</c:v></c:pt>";
    x += "</c:numCache></c:numRef></c:val>";
    if (c.kind == "line") x += "<c:smooth val=\"0\"/>";
    return x + "</c:ser>";
}

// The category axis runs along the bottom and the value axis up the left. Each names the other in
// crossAx, and only the value axis has grid lines and the chart's number format.
std::string axes_xml(const Chart& c) {
    const std::string grid =
        "<c:majorGridlines><c:spPr><a:ln w=\"6350\">" + solid(kGridColour) + "</a:ln></c:spPr></c:majorGridlines>";
    return "<c:catAx><c:axId val=\"" + std::to_string(kCategoryAxis) +
           "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"b\"/>"
           "<c:numFmt formatCode=\"General\" sourceLinked=\"0\"/><c:majorTickMark val=\"out\"/><c:minorTickMark "
           "val=\"none\"/><c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"" +
           std::to_string(kValueAxis) +
           "\"/><c:crosses val=\"autoZero\"/><c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/>"
           "<c:noMultiLvlLbl val=\"0\"/></c:catAx><c:valAx><c:axId val=\"" +
           std::to_string(kValueAxis) +
           "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/>" +
           grid + "<c:numFmt formatCode=\"" + number_format(c.valueKind) +
           "\" sourceLinked=\"0\"/><c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/><c:tickLblPos "
           "val=\"nextTo\"/><c:crossAx val=\"" +
           std::to_string(kCategoryAxis) +
           "\"/><c:crosses val=\"autoZero\"/><c:crossBetween val=\"between\"/></c:valAx>";
}

}  // namespace

std::vector<Chart> read_charts(const json& description) {
    std::vector<Chart> out;
    const json* charts = core::member(description, "charts");
    if (!charts || !charts->is_array()) return out;
    // Charts keep the order of the description. The first invalid one throws, so the caller gets
    // all of them or none.
    for (const auto& c : *charts) out.push_back(read_chart(c));
    return out;
}

// Money passes through whole céntimos before becoming text. Integer and percent values share the
// last line, and neither is rounded here.
std::string chart_value_text(const Chart& chart, double value) {
    if (chart.valueKind == "money") return money::centsToText(money::safeCents(value));
    if (chart.valueKind == "quantity") return money::Quantity::ofNumber(value).text();
    return number_text(value);
}

std::string chart_xml(const Chart& c, const std::string& sheet, std::size_t title_row) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<c:chartSpace "
        "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><c:date1904 val=\"0\"/>"
        "<c:lang val=\"es-PE\"/><c:roundedCorners val=\"0\"/><c:chart>";
    x += "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/>" + text_run(c.title, "1200", true, "334155") +
         "</c:rich></c:tx><c:overlay val=\"0\"/></c:title><c:autoTitleDeleted val=\"0\"/><c:plotArea><c:layout/>";
    std::string series;
    for (std::size_t i = 0; i < c.series.size(); ++i) series += series_xml(c, i, sheet, title_row);
    // These ids close the bar and line groups and must match the axes that axes_xml writes after
    // the group. Round charts have neither.
    const std::string axis_ids =
        "<c:axId val=\"" + std::to_string(kCategoryAxis) + "\"/><c:axId val=\"" + std::to_string(kValueAxis) + "\"/>";
    if (c.kind == "bar") {
        // Both figures are percentages of a bar's width: 80 between categories, while the negative
        // overlap leaves a gap of 8 between neighbouring bars.
        x += "<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/>" + series +
             "<c:gapWidth val=\"80\"/><c:overlap val=\"-8\"/>" + axis_ids + "</c:barChart>" + axes_xml(c);
    } else if (c.kind == "line") {
        x += "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>" + series + "<c:marker val=\"1\"/>" +
             axis_ids + "</c:lineChart>" + axes_xml(c);
    } else if (c.kind == "pie") {
        x += "<c:pieChart><c:varyColors val=\"1\"/>" + series + "<c:firstSliceAng val=\"0\"/></c:pieChart>";
    } else {
        x += "<c:doughnutChart><c:varyColors val=\"1\"/>" + series +
             "<c:firstSliceAng val=\"0\"/><c:holeSize val=\"60\"/></c:doughnutChart>";
    }
    x += "</c:plotArea>";
    // A legend only where it tells something: the slices' names, or which line is which series.
    const char* legend = round_chart(c) ? "r" : c.series.size() >= 2 ? "b" : nullptr;
    if (legend) x += std::string("<c:legend><c:legendPos val=\"") + legend + "\"/><c:overlay val=\"0\"/></c:legend>";
    // Asking for gaps is what makes the points omitted in series_xml break a line instead of
    // dropping it to zero.
    x += "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart></c:chartSpace>";
    return x;
}

std::string drawing_xml(const std::vector<ChartAnchor>& anchors) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<xdr:wsDr "
        "xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
    // Offsets are zero, so a marker is the top-left corner of its cell. An anchor at column 4, row
    // 0 ends at the corner of column 13, row 18, and covers nine columns and eighteen rows.
    const auto cell = [](const char* tag, std::size_t column, std::size_t row) {
        return std::string("<xdr:") + tag + "><xdr:col>" + std::to_string(column) +
               "</xdr:col><xdr:colOff>0</xdr:colOff>" + "<xdr:row>" + std::to_string(row) +
               "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:" + tag + ">";
    };
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        const ChartAnchor& a = anchors[k];
        // The relationship number starts at 1 and the shape id at 2, so the first chart is
        // "Grafico 1" with rId1 and id 2. Shape ids must stay unique within the drawing.
        const std::string n = std::to_string(k + 1);
        x += "<xdr:twoCellAnchor editAs=\"oneCell\">" + cell("from", a.column, a.row) +
             cell("to", a.column + kChartColumns, a.row + kChartRows) +
             "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"" + std::to_string(k + 2) +
             "\" name=\"Grafico " + n +
             "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" "
             "cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData "
             "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
             "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" r:id=\"rId" +
             n + "\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>";
    }
    return x + "</xdr:wsDr>";
}

std::string drawing_rels(std::size_t charts) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // The ids must run in the same order as the anchors in drawing_xml, and the chart parts must
    // be stored as chart1.xml, chart2.xml and so on, in a charts folder beside the drawing's own.
    for (std::size_t k = 1; k <= charts; ++k)
        x += "<Relationship Id=\"rId" + std::to_string(k) +
             "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart\" "
             "Target=\"../charts/chart" +
             std::to_string(k) + ".xml\"/>";
    return x + "</Relationships>";
}

}  // namespace tiquel::exports
