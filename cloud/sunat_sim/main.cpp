// tiquel-sunat-sim: SUNAT's billService for tests and `make run`. Never for real documents: its
// CDRs are signed with its own key, which SUNAT's are not.
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <iostream>

#include "core/errors.hpp"
#include "sunat_sim/simulator.hpp"

namespace {

// At file level because a signal handler is given no context; null until the port is open.
httplib::Server* g_server = nullptr;
void on_signal(int) {
    if (g_server) g_server->stop();
}

constexpr const char* kUsage =
    "uso: tiquel-sunat-sim [--bind DIRECCION] [--port P] [--schemas CARPETA_UBL] [--accounts ARCHIVO.json] "
    "[--port-file ARCHIVO]\n";

}  // namespace

int main(int argc, char** argv) {
    using tiquel::sunat_sim::Simulator;
    std::string bind = "127.0.0.1", port_file;
    int port = 0;
    tiquel::sunat_sim::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that comes last without its value matches no branch and ends in the usage text
        // with exit code 2.
        const bool has_value = i + 1 < argc;
        if (a == "--bind" && has_value) {
            bind = argv[++i];
        } else if (a == "--port" && has_value) {
            port = std::atoi(argv[++i]);
        } else if (a == "--schemas" && has_value) {
            options.schemas_dir = argv[++i];
        } else if (a == "--port-file" && has_value) {
            port_file = argv[++i];
        } else if (a == "--accounts" && has_value) {
            std::ifstream in(argv[++i]);
            // Parsing without exceptions gives a discarded value on bad JSON, so a missing file,
            // broken JSON and a list all fail the same check.
            const auto accounts = nlohmann::json::parse(in, nullptr, false);
            if (!accounts.is_object()) {
                std::cerr << "tiquel-sunat-sim: el archivo de cuentas no es un objeto JSON\n";
                return 2;
            }
            // The key is the whole username, RUC and user together, as Simulator::handle() looks
            // it up: "20123456789VENTAS1".
            for (const auto& [user, password] : accounts.items()) options.accounts[user] = password.get<std::string>();
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    try {
        // Declared before the server and so destroyed after it: the handlers hold a reference to
        // it.
        Simulator sim(options);
        httplib::Server server;
        // Scripts and what was received: for the tests (the simulator listens on loopback).
        server.Post("/sim/script", [&](const httplib::Request& req, httplib::Response& res) {
            // Bad JSON, or rules that are not an object, answer 400 with the reason and the
            // simulator goes on.
            try {
                sim.script(nlohmann::json::parse(req.body));
                res.set_content("{}", "application/json");
            } catch (const std::exception& e) {
                res.status = 400;
                res.set_content(e.what(), "text/plain; charset=utf-8");
            }
        });
        server.Delete("/sim/script", [&](const httplib::Request&, httplib::Response& res) {
            sim.clear_scripts();
            res.set_content("{}", "application/json");
        });
        server.Get("/sim/received", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(sim.received().dump(), "application/json");
        });
        server.Get("/sim/certificate", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(sim.certificate_pem(), "application/x-pem-file");
        });
        server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"ok\":true}", "application/json");
        });
        sim.serve(server);  // after the /sim/ paths: the first matching handler answers
        // Port 0 lets the system choose; a fixed port becomes itself or -1, so one check covers
        // both cases.
        const int bound = port == 0 ? server.bind_to_any_port(bind) : (server.bind_to_port(bind, port) ? port : -1);
        if (bound <= 0) throw std::runtime_error("No se pudo abrir el puerto en " + bind);
        // Written after binding, when the real port is known; the temporary stream closes at the
        // end of this statement, so the number is in the file before the server starts answering.
        if (!port_file.empty()) std::ofstream(port_file) << bound << "\n";
        // Set before the handlers are installed, so a signal finds the server to stop.
        g_server = &server;
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::cout << "tiquel-sunat-sim escuchando en http://" << bind << ":" << bound
                  << "/ol-ti-itcpfegem-beta/billService" << std::endl;
        // Blocks until stop() is called: a signal therefore ends in exit code 0, a failure to
        // start in 1.
        server.listen_after_bind();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tiquel-sunat-sim: " << e.what() << std::endl;
        return 1;
    }
}
