#pragma once
// The HTTP server's connections with limits a public server needs and the library lacks: a
// client address holds at most so many connections, the request line and headers must arrive
// within a few seconds in all, and a body may not pause long nor trickle. A slow client then
// holds a thread for seconds, not for as long as it likes, and one address cannot take them all.
#include <httplib.h>
#include <sys/socket.h>

#include "http/connection_limits.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

namespace tiquel::cloud {

// Connections per client address, shared by the server's threads.
class ClientCounts {
public:
    bool enter(const std::string& address, std::size_t limit);
    void leave(const std::string& address);

private:
    std::mutex mutex_;
    std::map<std::string, std::size_t> open_;
};

// Serves one accepted connection under `limits`: `tls` is the server's context or null;
// `serve` answers one request read from the stream (the library's own request handling) and
// tells whether the connection must close.
using ServeOne = std::function<bool(httplib::Stream&, bool last, bool& closed, SSL* ssl)>;
bool serve_connection(int sock, SSL_CTX* tls, const ConnectionLimits& limits, ClientCounts& counts,
                      const std::function<bool()>& running, const ServeOne& serve);

template <class Base>
class GuardedServer : public Base {
public:
    template <class... Args>
    explicit GuardedServer(ConnectionLimits limits, Args&&... args)
        : Base(std::forward<Args>(args)...), limits_(limits) {}

    // The library listens with a queue of 5: a burst of clients beyond it would wait a second
    // for the system to retry. Called once bound.
    void widen_backlog() { ::listen(this->svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(int sock) override {
        SSL_CTX* tls = nullptr;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) tls = this->ssl_context();
        return serve_connection(
            sock, tls, limits_, counts_, [this] { return this->is_running(); },
            [this](httplib::Stream& strm, bool last, bool& closed, SSL* ssl) {
                return this->process_request(strm, last, closed, [ssl](httplib::Request& req) {
                    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) req.ssl = ssl;
                    (void)req;
                    (void)ssl;
                });
            });
    }

    ConnectionLimits limits_;
    ClientCounts counts_;
};

}  // namespace tiquel::cloud
