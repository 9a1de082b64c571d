#pragma once
// The people of a business as an account with a store role may change them: the devices check
// the same rules, and the cloud checks them again for every users row an account uploads, so a
// device cannot be used to give more than its user may give.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "context.hpp"

namespace tiquel::cloud {

class UserRowCheck {
public:
    UserRowCheck(Tx& tx, const Caller& caller) : tx_(tx), caller_(caller) {}

    // Why the caller may not store `sent` (null for a deletion) over `before` (null when the
    // cloud has none) in `tenant`: "USER_RANK: ..." and the like; nothing when it may. A caller
    // without an account in the business (a till alone) is the device's own rules' to check.
    std::optional<std::string> refusal(const std::string& tenant, const nlohmann::json* sent,
                                       const nlohmann::json* before);

private:
    struct Pusher {
        std::string role;                 // OWNER, ADMIN, AREA_MANAGER, SUPERVISOR; "" when not a member
        nlohmann::json record;            // the business's users row of the account
        std::vector<std::string> stores;  // the stores it administers
    };
    const Pusher& pusher_in(const std::string& root);

    Tx& tx_;
    const Caller& caller_;
    std::map<std::string, Pusher> pushers_;
};

}  // namespace tiquel::cloud
