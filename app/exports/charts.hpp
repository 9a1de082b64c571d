#pragma once
// The charts of a workbook: checked, reduced (a pie keeps its 8 largest slices plus "Otros")
// and drawn from the figures the charts' sheet holds beside them.
//
// Chart: {kind: bar|line|pie|doughnut, title, categoryHeader, categories: [text],
// series: [{name, values: [number|null]}] (1 to 8), valueKind?: money|integer|quantity|percent}.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::exports {

struct ChartSeries {
    std::string name;
    std::vector<std::optional<double>> values;  // one per category; empty is a gap
};

struct Chart {
    std::string kind, title, categoryHeader, valueKind = "money";
    std::vector<std::string> categories;
    std::vector<ChartSeries> series;
    bool others = false;  // the last category gathers the smaller slices
};

inline constexpr std::size_t kMaxChartSeries = 8;
inline constexpr std::size_t kMaxPieSlices = 8;
inline constexpr const char* kOthersCategory = "Otros";

// The description's charts, checked and reduced; none when it has no `charts`.
std::vector<Chart> read_charts(const nlohmann::json& description);

// A chart value as its cell and the chart's cache hold it.
std::string chart_value_text(const Chart& chart, double value);

// The chart part. The block sits on `sheet` with its title on the 1-based row `title_row`:
// the header row below it, then one row per category (column A, the series from B).
std::string chart_xml(const Chart& chart, const std::string& sheet, std::size_t title_row);

// Where a chart is drawn: its top-left cell, 0-based.
struct ChartAnchor {
    std::size_t column = 0, row = 0;
};
inline constexpr std::size_t kChartColumns = 9;
inline constexpr std::size_t kChartRows = 18;

// The drawing that places chart k (1-based, relationship "rId<k>") at anchors[k - 1].
std::string drawing_xml(const std::vector<ChartAnchor>& anchors);
std::string drawing_rels(std::size_t charts);

}  // namespace tiquel::exports
