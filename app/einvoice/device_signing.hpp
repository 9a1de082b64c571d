#pragma once
// Right after a live BOLETA or FACTURA is saved, the device signs its document when it can: the
// receipt gets its hash and QR at once, also offline, and the outbox later hands the signed XML
// to the billing service. Whatever stops it leaves the document to the service; a sale is
// never held back by it.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "einvoice/signing_keys.hpp"

namespace tiquel::store {
class Database;
}

namespace tiquel::einvoice {

class DeviceSigning {
public:
    DeviceSigning(store::Database& db, SigningKeys& keys, core::Clock clock = core::wall_clock())
        : db_(db), keys_(keys), clock_(std::move(clock)) {}
    // Told with the store once an outbox entry moved on, so that the outbox sends it.
    void set_outbox_listener(std::function<void(const std::string& tenantId)> listener) {
        outbox_changed_ = std::move(listener);
    }

    // {digestValue, qrText} when the device signed the sale's document; nothing otherwise.
    std::optional<nlohmann::json> sign(const std::string& saleId);

private:
    store::Database& db_;
    SigningKeys& keys_;
    core::Clock clock_;
    std::function<void(const std::string&)> outbox_changed_;
};

}  // namespace tiquel::einvoice
