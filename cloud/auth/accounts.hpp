#pragma once
// Accounts: sign-up, password sign-in, refresh with rotation, sign-out, password change and
// the mailed link that sets a new one.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "auth/throttle.hpp"
#include "context.hpp"

namespace tiquel::cloud {

class Accounts {
public:
    explicit Accounts(CloudContext& ctx) : ctx_(ctx) {}

    // `client` is the client's network address ("" when unknown): tries are counted per address.
    nlohmann::json sign_up(const nlohmann::json& body, const std::string& client);
    nlohmann::json sign_in_with_password(const nlohmann::json& body, const std::string& client);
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
    // Whether the link is a live one with nowhere to return to (an invitation read on any
    // computer): it is pasted into the application instead, so opening it spends nothing.
    bool pasted_only(const std::string& token);
    nlohmann::json user(const Caller& caller);
    nlohmann::json update_user(const Caller& caller, const nlohmann::json& body);

    // A right password: its address starts afresh and its client gets the try back.
    void password_was_right(const std::vector<ThrottleKey>& keys);

private:
    nlohmann::json new_session(Tx& tx, const std::string& user_id, const std::string& email);

    CloudContext& ctx_;
};

bool plausible_email(const std::string& email);

// Whether a mailed link may send the browser back to `url`: the loopback application, or an
// address of `configured` (same scheme, host and port; a path under its path).
bool allowed_return(const std::string& url, const std::vector<std::string>& configured);

}  // namespace tiquel::cloud
