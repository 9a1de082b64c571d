#pragma once
// Recording a sale: the one operation that turns a paid ticket into durable facts (its
// number, the sale and its lines with combo components, the stock that moves, the shift's
// running totals, the marker for the cloud and, for a live electronic document, its place in
// the outbox), all in one transaction of the on-device store: everything or nothing.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "store/sync_queue.hpp"

namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::pos {

using Json = nlohmann::json;

inline constexpr const char* kNoOpenShift = "No hay un turno de caja abierto: abra un turno para cobrar.";

struct SaleSaveInput {
    Json sale;                           // from buildSale, with the electronic-document fields
    Json items = Json::array();          // from buildSaleItems
    std::string tenantId;                // the store the user works in
    std::string storeId, userId;         // passed along; the store id is the tenant id
    std::optional<std::string> shiftId;  // the open shift; else the sale's own
    bool isOffline = true;               // false: stock is checked but not reduced here
    bool validateStock = true;           // the store forbids selling below zero stock
    money::Cents change = 0;             // change handed out, in the sale's currency
    std::optional<std::string> referenceCode;
};

struct SaleSaveResult {
    std::string saleId;
    std::string receiptNumber;
    Json sale;  // as stored, with its number and lines
};

// The tables a sale's recording writes: an operation that records a sale inside its own
// transaction covers them all.
const std::vector<std::string>& saleSaveTables();

// Base units a line takes from stock.
double itemStockUnits(const Json& item);
// Menu items never move stock; an ARMADO combo moves its packs, a VIRTUAL one its components.
bool lineMovesStock(const Json& item);
// The input checks made before anything is written; throws the first failure.
void checkSaleInput(const SaleSaveInput& input);
// The lines with each combo's components added after it, rebuilt from the combo as it is now.
Json expandCombos(store::Transaction& tx, const std::string& tenantId, const Json& items);

// The sale with its lines read from the line table when the record has none (the
// transaction covers `saleItems`).
Json withItems(store::Transaction& tx, const Json& sale);

// The electronic-document fields a general update may change.
inline constexpr std::string_view kSaleUpdatableFields[] = {
    "sunatStatus", "sunatHash",  "sunatQrData", "sunatCdrResponseCode", "sunatCdrDescription",
    "xmlContent",  "cdrContent", "sunatSentAt", "isSimulation"};

class SaleRecorder {
public:
    SaleRecorder(store::Database& db, DocumentNumbering& numbering, store::QueueListener onQueueChanged = {},
                 core::Clock clock = core::wall_clock())
        : db_(db), numbering_(numbering), on_queue_changed_(std::move(onQueueChanged)), clock_(std::move(clock)) {}

    SaleSaveResult processSaleTransaction(const SaleSaveInput& input);
    DocumentNumber getNextCorrelative(const std::string& tenantId, std::string_view documentType);

    // The store's sales, newest first, each with its lines.
    std::vector<Json> getSales(const std::string& tenantId);
    // The sale with its lines read from the line table when the record has none.
    Json populateSaleItems(const Json& sale);
    void updateSale(const std::string& saleId, const Json& changes, const std::string& tenantId);
    // The token naming the sale's digital receipt, made on first request.
    std::string ensureReceiptToken(const std::string& saleId, const std::string& tenantId);

    void setQueueListener(store::QueueListener listener) { on_queue_changed_ = std::move(listener); }
    // Told, after the commit, of each saved sale that left its document in the outbox, and
    // whether the document waits for this device's signature first.
    void setOutboxListener(std::function<void(const std::string& saleId, bool signing)> listener) {
        on_outbox_entry_ = std::move(listener);
    }

private:
    store::Database& db_;
    DocumentNumbering& numbering_;
    store::QueueListener on_queue_changed_;
    std::function<void(const std::string&, bool)> on_outbox_entry_;
    core::Clock clock_;
};

}  // namespace tiquel::pos
