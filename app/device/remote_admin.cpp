/*
 * Lets an administrator into a device through a chain of callbacks: cloud login, device trust,
 * remote session, download of the business and a check of the local role. A trusted device goes
 * from enter straight to start_session; otherwise enter signs out and keeps the credentials in
 * memory, and confirm signs in again once the code is accepted. The stored business key marks the
 * remote session and is removed together with the cloud login. Failures reach the screen as text
 * through `done`, where nothing at all means success.
 */
#include "device/remote_admin.hpp"

#include <algorithm>
#include <cctype>

#include "core/log.hpp"
#include "core/text.hpp"
#include "store/settings.hpp"

namespace tiquel::device {

using nlohmann::json;

namespace {

const char* const kNeedsInternet = kAdminNeedsInternet;
const char* const kNoCloud = kAdminNoCloud;
const char* const kBadLogin = kAdminBadLogin;
const char* const kOnlyAdmin = "Solo un administrador del negocio puede entrar en este equipo.";

}  // namespace

RemoteAdmin::RemoteAdmin(RemoteAdminOptions options) : options_(std::move(options)) {}

// Ends the lifetime that run's callbacks watch, so an answer arriving later is dropped instead of
// reaching a destroyed object.
RemoteAdmin::~RemoteAdmin() { alive_.end(); }

std::optional<std::string> RemoteAdmin::business() const { return options_.settings->get(kRemoteAdminKey); }

// Dereferences the connection, so callers must know there is one; run checks that first. The
// device identity is read anew for each client.
sync::CloudClient RemoteAdmin::client(const std::string& token) const {
    const auto id = options_.access->effective();
    return sync::CloudClient(*options_.connection(), {token, id.deviceId, id.secret}, 30);
}

void RemoteAdmin::run(std::function<Answer(const sync::CloudClient&)> call, const std::string& token,
                      std::function<void(Answer)> then) {
    // Without a configured cloud, `then` is called before run returns, with an answer marked as a
    // network error, so callers treat it like a lost connection.
    if (!options_.connection()) {
        Answer none;
        none.network_error = true;
        none.error = "fetch failed: este equipo no tiene una nube configurada";
        then(std::move(none));
        return;
    }
    core::run_then<sync::CloudAnswer>(
        options_.offload, [c = client(token), call = std::move(call)] { return call(c); },
        [alive = alive_.watch(), then = std::move(then)](Answer a) {
            if (alive) then(std::move(a));
        });
}

void RemoteAdmin::enter(const std::string& raw_email, const std::string& password, Outcome done) {
    if (!options_.online()) {
        done(std::string(kNeedsInternet));
        return;
    }
    const std::string email = core::normalised_email(raw_email);
    if (email.empty() || password.empty() || password.size() > 1024) {
        done(std::string(kBadLogin));
        return;
    }
    // "Enviar otro código" sends a new code: not while the address is locked, nor within a
    // minute of the last one.
    {
        // Parsing without exceptions turns damaged text into a discarded value, which counters_for
        // reads as zero counters.
        const auto map = json::parse(options_.settings->get(kAdminCodeKey).value_or("{}"), nullptr, false);
        if (auto refusal = code_send_refusal(counters_for(map, email), options_.access->now_ms())) {
            done(*refusal);
            return;
        }
    }
    sign_in(email, password, done, [this, email, password, done] {
        // token() is read inside this callback, after the login succeeded, so the call carries the
        // new login.
        run([](const sync::CloudClient& c) { return c.rpc("begin_admin_device_trust", json::object()); }, token(),
            [this, email, password, done](Answer a) {
                if (!a.ok) {
                    // The login had already succeeded, so it must be closed when the trust check
                    // fails.
                    sign_out();
                    done(a.network_error ? std::string(kNoCloud) : a.error);
                    return;
                }
                if (a.body == "TRUSTED") {
                    start_session(email, done);
                    return;
                }
                // A code went to the address: the login ends until it is typed.
                sign_out();
                code_email_ = email;
                code_password_ = password;
                // Only lastSentAt changes here. Earlier failures stay counted, so asking for
                // another code does not give new tries.
                auto map = json::parse(options_.settings->get(kAdminCodeKey).value_or("{}"), nullptr, false);
                CodeCounters c = counters_for(map, email);
                c.lastSentAt = options_.access->now_ms();
                options_.settings->keep(kAdminCodeKey, with_counters(map, email, c).dump());
                done(std::string("CODE"));
            });
    });
}

void RemoteAdmin::confirm(const std::string& raw_code, Outcome done) {
    std::string code;
    // Blanks are dropped wherever they stand, so "123 456" is accepted as 123456.
    for (char ch : raw_code)
        if (!std::isspace(static_cast<unsigned char>(ch))) code += ch;
    if (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); })) {
        done(std::string("Escriba los 6 dígitos del código."));
        return;
    }
    // Empty when enter has not asked for a code, or after a code was accepted or end() was called.
    // Without the kept credentials, the login after the code could not be made.
    if (code_email_.empty()) {
        done(std::string("Escribe de nuevo tu correo y contraseña para pedir un código."));
        return;
    }
    const std::string email = code_email_;
    auto map = json::parse(options_.settings->get(kAdminCodeKey).value_or("{}"), nullptr, false);
    const CodeCounters counters = counters_for(map, email);
    // A locked address is refused before the cloud is asked, so the lock holds even for a correct
    // code.
    if (auto locked = code_lock_refusal(counters, options_.access->now_ms())) {
        done(*locked);
        return;
    }
    run(
        [email, code](const sync::CloudClient& c) {
            return c.rpc("confirm_admin_device_trust", {{"p_email", email}, {"p_code", code}});
        },
        "",
        [this, email, counters, done](Answer a) {
            auto map = json::parse(options_.settings->get(kAdminCodeKey).value_or("{}"), nullptr, false);
            if (!a.ok) {
                // A lost connection does not count as a failure, and the credentials stay in
                // memory, so the same code can be typed again.
                if (a.network_error) {
                    done(std::string(kNoCloud));
                    return;
                }
                auto [next, text] = wrong_code(counters, options_.access->now_ms());
                options_.settings->keep(kAdminCodeKey, with_counters(map, email, next).dump());
                done(text);
                return;
            }
            // An accepted code clears the failures, the lock and the time of the last code for
            // this address.
            options_.settings->keep(kAdminCodeKey, with_counters(map, email, CodeCounters{}).dump());
            // Copied before the member is cleared, because the new login still needs it.
            const std::string password = code_password_;
            code_email_.clear();
            code_password_.clear();
            sign_in(email, password, done, [this, email, done] { start_session(email, done); });
        });
}

