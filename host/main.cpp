/*
 * Turns the command line into Options, prepares the data folder and builds one HostApp, which then
 * drives either the native window or the loopback server. Serving depends on order: SIGINT and
 * SIGTERM are blocked before HostApp exists, and one thread waits for them and stops the server.
 * Usage errors exit with 2, exceptions caught in main with 1.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "host_app.hpp"
#include "platform/platform.hpp"
#include "serve.hpp"
#include "window.hpp"

namespace {

struct Options {
    bool serve = false;
    bool demo_data = false;
    bool demo_cloud = false;
    int port = 0;
    std::optional<std::string> data_dir;
    std::optional<std::string> cloud_url, cloud_key_file, app_host;
};

constexpr const char* kUsage =
    "uso: tiquel [--serve] [--port P] [--data-dir CARPETA] [--demo-data [--demo-cloud]] [--cloud URL --cloud-key-file "
    "ARCHIVO [--app-host URL]]\n";

// An option given last without its value fails the i + 1 < argc test and falls to the final else,
// so it is refused like an unknown one. A repeated option keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--serve") {
            o.serve = true;
        } else if (a == "--demo-data") {
            o.demo_data = true;
        } else if (a == "--demo-cloud") {
            o.demo_cloud = true;
        } else if (a == "--port" && i + 1 < argc) {
            try {
                std::size_t used = 0;
                o.port = std::stoi(argv[++i], &used);
                // stoi stops at the first character that does not fit a number, so the used count
                // must equal the whole length: "80x" uses 2 of 3 and is refused. Text without a
                // number, or one too big for int, throws instead.
                if (used != std::string(argv[i]).size() || o.port < 0 || o.port > 65535) return std::nullopt;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (a == "--data-dir" && i + 1 < argc) {
            o.data_dir = argv[++i];
        } else if (a == "--cloud" && i + 1 < argc) {
            o.cloud_url = argv[++i];
        } else if (a == "--app-host" && i + 1 < argc) {
            o.app_host = argv[++i];
        } else if (a == "--cloud-key-file" && i + 1 < argc) {
            o.cloud_key_file = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    // The cloud address and its key file come together or not at all; main relies on this and
    // opens the key file without checking again.
    if (o.cloud_url.has_value() != o.cloud_key_file.has_value()) return std::nullopt;
    if (o.app_host && !o.cloud_url) return std::nullopt;
    return o;
}

// The same set serves for blocking and for sigwait, which needs its signals blocked beforehand.
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

int serve(tiquel::host::HostApp& app, int port) {
    const sigset_t signals = stop_signals();
    const std::string token = tiquel::host::new_launch_token();
    tiquel::host::LoopbackServer server(app.commands(), token);
    const int bound = server.bind(port);
    // Tells the stopper that run() has returned, so that it neither waits for a server that will
    // not listen again nor stops it twice.
    std::atomic<bool> finished = false;
    std::thread stopper([&server, &finished, signals] {
        int received = 0;
        sigwait(&signals, &received);
        // A signal right after start can come before the server listens, and a stop before
        // that is lost: wait for it to listen (or to have ended) first.
        while (!finished && !server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!finished) server.stop();
    });
    // Flushed because a piped stdout is buffered and run() blocks below. The token follows '#', a
    // part of the address that browsers do not send in requests.
    std::printf("UI: http://127.0.0.1:%d/#token=%s\n", bound, token.c_str());
    std::fflush(stdout);
    server.run();
    finished = true;
    // When run() ends by itself the stopper still sits in sigwait, and join would hang without
    // this signal. After a real signal it is harmless, as SIGTERM stays blocked.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const auto data_dir =
            options->data_dir ? std::filesystem::path(*options->data_dir) : tiquel::platform::default_data_dir();
        tiquel::host::prepare_data_dir(data_dir);
        const bool serving = options->serve || !tiquel::platform::has_display();
        if (serving) {
            if (!options->serve) tiquel::log::info("host", "no hay pantalla: la interfaz se sirve en el navegador");
            // Blocked before any thread starts, so that every thread inherits the mask and
            // only the stopper thread takes SIGINT/SIGTERM: the program then ends cleanly.
            const sigset_t signals = stop_signals();
            pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        }
        std::optional<tiquel::sync::CloudConnection> cloud;
        if (options->cloud_url) {
            // The key comes from a file, so it never shows in the process list.
            std::ifstream in(*options->cloud_key_file);
            std::string key;
            // Only the first line is the key, without its newline. An empty file fails here just
            // like an unreadable one.
            if (!in || !std::getline(in, key)) throw std::runtime_error("no se pudo leer " + *options->cloud_key_file);
            cloud = tiquel::sync::CloudConnection{*options->cloud_url, key, options->app_host.value_or("")};
        }
        tiquel::host::HostApp app(data_dir, options->demo_data, cloud, options->demo_data && options->demo_cloud);
        // The server keeps a reference to the command table, so app must outlive the whole serve
        // call.
        if (serving) return serve(app, options->port);
        tiquel::host::run_main_window(app.commands(), data_dir);
        return 0;
    } catch (const std::exception& e) {
        tiquel::log::warn("host", e.what());
        std::fputs("no se pudo iniciar Tiquel\n", stderr);
        return 1;
    }
}
