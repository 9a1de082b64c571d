#pragma once
// Where an exported file goes: a name that cannot leave its folder or hide, and a path that
// never overwrites a file already there.
#include <filesystem>
#include <string>
#include <string_view>

namespace tiquel::exports {

inline constexpr const char* kSpreadsheetMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The name without path separators, control characters or leading dots, trimmed; "archivo"
// when nothing is left.
std::string safe_file_name(std::string_view name);
// `folder/name`, or "name (2).ext", "name (3).ext"... when that file exists.
std::filesystem::path available_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace tiquel::exports
