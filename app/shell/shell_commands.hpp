#pragma once
#include <filesystem>
#include <string>

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::shell {

// What the application knows about the place it runs in.
struct Environment {
    std::filesystem::path data_dir;
    std::string platform = "DESKTOP";  // DESKTOP inside the host
};

void register_commands(core::CommandTable& table, const Environment& env);

}  // namespace tiquel::shell
