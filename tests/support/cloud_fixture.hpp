#pragma once
// A real tiquel-cloud in the test process: a fresh database (a SQLite file, or a new database
// on the PostgreSQL server the test script started), the real HTTP server on a loopback port,
// and a client speaking to it as a device does.
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "access/password.hpp"
#include "auth/tokens.hpp"
#include "core/random.hpp"
#include "http/server.hpp"
#include "service.hpp"
#include "storage/engine.hpp"
#include "test_util.hpp"
#include "time.hpp"

namespace tiquel::test {

// The address of the PostgreSQL server started by tests/support/postgres.sh.
inline std::string postgres_server_url() {
    const char* dir = std::getenv("TIQUEL_TEST_PG_DIR");
    if (!dir) throw std::runtime_error("TIQUEL_TEST_PG_DIR no esta definido: la prueba necesita PostgreSQL");
    std::string url = read_disk(std::string(dir) + "/url");
    while (!url.empty() && (url.back() == '\n' || url.back() == ' ')) url.pop_back();
    if (url.empty()) throw std::runtime_error("PostgreSQL de prueba no iniciado");
    return url;
}

// A new, empty PostgreSQL database; its address.
inline std::string fresh_postgres_database() {
    const std::string server = postgres_server_url();
    std::string name = "t_" + core::new_uuid();
    for (char& c : name)
        if (c == '-') c = '_';
    // CREATE DATABASE cannot run inside a transaction block: psql runs it on its own.
    std::string cmd = "psql -q '" + server + "' -c 'CREATE DATABASE " + name + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("no se pudo crear la base de datos de prueba");
    return server.substr(0, server.rfind('/')) + "/" + name;
}

// `url` is set to the PostgreSQL database's address.
inline std::unique_ptr<cloud::Engine> fresh_engine(const std::string& kind, const ScratchDir& dir, std::string& url) {
    if (kind == "postgres") url = fresh_postgres_database();
    auto engine = kind == "postgres" ? cloud::open_postgres_engine(url, 24)
                                     : cloud::open_sqlite_engine((dir.path() / "cloud.sqlite3").string());
    cloud::migrate(*engine);
    return engine;
}

struct Reply {
    int status = 0;
    nlohmann::json body;
    std::string raw;
    httplib::Headers headers;
};

// Headers a device sends: the public key, a bearer token, its identity.
struct Who {
    Who() = default;
    Who(std::string token) : token(std::move(token)) {}
    Who(std::string token, std::string id, std::string secret)
        : token(std::move(token)), device_id(std::move(id)), device_secret(std::move(secret)) {}
    std::string token;  // access token; empty: the public key
    std::string device_id, device_secret;
    // Without any device, not even the one the account's owner uses (see `owner_of`).
    bool bare = false;
};

class TestCloud {
public:
    explicit TestCloud(const std::string& kind, cloud::ConnectionLimits limits = {})
        : engine_(fresh_engine(kind, dir_, database_url_)) {
        start(limits);
    }
    // Another cloud process over `first`'s PostgreSQL database: its own connections and its
    // own memory, as a second server behind a load balancer.
    struct SameDatabase {};
    TestCloud(SameDatabase, const TestCloud& first, cloud::ConnectionLimits limits = {})
        : database_url_(first.database_url_), engine_(cloud::open_postgres_engine(database_url_, 24)) {
        start(limits);
    }

    ~TestCloud() {
        server_->stop();
        thread_.join();
    }

