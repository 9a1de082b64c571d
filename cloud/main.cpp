// tiquel-cloud: the backend the tills synchronise with.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "config.hpp"
#include "core/log.hpp"

namespace {
// Signal handlers take no argument of ours, so the server is reached through this pointer. It does
// not own the server, which lives in main().
tiquel::cloud::CloudServer* g_server = nullptr;
void on_signal(int) {
    if (g_server) g_server->stop();
}
}  // namespace

int main(int argc, char** argv) {
    using namespace tiquel::cloud;
    try {
        Config config = load_config(std::vector<std::string>(argv + 1, argv + argc));
        std::filesystem::create_directories(config.data_dir);
        // `replace` also tightens a folder that existed with wider permissions; the database, the
        // mail files and the key file are kept in it.
        std::filesystem::permissions(config.data_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // A configured secret wins. This and the mail sender must be settled before CloudService
        // is built from `config.service`.
        if (config.service.jwt_secret.empty()) config.service.jwt_secret = signing_secret(config.data_dir);

        config.service.send_mail =
            config.smtp.url.empty() ? folder_sender(config.data_dir + "/mail") : smtp_sender(config.smtp);
        // Declared before the service, which uses it by reference, so that it is destroyed after
        // it.
        std::unique_ptr<Engine> engine = config.postgres_url.empty()
                                             ? open_sqlite_engine(config.data_dir + "/cloud.sqlite3")
                                             : open_postgres_engine(config.postgres_url, config.pg_connections);
        // The schema is brought up to date before the service touches the database.
        const int version = migrate(*engine);
        CloudService service(*engine, config.service);
        // The public key is not a secret: devices carry it in every request.
        {
            // The inner block closes the file, so the key is on disk before the server starts its
            // long run.
            std::ofstream key(config.data_dir + "/public-key");
            key << service.public_key() << "\n";
        }
        if (config.print_public_key) {
            std::cout << service.public_key() << std::endl;
            return 0;
        }
        CloudServer server(service, config.server);
        // With port 0 the real number is known only now, and the public URL and the start message
        // below need it.
        const int port = server.bind();
        // Set before the handlers are installed, so that a signal finds the server.
        g_server = &server;
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        const std::string scheme = config.server.tls_cert.empty() ? "http" : "https";
        if (config.service.public_url.empty())
            service.set_public_url(scheme + "://" + config.server.bind + ":" + std::to_string(port));
        std::cout << "tiquel-cloud " << engine->name() << " (esquema " << version << ") escuchando en " << scheme
                  << "://" << config.server.bind << ":" << port << std::endl;
        // Signed documents go to SUNAT from here, beside the requests.
        service.sunat_sender().start();
        // Returns after stop(); the sender is stopped next, while the service and the engine still
        // exist.
        server.run();
        service.sunat_sender().stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tiquel-cloud: " << e.what() << std::endl;
        return 1;
    }
}
