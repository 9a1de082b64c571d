#pragma once
// The texts of a spreadsheet as Excel accepts them: XML text, sheet names, column headers and
// the serial day numbers of dates and times in Lima.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::exports {

// Escapes & < > " ' and drops the characters XML cannot hold (controls other than tab, line
// feed and carriage return; U+FFFE, U+FFFF); a malformed UTF-8 byte becomes U+FFFD, so an
// export never gives a file that does not open.
std::string xml_text(std::string_view text);

// The sheets' names as a workbook takes them: forbidden characters blanked, white space
// collapsed, apostrophes at the ends removed, "Hoja" when empty, at most 31 characters, each
// unique ignoring case (also against "history") with " (2)", " (3)"...
std::vector<std::string> sheet_names(const std::vector<std::string>& wanted);
// One more name unique against those already taken (for the charts' sheet).
std::string unique_sheet_name(std::string_view wanted, const std::vector<std::string>& taken);

// Column headers: white space collapsed, "Columna <n>" for an empty one, repeated ones (ignoring
// case) numbered " 2", " 3"...
std::vector<std::string> header_names(const std::vector<std::string>& wanted);

// Serial day numbers (days since 1899-12-30) of a calendar day "YYYY-MM-DD" (also the date part
// of a longer text), and of a stored UTC instant as Lima's wall clock reads it.
std::optional<double> date_serial(std::string_view text);
std::optional<double> datetime_serial(std::string_view iso);

// A number as the XML carries it: integers plain, fractions to 10 decimals without trailing zeros.
std::string number_text(double v);

}  // namespace tiquel::exports
