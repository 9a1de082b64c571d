#pragma once
// tiquel-cloud's behaviour, independent of HTTP: who is calling, what they may reach, the
// record exchange, the procedures and the accounts. Every operation is one transaction.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail.hpp"
#include "realtime.hpp"
#include "storage/engine.hpp"

namespace tiquel::documents {
struct ReceiptModel;
}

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
    std::function<std::int64_t()> clock;  // microseconds since 1970; the system clock when empty
};

// Password tries, counted per key ("email:<address>", "ip:<client address>") in the database.
struct ThrottleKey {
    std::string key;
    std::int64_t free_tries;  // tries within the window before each further one must wait
};
constexpr std::int64_t kThrottleWindowSeconds = 15 * 60;
// A till's login form checks an address twice (the account, then the staff records).
constexpr std::int64_t kFreeTriesPerAddress = 10;
// A shop's tills share one public address: it gets room for several people's slips.
constexpr std::int64_t kFreeTriesPerClient = 30;
// Counts one try against every key before the password is hashed (so that tries sent at once
// are counted too); throws CloudError 429 with the wait when a key must still wait.
void reserve_try(Tx& tx, std::int64_t now_us, std::vector<ThrottleKey> keys);
// A right password: the address starts afresh, the client address gets its try back.
void forgive_try(Tx& tx, const std::string& key);
void return_try(Tx& tx, const std::string& key);
std::string throttle_wait_text(std::int64_t seconds);
// Requests under `key` (a reset mail per address) at most one per `interval_us`: the seconds to
// wait, or 0 after recording this one.
std::int64_t wait_between(Tx& tx, const std::string& key, std::int64_t now_us, std::int64_t interval_us);
// The keys of a password try: the address, and the client address when known.
std::vector<ThrottleKey> password_try_keys(const std::string& email, const std::string& client);

struct Caller {
    std::string role = "anon";  // anon | authenticated
    std::optional<std::string> user_id, email, session_id;
    // A device whose identifier and secret matched a registered till.
    std::optional<std::string> device_id;
    std::string device_status, device_class, device_tenant;
    // The businesses (root store ids) this caller may read and write: an approved device's own,
    // and for a signed-in administrator on a device trusted by the e-mailed code, the ones the
    // account administers.
    std::vector<std::string> roots;
    // The businesses the signed-in account belongs to, device or not (for the account's own
    // calls: registering its business again, its memberships).
    std::vector<std::string> member_roots;
    // The identity the request presented, registered or not (the secret only as its digest).
    std::string presented_device_id, presented_secret_hash;
    std::string client;  // the network address the request came from ("" when unknown)

    bool waiter_only() const { return !user_id && device_id && device_class == "WAITER"; }
    // Who wrote a record: the device when known, else the account.
    std::string writer() const { return device_id ? "device:" + *device_id : user_id ? "user:" + *user_id : "anon"; }
};

struct HttpAnswer {
    int status = 200;
    std::string body;  // JSON
    std::map<std::string, std::string> headers;
};

struct ReadRequest {
    std::string table;
    std::vector<std::pair<std::string, std::string>> params;  // the query string, in order
    bool count_exact = false;
    bool head = false;
};

class CloudService {
public:
    CloudService(Engine& engine, ServiceSettings settings);

    // The public key devices carry as `apikey` (no expiry; signed with the server secret).
    std::string public_key() const;

    // Checks `apikey`, the bearer token and the device headers; throws CloudError 401.
    Caller authenticate(const std::string& apikey, const std::string& authorization, const std::string& device_id,
                        const std::string& device_secret);

    HttpAnswer read_table(const Caller& caller, const ReadRequest& request);
    nlohmann::json call(const Caller& caller, const std::string& procedure, const nlohmann::json& params);

    // The device-access function: {step: "check" | "request", email, password, ...}.
    nlohmann::json device_access_check(const Caller& caller, const nlohmann::json& body);

