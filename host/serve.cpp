/*
 * Serves the embedded interface files and the command table over HTTP on 127.0.0.1. Each routed
 * request first passes the Host check; a command then goes through origin, token, body size and
 * JSON checks before it reaches the table, while a GET looks up an embedded file. bind() must come
 * before run(), because it sets the host and origin that requests are compared with. run() blocks
 * its thread until stop() comes from another one.
 */
#include "serve.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <stdexcept>

#include "core/commands.hpp"
#include "core/log.hpp"
#include "csp.hpp"
#include "embedded/embedded_files.hpp"

namespace tiquel::host {
namespace {

constexpr std::size_t kMaxBody = 32u << 20;  // a receipt with a raster logo is well below

void send_error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(core::answer_text(core::Json{{"error", message}}), "application/json");
}

// CRYPTO_memcmp needs equal lengths, hence the size test first, and its time does not tell where
// the texts differ. A missing header reads as empty text and fails on size.
bool same_secret(const std::string& given, const std::string& expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The switch has no default, so a compiler can warn when a new Kind lacks a status; the last
// return covers values outside the enum.
int status_of(core::Outcome::Kind kind) {
    switch (kind) {
        case core::Outcome::Kind::Ok: return 200;
        case core::Outcome::Kind::UnknownCommand: return 404;
        case core::Outcome::Kind::BadArguments: return 400;
        case core::Outcome::Kind::Failed: return 422;
        case core::Outcome::Kind::Internal: return 500;
    }
    return 500;
}

}  // namespace

// Each byte gives two digits, high half first: 0xAF becomes "af", so 32 bytes make 64 characters.
// Without random bytes it throws instead of returning a weaker token.
std::string new_launch_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("sin generador aleatorio");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0xF];
    }
    return token;
}

// Holds the table by reference, so the table must outlive the server. own_host and own_origin stay
// empty until bind() knows the port.
struct LoopbackServer::Impl {
    core::CommandTable& table;
    std::string token;
    httplib::Server server;
    std::string own_host;    // "127.0.0.1:<port>"
    std::string own_origin;  // "http://127.0.0.1:<port>"

    Impl(core::CommandTable& t, std::string tok) : table(t), token(std::move(tok)) {}

    // Routes are tried in the order they are added, so the /ipc/ route must stay ahead of the
    // catch-all ".*" ones.
    void install() {
        server.set_payload_max_length(kMaxBody);
        // The library's default adds SO_REUSEPORT, which would let a second program share
        // the port and take half of the requests: the port is this program's alone.
        server.set_socket_options([](int sock) {
            // Lets a new run bind the same port while connections of the previous run are still in
            // TIME_WAIT.
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // A page of another site that reaches this port through a renamed host (DNS
        // rebinding) must not even read the files.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // The match is exact, so "localhost:<port>" is refused too, as is a request without
            // the header. Handled ends the request before any route sees it.
            if (req.get_header_value("Host") != own_host) {
                send_error(res, 403, "Acceso no permitido");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The body is read only after the token and the page are checked, and counted as it
        // arrives (in chunks or compressed alike).
        server.Post(R"(/ipc/([A-Za-z0-9_.\-]+))",
                    [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                        handle_command(req, res, read);
                    });
        const auto unknown = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
            // The body was not read, and on a kept connection its bytes would be taken for the
            // next request.
            res.set_header("Connection", "close");
            send_error(res, 404, "No encontrado");
        };
        server.Post(".*", unknown);
        server.Put(".*", unknown);
        server.Patch(".*", unknown);
        server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) { serve_file(req, res); });
    }

    void handle_command(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        // Origin is compared only when present, since clients other than browsers may leave it
        // out; the token is required either way.
        if (req.has_header("Origin") && req.get_header_value("Origin") != own_origin) {
            send_error(res, 403, "Acceso no permitido");
            return;
        }
        if (!same_secret(req.get_header_value("x-tiquel-token"), token)) {
            send_error(res, 403, "Acceso no permitido");
            return;
        }
        // The route's pattern limits the name to letters, digits and "_.-", so it can go into the
        // messages below as it is.
        const std::string name = req.matches[1];
        const core::LimitedBody body = core::read_limited_body(read, kMaxBody, req.get_header_value("Content-Length"));
        if (body.too_large) {
            // Reading stopped at the limit, so the rest of the body may still be on its way and
            // the connection cannot be reused.
            res.set_header("Connection", "close");
            send_error(res, 413, "Los argumentos del comando " + name + " son demasiado grandes");
            return;
        }
        if (!body.complete) {
            send_error(res, 400, "Los argumentos del comando " + name + " llegaron incompletos");
            return;
        }
        // A command sent without a body gets an empty object, not a parse error.
        core::Json args = core::Json::object();
        if (!body.text.empty()) {
            args = core::parse_request_json(body.text);
            if (args.is_discarded()) {
                send_error(res, 400,
                           "Los argumentos del comando " + name + " no son JSON valido (o anidan mas de " +
                               std::to_string(core::kMaxJsonDepth) + " niveles)");
                return;
            }
        }
        // The library handles connections on a pool of threads, so calls into the table can
        // overlap.
        const core::Outcome outcome = table.call(name, args);
        if (outcome.ok()) {
            res.status = 200;
            res.set_content(core::answer_text(outcome.value), "application/json");
        } else {
            send_error(res, status_of(outcome.kind), outcome.error);
        }
        res.set_header("Cache-Control", "no-store");
    }

    // Needs no token: a browser opening the page cannot add the x-tiquel-token header, and the
    // page must load before its script can send one.
    static void serve_file(const httplib::Request& req, httplib::Response& res) {
        const EmbeddedFile* file = find_embedded_file(req.path);
        if (file == nullptr) {
            res.status = 404;
            res.set_content("No encontrado", "text/plain; charset=utf-8");
            return;
        }
        res.status = 200;
        res.set_content(read_embedded_file(*file), std::string(content_type_for(file->path)));
        // The browser may keep a copy but must ask again before using it, so files from an older
        // build are not shown unchecked.
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (file->path == "/index.html") {
            res.set_header("Content-Security-Policy", content_security_policy());
            res.set_header("Referrer-Policy", "no-referrer");
        }
    }
};

LoopbackServer::LoopbackServer(core::CommandTable& table, std::string token)
    : impl_(std::make_unique<Impl>(table, std::move(token))) {
    // The handlers capture the Impl's address, which stays fixed because it lives on the heap
    // behind impl_.
    impl_->install();
}

LoopbackServer::~LoopbackServer() { stop(); }

int LoopbackServer::bind(int port) {
    int bound = port;
    if (port == 0) {
        bound = impl_->server.bind_to_any_port("127.0.0.1");
    } else if (!impl_->server.bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound <= 0) throw std::runtime_error("no se pudo abrir el puerto " + std::to_string(port) + " en 127.0.0.1");
    impl_->own_host = "127.0.0.1:" + std::to_string(bound);
    impl_->own_origin = "http://" + impl_->own_host;
    return bound;
}

void LoopbackServer::run() {
    // A listening error is logged, not thrown, so the caller still reaches its own cleanup after
    // run().
    if (!impl_->server.listen_after_bind()) log::warn("host", "el servidor local termino con error");
}

void LoopbackServer::stop() { impl_->server.stop(); }

// Turns true only once the server listens, not after bind(); a caller that wants stop() to take
// effect waits for this.
bool LoopbackServer::running() const { return impl_->server.is_running(); }

}  // namespace tiquel::host
