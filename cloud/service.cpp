/*
 * Builds the shared context and sends each named procedure to the part that carries it out. Names
 * are compared in order, the device procedures last, and a name that no part knows ends as a 404.
 */
#include "service.hpp"

namespace tiquel::cloud {

// The parameter `settings` has been moved from by the time the channels are built, so they read
// `this->settings`; `ring` in turn is given `channels`.
CloudContext::CloudContext(Engine& engine, ServiceSettings settings)
    : engine(engine), settings(std::move(settings)), channels(this->settings.listeners), ring(engine, channels) {
    // size() counts bytes: 31 throws, 32 passes, and a throw here means no service is built.
    if (this->settings.jwt_secret.size() < 32)
        throw std::runtime_error("La clave de firma de la nube debe tener al menos 32 caracteres");
}

CloudService::CloudService(Engine& engine, ServiceSettings settings) : ctx_(engine, std::move(settings)) {}

nlohmann::json CloudService::call(const Caller& caller, const std::string& procedure, const nlohmann::json& params) {
    if (!params.is_object())
        throw CloudError(400, "PGRST102", "Los parametros del procedimiento deben ser un objeto JSON");
    if (procedure == "push_sync_records") return exchange_.push(caller, params);
    if (procedure == "waiter_sync_page") return exchange_.waiter_page(caller, params);
    if (procedure == "waiter_sync_count") return exchange_.waiter_count(caller, params);
    if (procedure == "register_store") return stores_.register_store(caller, params);
    if (procedure == "ensure_device_series") return stores_.ensure_device_series(caller);
    if (procedure == "device_salon_topic") {
        // An approved device of a store listens to that store's floor; anyone else has none.
        if (!caller.device_id || caller.device_status != "APPROVED" || caller.device_tenant.empty()) return nullptr;
        // The store T1 gives "salon:T1"; a caller without a floor gets JSON null above, not an
        // error.
        return "salon:" + caller.device_tenant;
    }
    if (procedure == "report_sync_health") return stores_.report_sync_health(caller, params);
    if (procedure == "report_app_version") return stores_.report_app_version(caller, params);
    if (procedure == "backup_sunat_documents") return billing_.backup(caller, params);
    if (procedure == "pull_sunat_backlog") return billing_.backlog(caller);
    if (procedure == "my_tenant_invites") return invitations_.mine(caller);
    if (procedure == "decide_tenant_invite") return invitations_.decide(caller, params);
    // An empty optional means the name is not a device procedure either, and only then is the 404
    // reached.
    if (auto answer = devices_.call(caller, procedure, params)) return std::move(*answer);
    throw CloudError(404, "PGRST202", "No existe el procedimiento " + procedure);
}

}  // namespace tiquel::cloud
