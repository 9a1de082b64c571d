#pragma once
// The cloud access of a manager: the store is synchronised first (so the person exists in the
// cloud), then the cloud's invite-admin function mails the invitation. Lives on the loop.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/commands.hpp"
#include "core/lifetime.hpp"
#include "sync/cloud_client.hpp"
#include "sync/runner.hpp"

namespace tiquel::sync {
class CloudSession;
}

namespace tiquel::staff {

inline constexpr const char* kNoCloudForInvite =
    "Sin conexión con la nube. Conecte el equipo a internet e intente de nuevo.";

// What went wrong with the store's synchronisation before an invitation, or nothing.
std::optional<std::string> invite_cycle_error(const sync::CycleResult& cycle);
// What the invite-admin answer means: nothing when it was sent (status invited, linked,
// created or sent), else the text to show.
std::optional<std::string> invite_answer_error(const sync::CloudAnswer& answer);

class AccessInvitation {
public:
    using Cycle = std::function<void(const std::string& tenant, std::function<void(sync::CycleResult)>)>;
    AccessInvitation(Cycle cycle, sync::CloudSession& cloud) : cycle_(std::move(cycle)), cloud_(cloud) {}

    // `done` hears nothing on success, else the reason.
    void send(const std::string& tenant, const std::string& email,
              std::function<void(std::optional<std::string>)> done);

private:
    Cycle cycle_;
    sync::CloudSession& cloud_;
    core::Lifetime alive_;
};

// The invitations waiting for the account signed in on this device, shown after its login:
// accepting one makes the account a member of that business.
class PendingInvitations {
public:
    explicit PendingInvitations(sync::CloudSession& cloud) : cloud_(cloud) {}
    void register_commands(core::CommandTable& table);

    // {invites: [{id, text}]}; none without a cloud login or a cloud.
    void list(core::CommandTable::Done done);
    void decide(const std::string& id, bool accept, core::CommandTable::Done done);

private:
    sync::CloudSession& cloud_;
    core::Lifetime alive_;
};

// "ana@bodega.pe le invitó a Bodega Sol como Jefe de tienda."
std::string invitation_text(const nlohmann::json& invite);

}  // namespace tiquel::staff
