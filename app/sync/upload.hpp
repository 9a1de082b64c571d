#pragma once
// The upload step of a synchronisation cycle: every record whose fingerprint differs from the
// one last exchanged with the cloud goes up, with a deletion notice for every record deleted
// on this device; the cloud's answer is applied to the local store.
//
// The step is split so that the network never runs on the application loop: `prepare` and
// `apply` touch the store (loop), the caller sends each batch (worker) in between.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "sync/cloud_client.hpp"

namespace tiquel::store {
class Database;
}

namespace tiquel::sync {

using Json = nlohmann::json;

inline constexpr std::int64_t kHoldMs = 600'000;
inline constexpr std::size_t kBatchRows = 200;
inline constexpr std::size_t kBatchChars = 500'000;
inline constexpr const char* kMassDeletionMessage =
    "Este equipo intenta borrar demasiados registros de la nube a la vez. Por seguridad no se envió nada; revise el "
    "equipo antes de continuar.";

struct PushResult {
    bool success = false;
    int uploaded = 0;
    std::vector<std::string> skippedTenantIds;
    std::optional<std::string> error;
    bool isNetworkError = false;
    std::vector<Json> lost;  // syncState entries whose record vanished without a deletion notice
    std::optional<std::string> rowError;
};

// A row the cloud refused: not sent again for ten minutes unless it changes.
struct HeldRow {
    std::string hash;  // the fingerprint that failed, "deleted" for a deletion notice
    std::int64_t at = 0;
    std::string message;
};

struct OutgoingRow {
    std::string key;  // the syncState key
    std::string entity, tenant, id;
    std::string hash;
    bool deletion = false;
    std::optional<double> sent_stock;  // stock tables with a numeric currentStock
    Json row;                          // the upload row, until the plan writes it as `text`
    std::string text;                  // the upload row as sent
};

// A record noted as changed: its table and key.
struct ChangedRecord {
    std::string table, key;
};

// A stock movement about to go up for the first time: its operation id, and the exchange
// its entry held when the step read it.
struct NewOperation {
    std::string key;  // the syncState key
    std::string op;
    std::string hash, cloud_updated_at;
    std::optional<double> base_stock;
};

struct UploadPlan {
    std::int64_t journal_seq = 0;  // the journal's notes this plan looked at
    // Written to the store, durably, before the first batch leaves (`record_operations`).
    std::vector<NewOperation> new_ops;
    std::vector<OutgoingRow> rows;
    std::vector<std::pair<std::size_t, std::size_t>> batches;  // [begin, end) of rows
    std::vector<Json> lost;
    std::map<std::string, std::size_t> by_key;  // syncState key -> row
    int uploaded = 0;
};

class Uploader {
public:
    Uploader(store::Database& db, core::Clock clock);

    // Collects, decides and batches; a failure (the mass-deletion guard) ends the step here.
    std::variant<UploadPlan, PushResult> prepare(const std::vector<std::string>& tenants, bool waiter);
    // Notes the plan's new operation ids in their entries, durably, before anything is sent:
    // a retry after a lost answer then carries the same ids, and a stock that came back to
    // its base is still sent. `db` may be a companion connection on the sender's thread, so
    // that the commit's wait for the disk stays off the loop. Throws, writing nothing, when
    // an entry is no longer what the step read.
    static void record_operations(store::Database& db, const std::vector<NewOperation>& ops);
    // The request body of a batch.
    static std::string batch_body(const UploadPlan& plan, std::size_t batch);
    // Applies the cloud's answer to one batch in one transaction.
    void apply(UploadPlan& plan, std::size_t batch, const Json& answer);
    PushResult finish(const UploadPlan& plan);
    // The step ended before all batches went: rows of earlier batches count as uploaded.
    static PushResult failure(const UploadPlan& plan, const std::string& error);

    // The whole step with a blocking sender (tests and benchmarks; the runner sends on workers).
    PushResult push(const std::vector<std::string>& tenants, bool waiter,
                    const std::function<CloudAnswer(const std::string& body)>& send);

    // Rows and notices the next upload would send, plus the held rows; changes nothing.
    std::size_t countPendingChanges(const std::vector<std::string>& tenants, bool waiter);

    // The step looks only at the records the store's journal noted. The full comparison of
    // every record stays as a safety pass, due at start, after a first download or a restore,
    // when the stores or the device's class change, and at the hour; it runs on its own
    // connection off the loop and notes what it finds for the next step.
    bool comparison_due() const { return comparison_due_; }
    void request_comparison() { comparison_due_ = true; }
    // The records the full comparison would send and those whose entries outlived them.
    static std::vector<ChangedRecord> compare_all(store::Database& reader, const std::vector<std::string>& tenants,
                                                  bool waiter, const std::map<std::string, HeldRow>& held,
                                                  std::int64_t now_ms);
    // Notes them in the journal (the comparison is then done).
    void note_changes(const std::vector<ChangedRecord>& changed);

    const std::map<std::string, HeldRow>& held() const { return held_; }
    // The cloud's reason for holding back this record, if it does.
    std::optional<std::string> held_message(std::string_view entity, std::string_view tenant,
                                            std::string_view id) const;

private:
    // Whether the last step over `tenants` found nothing to do and nothing has been written
    // since: then this step finds nothing either, without reading every record again.
    bool nothing_changed(const std::vector<std::string>& tenants, bool waiter) const;

    store::Database& db_;
    core::Clock clock_;
    std::map<std::string, HeldRow> held_;
    struct Quiet {
        std::vector<std::string> tenants;
        bool waiter = false;
        std::uint64_t generation = 0;
    };
    std::optional<Quiet> quiet_;
    bool comparison_due_ = true;
    std::vector<std::string> last_tenants_;
    bool last_waiter_ = false;
};

// Stock arithmetic in exact decimals over the numbers' shortest texts: 0.3 − 0.1 is 0.2.
double exact_sum(double a, double b);
double exact_difference(double a, double b);

}  // namespace tiquel::sync
