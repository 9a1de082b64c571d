#include "http/server.hpp"

#include <httplib.h>

#include <chrono>

#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tiquel::cloud {
namespace {

using nlohmann::json;

void send_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, const CloudError& e) {
    if (e.retry_after > 0) res.set_header("Retry-After", std::to_string(e.retry_after));
    // A message may carry request text: bad bytes are replaced, the answer is always written.
    send_json(
        res, e.status,
        core::answer_text(json{{"code", e.code}, {"message", e.what()}, {"details", nullptr}, {"hint", nullptr}}));
}

// Where the request came from; behind a reverse proxy on this machine, the address the proxy
// saw (the last one it added to X-Forwarded-For).
std::string client_address(const httplib::Request& req, bool trust_forwarded_for) {
    const bool loopback = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
    if (trust_forwarded_for && loopback && req.has_header("X-Forwarded-For")) {
        std::string hops = req.get_header_value("X-Forwarded-For");
        const auto comma = hops.rfind(',');
        if (comma != std::string::npos) hops = hops.substr(comma + 1);
        const auto first = hops.find_first_not_of(' ');
        const auto last = hops.find_last_not_of(' ');
        if (first != std::string::npos) return core::utf8_prefix(hops.substr(first, last - first + 1), 64);
    }
    return req.remote_addr;
}

json parse_body(const httplib::Request& req) {
    if (req.body.empty()) return json::object();
    json body = core::parse_request_json(req.body);
    if (body.is_discarded())
        throw CloudError(400, "PGRST102",
                         "El cuerpo de la solicitud no es JSON valido o anida mas de " +
                             std::to_string(core::kMaxJsonDepth) + " niveles");
    return body;
}

}  // namespace

