/*
 * Checks how the cloud's address, public key and optional application host are validated, tidied
 * and kept in a settings file. The two store tests each work in a scratch directory, save through
 * the sync functions and read back with cloud_connection. Saves within a test build on one
 * another, so their order is part of what is checked. The last test needs no store and passes URLs
 * straight to is_local_cloud.
 */
#include "sync/cloud_settings.hpp"

#include <gtest/gtest.h>

#include "store/settings.hpp"
#include "test_util.hpp"

namespace tiquel::sync {
namespace {

TEST(CloudSettings, KeptAcrossRestartsAndOnlySafeAddresses) {
    test::ScratchDir dir;
    const auto file = dir.path() / "settings.json";
    {
        store::SettingsStore settings(file);
        EXPECT_FALSE(cloud_connection(settings));
        save_cloud_connection(settings, {"http://127.0.0.1:54321/", "clave"});
    }
    // The first store has gone out of scope, so this one can only get its data from the file.
    store::SettingsStore reopened(file);
    const auto c = cloud_connection(reopened);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->url, "http://127.0.0.1:54321");
    EXPECT_EQ(c->public_key, "clave");

    struct Case {
        CloudConnection connection;
        std::string error;
    };
    // The localhost row must stay the last accepted one: the check after the loop expects its
    // address to survive the three refusals.
    for (const Case& k : std::vector<Case>{
             {{"https://nube.bodega.pe", "clave"}, "(sin error)"},
             {{"http://localhost:54321", "clave"}, "(sin error)"},
             {{"http://nube.bodega.pe", "clave"}, "Una nube en otra maquina necesita https://"},
             {{"ftp://nube", "clave"}, "La direccion de la nube debe empezar con http:// o https://"},
             {{"https://nube.bodega.pe", ""}, "Falta la clave publica de la nube"},
         }) {
        EXPECT_EQ(test::error_of([&] { save_cloud_connection(reopened, k.connection); }), k.error) << k.connection.url;
    }
    // A refused address leaves the last good one in place.
    EXPECT_EQ(cloud_connection(reopened)->url, "http://localhost:54321");
}

// The billing service's host: the cloud's own address until another is set, and as safe.
TEST(CloudSettings, TheApplicationHostDefaultsToTheCloud) {
    test::ScratchDir dir;
    store::SettingsStore settings(dir.path() / "settings.json");
    save_cloud_connection(settings, {"https://nube.bodega.pe", "clave"});
    // The unset host reads back empty, not as a copy of the cloud's address.
    EXPECT_EQ(cloud_connection(settings)->app_host, "");
    save_cloud_connection(settings, {"https://nube.bodega.pe", "clave", "https://app.bodega.pe/"});
    EXPECT_EQ(cloud_connection(settings)->app_host, "https://app.bodega.pe");
    EXPECT_EQ(test::error_of([&] { save_application_host(settings, "http://app.bodega.pe"); }),
              "La aplicacion en otra maquina necesita https://");
    EXPECT_EQ(cloud_connection(settings)->app_host, "https://app.bodega.pe");
    save_application_host(settings, "");
    EXPECT_EQ(cloud_connection(settings)->app_host, "");
}

}  // namespace
}  // namespace tiquel::sync

// Only a cloud on this machine serves the receipt links in place of the product's web host.
TEST(CloudSettings, ALocalCloudIsOnlyOneOnThisMachine) {
    struct Case {
        const char* url;
        bool local;
    };
    // Near misses count as remote: a last octet of 12 instead of 1, and a host that merely begins
    // with localhost, which a plain prefix match would let through.
    const Case cases[] = {
        {"http://127.0.0.1:54321", true},  {"http://127.0.0.1", true},           {"http://localhost:8080", true},
        {"http://[::1]:54321", true},      {"http://127.0.0.12:80", false},      {"http://localhost.evil.pe", false},
        {"https://nube.tiquel.pe", false}, {"http://192.168.1.10:54321", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tiquel::sync::is_local_cloud(c.url), c.local) << c.url;
}
