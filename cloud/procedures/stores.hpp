#pragma once
// A business's stores as the cloud keeps them: registering a store, the till's document
// series, and what devices report of their sync and version.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "context.hpp"

namespace tiquel::cloud {

class StoreProcedures {
public:
    explicit StoreProcedures(CloudContext& ctx) : ctx_(ctx) {}

    nlohmann::json register_store(const Caller& caller, const nlohmann::json& params);
    nlohmann::json ensure_device_series(const Caller& caller);
    nlohmann::json report_sync_health(const Caller& caller, const nlohmann::json& params);
    nlohmann::json report_app_version(const Caller& caller, const nlohmann::json& params);

private:
    CloudContext& ctx_;
};

// The till's slot among the tills of `tenant`: the one it has there, else the first slot this
// store never gave (kept for the life of the terminal, never given again).
std::int64_t assign_series_slot(Tx& tx, const std::string& tenant, const std::string& device_id, std::int64_t now_us);

}  // namespace tiquel::cloud
