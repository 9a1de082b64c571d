#pragma once
// What every part of the cloud works with: the database, the settings, the wake-up channels
// and the clock; and the refusal every part throws.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail.hpp"
#include "realtime.hpp"
#include "storage/engine.hpp"
#include "time.hpp"

namespace tiquel::cloud {

// A refusal with its HTTP status and the text the device shows unchanged.
struct CloudError : std::runtime_error {
    CloudError(int status, std::string code, const std::string& message, std::string detail = {},
               std::int64_t retry_after = 0)
        : std::runtime_error(message),
          status(status),
          code(std::move(code)),
          detail(std::move(detail)),
          retry_after(retry_after) {}
    int status;
    std::string code;
    std::string detail;        // what the caller may still use (a spent link's return address)
    std::int64_t retry_after;  // seconds, sent as Retry-After when set
};

struct ServiceSettings {
    std::string jwt_secret;  // signs access tokens and the public key; from the configuration
    std::int64_t access_token_seconds = 3600;
    // How long a session may go without being refreshed; each refresh starts the time again.
    std::int64_t refresh_token_seconds = 30LL * 24 * 3600;
    int password_iterations = 600'000;
    std::size_t max_push_rows = 1000;
    // Devices listening for wake-up calls at once (each holds one server thread of its own), in
    // all and per business.
    ListenerLimits listeners;
    // How long a device's access request waits for an answer, and an approval for its device.
    std::int64_t access_request_seconds = 2 * 3600;
    std::int64_t access_grant_seconds = 3600;
    // An administrator's e-mailed code: its life and the tries it allows.
    std::int64_t admin_code_seconds = 600;
    int admin_code_tries = 5;
    MailSender send_mail;  // nothing configured: codes cannot be sent
    // How the cloud's links begin ("https://nube.ejemplo.pe"); the listening address when empty.
    std::string public_url;
    // Where a mailed link may return besides the device's own loopback addresses (prefixes).
    std::vector<std::string> redirect_urls;
    std::int64_t recovery_seconds = 3600;
    // SUNAT's billService for each environment; empty: documents of that environment wait
    // (never answered as accepted without SUNAT).
    std::string sunat_beta_url, sunat_production_url;
    // SUNAT's billConsultService (getStatusCdr): where the CDR of a document SUNAT already has
    // is read when its first answer was lost; empty: such a document waits.
    std::string sunat_consult_url;
    std::function<std::int64_t()> clock;  // microseconds since 1970; the system clock when empty
};

struct CloudContext {
    CloudContext(Engine& engine, ServiceSettings settings);

    Engine& engine;
    ServiceSettings settings;
    Channels channels;
    Ring ring;  // publishes on `channels` and to the other processes of the database
    std::int64_t now() const { return settings.clock ? settings.clock() : now_micros(); }
};

}  // namespace tiquel::cloud
