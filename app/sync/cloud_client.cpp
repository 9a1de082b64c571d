/*
 * Turns each cloud call into one blocking libcurl transfer on a fresh handle. The request methods
 * choose a verb, path, host and body text, and send() performs the transfer and sorts the outcome
 * into success, refusal or network error. listen() follows an open-ended stream instead, handing
 * text on as it arrives. Both start with open_handle(), which sets libcurl up first, and
 * headers(). Transport failures come back in the answer, worded with "fetch failed" so that
 * is_network_error() recognises them. Calls share the connection, identity and timeout, which no
 * method here changes.
 */
#include "sync/cloud_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace tiquel::sync {

// One deleter type serves both kinds of pointer: a curl_slist* matches the second overload
// exactly, and a CURL handle, being a void*, takes this one. unique_ptr does not call either on
// null.
void CurlFree::operator()(void* handle) const { curl_easy_cleanup(handle); }
void CurlFree::operator()(curl_slist* list) const { curl_slist_free_all(list); }

namespace {

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    // The casts matter because tolower is undefined for most negative values, which a plain char
    // holding a non-ASCII byte can be.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

void init_curl_once() {
    // Global initialisation is not thread-safe in every libcurl build, and calls may start on
    // several workers at once. call_once makes the others wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Called once for each piece of the body, so it appends. libcurl treats a return value other than
// the offered size as a failed write and ends the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
    std::string_view line(data, size * count);
    constexpr std::string_view name = "content-range:";
    // Both sides are 14 characters long, so the search amounts to an equality test on the header's
    // name in any letter case. "Content-Range: 0-24/80" leaves "0-24/80"; other headers are passed
    // over.
    if (line.size() > name.size() && contains_ignoring_case(line.substr(0, name.size()), name)) {
        *static_cast<std::string*>(out) = std::string(core::trim(line.substr(name.size())));
    }
    return size * count;
}

}  // namespace

// The headers every call carries: the public key, the bearer and the device's identity.
std::unique_ptr<curl_slist, CurlFree> CloudClient::headers(const char* accept, bool json_body, bool exact_count) const {
    const std::string& bearer = identity_.access_token.empty() ? connection_.public_key : identity_.access_token;
    curl_slist* list = nullptr;
    // curl_slist_append copies the text, so the temporary strings may end here. It returns the
    // head of the list, which has to be kept for the next append.
    auto add = [&](const std::string& header) { list = curl_slist_append(list, header.c_str()); };
    add("apikey: " + connection_.public_key);
    add("Authorization: Bearer " + bearer);
    add(std::string("Accept: ") + accept);
    if (json_body) add("Content-Type: application/json");
    if (exact_count) add("Prefer: count=exact");
    // The id alone decides whether the device is named: both headers go out, or neither.
    if (!identity_.device_id.empty()) {
        add("x-device-id: " + identity_.device_id);
        add("x-device-secret: " + identity_.device_secret);
    }
    add("Expect:");  // no 100-continue round trip before large uploads
    return std::unique_ptr<curl_slist, CurlFree>(list);
}

bool is_network_error(std::string_view message) {
    for (std::string_view pattern : {"Failed to fetch", "NetworkError", "Load failed", "fetch failed"})
        if (contains_ignoring_case(message, pattern)) return true;
    return false;
}

CloudClient::CloudClient(CloudConnection connection, CloudIdentity identity, long timeout_seconds)
    : connection_(std::move(connection)), identity_(std::move(identity)), timeout_seconds_(timeout_seconds) {}

CloudAnswer CloudClient::read(const std::string& path_and_query, bool exact_count) const {
    return send("GET", "/rest/v1/" + path_and_query, nullptr, exact_count);
}

CloudAnswer CloudClient::rpc(const std::string& name, const nlohmann::json& params) const {
    const std::string body = params.dump();
    return rpc_text(name, body);
}

CloudAnswer CloudClient::auth(const std::string& path_and_query, const nlohmann::json& body) const {
    const std::string text = body.dump();
    return send("POST", "/auth/v1/" + path_and_query, &text, false);
}

CloudAnswer CloudClient::update_user(const nlohmann::json& body) const {
    const std::string text = body.dump();
    return send("PUT", "/auth/v1/user", &text, false);
}

CloudAnswer CloudClient::function(const std::string& name, const nlohmann::json& body) const {
    const std::string text = body.dump();
    return send("POST", "/functions/v1/" + name, &text, false);
}

CloudAnswer CloudClient::api(const std::string& path, const nlohmann::json* body, const std::string& method) const {
    const std::string& host = connection_.app_host.empty() ? connection_.url : connection_.app_host;
    // The host pointer refers to a member of connection_, or to its url when no application host
    // is set, so it stays valid throughout send().
    if (!body) return send(method, "/api/" + path, nullptr, false, &host);
    // Invalid UTF-8 in the body is written as the replacement character, where a plain dump()
    // would throw.
    const std::string text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return send(method, "/api/" + path, &text, false, &host);
}

