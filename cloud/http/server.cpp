/*
 * Maps HTTP paths onto CloudService calls and writes the results back as JSON, HTML, PDF or an
 * event stream. The constructor picks a plain or TLS server, sizes its thread pool and registers
 * the routes. Handlers are mostly wrapped by `guarded` or `with_body`, which turn thrown errors
 * into JSON answers; routes that read a body identify the caller first, so a refused caller's body
 * is not parsed. What gets past the wrappers falls to the error and exception handlers at the end.
 * bind() must come before run(), which blocks until stop() is called from elsewhere.
 */
#include "http/server.hpp"

#include "http/guarded_server.hpp"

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

// The answer has the same four keys for each error, with `details` and `hint` null. Retry-After is
// sent only for a positive wait, so zero means no header rather than "retry at once".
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
    // The header counts only when the direct peer is this machine: a client that connects from
    // elsewhere can write whatever it likes into X-Forwarded-For.
    const bool loopback = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
    if (trust_forwarded_for && loopback && req.has_header("X-Forwarded-For")) {
        std::string hops = req.get_header_value("X-Forwarded-For");
        // For "one, two" the text after the last comma is " two", trimmed below to "two". Without
        // a comma the whole value is taken. Earlier entries may come from the client itself, so
        // they are ignored.
        const auto comma = hops.rfind(',');
        if (comma != std::string::npos) hops = hops.substr(comma + 1);
        const auto first = hops.find_first_not_of(' ');
        const auto last = hops.find_last_not_of(' ');
        // The result is cut to 64 bytes because it is text from a header. If nothing but spaces
        // follows the last comma, the peer's own address is returned instead.
        if (first != std::string::npos) return core::utf8_prefix(hops.substr(first, last - first + 1), 64);
    }
    return req.remote_addr;
}

// Size is tested before completeness, so a body that is both too large and cut short gets 413, not
// 400. An empty body counts as `{}`, which lets calls without arguments send nothing.
json parse_body(const core::LimitedBody& body) {
    if (body.too_large) throw CloudError(413, "PGRST413", "La solicitud es demasiado grande");
    if (!body.complete) throw CloudError(400, "PGRST102", "El cuerpo de la solicitud llego incompleto");
    if (body.text.empty()) return json::object();
    json parsed = core::parse_request_json(body.text);
    // The parser reports bad input through a discarded value instead of an exception, so it has to
    // be tested here before anyone uses the result.
    if (parsed.is_discarded())
        throw CloudError(400, "PGRST102",
                         "El cuerpo de la solicitud no es JSON valido o anida mas de " +
                             std::to_string(core::kMaxJsonDepth) + " niveles");
    return parsed;
}

}  // namespace

