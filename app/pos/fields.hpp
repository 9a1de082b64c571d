#pragma once
// Reading fields of a product, packaging or line as the counter gets them: a missing or
// mistyped field reads as empty, zero or false, without copying the record.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tiquel::pos {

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

inline double number_of(const nlohmann::json& object, std::string_view name, double fallback = 0) {
    const auto* v = member(object, name);
    return v && v->is_number() ? v->get<double>() : fallback;
}

inline bool flag_of(const nlohmann::json& object, std::string_view name) {
    const auto* v = member(object, name);
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace tiquel::pos
