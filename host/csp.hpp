#pragma once
#include <span>
#include <string>
#include <string_view>

namespace tiquel::host {

struct PolicyHosts {
    std::string_view cloud_host;          // reached over https and wss
    std::string_view web_host;            // the product's web host, over https
    std::string_view error_ingest_hosts;  // host patterns separated by spaces, over https
};

// The content security policy attached to the start page, directives in alphabetical order.
std::string content_security_policy(const PolicyHosts& hosts, std::span<const std::string_view> script_hashes);
// The same with this build's hosts and the embedded scripts' digests.
std::string content_security_policy();

// The application's own pages in the window: the only ones the view may show and the only
// ones whose commands the bridge runs.
inline constexpr std::string_view kAppPagePrefix = "tiquel://app/";
bool is_app_page(std::string_view uri);

}  // namespace tiquel::host
