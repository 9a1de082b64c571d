#pragma once
// Managers invited to a business: an administrator of the business invites a person the
// business already has (a SUPERVISOR, AREA_MANAGER or ADMIN user record), the cloud creates or
// finds the account and mails it, and the account accepts or declines after signing in; an
// acceptance makes the membership with the person's role.
#include <string>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "context.hpp"

namespace tiquel::cloud {

class Invitations {
public:
    explicit Invitations(CloudContext& ctx) : ctx_(ctx) {}

    // The invite-admin function: {tenantId, email, method: "credentials", redirect_to?}.
    // Answers {status: "created" | "invited" | "linked", email}.
    nlohmann::json invite(const Caller& caller, const nlohmann::json& body);
    // The signed-in account's waiting invitations.
    nlohmann::json mine(const Caller& caller);
    // {p_invite_id, p_accept}.
    nlohmann::json decide(const Caller& caller, const nlohmann::json& params);

private:
    CloudContext& ctx_;
};

}  // namespace tiquel::cloud
