#pragma once
// The device's own index over the products for the sales screen: folded names, barcodes
// and packaging barcodes, kept in step with the products table by the database itself
// (triggers), so every write path, the cloud's included, keeps it current. It never
// leaves the device and holds nothing the products table does not.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::store {

class Connection;
class Transaction;

// Creates the index and fills it from the stored products when it is missing (at open), and
// builds it again when it was set aside and not put back.
void ensure_product_search(Connection& db);
// A first download sets the index aside (products written meanwhile are not indexed one by
// one) and puts it back at its end, built at once over every product: the same index, in a
// fraction of the time. Each runs outside any transaction of the connection.
void suspend_product_search(Connection& db);
void resume_product_search(Connection& db);

// Products of a store in catalogue order (folded name, then id): all of them, those of one
// category, and those whose name or barcodes contain a text (case and accents ignored).
struct ProductPageQuery {
    std::string tenantId;
    std::optional<std::string> category;
    std::string text;
    std::size_t limit = 60;
    std::size_t offset = 0;
    // How the search chooses its way; every way gives the same page.
    std::size_t walkFirst = 4000;     // products looked at in order before the text index
    std::int64_t sortedLimit = 8000;  // candidates the text index may hand over to sort
};
struct ProductPage {
    std::vector<nlohmann::json> products;
    bool more = false;  // further products follow this page
};
// The longest search a cashier types; a longer one is refused, so a search costs what a
// sentence costs whatever arrives.
inline constexpr std::size_t kMaxSearchLength = 200;
inline constexpr const char* kSearchTooLong = "La búsqueda es demasiado larga: escriba como máximo 200 caracteres.";
inline constexpr const char* kSearchInvalid = "La búsqueda tiene caracteres no válidos.";
ProductPage find_products(Transaction& tx, const ProductPageQuery& query);

// Products whose trimmed barcode is exactly `code`, in catalogue order.
std::vector<nlohmann::json> products_with_barcode(Transaction& tx, const std::string& tenantId,
                                                  const std::string& code);
// Products with a packaging whose trimmed barcode may be `code` (the caller checks), in
// catalogue order.
std::vector<nlohmann::json> products_with_packaging_code(Transaction& tx, const std::string& tenantId,
                                                         const std::string& code);
// Combo products whose SKU is exactly `sku`.
std::vector<nlohmann::json> products_with_combo_sku(Transaction& tx, const std::string& tenantId,
                                                    const std::string& sku);
// The store's categories, sorted.
std::vector<std::string> product_categories(Transaction& tx, const std::string& tenantId);

}  // namespace tiquel::store
