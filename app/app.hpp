#pragma once
// The application layer as the host sees it: one call that registers every domain's commands.
#include "shell/shell_commands.hpp"

namespace tiquel::app {

void register_commands(core::CommandTable& table, const shell::Environment& env);

}  // namespace tiquel::app
