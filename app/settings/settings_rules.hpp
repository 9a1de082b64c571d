#pragma once
// The rules of the business settings, apart from the store: each section's form checked and
// turned into the fields it writes on the store record, the RUC rule, the logo's data URL, the
// modules' preview and the record of a new branch store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::settings {

// The answers of a change confirmed with the administrator's password.
inline constexpr const char* kWrongPassword = "Contraseña incorrecta. Intenta de nuevo.";
inline constexpr const char* kPasswordError = "No se pudo comprobar la contraseña.";

using Json = nlohmann::json;

inline constexpr std::string_view kBadRuc = "El RUC no es válido. Revisa sus 11 dígitos.";
inline constexpr std::string_view kIncompleteName = "Negocio de ";
inline constexpr std::size_t kMaxLogoBytes = 300 * 1024;
inline constexpr int kMaxLogoSide = 300;

// The sections of the screen, by their keys.
inline constexpr std::string_view kSections[] = {"business", "ticket", "igv", "currency", "modules"};

// The business types a store may have, with their labels.
struct BusinessType {
    std::string_view value, label;
};
const std::vector<BusinessType>& business_types();

// The colour themes of the application, by name; empty is the product's own.
struct BrandColor {
    std::string_view value, label;
};
const std::vector<BrandColor>& brand_colors();

// A RUC as the store takes it: 11 digits with a valid check digit (a test business: 11 digits).
bool ruc_acceptable(std::string_view ruc, bool sandbox);

// Why a logo's data URL is refused (not an image of WebP, JPEG or PNG; over 300 × 300 pixels by
// its own header; over 300 KB), or nothing.
std::optional<std::string> logo_problem(std::string_view data_url);

// The fields a section's form writes on `store`; throws the first problem. "business" leaves
// `taxId` to `checked_tax_id`.
Json checked_business(const Json& values);
Json checked_ticket(const Json& values);
Json checked_igv(const Json& values);
Json checked_currency(const Json& values);
Json checked_modules(const Json& values);

// The RUC the business data writes: `typed` checked, never cleared once set, never changed once
// a store issued a BOLETA or FACTURA under the one it has. Answers the RUC to store.
std::string checked_tax_id(std::string_view typed, const Json& store, bool documents_issued);

// Whether the store still shows the placeholder of a business made in a hurry.
bool business_incomplete(const Json& store);

// The modules the screen switches, each with whether the business would offer it as chosen.
struct ModuleSwitch {
    std::string_view id, label;
};
const std::vector<ModuleSwitch>& module_switches();
Json modules_preview(const Json& store, const std::optional<std::vector<std::string>>& chosen);

// A new branch store made from `from` (the store in use) with its own name, address, city and
// phone; `root` is the business's first store.
Json branch_record(const Json& from, const Json& form, const std::string& id, const std::string& root,
                   const std::string& now_iso);

}  // namespace tiquel::settings
