#pragma once
// The billing service the devices hand their electronic documents to (/api/sunat/...): each
// store's registration with SUNAT, set by the business's administrators; the documents asked
// for by approved devices; and the copy of every device's outbox, so that a document signed
// on a till outlives the till.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "billing/sender.hpp"
#include "context.hpp"
#include "einvoice/signed_invoice.hpp"
#include "procedures/exchange.hpp"

namespace tiquel::cloud {

inline constexpr std::size_t kMaxBackupItems = 500;

// An answer of the /api paths: their errors read {"error": {"message", "fields"}}.
HttpAnswer api_error(int status, const std::string& message, const std::map<std::string, std::string>& fields = {});

// What is wrong with a document request of `kind`, field by field (nothing: it may be issued).
std::map<std::string, std::string> document_request_problems(const std::string& kind, const nlohmann::json& body);

class BillingService {
public:
    explicit BillingService(CloudContext& ctx) : ctx_(ctx), sender_(ctx, sealing_key()) {}

    // POST /api/sunat/<kind>: "boleta", "invoice", "credit-note" or "register-signed".
    HttpAnswer document(const Caller& caller, const std::string& kind, const nlohmann::json& body);
    // GET or PUT /api/sunat/admin/companies/<store>/config.
    HttpAnswer company_config(const Caller& caller, const std::string& store, const std::string& method,
                              const nlohmann::json& body);
    // GET or PUT /api/sunat/admin/companies/<store>/certificate (PUT: the .pfx/.p12 and its password).
    HttpAnswer company_certificate(const Caller& caller, const std::string& store, const std::string& method,
                                   const nlohmann::json& body);

    // POST /api/sunat/admin/companies/<store>/signing-key {device_label}: the store's key for an
    // approved till of the business, asked by its administrator; `secure_channel`: over TLS or
    // from this machine.
    HttpAnswer signing_key(const Caller& caller, const std::string& store, const nlohmann::json& body,
                           bool secure_channel);

    // RPC backup_sunat_documents {p_items}: the device's outbox entries as they stand.
    nlohmann::json backup(const Caller& caller, const nlohmann::json& params);
    // RPC pull_sunat_backlog: the open entries of the device's store that were copied by this
    // device or by one that no longer works there (a replaced till).
    nlohmann::json backlog(const Caller& caller);

    // The queue of signed documents to SUNAT.
    SunatSender& sender() { return sender_; }

private:
    // The answer for who may not change the store's billing (no session, not its administrator).
    std::optional<HttpAnswer> admin_refusal(const Caller& caller, const std::string& store);
    std::string sealing_key() const;
    // The store's signer, its key opened once per certificate.
    einvoice::Signer company_signer(const std::string& store, const std::string& key_sealed,
                                    const std::string& certificate);
    CloudContext& ctx_;
    std::mutex signers_mutex_;
    std::map<std::string, std::pair<std::string, einvoice::Signer>> signers_;
    SunatSender sender_;
};

}  // namespace tiquel::cloud
