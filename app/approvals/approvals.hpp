#pragma once
// Consent for a cashier's guarded operation: the check the operations call, the request's
// lifecycle (submitted on the till, decided by an administrator anywhere in the business,
// consumed once by the operation), the administrator's code and the store's policy. Every
// change is one transaction; the queue listener hears of it after the commit.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "approvals/approval_rules.hpp"
#include "core/clock.hpp"
#include "shell/session.hpp"
#include "store/sync_queue.hpp"

namespace tiquel::store {
class Database;
class Lockout;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::approvals {

// Who acts, as the session knows them.
struct Actor {
    std::string tenantId;  // the store the user works in now
    std::string id, name, role;
};

// How a form says the operation was consented to.
struct Authorization {
    enum class Kind { None, Code, Approved };
    Kind kind = Kind::None;
    std::string code;       // the administrator's 4 digits
    std::string requestId;  // an approved request
};
// From the form's {kind: "CODE", code} or {kind: "APPROVED", requestId}; none when absent.
// Throws a UserError for any other form.
Authorization authorization_from(const Json& value);

struct Authorizer {
    std::string id, name;
};

struct RequestInput {
    std::string tenantId;
    Action action = Action::CancelSale;
    Json payload = Json::object();
    std::string summary, reason;
    std::string requestedById, requestedByName;
    std::optional<std::string> terminalId = std::nullopt;
};

// A request of the signed-in user on this till.
RequestInput request_from(const shell::Session& session, Action action, Json payload, std::string summary,
                          std::string reason);
// What a dialog says once its request is out.
inline constexpr const char* kRequestSent = "Solicitud enviada al administrador. Se aplicara cuando la apruebe.";

// The business's code seed and who issued it.
struct CodeSeed {
    std::string seed, issuerId, issuerName, tenantId;
};

class Approvals {
public:
    Approvals(store::Database& db, store::Lockout& lockout, core::Clock clock = core::wall_clock())
        : db_(db), lockout_(lockout), clock_(std::move(clock)) {}
    void set_queue_listener(store::QueueListener listener) { queue_changed_ = std::move(listener); }

    bool needs(const std::string& tenantId, Action action, const Actor& actor);
    // Who authorised the operation, nothing when it is free; throws a UserError with the
    // first refusal.
    std::optional<Authorizer> authorize(const std::string& tenantId, Action action, const Actor& actor,
                                        const Authorization& authorization, const Json& match);
    // Consumes an approved request inside the operation's own transaction (which covers
    // `approvalRequests`); nothing for the other kinds.
    void mark_applied(store::Transaction& tx, const Authorization& authorization);

    // Stores a PENDING request of this device with its queue marker; the stored request.
    Json submit(const RequestInput& input, const std::string& deviceId);
    Json decide(const std::string& requestId, bool approve, const Actor& admin, const std::string& note);
    // A device's access request is decided by the cloud: this checks, before asking it, that
    // the administrator may answer this waiting request (the trimmed note)...
    std::string check_device_decision(const std::string& requestId, const Actor& admin, const std::string& note);
    // ...and this keeps the cloud's answer (the cloud's own copy of the request follows with
    // the next download). A failed answer changes nothing.
    Json record_device_decision(const std::string& requestId, bool approve, const Actor& admin, const std::string& note,
                                const DeviceDecision& decision);

    // The PENDING requests of these stores, oldest first.
    std::vector<Json> pending(const std::vector<std::string>& tenantIds);
    // The PENDING or APPROVED requests of this device for a store.
    std::vector<Json> open_of_device(const std::string& tenantId, const std::string& deviceId);
    // The requests a user made since `since_ms`, newest first.
    std::vector<Json> made_by(const std::vector<std::string>& tenantIds, const std::string& userId,
                              std::int64_t since_ms);
    std::optional<Json> request(const std::string& id);

    // The business's seed: its root store's, else any of its stores'.
    std::optional<CodeSeed> seed_of(const std::string& tenantId);
    // A new seed on the business's root store with the administrator as its issuer.
    CodeSeed generate_seed(const std::string& tenantId, const Actor& admin);
    void save_permissions(const std::string& tenantId, const std::map<Action, Policy>& policy, const Actor& admin);

    // What applies an approved request on the device that asked: runs the operation with the
    // authorization, as the requester; answers a reason to wait (the sale has not arrived
    // yet), or nothing once applied; throws when it cannot be applied.
    using Applier = std::function<std::optional<std::string>(const Json& request, const Actor& requester,
                                                             const Authorization& authorization)>;
    void set_applier(Action action, Applier applier) { appliers_[action] = std::move(applier); }
    // Applies this device's approved requests (not the openings, which their dialog applies,
    // nor device access); a request that cannot be applied, or still waits an hour after its
    // decision, ends FAILED with the reason. How many were applied.
    int apply_approved(const std::string& deviceId);

    // The administrator's 4-digit code of the business, counted by its lockout; who issued it.
    // Throws the refusal.
    Authorizer check_code(const std::string& tenantId, const std::string& code);

private:
    void require_business_admin(store::Transaction& tx, const std::string& tenantId, const Actor& admin);

    store::Database& db_;
    store::Lockout& lockout_;
    core::Clock clock_;
    store::QueueListener queue_changed_;
    std::map<Action, Applier> appliers_;
};

inline constexpr const char* kOnlyAdmins = "Solo un administrador puede hacer esto.";
inline constexpr const char* kOtherBusiness = "La tienda no pertenece a su empresa.";
inline constexpr const char* kRequestGone = "La solicitud ya no existe.";
inline constexpr const char* kAlreadyDecided = "Otro administrador ya respondio esta solicitud.";
inline constexpr const char* kDeviceAccessInCloud =
    "El acceso de un equipo se responde con conexion a la nube, en Terminales & Cajas.";

}  // namespace tiquel::approvals
