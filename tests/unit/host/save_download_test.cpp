// An exported file saved from the window: into the desktop's download folder, never over a
// file already there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_app.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

// The save functions find the folder through HOME and XDG_CONFIG_HOME, so the test points both at
// a scratch home. It never creates Descargas itself: saving has to work from a home without that
// folder.
TEST(SaveDownload, IntoTheDesktopsDownloadFolderWithoutOverwriting) {
    tiquel::test::ScratchDir home;
    const auto config = home.path() / "config";
    std::filesystem::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "# escritorio\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                                                "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows.
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(tiquel::platform::download_folder(), home.path() / "Descargas");

    // "hola" in base64.
    const auto first = tiquel::host::save_download("Ventas_2026-12-20.xlsx", "aG9sYQ==");
    // The same name again: the number goes before the extension, and the first file stays.
    const auto second = tiquel::host::save_download("Ventas_2026-12-20.xlsx", "aG9sYQ==");
    EXPECT_EQ(first["name"], "Ventas_2026-12-20.xlsx");
    EXPECT_EQ(second["name"], "Ventas_2026-12-20 (2).xlsx");
    std::ifstream in(home.path() / "Descargas" / "Ventas_2026-12-20 (2).xlsx", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "hola");
    // Folder parts in the name are dropped, so the file cannot land outside the download folder.
    EXPECT_EQ(tiquel::host::save_download("../../fuera.xlsx", "aG9sYQ==")["path"],
              (home.path() / "Descargas" / "fuera.xlsx").string());
    EXPECT_THROW(tiquel::host::save_download("x.xlsx", "no-es-base64!"), tiquel::UserError);
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", old_home.c_str(), 1);
}