// Exactly one of the two callbacks follows: `next` after a login, `done` with the error text
// otherwise.
void RemoteAdmin::sign_in(const std::string& email, const std::string& password, Outcome done,
                          std::function<void()> next) {
    options_.cloud->sign_in(email, password, [done, next = std::move(next)](Answer a) {
        if (!a.ok) {
            done(std::string(a.network_error ? kNoCloud : kBadLogin));
            return;
        }
        next();
    });
}

void RemoteAdmin::start_session(const std::string& email, Outcome done) {
    run([](const sync::CloudClient& c) { return c.rpc("start_remote_admin_session", json::object()); }, token(),
        [this, email, done](Answer a) {
            // An answer that succeeds but names no business is refused too, with the administrator
            // text; only a network error gets the connection text.
            if (!a.ok || !a.body.is_string() || a.body.get<std::string>().empty()) {
                forget();
                done(a.ok || !a.network_error ? std::string(kOnlyAdmin) : std::string(kNoCloud));
                return;
            }
            const std::string business = a.body.get<std::string>();
            // Kept before the download starts, so business() already answers while entering() is
            // true. The failure paths below remove it through forget().
            options_.settings->keep(kRemoteAdminKey, business);
            entering_ = true;
            // Once the business is known, a failed entry leaves none of its data behind.
            options_.download(business, [this, business, email, done](bool ok) {
                entering_ = false;
                if (!ok) {
                    options_.wipe(business);
                    forget();
                    done(std::string("No se pudieron descargar los datos del negocio."));
                    return;
                }
                // Runs after the download because it looks for a local user with this address. A
                // cloud session alone is not enough: without a manager role here, the data is
                // wiped and the session forgotten.
                if (!options_.local_manager(email)) {
                    options_.wipe(business);
                    forget();
                    done(std::string("Solo un administrador o jefe del negocio puede entrar en este equipo."));
                    return;
                }
                log::info("equipo", "sesion remota de administrador iniciada");
                done(std::nullopt);
            });
        });
}

void RemoteAdmin::sign_out() { options_.cloud->sign_out(); }

// The business key and the cloud login go together, so business() does not name a session whose
// login is closed.
void RemoteAdmin::forget() {
    options_.settings->forget(kRemoteAdminKey);
    sign_out();
}

// Also drops a code still awaited, so a later confirm asks for the address and password again.
void RemoteAdmin::end() {
    code_email_.clear();
    code_password_.clear();
    forget();
}

}  // namespace tiquel::device
