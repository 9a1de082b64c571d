/*
 * Compares the files built into the program with their sources on disk, and checks path lookup and
 * content types. find_embedded_file() gives the table entry for a path and read_embedded_file()
 * gives back its original bytes, which must equal those of the source. The sources are the ui
 * folder and, for the vendored modules, node_modules, so both have to be present when the tests
 * run.
 */
#include "embedded/embedded_files.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace tiquel::host;
using tiquel::test::read_disk;

TEST(EmbeddedFiles, EveryUiFileIsEmbeddedWithItsExactBytes) {
    const fs::path ui = fs::path(TIQUEL_SOURCE_DIR) / "ui";
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ui)) {
        // The walk also yields folders, which have no entry of their own.
        if (!entry.is_regular_file()) continue;
        // Table paths start with a slash and use forward slashes on any system, hence
        // generic_string().
        const std::string path = "/" + fs::relative(entry.path(), ui).generic_string();
        const EmbeddedFile* file = find_embedded_file(path);
        // Fatal because the entry is dereferenced right after.
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(read_embedded_file(*file), read_disk(entry.path())) << path;
        // The stored form may exceed the original by at most 15 bytes, which leaves room for small
        // files that do not shrink.
        EXPECT_LT(file->size, file->raw_size + 16) << path;
        ++count;
    }
    // Keeps the test from passing on an empty folder, where the loop would check nothing.
    EXPECT_GT(count, 3);
}

// These modules are compared with the installed packages, so updating a package without embedding
// it again fails here.
TEST(EmbeddedFiles, TheUiLibrariesComeFromNpm) {
    const fs::path modules = fs::path(TIQUEL_SOURCE_DIR) / "node_modules";
    const std::pair<const char*, const char*> vendor[] = {
        {"/assets/vendor/preact.mjs", "preact/dist/preact.module.js"},
        {"/assets/vendor/preact-hooks.mjs", "preact/hooks/dist/hooks.module.js"},
        {"/assets/vendor/htm.mjs", "htm/dist/htm.module.js"},
    };
    for (const auto& [path, source] : vendor) {
        const EmbeddedFile* file = find_embedded_file(path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(read_embedded_file(*file), read_disk(modules / source)) << path;
    }
}

TEST(EmbeddedFiles, TableFindsEachEntryByItsOwnPathOnly) {
    std::set<std::string_view> seen;
    for (const EmbeddedFile& file : embedded_files()) {
        // insert() reports false for a path already seen, which would mean two entries competing
        // for one address.
        EXPECT_TRUE(seen.insert(file.path).second) << file.path;
        // Compares addresses, not contents: the lookup has to return this very entry of the table.
        EXPECT_EQ(find_embedded_file(file.path), &file) << file.path;
    }
    // The root is an alias of the index page and gives the same entry.
    EXPECT_EQ(find_embedded_file("/"), find_embedded_file("/index.html"));
    // Near misses: a cut extension, a folder, no leading slash, other letter case and a trailing
    // slash. The lookup is exact and does not try to repair a path.
    for (const char* missing : {"/nope.js", "/index.htm", "/assets", "index.html", "/INDEX.HTML", "/assets/app.js/"}) {
        EXPECT_EQ(find_embedded_file(missing), nullptr) << missing;
    }
}

TEST(EmbeddedFiles, ContentTypeFollowsTheExtension) {
    // Only the extension matters, so these paths need not exist in the table. Text types state
    // their charset, and an unknown extension such as .bin falls back to the generic binary type.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/vendor/preact.mjs", "text/javascript; charset=utf-8"},
        {"/assets/styles.css", "text/css; charset=utf-8"},
        {"/brand-logo.svg", "image/svg+xml"},
        {"/brand/tiquel-logo.png", "image/png"},
        {"/brand/tiqui.jpg", "image/jpeg"},
        {"/assets/inter.woff2", "font/woff2"},
        {"/assets/reader.wasm", "application/wasm"},
        {"/assets/data.bin", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}