CloudServer::CloudServer(CloudService& service, ServerOptions options)
    : service_(service), options_(std::move(options)) {
    if (!options_.tls_cert.empty()) {
        server_ = std::make_unique<httplib::SSLServer>(options_.tls_cert.c_str(), options_.tls_key.c_str());
        if (!server_->is_valid()) throw std::runtime_error("No se pudo cargar el certificado TLS");
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Listeners hold their threads for as long as they listen: they get threads of their own.
    const std::size_t threads = static_cast<std::size_t>(options_.threads) + service_.channels().capacity();
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_payload_max_length(options_.max_body_bytes);
    server_->set_read_timeout(30, 0);
    server_->set_write_timeout(30, 0);

    // Every path answers errors the same way; the device shows `message` unchanged.
    auto guarded = [this](auto handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            const auto start = std::chrono::steady_clock::now();
            try {
                handler(req, res);
            } catch (const CloudError& e) {
                send_error(res, e);
            } catch (const json::exception&) {
                send_error(res, CloudError(400, "22023", "Tipo de dato no valido en la solicitud"));
            } catch (const std::exception& e) {
                log::warn("cloud", std::string("error interno en ") + req.path + ": " + e.what());
                send_error(res, CloudError(500, "XX000", "Error interno de la nube"));
            }
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            log::debug("cloud", req.method + " " + req.path + " " + std::to_string(res.status) + " " +
                                    std::to_string(ms) + " ms");
        };
    };
    auto caller_of = [this](const httplib::Request& req) {
        Caller caller =
            service_.authenticate(req.get_header_value("apikey"), req.get_header_value("Authorization"),
                                  req.get_header_value("x-device-id"), req.get_header_value("x-device-secret"));
        caller.client = client_address(req, options_.trust_forwarded_for);
        return caller;
    };

    server_->Get(R"(/rest/v1/([a-z_]+))",
                 guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                     const Caller caller = caller_of(req);
                     ReadRequest read;
                     read.table = req.matches[1];
                     for (const auto& [k, v] : req.params) read.params.emplace_back(k, v);
                     read.count_exact = req.get_header_value("Prefer").find("count=exact") != std::string::npos;
                     read.head = req.method == "HEAD";
                     HttpAnswer a = service_.read_table(caller, read);
                     for (const auto& [k, v] : a.headers) res.set_header(k, v);
                     send_json(res, a.status, a.body);
                 }));
    server_->Post(R"(/rest/v1/rpc/([a-z_]+))",
                  guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                      const Caller caller = caller_of(req);
                      send_json(res, 200, core::answer_text(service_.call(caller, req.matches[1], parse_body(req))));
                  }));
    server_->Post("/functions/v1/device-access-check",
                  guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                      const Caller caller = caller_of(req);
                      send_json(res, 200, core::answer_text(service_.device_access_check(caller, parse_body(req))));
                  }));
    server_->Post("/auth/v1/signup", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                      const Caller caller = caller_of(req);
                      send_json(res, 200, core::answer_text(service_.sign_up(parse_body(req), caller.client)));
                  }));
    server_->Post("/auth/v1/token", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                      const Caller caller = caller_of(req);
                      const std::string grant = req.get_param_value("grant_type");
                      if (grant == "password") {
                          send_json(res, 200,
                                    core::answer_text(service_.sign_in_with_password(parse_body(req), caller.client)));
                      } else if (grant == "refresh_token") {
                          send_json(res, 200, core::answer_text(service_.refresh(parse_body(req))));
                      } else {
                          throw CloudError(400, "unsupported_grant_type", "Forma de inicio de sesion no soportada");
                      }
                  }));
    server_->Post("/auth/v1/recover", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                      caller_of(req);
                      send_json(res, 200, core::answer_text(service_.recover(parse_body(req))));
                  }));
    // A mailed link opened in a browser: on to the application with the session, or a page
    // that says the link is spent.
    server_->Get("/auth/v1/verify", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            res.status = 303;
            res.set_header("Location", service_.verify_link(req.get_param_value("token")));
            res.set_header("Cache-Control", "no-store");
        } catch (const CloudError& e) {
            res.status = e.status;
            res.set_content(
                std::string("<!doctype html><meta charset=\"utf-8\"><title>Tiquel</title><p>") + e.what() + "</p>",
                "text/html; charset=utf-8");
        }
    });
    // The same link's token pasted into the application.
    server_->Post("/auth/v1/verify", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                      caller_of(req);
                      const auto body = parse_body(req);
                      const std::string token = body.is_object() && body.contains("token") && body["token"].is_string()
                                                    ? body["token"].get<std::string>()
                                                    : "";
                      json session = service_.verify(token);
                      session.erase("redirect_to");
                      send_json(res, 200, core::answer_text(session));
                  }));
    server_->Post("/auth/v1/logout", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                      service_.sign_out(caller_of(req));
                      res.status = 204;
                  }));
    server_->Get("/auth/v1/user", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                     send_json(res, 200, core::answer_text(service_.user(caller_of(req))));
                 }));
    server_->Put("/auth/v1/user", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                     const Caller caller = caller_of(req);
                     send_json(res, 200, core::answer_text(service_.update_user(caller, parse_body(req))));
                 }));
    // Wake-up calls as server-sent events: "subscribed" first, then one event per call, and
    // a comment every 15 s so that a dead connection is noticed.
    server_->Get(R"(/realtime/v1/channel/([a-z]+:[A-Za-z0-9_.-]+))",
                 guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                     const std::string topic = req.matches[1];
                     const Listener who = service_.check_channel(caller_of(req), topic);
                     auto sub = service_.channels().subscribe(topic, who);
                     if (!sub) throw CloudError(503, "PGRST000", "Demasiados equipos escuchando; intente mas tarde");
                     auto sent_first = std::make_shared<bool>(false);
                     res.set_header("Cache-Control", "no-store");
                     res.set_chunked_content_provider(
                         "text/event-stream",
                         [sub, sent_first](std::size_t, httplib::DataSink& sink) {
                             if (!*sent_first) {
                                 *sent_first = true;
                                 const std::string hello = "event: subscribed\ndata: {}\n\n";
                                 return sink.write(hello.data(), hello.size());
                             }
                             if (sub->closed()) return false;
                             const auto message = sub->next(15'000);
                             const std::string text =
                                 message ? "event: " + message->event + "\ndata: " + message->payload + "\n\n"
                                         : std::string(": ping\n\n");
                             return sink.write(text.data(), text.size());
                         },
                         [this, sub, topic](bool) { service_.channels().unsubscribe(topic, sub); });
                 }));
    // The receipt link a customer received: public, the receipt and nothing else.
    const auto receipt_headers = [](httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
                       "form-action 'none'; frame-ancestors 'none'");
    };
    const auto receipt_missing = [](httplib::Response& res) {
        res.status = 404;
        res.set_content(
            "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>Comprobante no "
            "encontrado</title><p>Este comprobante no existe o el enlace esta incompleto.</p></html>",
            "text/html; charset=utf-8");
    };
    server_->Get(R"(/b/([A-Za-z0-9_-]{22})\.pdf)",
                 guarded([this, receipt_headers, receipt_missing](const httplib::Request& req, httplib::Response& res) {
                     receipt_headers(res);
                     const auto pdf = service_.receipt_pdf(req.matches[1]);
                     if (!pdf) return receipt_missing(res);
                     res.set_header("Content-Disposition", "inline; filename=\"comprobante.pdf\"");
                     res.set_content(std::string(pdf->begin(), pdf->end()), "application/pdf");
                 }));
    server_->Get(R"(/b/([A-Za-z0-9_-]{22}))",
                 guarded([this, receipt_headers, receipt_missing](const httplib::Request& req, httplib::Response& res) {
                     receipt_headers(res);
                     const auto page = service_.receipt_page(req.matches[1]);
                     if (!page) return receipt_missing(res);
                     res.set_content(*page, "text/html; charset=utf-8");
                 }));
    server_->Get("/health",
                 [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, R"({"ok":true})"); });
    server_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            send_error(res, CloudError(413, "PGRST413", "La solicitud es demasiado grande"));
        else if (res.status == 404)
            send_error(res, CloudError(404, "PGRST404", "No existe la ruta " + core::utf8_prefix(req.path, 200)));
    });
    // Whatever escapes a handler ends here: a 500 with our own sentence, the details only in
    // the log (never in a header), and the server goes on.
    server_->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            log::warn("cloud", "error interno en " + core::utf8_prefix(req.path, 200) + ": " + e.what());
        } catch (...) {
            log::warn("cloud", "error interno en " + core::utf8_prefix(req.path, 200));
        }
        send_error(res, CloudError(500, "XX000", "Error interno de la nube"));
    });
}

CloudServer::~CloudServer() = default;

int CloudServer::bind() {
    const int port = options_.port == 0 ? server_->bind_to_any_port(options_.bind)
                                        : (server_->bind_to_port(options_.bind, options_.port) ? options_.port : -1);
    if (port <= 0)
        throw std::runtime_error("No se pudo abrir el puerto " + std::to_string(options_.port) + " en " +
                                 options_.bind);
    return port;
}

void CloudServer::run() { server_->listen_after_bind(); }

void CloudServer::stop() {
    service_.channels().close_all();
    server_->stop();
}

}  // namespace tiquel::cloud
