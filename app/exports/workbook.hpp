#pragma once
// Spreadsheets (.xlsx) written by the program itself from a workbook description: sheets of
// typed columns and rows with an optional title block and totals, fixed styles, packed into
// the ZIP container. Every check runs before any byte exists.
//
// Description: {title?, sheets: [{name, title? {business, report, store?, period?, generatedAt},
// columns: [{key, header, kind, total?, width?, textInput?}], rows: [{key: value}], totals?,
// emptyMessage?, hidden?}], charts?: [...]}. Kinds: text, money, integer, quantity, date,
// datetime, percent, formula. Charts (exports/charts.hpp) are drawn on one more sheet,
// "GRAFICOS", beside the figures they show.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "exports/zip.hpp"

namespace tiquel::exports {

// The package's entries in their order.
std::vector<ZipEntry> build_parts(const nlohmann::json& description, core::TimePoint created);
// The file's bytes.
std::string build_bytes(const nlohmann::json& description, core::TimePoint created);

inline constexpr std::size_t kMaxSheetRows = 1'048'576;
inline constexpr std::size_t kMaxSheetColumns = 16'384;
inline constexpr std::size_t kMaxCellText = 32'767;

}  // namespace tiquel::exports
