/*
 * Formats diagnostic lines and writes them to standard error through one shared function.
 */
#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tiquel::log {
namespace {

std::mutex& out_mutex() {
    // Created on first use, so logging also works while other static objects are being built.
    static std::mutex m;
    return m;
}

void write(std::string_view area, std::string_view level, std::string_view message) {
    std::string line;
    line.reserve(area.size() + level.size() + message.size() + 5);
    line += '[';
    line += area;
    line += "] ";
    line += level;
    line += message;
    line += '\n';
    // The line is already complete here, so one write under the lock keeps lines from different
    // threads from mixing.
    std::lock_guard lock(out_mutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool debug_enabled() {
    // The environment is read once, at the first call; later changes to the variable have no
    // effect.
    static const bool on = [] {
        const char* v = std::getenv("TIQUEL_LOG");
        return v != nullptr && std::strcmp(v, "debug") == 0;
    }();
    return on;
}

void info(std::string_view area, std::string_view message) { write(area, "", message); }
void warn(std::string_view area, std::string_view message) { write(area, "aviso: ", message); }
void debug(std::string_view area, std::string_view message) {
    if (debug_enabled()) write(area, "", message);
}

}  // namespace tiquel::log
