#pragma once
// The cash shift a user sells in.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::store {
class Transaction;
}

namespace tiquel::shifts {

// The user's OPEN shift in the store on this terminal or on none (any of theirs when the
// terminal is not known); an administrator without one of their own may use any OPEN shift of
// the store on this terminal or on none. The transaction covers `cashShifts`.
std::optional<nlohmann::json> getActiveShift(store::Transaction& tx, const std::string& tenantId,
                                             const nlohmann::json& user, const std::optional<std::string>& terminalId);

}  // namespace tiquel::shifts
