/*
 * Builds the content security policy for the interface and decides which addresses count as the
 * application's own pages. The configured hosts extend connect-src and the script digests extend
 * script-src, while the other directives are fixed. The version without arguments fills in the
 * product's hosts and the embedded digests.
 */
#include "csp.hpp"

#include "core/product.hpp"
#include "embedded/embedded_files.hpp"

namespace tiquel::host {

std::string content_security_policy(const PolicyHosts& hosts, std::span<const std::string_view> script_hashes) {
    // The user interface itself is 'self'; its commands travel over the webview's message
    // handler or, when served on loopback, to the same origin, so 'self' covers them.
    std::string connect = "'self'";
    if (!hosts.cloud_host.empty()) {
        connect += " https://";
        connect += hosts.cloud_host;
        connect += " wss://";
        connect += hosts.cloud_host;
    }
    if (!hosts.web_host.empty()) {
        connect += " https://";
        connect += hosts.web_host;
    }
    std::string_view rest = hosts.error_ingest_hosts;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        // With no space left, find gives npos and substr takes the whole remainder, so the last
        // host needs no separator after it.
        const auto host = rest.substr(0, space);
        if (!host.empty()) {
            connect += " https://";
            connect += host;
        }
        // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing and repeat the
        // last host forever.
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }

    // 'wasm-unsafe-eval' allows WebAssembly to compile without allowing eval of JavaScript text.
    std::string script = "'self' 'wasm-unsafe-eval'";
    for (const auto& hash : script_hashes) {
        script += ' ';
        // Hashes go in as they stand, so they must already carry their single quotes.
        script += hash;
    }

    std::string policy;
    const auto directive = [&policy](std::string_view name, std::string_view sources) {
        if (!policy.empty()) policy += "; ";
        policy += name;
        policy += ' ';
        policy += sources;
    };
    directive("base-uri", "'self'");
    directive("connect-src", connect);
    directive("default-src", "'self'");
    directive("font-src", "'self' data:");
    directive("form-action", "'self'");
    directive("frame-src", "'none'");
    directive("img-src", "'self' data: blob: https:");
    directive("media-src", "'self' data: blob:");
    directive("object-src", "'none'");
    directive("script-src", script);
    directive("style-src", "'self' 'unsafe-inline'");
    directive("worker-src", "'self' blob:");
    return policy;
}

std::string content_security_policy() {
    // Built on the first call and kept; callers get a copy.
    static const std::string policy = content_security_policy(
        {product::kCloudHost, product::kWebHost, product::kErrorIngestHosts}, embedded_script_hashes());
    return policy;
}

bool is_app_page(std::string_view uri) {
    if (uri.substr(0, kAppPagePrefix.size()) != kAppPagePrefix) return false;
    // Nothing that could step out of the app's folder or smuggle another authority.
    const std::string_view path = uri.substr(kAppPagePrefix.size());
    return path.find("..") == std::string_view::npos && path.find('\\') == std::string_view::npos;
}

}  // namespace tiquel::host
