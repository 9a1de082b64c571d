/*
 * Carries consent for a cashier's guarded operation from the asking to the use. authorize is the
 * gate: it lets administrators through, checks a typed code against the business's seed, or checks
 * a stored request that an administrator approved. A request moves from PENDING to APPROVED or
 * REJECTED, and an approved one ends APPLIED or FAILED. The operation that relied on an approval
 * must call mark_applied in its own transaction, which makes the approval good for one use.
 * apply_approved does the same work without a form, through the appliers registered for each
 * action.
 */
#include "approvals/approvals.hpp"

#include <algorithm>
#include <set>

#include "access/void_code.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "shell/modules.hpp"
#include "store/business.hpp"
#include "store/database.hpp"
#include "store/lockout.hpp"

namespace tiquel::approvals {

namespace {

using core::text_of;

// The lockout counts under this scope plus the store's id, so wrong codes typed by different
// cashiers of one store add up to one count.
constexpr std::string_view kCodeScope = "void-code";
constexpr std::size_t kMaxText = 500;
constexpr std::size_t kMaxNote = 200;

// Trims before measuring, so blanks at the ends never count against the limit, and measures
// characters rather than bytes, so an accented letter counts once. A text of exactly max
// characters passes: with 500, the 501st throws. `what` is the subject of the message shown to the
// user.
std::string checked_text(const std::string& text, std::size_t max, const char* what) {
    const std::string t(core::trim(text));
    if (core::utf8_length(t) > max)
        throw UserError(std::string(what) + " no puede pasar de " + std::to_string(max) + " caracteres.");
    return t;
}

// Oldest first by request time.
void by_request_time(std::vector<Json>& requests, bool newest_first) {
    std::sort(requests.begin(), requests.end(), [&](const Json& a, const Json& b) {
        // The times are compared as text. That gives time order because iso_utc writes them all in
        // one form with the largest unit first; a requestedAt in another format would sort
        // wrongly. Requests with equal times come in no fixed order.
        const std::string ta = text_of(a, "requestedAt"), tb = text_of(b, "requestedAt");
        return newest_first ? tb < ta : ta < tb;
    });
}

// An empty list matches nothing, so pending and made_by return no requests when they are given no
// stores.
bool listed(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Only null means that no authorization came with the form. Any other value that is not an object
// leaves the kind empty and ends in the error below, so a malformed form is not mistaken for one
// without consent.
Authorization authorization_from(const Json& value) {
    Authorization a;
    if (value.is_null()) return a;
    const std::string kind = value.is_object() ? text_of(value, "kind") : std::string();
    if (kind == "CODE") {
        a.kind = Authorization::Kind::Code;
        a.code = text_of(value, "code");
    } else if (kind == "APPROVED") {
        a.kind = Authorization::Kind::Approved;
        a.requestId = text_of(value, "requestId");
    } else {
        throw UserError("La autorizacion no es valida.");
    }
    return a;
}

// A store without a record is judged as an empty object, so the answer then rests on the action
// and the role alone.
bool Approvals::needs(const std::string& tenantId, Action action, const Actor& actor) {
    const auto tenant = db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", tenantId); });
    return needs_approval(tenant.value_or(Json::object()), action, actor.role);
}

// The order of the checks matters. An administrator passes whatever the form says; a code or
// request that was sent is verified even when the store's policy leaves the action free, so a
// wrong code is refused there too; only a form without authorization reaches the policy. No value
// in the answer means that nobody had to consent.
std::optional<Authorizer> Approvals::authorize(const std::string& tenantId, Action action, const Actor& actor,
                                               const Authorization& authorization, const Json& match) {
    if (shell::is_admin_role(actor.role)) return Authorizer{actor.id, actor.name};
    if (authorization.kind == Authorization::Kind::Code) return check_code(tenantId, authorization.code);
    if (authorization.kind == Authorization::Kind::Approved) {
        const auto request = db_.read({"approvalRequests"}, [&](store::Transaction& tx) {
            return tx.get("approvalRequests", authorization.requestId);
        });
        if (!request) throw UserError(kNotApproved);
        const std::int64_t now = core::millis_of(clock_());
        // The refusal rules get the store, action, requester and `match` of the operation being
        // made now, along with the time, so the approval is held against this operation and not
        // just looked up by its id.
        if (const auto refusal = approval_refusal(*request, tenantId, action, actor.id, match, now))
            throw UserError(*refusal);
        // The authoriser is the administrator who decided the request, not the cashier who is
        // using it.
        return Authorizer{text_of(*request, "decidedById"), text_of(*request, "decidedByName")};
    }
    if (!needs(tenantId, action, actor)) return std::nullopt;
    throw UserError(kNeedsConsent);
}

// authorize read the request in an earlier transaction, so its status is read again here. If two
// operations carry the same approval, the first stores APPLIED and the second finds that status
// and throws out of its own transaction. An operation should therefore call this in the
// transaction that makes its changes, not afterwards.
void Approvals::mark_applied(store::Transaction& tx, const Authorization& authorization) {
    if (authorization.kind != Authorization::Kind::Approved) return;
    auto request = tx.get("approvalRequests", authorization.requestId);
    if (!request || text_of(*request, "status") != "APPROVED") throw UserError(kAlreadyApplied);
    (*request)["status"] = "APPLIED";
    (*request)["appliedAt"] = core::iso_utc(clock_());
    tx.put("approvalRequests", *request);
}

// The lock is tested first, so even the right code is refused while the store is locked. A
// business without a seed is refused without counting a failure, since no code could have matched.
// A wrong code adds one failure and throws the text the lockout returns; a right one clears the
// count. The authoriser returned is whoever issued the seed, as the code does not tell who typed
// it.
Authorizer Approvals::check_code(const std::string& tenantId, const std::string& code) {
    const std::int64_t now = core::millis_of(clock_());
    if (const auto locked = lockout_.check(kCodeScope, tenantId, now)) throw UserError(*locked);
    const auto seed = seed_of(tenantId);
    if (!seed) throw UserError(kNoSeed);
    if (!access::void_code_matches(seed->seed, code, now))
        throw UserError(lockout_.register_failure(kCodeScope, tenantId, now));
    lockout_.clear(kCodeScope, tenantId);
    return Authorizer{seed->issuerId, seed->issuerName};
}

// Store, user and terminal are taken from the session and not from the caller's arguments, so a
// dialog supplies only what is asked and why.
RequestInput request_from(const shell::Session& session, Action action, Json payload, std::string summary,
                          std::string reason) {
    RequestInput in;
    in.tenantId = session.tenantId;
    in.action = action;
    in.payload = std::move(payload);
    in.summary = std::move(summary);
    in.reason = std::move(reason);
    in.requestedById = session.userId();
    in.requestedByName = session.userName();
    in.terminalId = session.terminalId;
    return in;
}

Json Approvals::submit(const RequestInput& input, const std::string& deviceId) {
    if (input.requestedById.empty()) throw UserError("Inicie sesion para enviar la solicitud.");
    if (input.tenantId.empty()) throw UserError("Elija una tienda antes de enviar la solicitud.");
    // The length checks run while this object is built, before the transaction opens, so a text
    // that is too long stores nothing. A payload that is not an object becomes an empty one, which
    // lets readers of the request rely on its type.
    Json request = {{"id", core::new_uuid()},
                    {"tenantId", input.tenantId},
                    {"action", action_code(input.action)},
                    {"payload", input.payload.is_object() ? input.payload : Json::object()},
                    {"summary", checked_text(input.summary, kMaxText, "El resumen")},
                    {"reason", checked_text(input.reason, kMaxText, "El motivo")},
                    {"requestedById", input.requestedById},
                    {"requestedByName", input.requestedByName},
                    {"status", "PENDING"},
                    {"deviceId", deviceId},
                    {"requestedAt", core::iso_utc(clock_())}};
    // Without a terminal the key is left out rather than stored as null.
    if (input.terminalId) request["terminalId"] = *input.terminalId;
    // The request and its queue marker are written together, so neither is kept without the other.
    // The marker holds only the request's id, not a copy of its contents.
    db_.write({"approvalRequests", "syncQueue"}, [&](store::Transaction& tx) {
        tx.put("approvalRequests", request);
        store::enqueue(tx, {input.tenantId, "APPROVAL_REQUEST", {{"requestId", text_of(request, "id")}}});
    });
    store::notifyQueueChanged(queue_changed_, input.tenantId);
    return request;
}

// Needs a transaction that covers `tenants`, because the business's stores are read from there. A
// SUPERADMIN passes for every store. Other administrators pass when the target is among the stores
// of the business they are working in: with stores A and B in one business, an administrator
// working in A may answer for B.
void Approvals::require_business_admin(store::Transaction& tx, const std::string& tenantId, const Actor& admin) {
    if (!shell::is_admin_role(admin.role)) throw UserError(kOnlyAdmins);
    if (admin.role == "SUPERADMIN") return;
    if (!listed(store::business_stores(tx, admin.tenantId), tenantId)) throw UserError(kOtherBusiness);
}

// All checks run inside the write transaction, against the request as it is at that moment. When
// two administrators answer the same request, the second finds it no longer PENDING and is
// refused, so the first decision is not overwritten.
Json Approvals::decide(const std::string& requestId, bool approve, const Actor& admin, const std::string& note) {
    const std::string trimmed_note = checked_text(note, kMaxNote, "El motivo del rechazo");
    Json decided = db_.write({"approvalRequests", "syncQueue", "tenants"}, [&](store::Transaction& tx) {
        auto request = tx.get("approvalRequests", requestId);
        if (!request) throw UserError(kRequestGone);
        require_business_admin(tx, text_of(*request, "tenantId"), admin);
        if (text_of(*request, "status") != "PENDING") throw UserError(kAlreadyDecided);
        // A device's access is the cloud's to grant: a decision kept here would grant nothing.
        if (text_of(*request, "action") == "DEVICE_ACCESS") throw UserError(kDeviceAccessInCloud);
        (*request)["status"] = approve ? "APPROVED" : "REJECTED";
        (*request)["decidedById"] = admin.id;
        (*request)["decidedByName"] = admin.name;
        (*request)["decidedAt"] = core::iso_utc(clock_());
        // An empty note removes the field, so a decision without a reason has no decisionNote at
        // all. A note is kept for approvals as well as rejections.
        if (trimmed_note.empty()) {
            request->erase("decisionNote");
        } else {
            (*request)["decisionNote"] = trimmed_note;
        }
        tx.put("approvalRequests", *request);
        // The marker goes under the store that made the request, which may differ from the store
        // the administrator is working in.
        store::enqueue(tx, {text_of(*request, "tenantId"), "APPROVAL_REQUEST", {{"requestId", requestId}}});
        return *request;
    });
    store::notifyQueueChanged(queue_changed_, text_of(decided, "tenantId"));
    return decided;
}

// Reads only, so nothing changes if the cloud is then out of reach. A request for any other action
// gets the same answer as a missing one, because those are answered through decide.
std::string Approvals::check_device_decision(const std::string& requestId, const Actor& admin,
                                             const std::string& note) {
    const std::string trimmed_note = checked_text(note, kMaxNote, "El motivo del rechazo");
    db_.read({"approvalRequests", "tenants"}, [&](store::Transaction& tx) {
        const auto request = tx.get("approvalRequests", requestId);
        if (!request || text_of(*request, "action") != "DEVICE_ACCESS") throw UserError(kRequestGone);
        require_business_admin(tx, text_of(*request, "tenantId"), admin);
        if (text_of(*request, "status") != "PENDING") throw UserError(kAlreadyDecided);
    });
    return trimmed_note;
}

// Call check_device_decision first: the administrator's role and the PENDING status are not looked
// at again here. No queue marker is written, since the decision came from the cloud in the first
// place.
Json Approvals::record_device_decision(const std::string& requestId, bool approve, const Actor& admin,
                                       const std::string& note, const DeviceDecision& decision) {
    if (decision.kind == DeviceDecision::Kind::Failed) throw UserError(decision.message);
    return db_.write({"approvalRequests"}, [&](store::Transaction& tx) {
        auto request = tx.get("approvalRequests", requestId);
        if (!request) throw UserError(kRequestGone);
        // A Closed answer overrides the administrator's choice: approving a request the cloud has
        // closed stores REJECTED, with the cloud's message in place of the note.
        const bool closed = decision.kind == DeviceDecision::Kind::Closed;
        (*request)["status"] = approve && !closed ? "APPROVED" : "REJECTED";
        (*request)["decidedById"] = admin.id;
        (*request)["decidedByName"] = admin.name;
        (*request)["decidedAt"] = core::iso_utc(clock_());
        const std::string kept_note = closed ? decision.message : checked_text(note, kMaxNote, "El motivo del rechazo");
        if (kept_note.empty()) {
            request->erase("decisionNote");
        } else {
            (*request)["decisionNote"] = kept_note;
        }
        tx.put("approvalRequests", *request);
        return *request;
    });
}

std::vector<Json> Approvals::pending(const std::vector<std::string>& tenantIds) {
    // Few requests wait at a time: the status index reads only those, however long the history.
    auto out = db_.read({"approvalRequests"}, [&](store::Transaction& tx) {
        std::vector<Json> found;
        tx.each("approvalRequests", store::Query::where("status").equals("PENDING"), [&](Json&& r) {
            // The query selects by status alone, so the store is tested on each record here.
            if (listed(tenantIds, text_of(r, "tenantId"))) found.push_back(std::move(r));
            return true;
        });
        return found;
    });
    by_request_time(out, false);
    return out;
}

std::vector<Json> Approvals::open_of_device(const std::string& tenantId, const std::string& deviceId) {
    auto out = db_.read({"approvalRequests"}, [&](store::Transaction& tx) {
        std::vector<Json> found;
        // APPROVED requests count as open because their operation has not run yet. APPLIED, FAILED
        // and REJECTED ones are finished and drop out.
        tx.each("approvalRequests", store::Query::where("status").any_of({"PENDING", "APPROVED"}), [&](Json&& r) {
            if (text_of(r, "tenantId") == tenantId && text_of(r, "deviceId") == deviceId) found.push_back(std::move(r));
            return true;
        });
        return found;
    });
    by_request_time(out, false);
    return out;
}

std::vector<Json> Approvals::made_by(const std::vector<std::string>& tenantIds, const std::string& userId,
                                     std::int64_t since_ms) {
    // The limit is turned into the same text form as requestedAt, so the range query compares like
    // with like. Requests of every status are included.
    const std::string since = core::iso_utc(core::from_millis(since_ms));
    auto out = db_.read({"approvalRequests"}, [&](store::Transaction& tx) {
        std::vector<Json> found;
        tx.each("approvalRequests", store::Query::where("requestedAt").from(since), [&](Json&& r) {
            if (text_of(r, "requestedById") == userId && listed(tenantIds, text_of(r, "tenantId")))
                found.push_back(std::move(r));
            return true;
        });
        return found;
    });
    by_request_time(out, true);
    return out;
}

std::optional<Json> Approvals::request(const std::string& id) {
    return db_.read({"approvalRequests"}, [&](store::Transaction& tx) { return tx.get("approvalRequests", id); });
}

// Takes the first usable seed in the order business_stores gives. The tenantId in the answer is
// the store that holds the seed, which may not be the one asked about.
std::optional<CodeSeed> Approvals::seed_of(const std::string& tenantId) {
    return db_.read({"tenants"}, [&](store::Transaction& tx) -> std::optional<CodeSeed> {
        for (const auto& id : store::business_stores(tx, tenantId)) {
            const auto tenant = tx.get("tenants", id);
            if (!tenant) continue;
            const std::string seed = text_of(*tenant, "voidCodeSecret");
            // A missing or malformed seed does not end the search; the next store is tried.
            if (!access::valid_void_code_seed(seed)) continue;
            const std::string by = text_of(*tenant, "voidCodeIssuedBy");
            const std::string name = text_of(*tenant, "voidCodeIssuedByName");
            // The fallbacks keep the authoriser's id and name from being blank when the store
            // holds a seed without its issuer.
            return CodeSeed{seed, by.empty() ? "void-code" : by, name.empty() ? "Codigo de anulacion" : name, id};
        }
        return std::nullopt;
    });
}

// The seed is stored on the root store whichever store was asked for, and it overwrites the root's
// earlier one, so codes made from that earlier seed no longer count. The answer names the root as
// the seed's store.
CodeSeed Approvals::generate_seed(const std::string& tenantId, const Actor& admin) {
    const std::string seed = access::new_void_code_seed();
    return db_.write({"tenants"}, [&](store::Transaction& tx) {
        require_business_admin(tx, tenantId, admin);
        const std::string root = store::business_root(tx, tenantId);
        auto tenant = tx.get("tenants", root);
        if (!tenant) throw UserError("No se encontro la empresa para guardar el codigo de anulacion.");
        const std::string now = core::iso_utc(clock_());
        (*tenant)["voidCodeSecret"] = seed;
        (*tenant)["voidCodeIssuedBy"] = admin.id;
        (*tenant)["voidCodeIssuedByName"] = admin.name;
        (*tenant)["voidCodeIssuedAt"] = now;
        (*tenant)["updatedAt"] = now;
        tx.put("tenants", *tenant);
        return CodeSeed{seed, admin.id, admin.name, root};
    });
}

// The stored object is rebuilt whole from kPolicyActions. An action missing from `policy` keeps
// the value in force, so a map with a single entry changes only that action, while keys outside
// kPolicyActions are dropped.
void Approvals::save_permissions(const std::string& tenantId, const std::map<Action, Policy>& policy,
                                 const Actor& admin) {
    db_.write({"tenants"}, [&](store::Transaction& tx) {
        require_business_admin(tx, tenantId, admin);
        auto tenant = tx.get("tenants", tenantId);
        if (!tenant) throw UserError("No se encontro la tienda para guardar los permisos.");
        Json set = Json::object();
        for (const Action a : kPolicyActions) {
            const auto it = policy.find(a);
            const Policy p = it != policy.end() ? it->second : store_policy(*tenant).at(a);
            set[std::string(action_code(a))] = p == Policy::Free ? "FREE" : "APPROVAL";
        }
        (*tenant)["cashierPermissions"] = set;
        (*tenant)["updatedAt"] = core::iso_utc(clock_());
        tx.put("tenants", *tenant);
    });
}

// Gathers the approved requests in one read and closes it before handling them, since each one
// then opens transactions of its own. A request can end applied, waiting or failed; exceptions are
// caught per request, so one that fails does not hold back the rest.
int Approvals::apply_approved(const std::string& deviceId) {
    // An empty id would match requests that were stored with an empty deviceId.
    if (deviceId.empty()) return 0;
    const auto approved = db_.read({"approvalRequests"}, [&](store::Transaction& tx) {
        std::vector<Json> found;
        tx.each("approvalRequests", store::Query::where("status").equals("APPROVED"), [&](Json&& r) {
            const std::string action = text_of(r, "action");
            if (text_of(r, "deviceId") == deviceId && action != "OPENING_MISMATCH" && action != "DEVICE_ACCESS")
                found.push_back(std::move(r));
            return true;
        });
        return found;
    });
    int applied = 0;
    std::set<std::string> changed;
    for (const auto& r : approved) {
        const std::string id = text_of(r, "id");
        const std::int64_t now = core::millis_of(clock_());
        core::TimePoint since;
        // The wait is measured from the decision; the request time stands in when decidedAt cannot
        // be read.
        if (!core::parse_iso_utc(text_of(r, "decidedAt"), since)) core::parse_iso_utc(text_of(r, "requestedAt"), since);
        // Exactly kApprovalValidityMs is still in time; one millisecond more is too long.
        const bool waited_too_long = now - core::millis_of(since) > kApprovalValidityMs;
        const Authorization authorization{Authorization::Kind::Approved, "", id};
        // These two hold the outcome: a reason in `wait` means not yet, a text in `failure` means
        // it cannot be done, and both empty means applied.
        std::optional<std::string> wait;
        std::string failure;
        try {
            const auto user = db_.read(
                {"users"}, [&](store::Transaction& tx) { return tx.get("users", text_of(r, "requestedById")); });
            const auto action = action_of(text_of(r, "action"));
            if (!user) {
                // A user missing from this device is a reason to wait rather than a failure, since
                // a later run may find the record.
                wait = "El cajero que pidio la accion aun no llega a este equipo.";
            } else if (action == Action::KioskExit) {
                // This program has no kiosk of its own: consuming the approval is the whole effect.
                if (waited_too_long) throw UserError(kExpired);
                // mark_applied needs an open transaction, and here no operation brings one.
                db_.write({"approvalRequests"}, [&](store::Transaction& tx) { mark_applied(tx, authorization); });
            } else {
                // An action code this program does not know and an action without a registered
                // applier both end up here, and the request fails with the same text.
                const auto applier = action ? appliers_.find(*action) : appliers_.end();
                if (applier == appliers_.end()) throw UserError("No se pudo aplicar la solicitud.");
                // Name and role come from the user's current record, not from the request, so a
                // role changed since then is the one that counts. The store is the one the request
                // was made for.
                const Actor requester{text_of(r, "tenantId"), text_of(*user, "id"), text_of(*user, "name"),
                                      text_of(*user, "role")};
                wait = applier->second(r, requester, authorization);
            }
        } catch (const std::exception& e) {
            failure = e.what();
            // An error without text would leave `failure` empty, which further down is read as
            // applied.
            if (failure.empty()) failure = "No se pudo aplicar la solicitud.";
        }
        // Still in time: the request stays APPROVED and the next call tries it again. Past the
        // limit, the reason for waiting becomes the reason for the failure.
        if (wait && !waited_too_long) continue;
        if (wait) failure = *wait;
        if (failure.empty()) {
            ++applied;
            changed.insert(text_of(r, "tenantId"));
            continue;
        }
        db_.write({"approvalRequests"}, [&](store::Transaction& tx) {
            auto stored = tx.get("approvalRequests", id);
            // The status is read again because the applier may have consumed the request before it
            // threw; a request that is no longer APPROVED keeps its status.
            if (!stored || text_of(*stored, "status") != "APPROVED") return;
            (*stored)["status"] = "FAILED";
            (*stored)["applyError"] = failure;
            (*stored)["appliedAt"] = core::iso_utc(clock_());
            tx.put("approvalRequests", *stored);
        });
    }
    // `changed` is a set, so a store with three applied requests is announced once, after the
    // whole run.
    for (const auto& tenant : changed) store::notifyQueueChanged(queue_changed_, tenant);
    return applied;
}

}  // namespace tiquel::approvals
