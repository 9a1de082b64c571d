#pragma once
// The download side of synchronisation: cloud change rows merged into the local store, the
// pull cursors, and what the first download of a business keeps in the store.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::sync {

using Json = nlohmann::json;

inline constexpr std::size_t kPageRows = 1000;
inline constexpr std::int64_t kCursorOverlapMs = 120'000;
inline constexpr const char* kEpoch = "1970-01-01T00:00:00.000Z";
inline constexpr const char* kCursorPrefix = "sync:pull-cursor:";
inline constexpr const char* kHydratingPrefix = "sync:hydrating:";
inline constexpr const char* kHydratedPrefix = "sync:hydrated:";
inline constexpr const char* kFirstDownloadNetworkError =
    "Sin conexion con la nube. La descarga sigue desde donde quedo al reintentar.";

// Merges cloud change rows in one transaction; returns the tables that changed. `noted`: the
// store's journal notes the records (false during a first download, which the full comparison
// follows).
std::set<std::string> applyIncomingRows(store::Database& db, const std::vector<Json>& rows, bool waiter = false,
                                        bool noted = true);

// The cursor of a store: the greatest `updated_at` applied, as the cloud wrote it.
std::optional<std::string> pull_cursor(store::Database& db, const std::string& tenantId);
void set_pull_cursor(store::Database& db, const std::string& tenantId, const std::string& updatedAt);
// What a download asks for: changes after the cursor minus 120 seconds, or everything.
std::string pull_since(const std::optional<std::string>& cursor);

// Whether the business of a store must be downloaded before the device can work with it.
bool needsHydration(store::Database& db, const std::string& tenantId);

// The local store record for a cloud store row.
Json tenant_from_cloud(const Json& row, const std::string& now_iso);

// Text for a PostgREST value inside in.(…): quoted, with quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& values);

}  // namespace tiquel::sync
