/*
 * Holds one context and the parts built over it, and forwards each request to the part that
 * answers it. A request goes through authenticate() first; the Caller it returns is then passed to
 * the operations that depend on who asks, while signing up, signing in and the receipts by token
 * take none. The parts share the context, with its settings, its channels and its clock.
 */
#pragma once
// tiquel-cloud's behaviour, independent of HTTP: one entry over its parts (who is calling,
// the accounts, device access, the record exchange, the stores' procedures and the public
// receipts). Every operation is one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/accounts.hpp"
#include "auth/caller.hpp"
#include "auth/throttle.hpp"
#include "billing/billing.hpp"
#include "context.hpp"
#include "procedures/devices.hpp"
#include "procedures/exchange.hpp"
#include "procedures/invitations.hpp"
#include "procedures/receipts.hpp"
#include "procedures/stores.hpp"

namespace tiquel::cloud {

// The parts are bound to this object's own ctx_, and the channels inside it hold a mutex, so a
// service is neither copied nor moved.
class CloudService {
public:
    // The engine is kept by reference and has to outlive the service.
    CloudService(Engine& engine, ServiceSettings settings);

    // The `cloud::` is needed: inside the class the plain name finds this method, which hides the
    // free function. authenticate() and check_channel() do the same.
    std::string public_key() const { return cloud::public_key(ctx_); }
    Caller authenticate(const std::string& apikey, const std::string& authorization, const std::string& device_id,
                        const std::string& device_secret) {
        return cloud::authenticate(ctx_, apikey, authorization, device_id, device_secret);
    }

    HttpAnswer read_table(const Caller& caller, const ReadRequest& request) {
        return exchange_.read_table(caller, request);
    }
    // A procedure (/rest/v1/rpc/<name>) by its name; CloudError 404 for an unknown one.
    nlohmann::json call(const Caller& caller, const std::string& procedure, const nlohmann::json& params);
    nlohmann::json device_access_check(const Caller& caller, const nlohmann::json& body) {
        return devices_.check(caller, body);
    }

    // The billing service's /api/sunat paths.
    HttpAnswer billing_document(const Caller& caller, const std::string& kind, const nlohmann::json& body) {
        return billing_.document(caller, kind, body);
    }
    HttpAnswer billing_config(const Caller& caller, const std::string& store, const std::string& method,
                              const nlohmann::json& body) {
        return billing_.company_config(caller, store, method, body);
    }
    // Hands out the billing part's sender by reference, not a copy: whoever runs it must stop
    // before the service is destroyed.
    SunatSender& sunat_sender() { return billing_.sender(); }
    // `secure_channel` is told by whoever took the request, since nothing here knows how it
    // arrived.
    HttpAnswer billing_signing_key(const Caller& caller, const std::string& store, const nlohmann::json& body,
                                   bool secure_channel) {
        return billing_.signing_key(caller, store, body, secure_channel);
    }
    HttpAnswer billing_certificate(const Caller& caller, const std::string& store, const std::string& method,
                                   const nlohmann::json& body) {
        return billing_.company_certificate(caller, store, method, body);
    }

    nlohmann::json invite_admin(const Caller& caller, const nlohmann::json& body) {
        return invitations_.invite(caller, body);
    }

    Accounts& accounts() { return accounts_; }
    nlohmann::json sign_up(const nlohmann::json& body, const std::string& client = "") {
        return accounts_.sign_up(body, client);
    }
    nlohmann::json sign_in_with_password(const nlohmann::json& body, const std::string& client = "") {
        return accounts_.sign_in_with_password(body, client);
    }
    nlohmann::json refresh(const nlohmann::json& body) { return accounts_.refresh(body); }
    void sign_out(const Caller& caller) { accounts_.sign_out(caller); }
    nlohmann::json recover(const nlohmann::json& body) { return accounts_.recover(body); }
    nlohmann::json verify(const std::string& token) { return accounts_.verify(token); }
    std::string verify_link(const std::string& token) { return accounts_.verify_link(token); }
    bool pasted_only(const std::string& token) { return accounts_.pasted_only(token); }
    nlohmann::json user(const Caller& caller) { return accounts_.user(caller); }
    nlohmann::json update_user(const Caller& caller, const nlohmann::json& body) {
        return accounts_.update_user(caller, body);
    }
    // Writes into the shared context after the parts are built and without a lock, so it belongs
    // before requests are served.
    void set_public_url(std::string url) { ctx_.settings.public_url = std::move(url); }
    // Before the sender runs: SUNAT's addresses (a simulator's in the tests).
    void set_sunat_urls(std::string beta, std::string production, std::string consult = "") {
        // All three are replaced: when `consult` is left out, its empty default overwrites the
        // configured address too.
        ctx_.settings.sunat_beta_url = std::move(beta);
        ctx_.settings.sunat_production_url = std::move(production);
        ctx_.settings.sunat_consult_url = std::move(consult);
    }

    std::optional<std::string> receipt_page(const std::string& token) { return receipts_.page(token); }
    std::optional<std::vector<std::uint8_t>> receipt_pdf(const std::string& token) { return receipts_.pdf(token); }

    Engine& engine() { return ctx_.engine; }
    Channels& channels() { return ctx_.channels; }
    // The Listener returned is what Channels::subscribe() takes beside the topic, so this check
    // comes before a subscription.
    Listener check_channel(const Caller& caller, const std::string& topic) {
        return cloud::check_channel(ctx_, caller, topic);
    }
    std::int64_t now() const { return ctx_.now(); }

private:
    // First on purpose: members are built in this order and each part below takes ctx_.
    // Destruction runs backwards, so the context outlasts them.
    CloudContext ctx_;
    Accounts accounts_{ctx_};
    // Takes accounts_ as well, so it has to stay below it.
    DeviceAccess devices_{ctx_, accounts_};
    Invitations invitations_{ctx_};
    BillingService billing_{ctx_};
    RecordExchange exchange_{ctx_};
    StoreProcedures stores_{ctx_};
    PublicReceipts receipts_{ctx_};
};

}  // namespace tiquel::cloud