    httplib::Headers headers(const Who& who) const {
        httplib::Headers h = {{"apikey", key}, {"Authorization", "Bearer " + (who.token.empty() ? key : who.token)}};
        std::string id = who.device_id, secret = who.device_secret;
        if (id.empty() && !who.bare) {
            // An owner's session travels with the owner's own device, as from the application.
            std::lock_guard lock(owner_devices_mutex_);
            if (const auto it = owner_devices_.find(who.token); it != owner_devices_.end())
                std::tie(id, secret) = it->second;
        }
        if (!id.empty()) {
            h.emplace("x-device-id", id);
            h.emplace("x-device-secret", secret);
        }
        return h;
    }
    static Reply reply(const httplib::Result& r) {
        if (!r) throw std::runtime_error("sin respuesta de la nube");
        Reply out{r->status, nlohmann::json::parse(r->body, nullptr, false), r->body, r->headers};
        return out;
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        return c;
    }
    Reply post(const std::string& path, const std::string& body, const Who& who = {}) const {
        auto c = client();
        return reply(c.Post(path.c_str(), headers(who), body, "application/json"));
    }
    Reply rpc(const std::string& name, const nlohmann::json& params, const Who& who = {}) const {
        return post("/rest/v1/rpc/" + name, params.dump(), who);
    }
    Reply get(const std::string& path_and_query, const Who& who = {}, bool count = false) const {
        auto c = client();
        auto h = headers(who);
        if (count) h.emplace("Prefer", "count=exact");
        return reply(c.Get(path_and_query.c_str(), h));
    }
    // A new account; its session.
    nlohmann::json sign_up(const std::string& email, const std::string& password = "clave-segura") const {
        auto r = post("/auth/v1/signup", nlohmann::json{{"email", email}, {"password", password}}.dump());
        if (r.status != 200) throw std::runtime_error("sign-up: " + r.raw);
        return r.body;
    }
    // An account owning a registered store `tenant`; the account's token. The owner works from
    // a device trusted by the e-mailed code (written as the code's confirmation stores it), which
    // every later request with this token presents unless it names another device.
    std::string owner_of(const std::string& tenant, const std::string& email) const {
        const nlohmann::json session = sign_up(email);
        const std::string token = session["access_token"];
        auto r = rpc("register_store", {{"p_tenant_id", tenant}, {"p_business_name", "Negocio " + tenant}}, {token});
        if (r.status != 200) throw std::runtime_error("register_store: " + r.raw);
        const std::string device = core::new_uuid();
        const std::string secret = cloud::random_token();
        engine_->transaction([&](cloud::Tx& tx) {
            tx.query(
                "INSERT INTO trusted_admin_devices (user_id, device_id, secret_hash, trusted_at) VALUES (?, ?, ?, ?)",
                {session["user"]["id"].get<std::string>(), device, cloud::sha256_hex(secret),
                 cloud::integer(cloud::now_micros())});
        });
        std::lock_guard lock(owner_devices_mutex_);
        owner_devices_[token] = {device, secret};
        return token;
    }
    // The device the owner with this token works from.
    Who owner_device(const std::string& token) const {
        std::lock_guard lock(owner_devices_mutex_);
        const auto& [id, secret] = owner_devices_.at(token);
        return {token, id, secret};
    }
    // A store user of `tenant` as a till of the business uploads it: with the password hash.
    void staff(const std::string& tenant, const std::string& id, const std::string& email, const std::string& password,
               const std::string& owner_token) const {
        // The count the program writes (the cloud keeps no other): a salt without a count.
        const auto hash = access::hash_password(password, access::kDefaultIterations);
        const nlohmann::json user = {{"id", id},         {"tenantId", tenant}, {"name", "Cajera " + id},
                                     {"email", email},   {"role", "CASHIER"},  {"passwordHash", hash.hash},
                                     {"salt", hash.salt}};
        const nlohmann::json row = {{"tenant_id", tenant}, {"entity", "users"}, {"id", id}, {"data", user}};
        auto r = rpc("push_sync_records", {{"p_rows", nlohmann::json::array({row})}}, {owner_token});
        if (r.status != 200) throw std::runtime_error("push_sync_records: " + r.raw);
    }
    // A till of the business of `tenant`, written as the device-access procedures store it.
    Who till(const std::string& tenant, const std::string& id, const std::string& status = "APPROVED",
             const std::string& device_class = "POS") {
        const std::string secret = cloud::random_token();
        engine_->transaction([&](cloud::Tx& tx) {
            tx.query(
                "INSERT INTO terminals (id, tenant_id, secret_hash, name, device_class, status, registered_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {id, tenant, cloud::sha256_hex(secret), "Caja " + id, device_class, status,
                 cloud::integer(cloud::now_micros())});
        });
        return {"", id, secret};
    }

    // Where the cloud leaves its e-mails (no SMTP server in the tests).
    std::string mail_folder() const { return (dir_.path() / "mail").string(); }
    // The newest e-mail's text; empty when none was sent.
    std::string last_mail() const {
        std::string newest;
        if (!std::filesystem::exists(mail_folder())) return "";
        for (const auto& e : std::filesystem::directory_iterator(mail_folder()))
            if (e.path().extension() == ".eml" && e.path().filename().string() > newest)
                newest = e.path().filename().string();
        return newest.empty() ? "" : read_disk(mail_folder() + "/" + newest);
    }

    cloud::Engine& engine() { return *engine_; }
    cloud::CloudService& service() { return *service_; }
    int port() const { return port_; }
    std::string key;
    std::atomic<std::int64_t> offset_us{0};

private:
    void start(cloud::ConnectionLimits limits) {
        cloud::ServiceSettings s;
        s.jwt_secret = "secreto-de-prueba-con-mas-de-32-caracteres";
        s.password_iterations = 10'000;
        s.clock = [this] { return cloud::now_micros() + offset_us.load(); };
        s.send_mail = cloud::folder_sender(mail_folder());
        service_ = std::make_unique<cloud::CloudService>(*engine_, s);
        cloud::ServerOptions o;
        o.port = 0;
        o.max_body_bytes = 2 * 1024 * 1024;
        o.connections = limits;
        server_ = std::make_unique<cloud::CloudServer>(*service_, o);
        port_ = server_->bind();
        service_->set_public_url("http://127.0.0.1:" + std::to_string(port_));
        thread_ = std::thread([this] { server_->run(); });
        key = service_->public_key();
    }

    ScratchDir dir_;
    std::string database_url_;  // PostgreSQL only
    std::unique_ptr<cloud::Engine> engine_;
    std::unique_ptr<cloud::CloudService> service_;
    std::unique_ptr<cloud::CloudServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex owner_devices_mutex_;
    mutable std::map<std::string, std::pair<std::string, std::string>> owner_devices_;
};

}  // namespace tiquel::test
