#pragma once
// Reads the records' JSON text into JSON values, several times faster than the general
// parser: stored records are read far more often than they are written, and their text is
// always our own. The result is the same value the general parser gives.
#include <string_view>

#include <nlohmann/json.hpp>

namespace tiquel::store {

// Throws std::invalid_argument when the text is not one JSON value.
nlohmann::json read_json(std::string_view text);

}  // namespace tiquel::store
