#pragma once
// The product form of "Productos & Precios": what the owner types, checked and turned into
// the product record the counter sells from. Lookups into the store come from the caller, so
// the rules run the same in tests and inside the saving transaction.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::catalog {

using Json = nlohmann::json;

inline constexpr std::string_view kUnits[] = {"UND", "KG",   "LT",  "GR",    "PQTE",   "MTR",
                                              "PZA", "ROLL", "BOX", "BOLSA", "VARILLA"};
inline constexpr std::string_view kComboCategory = "Combos";

struct ProductFormContext {
    std::string tenantId;
    std::string userId;
    std::string now;  // ISO time of the save
    // The stored product being edited (absent: a new one).
    std::optional<Json> existing;
    // The name of another product of the store that already uses this code as its barcode or
    // a packaging's barcode (absent: free). `self` is the product being edited.
    std::function<std::optional<std::string>(const std::string& code, const std::string& self)> barcode_owner;
    // Another product's combo with this SKU (absent: free).
    std::function<std::optional<std::string>(const std::string& sku, const std::string& self)> sku_owner;
    // A product of the store by id.
    std::function<std::optional<Json>(const std::string& id)> product;
    std::function<std::string()> new_id;
};

// The record to store; UserError with the first problem, in Spanish.
Json checked_product(const Json& form, const ProductFormContext& ctx);

// The form's values for a stored product (amounts as the owner types them).
Json product_form_values(const Json& product);

// A typed amount or quantity: "12.5", "12,50", " 3 "; NaN when it is not a number or has
// more than `places` decimals (trailing zeros do not count).
double typed_decimal(std::string_view text, int places);

}  // namespace tiquel::catalog