CloudAnswer CloudClient::rpc_text(const std::string& name, const std::string& body) const {
    return send("POST", "/rest/v1/rpc/" + name, &body, false);
}

// A transfer handle; nothing, with the answer saying why, when libcurl cannot make one.
std::unique_ptr<CURL, CurlFree> CloudClient::open_handle(CloudAnswer& answer) {
    init_curl_once();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        answer.error = "fetch failed: no se pudo preparar la conexion";
        answer.network_error = true;
    }
    return curl;
}

CloudAnswer CloudClient::send(const std::string& method, const std::string& path, const std::string* body,
                              bool exact_count, const std::string* host) const {
    CloudAnswer answer;
    auto curl = open_handle(answer);
    if (!curl) return answer;
    CURL* c = curl.get();
    const std::string url = (host ? *host : connection_.url) + path;
    // libcurl keeps a pointer to the header list without copying it, so this local must live until
    // the transfer is over.
    const auto headers = this->headers("application/json", body != nullptr, exact_count);

    std::string received;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer.content_range);
    // Keeps libcurl from using signals for its timeouts, which would be unsound with transfers on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_seconds_);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // POST mode brings the handling of a request body, and CUSTOMREQUEST then changes just the
    // verb, which is how update_user() sends its JSON with PUT. POSTFIELDS does not copy, so the
    // body must outlive the transfer.
    if (body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // Worded so that the network-error test recognises every transport failure.
        answer.error = std::string("fetch failed: ") + curl_easy_strerror(code);
        answer.network_error = true;
        return answer;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    // With exceptions turned off, text that is not JSON yields a discarded value, which the tests
    // below look for.
    answer.body = nlohmann::json::parse(received, nullptr, false);
    if (status >= 200 && status < 300 && !answer.body.is_discarded()) {
        answer.ok = true;
        return answer;
    }
    // The cloud's own message is preferred. The made-up texts tell an unreadable success from a
    // refusal that gave no message.
    if (answer.body.is_object() && answer.body.contains("message") && answer.body["message"].is_string())
        answer.error = answer.body["message"].get<std::string>();
    else if (status >= 200 && status < 300)
        answer.error = "La nube envio una respuesta que no se pudo leer";
    else
        answer.error = "La nube respondio con el estado " + std::to_string(status);
    // A proxy or a server that is starting answers 502/503/504: the cloud is not reachable yet.
    if (status == 502 || status == 503 || status == 504) answer.error = "fetch failed: " + answer.error;
    // The final wording decides. A 503 with the message "busy" becomes "fetch failed: busy" and
    // counts as a network error, while a 401 with the same message stays a refusal.
    answer.network_error = is_network_error(answer.error);
    if (answer.body.is_discarded()) answer.body = nullptr;
    return answer;
}

namespace {

// State shared by the two callbacks of one stream. It borrows on_data and stop, which works
// because listen() blocks until the transfer has ended.
struct Listening {
    const std::function<bool(std::string_view)>* on_data;
    const std::atomic<bool>* stop;
    bool refused = false;
};

std::size_t pass_on(char* data, std::size_t size, std::size_t count, void* out) {
    auto* l = static_cast<Listening*>(out);
    if (!(*l->on_data)(std::string_view(data, size * count))) {
        l->refused = true;
        return 0;  // ends the transfer
    }
    return size * count;
}

// A non-zero result makes libcurl abort. It is also called while no data arrives, so stop can end
// a silent stream.
int keep_going(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Listening*>(p)->stop->load() ? 1 : 0;
}

}  // namespace

CloudAnswer CloudClient::listen(const std::string& path, const std::function<bool(std::string_view)>& on_data,
                                const std::atomic<bool>& stop) const {
    CloudAnswer answer;
    auto curl = open_handle(answer);
    if (!curl) return answer;
    const std::string url = connection_.url + path;
    const auto headers = this->headers("text/event-stream", false, false);
    Listening state{&on_data, &stop};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Pieces are passed on whatever the status is, so the body of a refusal reaches on_data too.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, pass_on);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    // Progress calls are off by default; without this line keep_going would not run and stop would
    // go unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, keep_going);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The cloud writes a comment every 15 s: a minute of silence is a dead connection.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Averaging under one byte a second for 60 seconds ends the transfer. No total timeout is set
    // as in send(), since it would cut off a healthy long stream.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    // Tested before the transfer code because both callbacks end the stream by making libcurl
    // fail. A deliberate end would otherwise be reported as a network error.
    if (stop.load() || state.refused) {
        answer.ok = true;
        return answer;
    }
    if (code != CURLE_OK) {
        answer.error = std::string("fetch failed: ") + curl_easy_strerror(code);
        answer.network_error = true;
        return answer;
    }
    answer.ok = status >= 200 && status < 300;
    if (!answer.ok) answer.error = "La nube respondio con el estado " + std::to_string(status);
    return answer;
}

}  // namespace tiquel::sync
