#pragma once
// Reading fields of records and cloud rows without throwing on absent or mistyped values.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::sync {

// The text of a field; empty when absent or not a text.
inline std::string text_field(const nlohmann::json& record, const char* name) {
    const auto it = record.find(name);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The number of a field; nothing when absent or not a number.
inline std::optional<double> number_field(const nlohmann::json& record, const char* name) {
    const auto it = record.find(name);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace tiquel::sync
