#pragma once
// Document series and correlatives. Numbers are given on the device, offline, inside the
// transaction that stores the sale; each cash terminal has its own BOLETA and FACTURA series
// from the cloud, and a number never goes below the last one the cloud has seen.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::store {
class Database;
class SettingsStore;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::pos {

using Json = nlohmann::json;

inline constexpr std::string_view kDeviceSeriesKey = "kadeno.sunatSeries.v1";
inline constexpr std::string_view kSunatEnvironmentKey = "kadeno.sunatEnvironment.v1";
inline constexpr int kMaxStoresPerRuc = 99;
inline constexpr int kMaxSeriesSlots = 36;

// "Boleta", "Factura", "Nota de venta"; empty for other types.
std::string_view documentTypeLabel(std::string_view documentType);
// B001-000123: the correlative padded to at least six digits.
std::string receiptNumber(std::string_view series, std::int64_t correlative);
// "Boleta B001-000001"; a credit sale without number is "Fiado".
std::string documentLabel(const Json& sale);
// The letter followed by 001 (B001, F001, N001).
std::string defaultSeries(std::string_view documentType);

// The store's place, from 1, among the stores of the device that share its RUC.
int storeIndex(const std::vector<Json>& tenants, const std::string& tenantId);
// The store's own series, or the terminal's form of it for a slot from 2 to 36.
std::string storeSeries(const std::vector<Json>& tenants, const std::string& tenantId, std::string_view documentType,
                        std::optional<double> slot);

// This device's BOLETA and FACTURA series in one store, as the cloud assigned it.
struct DeviceSeries {
    std::string tenantId;
    std::string code;  // three characters from 0-9 and A-Z
    std::int64_t lastBoleta = 0, lastFactura = 0;
};
// The valid records of the cache (camelCase) or of the cloud's answer (snake_case).
std::vector<DeviceSeries> deviceSeriesFromCache(const Json& records);
std::vector<DeviceSeries> deviceSeriesFromRows(const Json& rows);

// The terminal slot of the device state (kept in the settings by the device check).
std::optional<double> deviceSeriesSlot(const store::SettingsStore& settings);

struct DocumentNumber {
    std::string series;
    std::int64_t correlative = 1;
};

class DocumentNumbering {
public:
    using Clock = std::chrono::system_clock;
    explicit DocumentNumbering(store::SettingsStore& settings) : settings_(settings) {}

    // The number of the next document, inside the caller's transaction (which covers
    // `sales` and `tenants`). `live` is true for an electronic document sent for real.
    DocumentNumber allocate(store::Transaction& tx, const std::string& tenantId, std::string_view documentType,
                            bool live = false);
    // The number checkout shows before the sale is stored; never fails for a missing series.
    DocumentNumber nextCorrelative(store::Database& db, const std::string& tenantId, std::string_view documentType);

    // BETA, PRODUCCION or SIMULACION; the device's setting wins over the store record's.
    std::string environment(const std::string& tenantId, const Json* tenant) const;
    // The store's environment as the billing service last said it (kept beside the others).
    void rememberEnvironment(const std::string& tenantId, const std::string& environment);

    // The cached series of a store; a miss asks for a refresh.
    std::optional<DeviceSeries> readDeviceSeries(const std::string& tenantId);
    bool consumeSeriesMissFlag();
    // Replaces the cache with what `ensureDeviceSeries` answers (the cloud's rows). A failure
    // leaves the cache as it was and returns false.
    bool refreshDeviceSeries(const std::function<Json()>& ensureDeviceSeries);
    std::optional<Clock::time_point> lastRefresh() const { return last_refresh_; }

private:
    const std::vector<DeviceSeries>& cache();

    store::SettingsStore& settings_;
    std::optional<std::vector<DeviceSeries>> cache_;
    std::optional<std::string> cache_text_;
    bool miss_ = false;
    std::optional<Clock::time_point> last_refresh_;
};

}  // namespace tiquel::pos
