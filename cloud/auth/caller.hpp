#pragma once
// Who is calling: the checked public key, the account's session and the device's identity,
// and the businesses that reach.
#include <optional>
#include <string>
#include <vector>

#include "context.hpp"

namespace tiquel::cloud {

struct Caller {
    std::string role = "anon";  // anon | authenticated
    std::optional<std::string> user_id, email, session_id;
    // A device whose identifier and secret matched a registered till.
    std::optional<std::string> device_id;
    std::string device_status, device_class, device_tenant;
    // The businesses (root store ids) this caller may read and write: an approved device's own,
    // and for a signed-in administrator on a device trusted by the e-mailed code, the ones the
    // account administers.
    std::vector<std::string> roots;
    // The businesses the signed-in account belongs to, device or not (for the account's own
    // calls: registering its business again, its memberships).
    std::vector<std::string> member_roots;
    // The identity the request presented, registered or not (the secret only as its digest).
    std::string presented_device_id, presented_secret_hash;
    std::string client;  // the network address the request came from ("" when unknown)

    bool waiter_only() const { return !user_id && device_id && device_class == "WAITER"; }
    // Who wrote a record: the device when known, else the account.
    std::string writer() const { return device_id ? "device:" + *device_id : user_id ? "user:" + *user_id : "anon"; }
};

// The public key devices carry as `apikey` (no expiry; signed with the server secret).
std::string public_key(const CloudContext& ctx);
// Checks `apikey`, the bearer token and the device headers; throws CloudError 401.
Caller authenticate(CloudContext& ctx, const std::string& apikey, const std::string& authorization,
                    const std::string& device_id, const std::string& device_secret);
// The channel a listener may join: "salon:<store>" of a store within its reach; who listens.
Listener check_channel(CloudContext& ctx, const Caller& caller, const std::string& topic);

// The stores of the caller's businesses, read inside a transaction.
std::vector<std::string> tenants_in_reach(Tx& tx, const Caller& caller);
// The stores of the businesses `roots`.
std::vector<std::string> tenants_of(Tx& tx, const std::vector<std::string>& roots);

// The business (root store) of a store; "" for an unknown store.
std::string root_of(Tx& tx, const std::string& tenant);
// Whether the account administers the business `root` (owner or administrator).
bool manages(Tx& tx, const std::string& user_id, const std::string& root);

}  // namespace tiquel::cloud
