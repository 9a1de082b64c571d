/*
 * Answers the host's needs on a Linux desktop: links go to xdg-open, and folders and display come
 * from environment variables with fallbacks. The functions share no state and read the environment
 * again on each call. Opening a link can hold the caller for about three seconds.
 */
#include "platform/platform.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/log.hpp"
#include "core/product.hpp"

extern char** environ;

namespace tiquel::platform {

bool open_in_browser(const std::string& url) {
    // No shell is involved: the link is one argument of xdg-open, never parsed as a command.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns an error number, not -1, so anything
    // but 0 is a failure.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        log::warn("host", "xdg-open no esta disponible");
        return false;
    }
    // xdg-open returns at once on a desktop, but may stay while a browser it started runs:
    // a launcher still running after a moment has done its job.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // With WNOHANG, 0 means the child still runs and its pid means it has ended and been
        // reaped. Death by a signal counts as failure, like a nonzero exit code.
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An ended child stays a zombie until someone waits for it, so a detached thread does that. It
    // copies pid because this call returns first.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

std::filesystem::path default_data_dir() {
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is ignored. With it unset and HOME=/home/u, the base is
    // /home/u/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / std::string(product::kIdentifier);
}

bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

std::filesystem::path download_folder() {
    const char* home_env = std::getenv("HOME");
    const std::filesystem::path home = home_env && *home_env ? home_env : "/tmp";
    std::filesystem::path folder = home / "Downloads";
    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config =
        config_env && *config_env ? std::filesystem::path(config_env) : home / ".config";
    // user-dirs.dirs holds lines like XDG_DOWNLOAD_DIR="$HOME/Descargas".
    if (std::ifstream dirs(config / "user-dirs.dirs"); dirs) {
        for (std::string line; std::getline(dirs, line);) {
            const std::string key = "XDG_DOWNLOAD_DIR=\"";
            // The key has 18 characters, so an empty value ("" makes 19) is skipped and the
            // earlier folder stays.
            if (line.rfind(key, 0) != 0 || line.size() <= key.size() + 1) continue;
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
            // Only absolute paths are taken, and the loop goes on, so a later valid line replaces
            // an earlier one.
            if (!value.empty() && value.front() == '/') folder = value;
        }
    }
    std::error_code ignored;
    // A failure to create the folder does not throw; the path is returned even if nothing exists
    // there.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

}  // namespace tiquel::platform
