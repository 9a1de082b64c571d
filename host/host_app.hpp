#pragma once
#include <filesystem>
#include <optional>

#include "app.hpp"
#include "core/commands.hpp"
#include "core/event_loop.hpp"
#include "core/worker_pool.hpp"

namespace tiquel::host {

// The host's state for one run: the application loop, the blocking workers and the command
// table with the native commands and every domain's commands.
class HostApp {
public:
    HostApp(std::filesystem::path data_dir, bool demo_data_when_new = false,
            std::optional<sync::CloudConnection> cloud = std::nullopt, bool demo_cloud = false);
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    core::CommandTable& commands() { return table_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
    core::EventLoop loop_;
    core::WorkerPool workers_;
    core::CommandTable table_;
    std::unique_ptr<app::Application> app_;
};

// The host's own commands (open_external today; printers, identity and updates join them
// as they are built).
void register_native_commands(core::CommandTable& table);
// Writes an exported file (its bytes in base64) into the download folder: {path, name}.
nlohmann::json save_download(const std::string& name, const std::string& base64);

// Creates the data folder, readable by its owner only.
void prepare_data_dir(const std::filesystem::path& dir);

}  // namespace tiquel::host
