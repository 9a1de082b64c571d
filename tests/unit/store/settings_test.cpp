/*
 * Checks a key and value store that keeps device settings in a JSON file, or in memory when it is
 * built without a path. Separate store objects on the same path stand in for program restarts. The
 * tests also cover a damaged file and a path that cannot be written, where set throws but keep and
 * forget do not.
 */
#include "store/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "store/sqlite.hpp"
#include "store_fixture.hpp"

using tiquel::store::SettingsStore;

TEST(Settings, ValuesSurviveARestart) {
    tiquel::test::TempStore dir;
    const auto file = dir.dir() / "settings.json";
    {
        // The inner scope ends this store before the file is opened again, so the values read
        // below have to come from disk.
        SettingsStore s(file);
        s.set("panetro_active_tenant_id", "tenant-demo-001");
        s.set("kadeno_ui_layout_mode", "classic");
        s.set("texto", "ñandú \"comillas\"");
        s.remove("kadeno_ui_layout_mode");
        s.remove("no-existe");
    }
    SettingsStore again(file);
    EXPECT_EQ(again.get("panetro_active_tenant_id"), "tenant-demo-001");
    EXPECT_EQ(again.get("texto"), "ñandú \"comillas\"");
    EXPECT_FALSE(again.get("kadeno_ui_layout_mode").has_value());
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    // Masking with others_read tests that one bit: other users of the machine must not be able to
    // read the file.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST(Settings, ADamagedFileStartsEmptyAndIsRewritten) {
    tiquel::test::TempStore dir;
    const auto file = dir.dir() / "settings.json";
    // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
    // before the store reads it.
    std::ofstream(file) << "{\"a\": ";
    SettingsStore s(file);
    EXPECT_FALSE(s.get("a").has_value());
    s.set("a", "1");
    EXPECT_EQ(SettingsStore(file).get("a"), "1");
}

TEST(Settings, TheSessionStoreKeepsNoFile) {
    tiquel::test::TempStore dir;
    SettingsStore session;
    session.set("panetro_current_view", "POS");
    EXPECT_EQ(session.get("panetro_current_view"), "POS");
    EXPECT_TRUE(std::filesystem::is_empty(dir.dir()) || !std::filesystem::exists(dir.dir() / "settings.json"));
}

// A settings file that cannot be written: a plain write says so in Spanish; the device's own
// values are kept for this run and the failure is only logged.
TEST(Settings, AFileThatCannotBeWritten) {
    tiquel::test::TempStore dir;
    std::ofstream(dir.dir() / "no-es-carpeta") << "x";  // the folder is a file: nothing can be written in it
    SettingsStore s(dir.dir() / "no-es-carpeta" / "settings.json");
    try {
        s.set("a", "1");
        ADD_FAILURE() << "se esperaba un error";
    } catch (const tiquel::store::StorageError& e) {
        EXPECT_STREQ(e.what(), "No se pudieron guardar los ajustes del equipo");
    }
    EXPECT_NO_THROW(s.keep("kadeno_device_state_v1", "{}"));
    EXPECT_EQ(s.get("kadeno_device_state_v1"), "{}");
    EXPECT_NO_THROW(s.forget("kadeno_device_state_v1"));
    EXPECT_FALSE(s.get("kadeno_device_state_v1"));
}
