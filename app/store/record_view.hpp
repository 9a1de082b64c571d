#pragma once
// Typed access to a stored record without owning its layout: a view reads and writes named
// fields of the JSON document and leaves every other field (older or newer layouts) as it
// was, so a record read and written back keeps its meaning and its fingerprint.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fields.hpp"

namespace tiquel::store {

using Json = nlohmann::json;

// The fixed value sets: each enum lists its stored texts once.
template <class E>
struct EnumTexts;

template <class E>
std::string_view to_text(E value) {
    for (const auto& [v, text] : EnumTexts<E>::values) {
        if (v == value) return text;
    }
    // An enumerator without a row in values comes out as an empty text, which parse_enum then
    // reads back as no value.
    return {};
}

// Compares the whole text, case included: "OPEN" gives ShiftStatus::Open, "open" gives no value.
template <class E>
std::optional<E> parse_enum(std::string_view text) {
    for (const auto& [v, t] : EnumTexts<E>::values) {
        if (t == text) return v;
    }
    return std::nullopt;
}

class RecordView {
public:
    RecordView() : doc_(Json::object()) {}
    // A document that is not an object, such as null or an array, is replaced by an empty object,
    // so the readers and set can look fields up by name.
    explicit RecordView(Json doc) : doc_(doc.is_object() ? std::move(doc) : Json::object()) {}

    const Json& json() const { return doc_; }
    Json& json() { return doc_; }
    // Callable only on an rvalue because it moves the document out; the view is not meant to be
    // read afterwards.
    Json release() && { return std::move(doc_); }
    bool has(std::string_view field) const { return doc_.contains(field); }
    void erase(std::string_view field) { doc_.erase(std::string(field)); }

protected:
    // The readers are the project's field readers, over this document.
    const Json* field(std::string_view name) const { return core::member(doc_, name); }
    std::string text(std::string_view name) const { return core::text_of(doc_, name); }
    std::optional<std::string> opt_text(std::string_view name) const { return core::optional_text_of(doc_, name); }
    double number(std::string_view name) const { return core::number_of(doc_, name); }
    std::optional<double> opt_number(std::string_view name) const { return core::optional_number_of(doc_, name); }
    bool flag(std::string_view name) const { return core::flag_of(doc_, name); }
    std::optional<bool> opt_flag(std::string_view name) const { return core::optional_flag_of(doc_, name); }
    std::vector<std::string> texts(std::string_view name) const { return core::texts_of(doc_, name); }
    Json structure(std::string_view name) const {
        const Json* v = field(name);
        return v ? *v : Json();
    }
    void set(std::string_view name, Json value) { doc_[std::string(name)] = std::move(value); }
    // Absent when empty: optional fields are left out rather than null.
    template <class T>
    void set_optional(std::string_view name, const std::optional<T>& value) {
        if (value) {
            set(name, *value);
        } else {
            erase(name);
        }
    }
    // Fields that a record keeps as null when empty (closedAt of an open shift, barcode).
    template <class T>
    void set_nullable(std::string_view name, const std::optional<T>& value) {
        set(name, value ? Json(*value) : Json(nullptr));
    }

private:
    Json doc_;
};

}  // namespace tiquel::store

// Field accessors named as the stored fields.
#define TQ_TEXT(f)                             \
    std::string f() const { return text(#f); } \
    void set_##f(std::string v) { set(#f, std::move(v)); }
#define TQ_OPT_TEXT(f)                                            \
    std::optional<std::string> f() const { return opt_text(#f); } \
    void set_##f(const std::optional<std::string>& v) { set_optional(#f, v); }
// Reads like TQ_OPT_TEXT, but clearing writes null and keeps the key, so has() stays true.
#define TQ_NULLABLE_TEXT(f)                                       \
    std::optional<std::string> f() const { return opt_text(#f); } \
    void set_##f(const std::optional<std::string>& v) { set_nullable(#f, v); }
#define TQ_NUMBER(f)                        \
    double f() const { return number(#f); } \
    void set_##f(double v) { set(#f, v); }
#define TQ_OPT_NUMBER(f)                                       \
    std::optional<double> f() const { return opt_number(#f); } \
    void set_##f(const std::optional<double>& v) { set_optional(#f, v); }
#define TQ_NULLABLE_NUMBER(f)                                  \
    std::optional<double> f() const { return opt_number(#f); } \
    void set_##f(const std::optional<double>& v) { set_nullable(#f, v); }
#define TQ_FLAG(f)                      \
    bool f() const { return flag(#f); } \
    void set_##f(bool v) { set(#f, v); }
#define TQ_OPT_FLAG(f)                                     \
    std::optional<bool> f() const { return opt_flag(#f); } \
    void set_##f(const std::optional<bool>& v) { set_optional(#f, v); }
#define TQ_TEXTS(f)                                          \
    std::vector<std::string> f() const { return texts(#f); } \
    void set_##f(const std::vector<std::string>& v) { set(#f, v); }
#define TQ_STRUCT(f)                         \
    Json f() const { return structure(#f); } \
    void set_##f(Json v) { set(#f, std::move(v)); }
// An unknown stored text gives no value from f(), while f##Text() still returns it as stored.
#define TQ_ENUM(f, E)                                                               \
    std::optional<E> f() const { return ::tiquel::store::parse_enum<E>(text(#f)); } \
    std::string f##Text() const { return text(#f); }                                \
    void set_##f(E v) { set(#f, std::string(::tiquel::store::to_text(v))); }
