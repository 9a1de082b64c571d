#include "app.hpp"

namespace tiquel::app {

void register_commands(core::CommandTable& table, const shell::Environment& env) {
    shell::register_commands(table, env);
}

}  // namespace tiquel::app
