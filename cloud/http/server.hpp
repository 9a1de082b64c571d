#pragma once
// The HTTP face of tiquel-cloud: the paths devices call, each request authenticated first.
#include <functional>
#include <memory>
#include <string>

#include "http/connection_limits.hpp"
#include "service.hpp"

namespace httplib {
class Server;
}

namespace tiquel::cloud {

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string tls_cert, tls_key;
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // Threads for requests; listening devices get as many again as the service lets listen.
    int threads = 16;
    // Set when a reverse proxy on this machine forwards the requests: the client address is then
    // the proxy's X-Forwarded-For, not the proxy itself.
    bool trust_forwarded_for = false;
    // Connections per client address and the time a request may take to arrive.
    ConnectionLimits connections;
};

class CloudServer {
public:
    CloudServer(CloudService& service, ServerOptions options);
    ~CloudServer();
    // Binds; returns the port (throws when it cannot bind).
    int bind();
    void run();  // serves until stop()
    void stop();

private:
    CloudService& service_;
    ServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::function<void()> widen_backlog_;
};

}  // namespace tiquel::cloud
