#pragma once
// What the host needs from the operating system, one function per need; each system has
// its own folder (linux/ today).
#include <filesystem>
#include <string>

namespace tiquel::platform {

// Opens a link in the user's default browser. False when the desktop refused or failed.
bool open_in_browser(const std::string& url);

// The per-user folder where the application keeps its data, named after the identifier.
std::filesystem::path default_data_dir();

// The user's download folder: the desktop's (XDG_DOWNLOAD_DIR), else ~/Downloads; created
// when missing.
std::filesystem::path download_folder();

// Whether a graphical display is available for a window.
bool has_display();

}  // namespace tiquel::platform
