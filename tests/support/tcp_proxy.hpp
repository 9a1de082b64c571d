/*
 * Listens on a free loopback port and gives each connection it does not refuse a thread that
 * copies bytes both ways between the client and the target port. The mode is read once, when a
 * connection is accepted, so set_mode changes later connections and leaves running ones alone. The
 * relay threads read the drop_only text without a lock, so it has to be set before traffic starts.
 * On destruction a shared flag ends the accept loop first and the relays after it.
 */
#pragma once
// A TCP relay between the device and the cloud that can fail the way networks fail: refuse
// every connection, or deliver a request and drop the connection before the answer comes
// back (the cloud did the work, the device never hears of it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tiquel::test {

class TcpProxy {
public:
    enum class Mode { Pass, Refuse, DropAnswer };

    explicit TcpProxy(int target_port) : target_port_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0)
            throw std::runtime_error("proxy: no se pudo escuchar");
        // The port was left at zero, so bind picked a free one and getsockname tells which.
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~TcpProxy() {
        // Raised before the joins: both loops wake from poll at least every 100 ms and look at it.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        // Only the accept thread adds to this vector, so once that thread is joined it can be
        // walked without a lock.
        for (auto& t : connections_) t.join();
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set_mode(Mode m) { mode_ = m; }
    // With DropAnswer, drop only the answers to requests whose first bytes contain this text.
    void drop_only(std::string text) { drop_only_ = std::move(text); }
    // Requests delivered to the cloud whose answers were dropped.
    int dropped() const { return dropped_; }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            // The kernel has already completed the handshake, so a refused client does connect and
            // then finds the connection closed.
            if (mode_ == Mode::Refuse) {
                ::close(client);
                continue;
            }
            connections_.emplace_back([this, client, mode = mode_.load()] { relay(client, mode); });
        }
    }

    void relay(int client, Mode mode) {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(target_port_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        std::vector<char> buf(65536);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        bool open = true;
        // Without a text every answer is dropped; with one, this stays false until a request
        // contains it.
        bool drop = mode == Mode::DropAnswer && drop_only_.empty();
        while (open && !stopping_) {
            if (::poll(fds, 2, 100) < 0) break;
            for (int i = 0; i < 2 && open; ++i) {
                // A hang-up or an error is read too: the read then returns zero or less and ends
                // the relay in both directions.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
                if (n <= 0) {
                    open = false;
                    break;
                }
                // The text has to lie within one read of the client's bytes. Once found, drop
                // stays set for the rest of the connection.
                if (i == 0 && mode == Mode::DropAnswer && !drop &&
                    std::string(buf.data(), static_cast<std::size_t>(n)).find(drop_only_) != std::string::npos)
                    drop = true;
                if (i == 1 && drop) {
                    // The cloud answered: the request went through. The device never sees it.
                    ++dropped_;
                    open = false;
                    break;
                }
                const int to = i == 0 ? server : client;
                // A write may take fewer bytes than offered, so the loop goes on until the whole
                // chunk is sent.
                for (ssize_t off = 0; off < n;) {
                    const ssize_t w = ::write(to, buf.data() + off, static_cast<std::size_t>(n - off));
                    if (w <= 0) {
                        open = false;
                        break;
                    }
                    off += w;
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    int target_port_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<int> dropped_{0};
    std::string drop_only_;
    std::thread thread_;
    std::vector<std::thread> connections_;
};

}  // namespace tiquel::test