// `service` is kept by reference and must outlive the server. `options` has been moved from once
// the body runs, so everything below reads `options_`.
CloudServer::CloudServer(CloudService& service, ServerOptions options)
    : service_(service), options_(std::move(options)) {
    ConnectionLimits limits = options_.connections;
    // Behind a proxy all connections come from the proxy's address, and a count per address would
    // make all clients share one allowance.
    if (options_.trust_forwarded_for) limits.count_per_client = false;
    if (!options_.tls_cert.empty()) {
        auto tls = std::make_unique<GuardedServer<httplib::SSLServer>>(limits, options_.tls_cert.c_str(),
                                                                       options_.tls_key.c_str());
        // A certificate or key that fails to load leaves an invalid server object rather than
        // throwing, so the check stops the start here.
        if (!tls->is_valid()) throw std::runtime_error("No se pudo cargar el certificado TLS");
        // widen_backlog() belongs to GuardedServer and cannot be reached through the
        // httplib::Server pointer in `server_`, so a callable remembers the concrete type. The raw
        // pointer is taken before the move empties `tls`; the object itself stays where it is, so
        // the pointer holds as long as `server_` does.
        widen_backlog_ = [s = tls.get()] { s->widen_backlog(); };
        server_ = std::move(tls);
    } else {
        auto plain = std::make_unique<GuardedServer<httplib::Server>>(limits);
        widen_backlog_ = [s = plain.get()] { s->widen_backlog(); };
        server_ = std::move(plain);
    }
    // Listeners hold their threads for as long as they listen: they get threads of their own.
    const std::size_t threads = static_cast<std::size_t>(options_.threads) + service_.channels().capacity();
    // The library calls this when it starts listening and takes ownership of the pool. The
    // constructor has returned by then, hence the copy of `threads`. With 16 request threads and a
    // channel capacity of 100, the pool has 116.
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_payload_max_length(options_.max_body_bytes);

    // Every path answers errors the same way; the device shows `message` unchanged.
    const auto answer = [](const httplib::Request& req, httplib::Response& res, const auto& handle) {
        const auto start = std::chrono::steady_clock::now();
        try {
            handle();
        } catch (const CloudError& e) {
            // The error's own status, code and text reach the device, so a CloudError message has
            // to be written for the user.
            send_error(res, e);
            // What is left of a body not read must not be taken for the next request.
            if (e.status == 413) res.set_header("Connection", "close");
        } catch (const json::exception&) {
            // A JSON value of the wrong type, such as a number where text is read, is the client's
            // mistake and gives 400. This clause must stay above the std::exception one, from
            // which json::exception derives, or it would become a 500.
            send_error(res, CloudError(400, "22023", "Tipo de dato no valido en la solicitud"));
        } catch (const std::exception& e) {
            // The exception's text goes to the log only; the client gets a fixed sentence.
            log::warn("cloud", "error interno en " + core::utf8_prefix(req.path, 200) + ": " + e.what());
            send_error(res, CloudError(500, "XX000", "Error interno de la nube"));
        }
        // This measures the handler alone. For an event stream that is the time to subscribe,
        // since the events are written after the handler has returned.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        log::debug("cloud", req.method + " " + core::utf8_prefix(req.path, 200) + " " + std::to_string(res.status) +
                                " " + std::to_string(ms) + " ms");
    };
    // Both the handler and `answer` are captured by copy, because the stored route outlives the
    // constructor's local variables.
    auto guarded = [answer](auto handler) {
        return httplib::Server::Handler([answer, handler](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, [&] { handler(req, res); });
        });
    };
    // A path with a body: the body is read only when the handler asks for it (after the caller
    // is known), counted as it arrives whether it comes whole, in chunks or compressed.
    auto with_body = [this, answer](auto handler) {
        return httplib::Server::HandlerWithContentReader([this, answer, handler](const httplib::Request& req,
                                                                                 httplib::Response& res,
                                                                                 const httplib::ContentReader& reader) {
            answer(req, res, [&] {
                // `body` reads from the connection when called, so a handler may call it once at
                // most. Its refusals are thrown inside `answer` and so come out as ordinary error
                // answers.
                const auto body = [&] {
                    return parse_body(core::read_limited_body(reader, options_.max_body_bytes,
                                                              req.get_header_value("Content-Length")));
                };
                handler(req, res, body);
            });
        });
    };
    // Absent headers arrive as empty text and authenticate() decides what that means; when it
    // throws, the request ends there. The client address is filled in afterwards, for the sign-in
    // and sign-up calls that pass it on.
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
                     // Repeated keys are kept as separate pairs: `a=1&a=2` gives two entries, so
                     // two conditions on one column both reach the service.
                     for (const auto& [k, v] : req.params) read.params.emplace_back(k, v);
                     // A substring search, because Prefer may list several preferences in one
                     // value.
                     read.count_exact = req.get_header_value("Prefer").find("count=exact") != std::string::npos;
                     // The library sends HEAD requests to the GET handlers, so the method has to
                     // be looked at to tell them apart.
                     read.head = req.method == "HEAD";
                     HttpAnswer a = service_.read_table(caller, read);
                     for (const auto& [k, v] : a.headers) res.set_header(k, v);
                     send_json(res, a.status, a.body);
                 }));
    server_->Post(R"(/rest/v1/rpc/([a-z_]+))",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                      // The caller gets a statement of its own, here and in the routes below: C++
                      // leaves the order of arguments open, so with both calls inside one argument
                      // list the body could be read before the caller is checked.
                      const Caller caller = caller_of(req);
                      send_json(res, 200, core::answer_text(service_.call(caller, req.matches[1], body())));
                  }));
    // The billing service: its answers and errors keep their own shape ({"error": {...}}), a
    // refusal of the caller or of the body included.
    const auto billing = [](httplib::Response& res, const auto& handle) {
        // Only CloudError is caught here and put into the billing shape through api_error(); other
        // exceptions travel on to `answer`.
        HttpAnswer a;
        try {
            a = handle();
        } catch (const CloudError& e) {
            a = api_error(e.status, e.what());
        }
        send_json(res, a.status, a.body);
    };
    server_->Post(
        R"(/api/sunat/(boleta|invoice|credit-note|register-signed))",
        with_body([this, caller_of, billing](const httplib::Request& req, httplib::Response& res, const auto& body) {
            billing(res, [&] {
                const Caller caller = caller_of(req);  // before the body is read
                return service_.billing_document(caller, req.matches[1], body());
            });
        }));
    const auto admin = [this](const httplib::Request& req, const Caller& caller, const nlohmann::json& body) {
        const std::string method = req.method == "GET" ? "GET" : "PUT";
        // The route patterns let only `config` or `certificate` into the second group, so whatever
        // is not `config` is the certificate. A new word in those patterns needs a branch here.
        return req.matches[2] == "config" ? service_.billing_config(caller, req.matches[1], method, body)
                                          : service_.billing_certificate(caller, req.matches[1], method, body);
    };
    server_->Post(
        R"(/api/sunat/admin/companies/([^/]+)/signing-key)",
        with_body([this, caller_of, billing](const httplib::Request& req, httplib::Response& res, const auto& body) {
            billing(res, [&] {
                const Caller caller = caller_of(req);
                const bool loopback = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
                // The last argument tells the service whether the peer is on this machine or the
                // server itself speaks TLS; what follows from that is decided there.
                HttpAnswer a = service_.billing_signing_key(caller, req.matches[1], body(),
                                                            loopback || !options_.tls_cert.empty());
                // Headers are copied here because `billing` sends only the status and the body of
                // the answer.
                for (const auto& [k, v] : a.headers) res.set_header(k, v);
                return a;
            });
        }));
    server_->Get(R"(/api/sunat/admin/companies/([^/]+)/(config|certificate))",
                 guarded([caller_of, admin, billing](const httplib::Request& req, httplib::Response& res) {
                     // No body is read on this route, so `admin` receives a JSON null in its
                     // place.
                     billing(res, [&] { return admin(req, caller_of(req), nullptr); });
                 }));
    server_->Put(
        R"(/api/sunat/admin/companies/([^/]+)/(config|certificate))",
        with_body([caller_of, admin, billing](const httplib::Request& req, httplib::Response& res, const auto& body) {
            billing(res, [&] {
                const Caller caller = caller_of(req);
                return admin(req, caller, body());
            });
        }));
    server_->Post("/functions/v1/device-access-check",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                      const Caller caller = caller_of(req);
                      send_json(res, 200, core::answer_text(service_.device_access_check(caller, body())));
                  }));
    server_->Post("/functions/v1/invite-admin",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                      const Caller caller = caller_of(req);
                      send_json(res, 200, core::answer_text(service_.invite_admin(caller, body())));
                  }));
    server_->Post("/auth/v1/signup",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                      const Caller caller = caller_of(req);
                      send_json(res, 200, core::answer_text(service_.sign_up(body(), caller.client)));
                  }));
    server_->Post("/auth/v1/token",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                      const Caller caller = caller_of(req);
                      // The grant type comes from the query string, not from the body. An absent
                      // or unknown one is refused without the body being read.
                      const std::string grant = req.get_param_value("grant_type");
                      if (grant == "password") {
                          send_json(res, 200, core::answer_text(service_.sign_in_with_password(body(), caller.client)));
                      } else if (grant == "refresh_token") {
                          send_json(res, 200, core::answer_text(service_.refresh(body())));
                      } else {
                          throw CloudError(400, "unsupported_grant_type", "Forma de inicio de sesion no soportada");
                      }
                  }));
    server_->Post("/auth/v1/recover",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                      // The result is dropped on purpose: the call is made for the exception that
                      // ends a refused request before its body is read.
                      caller_of(req);
                      send_json(res, 200, core::answer_text(service_.recover(body())));
                  }));
    // A mailed link opened in a browser: on to the application with the session, or a page
    // that says the link is spent.
    server_->Get("/auth/v1/verify", [this](const httplib::Request& req, httplib::Response& res) {
        // This route is not wrapped in `guarded`, since a person in a browser should see a page
        // and not JSON. Exceptions other than CloudError go to the exception handler below.
        try {
            // For such a token only the instructions are shown. verify_link() is not called, so
            // opening the page does not itself verify the token.
            if (service_.pasted_only(req.get_param_value("token"))) {
                res.set_header("Cache-Control", "no-store");
                res.set_content(
                    "<!doctype html><meta charset=\"utf-8\"><title>Tiquel</title><p>Este enlace se usa "
                    "dentro de Tiquel: copie la dirección de esta página y péguela en la pantalla de "
                    "inicio, en «¿Tiene un enlace del correo?». Sirve una sola vez.</p>",
                    "text/html; charset=utf-8");
                return;
            }
            // 303 makes the browser fetch the new address with GET. If verify_link() throws on the
            // next line, the catch below replaces this status with the error's.
            res.status = 303;
            res.set_header("Location", service_.verify_link(req.get_param_value("token")));
            // The redirect carries a session, so no cache may keep it.
            res.set_header("Cache-Control", "no-store");
        } catch (const CloudError& e) {
            res.status = e.status;
            res.set_content(
                std::string("<!doctype html><meta charset=\"utf-8\"><title>Tiquel</title><p>") + e.what() + "</p>",
                "text/html; charset=utf-8");
        }
    });
    // The same link's token pasted into the application.
    server_->Post("/auth/v1/verify",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                      caller_of(req);
                      const json given = body();
                      // `contains` must come before `[]`, because reading a missing key of a const
                      // JSON object is undefined. A missing or non-text token is passed on as
                      // empty text, and verify() gives the answer.
                      const std::string token =
                          given.is_object() && given.contains("token") && given["token"].is_string()
                              ? given["token"].get<std::string>()
                              : "";
                      json session = service_.verify(token);
                      // The caller here is the application itself and not a browser to be sent on,
                      // so the redirect target is left out of the session. Erasing a key that is
                      // absent does nothing.
                      session.erase("redirect_to");
                      send_json(res, 200, core::answer_text(session));
                  }));
    server_->Post("/auth/v1/logout",
                  with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto&) {
                      service_.sign_out(caller_of(req));
                      res.status = 204;
                  }));
    server_->Get("/auth/v1/user", guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                     send_json(res, 200, core::answer_text(service_.user(caller_of(req))));
                 }));
    server_->Put("/auth/v1/user",
                 with_body([this, caller_of](const httplib::Request& req, httplib::Response& res, const auto& body) {
                     const Caller caller = caller_of(req);
                     send_json(res, 200, core::answer_text(service_.update_user(caller, body())));
                 }));
    // Wake-up calls as server-sent events: "subscribed" first, then one event per call, and
    // a comment every 15 s so that a dead connection is noticed.
    server_->Get(R"(/realtime/v1/channel/([a-z]+:[A-Za-z0-9_.-]+))",
                 guarded([this, caller_of](const httplib::Request& req, httplib::Response& res) {
                     const std::string topic = req.matches[1];
                     // The right to listen is checked before subscribing, so a refused caller
                     // takes up no place.
                     const Listener who = service_.check_channel(caller_of(req), topic);
                     auto sub = service_.channels().subscribe(topic, who);
                     // A null subscription means that no place was free; it is answered as 503
                     // while the response is still ordinary JSON, before any stream has begun.
                     if (!sub) throw CloudError(503, "PGRST000", "Demasiados equipos escuchando; intente mas tarde");
                     // The flag sits behind a shared pointer because the provider below is a
                     // const, copyable callable: a plain captured bool could not be changed, and
                     // copies would not share it.
                     auto sent_first = std::make_shared<bool>(false);
                     res.set_header("Cache-Control", "no-store");
                     // The library calls the first function again and again until it returns
                     // false, and each call writes one event. The second runs once the response is
                     // finished, also after a failed write, and gives the listener's place back;
                     // without it places would run out.
                     res.set_chunked_content_provider(
                         "text/event-stream",
                         [sub, sent_first](std::size_t, httplib::DataSink& sink) {
                             if (!*sent_first) {
                                 *sent_first = true;
                                 const std::string hello = "event: subscribed\ndata: {}\n\n";
                                 return sink.write(hello.data(), hello.size());
                             }
                             // Tested before waiting, so that a subscription closed by stop() ends
                             // its stream instead of starting another wait.
                             if (sub->closed()) return false;
                             // No message within 15,000 ms gives the ping. Its leading colon marks
                             // a comment, which event-stream clients ignore, and the blank line
                             // after each block is what completes an event.
                             const auto message = sub->next(15'000);
                             const std::string text =
                                 message ? "event: " + message->event + "\ndata: " + message->payload + "\n\n"
                                         : std::string(": ping\n\n");
                             // A failed write returns false and ends the stream, which is how a
                             // vanished listener is found.
                             return sink.write(text.data(), text.size());
                         },
                         [this, sub, topic](bool) { service_.channels().unsubscribe(topic, sub); });
                 }));
    // The receipt link a customer received: public, the receipt and nothing else.
    const auto receipt_headers = [](httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        // With everything denied by default the page can run no script and load nothing from
        // outside: only inline styles and images embedded as data work. A receipt template that
        // needs more has to change this line too.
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
    // The identifier must be exactly 22 characters; other lengths match neither receipt route and
    // end in the general 404. The dot is outside the identifier's character set, so the route
    // below cannot match a .pdf path.
    server_->Get(R"(/b/([A-Za-z0-9_-]{22})\.pdf)",
                 guarded([this, receipt_headers, receipt_missing](const httplib::Request& req, httplib::Response& res) {
                     // The headers are set before the lookup so that the "not found" page carries
                     // them as well.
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
    // Any other path with a body is answered without reading the body.
    const auto unknown = with_body([](const httplib::Request& req, httplib::Response& res, const auto&) {
        // The unread body is still on the connection and would be taken for the next request, so
        // the connection is closed. The header is set before the throw and survives it, because
        // the error is written to the same response.
        res.set_header("Connection", "close");
        throw CloudError(404, "PGRST404", "No existe la ruta " + core::utf8_prefix(req.path, 200));
    });
    // The library takes the first matching route in the order of registration, so these patterns
    // must stay after the specific ones. A new POST or PUT route with a body added below them
    // would never be reached.
    server_->Post(".*", unknown);
    server_->Put(".*", unknown);
    server_->Patch(".*", unknown);
    server_->Delete(".*", unknown);
    // Answers without authentication and without touching the service, so it shows that the HTTP
    // server responds and no more.
    server_->Get("/health",
                 [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, R"({"ok":true})"); });
    // Runs for error statuses, including those set by handlers, so an answer that already has a
    // body is left alone. What remains are refusals by the library itself, such as a GET for an
    // unknown path, which has no catch-all route above.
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
        // An exception_ptr can only be examined by throwing it again. Errors from wrapped routes
        // derived from std::exception were already answered there.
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

// Defined here because the header only forward-declares httplib::Server, and destroying the
// unique_ptr needs the complete type.
CloudServer::~CloudServer() = default;

int CloudServer::bind() {
    // The two library calls report differently, one with a port number and the other with true or
    // false; both are brought to a port, or to a value of zero or less on failure.
    const int port = options_.port == 0 ? server_->bind_to_any_port(options_.bind)
                                        : (server_->bind_to_port(options_.bind, options_.port) ? options_.port : -1);
    if (port <= 0)
        throw std::runtime_error("No se pudo abrir el puerto " + std::to_string(options_.port) + " en " +
                                 options_.bind);
    // The socket exists only after a successful bind, so the backlog cannot be widened earlier.
    widen_backlog_();
    return port;
}

// Blocks the calling thread, and relies on bind() having opened the socket.
void CloudServer::run() { server_->listen_after_bind(); }

void CloudServer::stop() {
    // Channels are closed first so that their streams can end: each open one occupies a pool
    // thread, and run() returns only after the pool's threads have finished.
    service_.channels().close_all();
    server_->stop();
}

}  // namespace tiquel::cloud
