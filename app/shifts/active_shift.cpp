/*
 * Finds the shift a user sells in by going over the OPEN shifts twice: first for one the user
 * opened, then, for administrators, for one of anybody in that store.
 */
#include "shifts/active_shift.hpp"

#include "core/fields.hpp"
#include "store/database.hpp"

namespace tiquel::shifts {

using core::text_of;

std::optional<nlohmann::json> getActiveShift(store::Transaction& tx, const std::string& tenantId,
                                             const nlohmann::json& user, const std::optional<std::string>& terminalId) {
    const auto open = tx.find("cashShifts", store::Query::where("status").equals("OPEN"));
    const auto here = [&](const nlohmann::json& shift) {
        const std::string terminal = text_of(shift, "terminalId");
        // A shift without a terminal fits every till, and an unknown till fits every shift.
        return terminal.empty() || !terminalId || terminal == *terminalId;
    };
    const std::string userId = text_of(user, "id");
    for (const auto& shift : open) {
        if (text_of(shift, "tenantId") == tenantId && text_of(shift, "cashierId") == userId && here(shift))
            return shift;
    }
    const std::string role = text_of(user, "role");
    if (role != "ADMIN" && role != "SUPERADMIN") return std::nullopt;
    // Reached only when the first pass found nothing, so an administrator's own shift wins.
    for (const auto& shift : open) {
        if (text_of(shift, "tenantId") == tenantId && here(shift)) return shift;
    }
    return std::nullopt;
}

}  // namespace tiquel::shifts
