#pragma once
// The on-device outbox of electronic documents: every live BOLETA or FACTURA (and the credit
// note of a cancelled one) waits here until the billing service answered it for good. The rules
// of one pass live here, each step one transaction; the runner (outbox_runner.hpp) calls the
// service between them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"

namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::einvoice {

using Json = nlohmann::json;

inline constexpr std::int64_t kSigningWaitMinutes = 2;
inline constexpr std::int64_t kCreditNoteWaitMinutes = 5;
inline constexpr std::size_t kBackupBatch = 100;
inline constexpr const char* kNotAcceptedOriginal = "No se envia: SUNAT no acepto el comprobante original";

// Minutes to wait after the n-th delivery: 1, 2, 5, 15, 30, 60.
int outboxPauseMinutes(int attempts);

// What the service's `status` is stored as on the sale ("ACCEPTED" → "ACEPTADO" ...), and
// whether it ends the document's way; nothing for a status the service never gives.
struct StoredStatus {
    std::string sunatStatus;
    bool final = false;
};
std::optional<StoredStatus> storedStatus(const std::string& serviceStatus);

// One answer of the billing service, read.
struct BillingAnswer {
    enum class Kind { Delivered, Invalid, Unavailable };
    Kind kind = Kind::Unavailable;
    std::string status;  // the service's, when delivered
    std::string digestValue, qrText, responseCode, responseDescription;
    // Our own service also hands back the documents themselves (Base64), for the downloads.
    std::string xmlBase64, cdrBase64;
    std::string error;
};

// The error text of an answer: `error` when it is text, else `error.message` (or the fallback
// followed by the HTTP status), then ": " and `error.fields` joined by "; ".
std::string billingErrorText(const Json& body, int httpStatus, const std::string& fallback);
// HTTP status 0: no answer at all.
BillingAnswer readBillingAnswer(int httpStatus, const Json& body);

// A request ready for the service: "boleta", "invoice", "credit-note" or "register-signed".
struct OutboxDelivery {
    std::string entryId;
    std::string kind;
    Json body;
};

// Whether cancelling this sale must issue a credit note.
bool needsCreditNote(const Json& sale);

// The credit note's outbox entry, written by the cancellation's own transaction (which lists
// "sunatOutbox" and "saleCancellations"); fills the cancellation's credit-note fields.
// `seriesCode` is this device's code for the store (empty: refused).
void addCreditNoteEntry(store::Transaction& tx, const Json& sale, Json& cancellation, const std::string& seriesCode,
                        core::TimePoint now);

// The fingerprint of what the cloud's copy of an entry shows.
std::string backupFingerprint(const Json& entry);

class Outbox {
public:
    explicit Outbox(store::Database& db) : db_(db) {}

    // Entries due at `now`, in the order they are sent.
    std::vector<std::string> due(core::TimePoint now);
    // Steps before sending one entry, in one transaction: a SIGNING entry no longer waits, an entry
    // that cannot be sent is settled. The request when there is one to send.
    std::optional<OutboxDelivery> prepare(const std::string& entryId, core::TimePoint now);
    // The answer, stored on the entry and its sale or cancellation in one transaction. False when
    // the service is unavailable: the pass stops there.
    bool apply(const OutboxDelivery& delivery, const BillingAnswer& answer, core::TimePoint now);

    // Documents the cloud keeps for this device's stores that this device does not have; how
    // many were added.
    int mergeBacklog(const Json& rows, core::TimePoint now);

    struct BackupBatch {
        Json items = Json::array();
        std::vector<std::pair<std::string, std::string>> fingerprints;  // entry id, fingerprint sent
    };
    // What the cloud's copy lacks, in batches of 100.
    std::vector<BackupBatch> backupBatches();
    // The cloud accepted the batch: entries unchanged since are marked as copied.
    void markBackedUp(const BackupBatch& batch);

private:
    store::Database& db_;
};

}  // namespace tiquel::einvoice
