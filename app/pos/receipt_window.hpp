#pragma once
// The receipt window that opens after every sale: the on-screen receipt, the PDF copy and the
// WhatsApp link, read from the stored sale and the store as they are now.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::pos {

class SaleRecorder;

// A stored sale of the store (with its lines), the store and the sale's customer, as the
// receipt shows them. Throws "La venta no pertenece a esta empresa" for another store's.
struct ReceiptSale {
    nlohmann::json sale, store, customer;
};
ReceiptSale readReceiptSale(store::Database& db, const std::string& saleId, const std::string& tenantId);

class ReceiptWindow {
public:
    // `tenant` answers the store the user works in (throws when nobody is signed in).
    ReceiptWindow(store::Database& db, SaleRecorder& recorder, std::function<std::string()> tenant)
        : db_(db), recorder_(recorder), tenant_(std::move(tenant)) {}

    void register_commands(core::CommandTable& table);
    // The site that serves receipt links when it is not the product's web host (empty: it is).
    void set_link_site(std::function<std::string()> site) { site_ = std::move(site); }

    nlohmann::json open(const std::string& saleId);
    nlohmann::json whatsapp(const std::string& saleId, const std::string& phone);
    nlohmann::json pdf(const std::string& saleId);

private:
    store::Database& db_;
    SaleRecorder& recorder_;
    std::function<std::string()> tenant_;
    std::function<std::string()> site_ = [] { return std::string(); };
};

}  // namespace tiquel::pos