    // Accounts.
    // `client` is the client's network address ("" when unknown): tries are counted per address.
    nlohmann::json sign_up(const nlohmann::json& body, const std::string& client = "");
    nlohmann::json sign_in_with_password(const nlohmann::json& body, const std::string& client = "");
    nlohmann::json refresh(const nlohmann::json& body);
    void sign_out(const Caller& caller);
    // Mails a link to set a new password, returning to `redirect_to`; answers the same whether
    // the account exists or not.
    nlohmann::json recover(const nlohmann::json& body);
    // Spends a mailed link's token: the new session, its "type" and "redirect_to".
    nlohmann::json verify(const std::string& token);
    // Follows a mailed link: where to send the browser, with the new session in the fragment
    // (or the error when the link is spent).
    std::string verify_link(const std::string& token);
    void set_public_url(std::string url) { settings_.public_url = std::move(url); }
    nlohmann::json user(const Caller& caller);
    nlohmann::json update_user(const Caller& caller, const nlohmann::json& body);

    // The public receipt link (/b/<token>): its page and its PDF; nothing for an unknown token.
    std::optional<std::string> receipt_page(const std::string& token);
    std::optional<std::vector<std::uint8_t>> receipt_pdf(const std::string& token);

    Engine& engine() { return engine_; }
    Channels& channels() { return channels_; }
    // The channel a listener may join: "salon:<store>" of a store within its reach; who listens.
    Listener check_channel(const Caller& caller, const std::string& topic);
    std::int64_t now() const { return settings_.clock ? settings_.clock() : default_now(); }

private:
    static std::int64_t default_now();
    std::optional<documents::ReceiptModel> public_receipt(const std::string& token);
    nlohmann::json push(const Caller& caller, const nlohmann::json& params);
    nlohmann::json waiter_page(const Caller& caller, const nlohmann::json& params);
    nlohmann::json waiter_count(const Caller& caller, const nlohmann::json& params);
    nlohmann::json register_store(const Caller& caller, const nlohmann::json& params);
    nlohmann::json ensure_device_series(const Caller& caller);
    nlohmann::json report_sync_health(const Caller& caller, const nlohmann::json& params);
    nlohmann::json report_app_version(const Caller& caller, const nlohmann::json& params);
    nlohmann::json new_session(Tx& tx, const std::string& user_id, const std::string& email);
    // Device access.
    nlohmann::json device_procedure(const Caller& caller, const std::string& name, const nlohmann::json& params);
    struct Login;
    std::optional<Login> find_login(const std::string& email, const std::string& password, const std::string& client);
    // A right password: its address starts afresh and its client gets the try back.
    void password_was_right(const std::vector<ThrottleKey>& keys);
    nlohmann::json device_status(const Caller& caller);
    nlohmann::json request_access_notice(const Caller& caller, const nlohmann::json& params);
    nlohmann::json get_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json cancel_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json redeem_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json decide_access(const Caller& caller, const nlohmann::json& params);
    nlohmann::json set_device_status(const Caller& caller, const nlohmann::json& params);
    nlohmann::json file_access_request(const Caller& caller, const Login& login, const std::string& device_name,
                                       const std::string& nonce, const nlohmann::json& device_info);
    nlohmann::json self_approve(const Caller& caller, const nlohmann::json& params, const std::string& device_class,
                                bool derived);
    nlohmann::json begin_admin_trust(const Caller& caller);
    nlohmann::json confirm_admin_trust(const Caller& caller, const nlohmann::json& params);
    nlohmann::json start_remote_admin(const Caller& caller);

    Engine& engine_;
    ServiceSettings settings_;
    Channels channels_;
};

bool plausible_email(const std::string& email);

// Whether a mailed link may send the browser back to `url`: the loopback application, or an
// address of `configured` (same scheme, host and port; a path under its path).
bool allowed_return(const std::string& url, const std::vector<std::string>& configured);

// A receipt link's token as the till makes it: 22 characters of base64url.
bool valid_receipt_token(std::string_view token);

// The stores of the caller's businesses, read inside a transaction.
std::vector<std::string> tenants_in_reach(Tx& tx, const Caller& caller);
// The stores of the businesses `roots`.
std::vector<std::string> tenants_of(Tx& tx, const std::vector<std::string>& roots);

// The till's slot among the tills of `tenant`: the one it has there, else the first slot this
// store never gave (kept for the life of the terminal, never given again).
std::int64_t assign_series_slot(Tx& tx, const std::string& tenant, const std::string& device_id, std::int64_t now_us);

}  // namespace tiquel::cloud
