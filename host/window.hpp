#pragma once
#include <filesystem>

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::host {

// Opens the main window with the webview on the embedded start page and runs until the
// window closes. Throws when the window system cannot start.
void run_main_window(core::CommandTable& table, const std::filesystem::path& data_dir);

}  // namespace tiquel::host
