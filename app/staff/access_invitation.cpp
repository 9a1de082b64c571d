/*
 * Sends cloud access to a person of a store, and lets the account signed in on this device see and
 * answer the invitations waiting for it. Sending is a chain: the store's sync cycle must succeed
 * before the cloud function is called, and the result of either step becomes nothing or a text to
 * show. Answering an invitation goes back through the listing, so the caller receives the current
 * invitations together with the message.
 */
#include "staff/access_invitation.hpp"

#include "core/fields.hpp"
#include "core/text.hpp"
#include "records/roles.hpp"
#include "sync/cloud_session.hpp"

namespace tiquel::staff {

// Only a network failure gets the fixed no-connection text; another failed cycle shows its own
// error after the prefix, or "error desconocido" when it carries none.
std::optional<std::string> invite_cycle_error(const sync::CycleResult& cycle) {
    if (cycle.success) return std::nullopt;
    if (cycle.isNetworkError) return std::string(kNoCloudForInvite);
    return "El negocio no se pudo subir a la nube: " + cycle.error.value_or("error desconocido");
}

// The order of the checks decides the text. An error string in the body wins over the 404 text,
// and that one over the client's own error. An answer that is ok but has none of the four accepted
// statuses still counts as a failure.
std::optional<std::string> invite_answer_error(const sync::CloudAnswer& answer) {
    if (answer.network_error) return std::string(kNoCloudForInvite);
    const auto error_text = [&]() -> std::string {
        if (answer.body.is_object() && answer.body.contains("error") && answer.body["error"].is_string())
            return answer.body["error"].get<std::string>();
        return "";
    };
    if (!answer.ok) {
        if (const std::string e = error_text(); !e.empty()) return e;
        if (answer.status == 404) return std::string("La función invite-admin no está desplegada en Supabase.");
        return answer.error.empty() ? std::string("Respuesta inesperada de la nube") : answer.error;
    }
    const std::string status =
        answer.body.is_object() && answer.body.contains("status") && answer.body["status"].is_string()
            ? answer.body["status"].get<std::string>()
            : "";
    if (status == "invited" || status == "linked" || status == "created" || status == "sent") return std::nullopt;
    const std::string e = error_text();
    return e.empty() ? std::string("Respuesta inesperada de la nube") : e;
}

void AccessInvitation::send(const std::string& tenant, const std::string& raw_email,
                            std::function<void(std::optional<std::string>)> done) {
    const std::string email = core::normalised_email(raw_email);
    // The cycle may end after this object is gone, so the callback checks `alive` before it
    // touches `cloud_`; in that case `done` is not called.
    cycle_(tenant, [this, alive = alive_.watch(), tenant, email, done](sync::CycleResult cycle) {
        if (!alive) return;
        if (auto e = invite_cycle_error(cycle)) return done(e);
        cloud_.function("invite-admin", {{"tenantId", tenant}, {"email", email}, {"method", "credentials"}},
                        [done](sync::CloudAnswer a) { done(invite_answer_error(a)); });
    });
}

std::string invitation_text(const nlohmann::json& invite) {
    const std::string by = core::text_of(invite, "invited_by");
    return (by.empty() ? std::string("Un administrador") : by) + " le invitó a " +
           core::text_of(invite, "tenant_name") + " como " +
           std::string(store::role_info(core::text_of(invite, "role")).label) + ".";
}

void PendingInvitations::list(core::CommandTable::Done done) {
    // Without a signed-in cloud account the list is empty and no call is made.
    if (!cloud_.email()) return done({{"invites", nlohmann::json::array()}});
    cloud_.rpc("my_tenant_invites", nlohmann::json::object(), [alive = alive_.watch(), done](sync::CloudAnswer a) {
        if (!alive) return;
        nlohmann::json invites = nlohmann::json::array();
        // Unreachable or refused: nothing to show now; the next login asks again.
        if (a.ok && a.body.is_array())
            for (const auto& i : a.body)
                invites.push_back({{"id", core::text_of(i, "id")}, {"text", invitation_text(i)}});
        done({{"invites", invites}});
    });
}

void PendingInvitations::decide(const std::string& id, bool accept, core::CommandTable::Done done) {
    cloud_.rpc("decide_tenant_invite", {{"p_invite_id", id}, {"p_accept", accept}},
               [this, alive = alive_.watch(), accept, done](sync::CloudAnswer a) {
                   if (!alive) return;
                   if (!a.ok)
                       return done.fail(a.network_error   ? std::string(kNoCloudForInvite)
                                        : a.error.empty() ? "No se pudo responder la invitación."
                                                          : a.error);
                   // The list is asked for again after the decision and the message is added to
                   // its answer. A refused or unreachable listing counts as an empty one, so the
                   // message of a decision already taken still gets through.
                   list(core::CommandTable::Done([accept, done](core::Outcome o) {
                       if (!o.ok()) return done.fail(o.error);
                       o.value["message"] =
                           accept ? "Invitación aceptada: ya forma parte del negocio." : "Invitación rechazada.";
                       done(std::move(o.value));
                   }));
               });
}

void PendingInvitations::register_commands(core::CommandTable& table) {
    table.add_async("invites.pending", {},
                    [this](const nlohmann::json&, core::CommandTable::Done done) { list(std::move(done)); });
    table.add_async("invites.decide", {{"id", core::ArgType::Text}, {"accept", core::ArgType::Boolean}},
                    [this](const nlohmann::json& a, core::CommandTable::Done done) {
                        decide(a["id"].get<std::string>(), a["accept"].get<bool>(), std::move(done));
                    });
}

}  // namespace tiquel::staff
