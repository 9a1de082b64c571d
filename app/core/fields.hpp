#pragma once
// Reading fields of a record (or a cloud row) without throwing: a missing or mistyped field
// reads as empty, zero, false or nothing, without copying the record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::core {

inline const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

inline std::string text_of(const nlohmann::json& object, std::string_view name) {
    const auto* v = member(object, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The same text without a copy; valid while the object lives unchanged.
inline std::string_view text_view(const nlohmann::json& object, std::string_view name) {
    const auto* v = member(object, name);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

inline std::optional<std::string> optional_text_of(const nlohmann::json& object, std::string_view name) {
    const auto* v = member(object, name);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

inline double number_of(const nlohmann::json& object, std::string_view name, double fallback = 0) {
    const auto* v = member(object, name);
    return v && v->is_number() ? v->get<double>() : fallback;
}

// The number of a field; nothing when absent or not a number.
inline std::optional<double> optional_number_of(const nlohmann::json& object, std::string_view name) {
    const auto* v = member(object, name);
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

inline bool flag_of(const nlohmann::json& object, std::string_view name) {
    const auto* v = member(object, name);
    return v && v->is_boolean() && v->get<bool>();
}

// The texts of a list field, skipping what is not text.
inline std::vector<std::string> texts_of(const nlohmann::json& object, std::string_view name) {
    std::vector<std::string> out;
    const auto* v = member(object, name);
    if (v && v->is_array()) {
        for (const auto& e : *v) {
            if (e.is_string()) out.push_back(e.get<std::string>());
        }
    }
    return out;
}

inline std::optional<bool> optional_flag_of(const nlohmann::json& object, std::string_view name) {
    const auto* v = member(object, name);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

}  // namespace tiquel::core
