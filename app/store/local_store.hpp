#pragma once
// Store-wide operations: preparing the database at start (one-time data migrations and the
// credential cleanup), tenant changes that must not be uploaded, and removing a business
// from this device.
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace tiquel::store {

struct WipeResult {
    bool wiped;
    std::size_t pending_count;
};

class LocalStore {
public:
    explicit LocalStore(Database& db) : db_(db) {}

    // Prepares the store. Callers arriving while a preparation runs share its outcome; a
    // failed run is forgotten so that the next call tries again.
    void initialize(bool include_demo_data = false);

    // Runs `action` once per database: afterwards appMeta holds `marker` = "done". A failing
    // action leaves no marker. Returns whether the action ran now.
    bool run_once(std::string_view marker, const std::function<void()>& action);

    // Applies `change` to a tenant (absent when there is none; returning nothing changes
    // nothing). When the tenant was in step with the cloud, it stays in step: the change is
    // this device's own and is not uploaded.
    void update_tenant_keeping_sync_state(const std::string& tenant_id,
                                          const std::function<std::optional<Json>(const std::optional<Json>&)>& change);

    // Deletes every local record of these tenants, without telling the cloud.
    void remove_tenants_data(const std::vector<std::string>& tenant_ids);

    // Removes the business of a tenant (every tenant when empty) when nothing of it waits to
    // be uploaded; `end_session` ends the local session first.
    // `pending_changes` counts the records of those stores the next upload would send.
    WipeResult wipe_business_if_idle(
        const std::string& tenant_id, const std::function<void()>& end_session = {},
        const std::function<std::size_t(const std::vector<std::string>&)>& pending_changes = {});

    Database& database() { return db_; }

private:
    void run_initialization(bool include_demo_data);
    void migrate_tenant_modules();
    void normalise_products();
    void revoke_legacy_credentials();
    void clean_credentials();

    Database& db_;
    std::mutex init_mutex_;
    std::optional<std::shared_future<void>> init_run_;
};

// The product categories renamed once by the normalisation.
std::optional<std::string_view> normalised_category(std::string_view category);

}  // namespace tiquel::store
