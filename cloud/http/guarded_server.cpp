#include "http/guarded_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tiquel::cloud {

bool ClientCounts::enter(const std::string& address, std::size_t limit) {
    std::lock_guard lock(mutex_);
    std::size_t& open = open_[address];
    if (open >= limit) {
        if (open == 0) open_.erase(address);
        return false;
    }
    ++open;
    return true;
}

void ClientCounts::leave(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(address);
    if (it != open_.end() && --it->second == 0) open_.erase(it);
}

namespace {

using Clock = std::chrono::steady_clock;

std::string address_of(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    port = 0;
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

// Waits until the socket is ready for `events` or `deadline` passes.
bool wait_for(int sock, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{sock, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// What a TLS call that did not complete waits for (POLLIN, POLLOUT), or 0 when it failed.
short tls_wants(SSL* ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ: return POLLIN;
        case SSL_ERROR_WANT_WRITE: return POLLOUT;
        default: return 0;
    }
}

// One read or write on the connection: the bytes moved, or -1 with what to wait for before
// trying again (0: the connection failed).
struct Moved {
    ssize_t bytes;
    short wait;
};
Moved move_bytes(int sock, SSL* ssl, char* data, size_t size, bool writing) {
    if (ssl) {
        const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
        const int n = writing ? SSL_write(ssl, data, chunk) : SSL_read(ssl, data, chunk);
        return n > 0 ? Moved{n, 0} : Moved{-1, tls_wants(ssl, n)};
    }
    const ssize_t n = writing ? ::send(sock, data, size, MSG_NOSIGNAL) : ::recv(sock, data, size, 0);
    if (n > 0 || (writing && n == 0)) return {n, 0};
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return {-1, static_cast<short>(writing ? POLLOUT : POLLIN)};
    return {-1, 0};
}

// The connection as the library reads and writes it, under the deadlines: the headers in all,
// then the body's pauses and its average pace.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int sock, SSL* ssl, const ConnectionLimits& limits, std::string remote, int remote_port)
        : sock_(sock), ssl_(ssl), limits_(limits), remote_(std::move(remote)), remote_port_(remote_port) {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        if (::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n) == 0) local_ = address_of(a, local_port_);
    }

    // A new request begins: its headers have `header_seconds` from now.
    void begin_request() {
        in_body_ = false;
        matched_ = 0;
        header_deadline_ = Clock::now() + std::chrono::seconds(limits_.header_seconds);
    }

    bool is_readable() const override {
        if (has_buffered() || wait_for(sock_, POLLIN, deadline())) return true;
        late_ = true;
        return false;
    }
    // Whether a read ran out of time: the connection then ends, whatever was answered.
    bool late() const { return late_; }
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT, Clock::now() + std::chrono::seconds(limits_.write_seconds));
    }

    // The library reads headers a byte at a time: bytes come from a buffer filled a few
    // kilobytes at a time, as its own socket stream does.
    ssize_t read(char* ptr, size_t size) override {
        if (used_ == filled_) {
            if (size >= sizeof buffer_) {
                const ssize_t n = receive(ptr, size);
                if (n > 0) seen(ptr, static_cast<size_t>(n));
                return n;
            }
            const ssize_t n = receive(buffer_, sizeof buffer_);
            if (n <= 0) return n;
            used_ = 0;
            filled_ = static_cast<size_t>(n);
        }
        const size_t k = std::min(size, filled_ - used_);
        std::memcpy(ptr, buffer_ + used_, k);
        used_ += k;
        seen(ptr, k);
        return static_cast<ssize_t>(k);
    }
    bool has_buffered() const { return used_ < filled_ || (ssl_ && SSL_pending(ssl_) > 0); }

    ssize_t write(const char* ptr, size_t size) override {
        const auto deadline = Clock::now() + std::chrono::seconds(limits_.write_seconds);
        for (;;) {
            const Moved m = move_bytes(sock_, ssl_, const_cast<char*>(ptr), size, true);
            if (m.bytes >= 0) return m.bytes;
            if (m.wait == 0 || !wait_for(sock_, m.wait, deadline)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = local_;
        port = local_port_;
    }
    int socket() const override { return sock_; }

private:
    // Bytes as they come, waiting at most until the deadline; -1 when none came in time.
    ssize_t receive(char* into, size_t size) {
        for (;;) {
            const Moved m = move_bytes(sock_, ssl_, into, size, false);
            if (m.bytes > 0) return m.bytes;
            if (m.wait == 0) return -1;
            if (!wait_for(sock_, m.wait, deadline())) {
                late_ = true;
                return -1;
            }
        }
    }

    Clock::time_point deadline() const {
        if (!in_body_) return header_deadline_;
        const auto pause = last_byte_ + std::chrono::seconds(limits_.body_pause_seconds);
        const auto pace = body_start_ + std::chrono::seconds(limits_.body_pause_seconds) +
                          std::chrono::seconds(body_bytes_ / std::max<std::size_t>(limits_.body_min_rate, 1));
        return std::min(pause, pace);
    }

    // Follows the bytes read: the blank line that ends the headers starts the body's clock.
    void seen(const char* data, size_t n) {
        const auto now = Clock::now();
        if (in_body_) {
            body_bytes_ += n;
            last_byte_ = now;
            return;
        }
        static constexpr char kEnd[] = "\r\n\r\n";
        for (size_t i = 0; i < n; ++i) {
            matched_ = data[i] == kEnd[matched_] ? matched_ + 1 : (data[i] == '\r' ? 1 : 0);
            if (matched_ == 4) {
                in_body_ = true;
                body_start_ = last_byte_ = now;
                body_bytes_ = n - i - 1;
                return;
            }
        }
    }

    int sock_;
    SSL* ssl_;
    const ConnectionLimits& limits_;
    std::string remote_, local_;
    int remote_port_ = 0, local_port_ = 0;
    char buffer_[4096];
    size_t used_ = 0, filled_ = 0;
    bool in_body_ = false;
    mutable bool late_ = false;
    int matched_ = 0;
    Clock::time_point header_deadline_, body_start_, last_byte_;
    std::size_t body_bytes_ = 0;
};

void refuse_busy(int sock) {
    static const std::string body =
        R"({"code":"PGRST503","message":"Demasiadas conexiones desde esta direccion; intente en unos segundos","details":null,"hint":null})";
    const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\nRetry-After: "
        "5\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // What the client already sent is taken first: closing over unread bytes would reset the
    // connection and lose the answer on the way.
    char scratch[4096];
    for (int i = 0; i < 16 && ::recv(sock, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    (void)::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_WR);
}

void close_socket(int sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// A client still sending a body the answer refused (too large) gets that answer: closing over
// unread bytes resets the connection and loses the answer on its way, so what is waiting is
// read and dropped for a moment after the answer, up to a limit.
void close_after_answer(int sock) {
    int waiting = 0;
    if (::ioctl(sock, FIONREAD, &waiting) == 0 && waiting > 0) {
        ::shutdown(sock, SHUT_WR);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        char scratch[16384];
        std::size_t dropped = 0;
        while (dropped < (64u << 20) && wait_for(sock, POLLIN, deadline)) {
            const ssize_t n = ::recv(sock, scratch, sizeof scratch, 0);
            if (n <= 0) break;
            dropped += static_cast<std::size_t>(n);
        }
    }
    close_socket(sock);
}

}  // namespace

bool serve_connection(int sock, SSL_CTX* tls, const ConnectionLimits& limits, ClientCounts& counts,
                      const std::function<bool()>& running, const ServeOne& serve) {
    // Non-blocking: every wait below is a poll with its own deadline.
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // An answer is written in pieces (head, body): on a kept connection, Nagle would hold the
    // last piece until the client's delayed acknowledgement, about 40 ms a request.
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    int client_port = 0;
    const std::string client = ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0
                                   ? address_of(peer, client_port)
                                   : std::string();
    if (limits.count_per_client && !counts.enter(client, limits.per_client)) {
        if (!tls) refuse_busy(sock);
        close_socket(sock);
        return false;
    }
    SSL* ssl = nullptr;
    bool ok = true;
    if (tls) {
        ssl = SSL_new(tls);
        ok = ssl && SSL_set_fd(ssl, sock) == 1;
        // The handshake has the headers' time.
        const auto deadline = Clock::now() + std::chrono::seconds(limits.header_seconds);
        for (int r; ok && (r = SSL_accept(ssl)) != 1;) {
            const short wait = tls_wants(ssl, r);
            ok = wait != 0 && wait_for(sock, wait, deadline);
        }
    }
    if (ok) {
        GuardedStream stream(sock, ssl, limits, client, client_port);
        for (int left = limits.keep_alive_requests; left > 0 && running(); --left) {
            // The first request starts at once; a further one must begin within the keep-alive time.
            if (left != limits.keep_alive_requests && !stream.has_buffered() &&
                !wait_for(sock, POLLIN, Clock::now() + std::chrono::seconds(limits.keep_alive_seconds)))
                break;
            stream.begin_request();
            bool closed = false;
            if (!serve(stream, left == 1, closed, ssl) || closed || stream.late()) break;
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    close_after_answer(sock);
    if (limits.count_per_client) counts.leave(client);
    return ok;
}

}  // namespace tiquel::cloud
