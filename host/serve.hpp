#pragma once
#include <memory>
#include <string>

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::host {

// The user interface and the command table over HTTP on 127.0.0.1 only, for a browser on
// the same machine (headless use and browser tests). Commands need this launch's token.
class LoopbackServer {
public:
    LoopbackServer(core::CommandTable& table, std::string token);
    ~LoopbackServer();

    // Binds 127.0.0.1:port (0 picks a free port) and returns the port; throws on failure.
    int bind(int port);
    // Serves until stop() is called from another thread.
    void run();
    void stop();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A fresh random token, 64 hexadecimal characters.
std::string new_launch_token();

}  // namespace tiquel::host
