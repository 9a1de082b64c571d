/*
 * Decides from an order's status and promised time whether it is ready or late, and counts such
 * orders for one tenant. The counter asks the store for open statuses only and then applies both
 * tests to each order.
 */
#include "service_orders/attention.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "store/database.hpp"

namespace tiquel::service_orders {
namespace {

std::string status_of(const nlohmann::json& order) { return core::text_of(order, "status"); }

constexpr std::array<std::string_view, 5> kInProgress = {"RECIBIDO", "EN_DIAGNOSTICO", "EN_REPARACION",
                                                         "ESPERANDO_APROBACION", "ESPERANDO_REPUESTO"};

// Checks only the length and the two dashes, which is enough to tell a day from a full moment.
bool is_date_only(std::string_view text) { return text.size() == 10 && text[4] == '-' && text[7] == '-'; }

}  // namespace

bool is_ready(const nlohmann::json& order) {
    const std::string status = status_of(order);
    return status == "LISTO" || status == "NO_REPARADO";
}

bool is_late(const nlohmann::json& order, std::chrono::system_clock::time_point now) {
    const std::string status = status_of(order);
    if (std::find(kInProgress.begin(), kInProgress.end(), status) == kInProgress.end()) return false;
    const std::string_view text = core::text_view(order, "promisedAt");
    if (text.empty()) return false;
    // Days compare as text because year, month and day come in that order: a promise of
    // "2024-05-10" is late once Lima's day is "2024-05-11", not during the 10th.
    if (is_date_only(text)) return core::lima_day(now) > text;
    core::TimePoint at;
    // A moment that cannot be parsed never counts as late.
    return core::parse_iso_utc(text, at) && now > at;
}

int needing_attention(store::Transaction& tx, const std::string& tenantId, std::chrono::system_clock::time_point now) {
    // Closed orders pile up over the years; only the open ones are read.
    std::vector<nlohmann::json> open(kInProgress.begin(), kInProgress.end());
    open.insert(open.end(), {"LISTO", "NO_REPARADO"});
    int count = 0;
    tx.each("serviceOrders", store::Query::where("status").any_of(open), [&](nlohmann::json&& order) {
        const auto tenant = order.find("tenantId");
        if (tenant == order.end() || *tenant != tenantId) return true;
        // The two tests accept different statuses, so no order fits both.
        if (is_ready(order) || is_late(order, now)) ++count;
        return true;
    });
    return count;
}

}  // namespace tiquel::service_orders
