#pragma once
// A store's digital certificate as SUNAT issues it (a .pfx or .p12 file and its password):
// opened once when uploaded, its private key kept sealed, its certificate and dates beside it.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::cloud {

inline constexpr std::int64_t kExpiringSoonDays = 30;

struct CompanyCertificate {
    std::string key_pkcs8_der;  // wiped by whoever is done with it
    std::string certificate_der_base64;
    std::int64_t not_after_us = 0;  // microseconds since 1970
    std::string subject;            // RFC 2253
};

// Opens a PKCS#12 file; throws CloudError 422 with the reason the owner can act on.
CompanyCertificate open_pkcs12(const std::string& bytes, const std::string& password);

// {configured, expires_at, days_left, expiring_soon, expired, ruc_in_subject} of a stored one.
nlohmann::json certificate_answer(std::int64_t not_after_us, const std::string& subject, const std::string& ruc,
                                  std::int64_t now_us);

}  // namespace tiquel::cloud
