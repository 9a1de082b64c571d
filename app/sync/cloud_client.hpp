#pragma once
// The device's HTTP client for tiquel-cloud. Calls block: they run on the worker pool,
// never on the application loop.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sync/cloud_settings.hpp"

struct curl_slist;

namespace tiquel::sync {

// Frees libcurl's handles and header lists.
struct CurlFree {
    void operator()(void* handle) const;
    void operator()(curl_slist* list) const;
};

// Who is calling: the signed-in account's access token (empty: the public key stands in) and
// the device's identity (empty until the device has one).
struct CloudIdentity {
    std::string access_token;
    std::string device_id;
    std::string device_secret;
};

struct CloudAnswer {
    bool ok = false;
    int status = 0;  // 0 when the request never got an answer
    nlohmann::json body;
    std::string content_range;
    // The cloud's message unchanged, or the transport's failure.
    std::string error;
    bool network_error = false;
};

// Whether an error text means the cloud could not be reached (as opposed to an answer that
// refused something).
bool is_network_error(std::string_view message);

class CloudClient {
public:
    CloudClient(CloudConnection connection, CloudIdentity identity, long timeout_seconds = 60);

    // GET /rest/v1/<path_and_query>
    CloudAnswer read(const std::string& path_and_query, bool exact_count = false) const;
    // POST /rest/v1/rpc/<name> with the parameters object.
    CloudAnswer rpc(const std::string& name, const nlohmann::json& params) const;
    // POST /auth/v1/<path_and_query> (the login service) with a JSON body.
    CloudAnswer auth(const std::string& path_and_query, const nlohmann::json& body) const;
    // PUT /auth/v1/user: changes the signed-in account (its password).
    CloudAnswer update_user(const nlohmann::json& body) const;
    // POST /functions/v1/<name> with a JSON body.
    CloudAnswer function(const std::string& name, const nlohmann::json& body) const;
    // POST (or `method`) <application host>/api/<path> with a JSON body (none for GET): the billing
    // service. Its answers keep their own shape; `body` and `status` tell them.
    CloudAnswer api(const std::string& path, const nlohmann::json* body, const std::string& method = "POST") const;
    // The same with the body already written (large uploads are serialised once).
    CloudAnswer rpc_text(const std::string& name, const std::string& body) const;

    // Follows a stream of server-sent events at `path`, giving each received piece of text to
    // `on_data`, until the stream ends, `on_data` returns false or `stop` is set (checked about
    // every second). Blocks: for a thread of its own.
    CloudAnswer listen(const std::string& path, const std::function<bool(std::string_view)>& on_data,
                       const std::atomic<bool>& stop) const;

private:
    static std::unique_ptr<void, CurlFree> open_handle(CloudAnswer& answer);
    std::unique_ptr<curl_slist, CurlFree> headers(const char* accept, bool json_body, bool exact_count) const;
    CloudAnswer send(const std::string& method, const std::string& path, const std::string* body, bool exact_count,
                     const std::string* host = nullptr) const;

    CloudConnection connection_;
    CloudIdentity identity_;
    long timeout_seconds_;
};

}  // namespace tiquel::sync
