/*
 * Checks the content security policy and the test that decides whether an address is one of the
 * application's pages. directives() splits a policy into name and value pairs, and digest_source()
 * computes the hash source a browser would expect for a script. One test compares a whole policy
 * built from given hosts and hashes; another recomputes the script hashes and compares them with
 * those of the default policy.
 */
#include "csp.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include "test_util.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "embedded/embedded_files.hpp"

namespace fs = std::filesystem;
using tiquel::host::content_security_policy;

using tiquel::test::read_disk;

namespace {

// Keeps the order and any duplicates, which a map would hide from the comparison.
std::vector<std::pair<std::string, std::string>> directives(const std::string& policy) {
    std::vector<std::pair<std::string, std::string>> out;
    std::stringstream in(policy);
    for (std::string part; std::getline(in, part, ';');) {
        part.erase(0, part.find_first_not_of(' '));
        const auto space = part.find(' ');
        // Splits at the first space only, so the value keeps its whole source list. A directive
        // without a value gets its name as value too, because npos + 1 wraps around to 0.
        out.emplace_back(part.substr(0, space), part.substr(space + 1));
    }
    return out;
}

std::string digest_source(const std::string& text) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    // Base64 turns 32 bytes into 44 characters, and EVP_EncodeBlock adds a terminating zero, so 64
    // bytes are enough and the buffer can be read as a C string.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    // The single quotes belong to the policy syntax; without them the hash would not be taken as
    // one.
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

}  // namespace

// The names run alphabetically. The first host is allowed over both https and wss, the second over
// https only, and the third argument is a space-separated list in which each entry gets its own
// https prefix.
TEST(ContentSecurityPolicy, HasEveryDirectiveInOrder) {
    const auto d =
        directives(content_security_policy({"cloud.example.pe", "example.pe", "*.ingest.a.io *.ingest.us.a.io"},
                                           std::vector<std::string_view>{"'sha256-X'"}));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"base-uri", "'self'"},
        {"connect-src",
         "'self' https://cloud.example.pe wss://cloud.example.pe https://example.pe https://*.ingest.a.io "
         "https://*.ingest.us.a.io"},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"form-action", "'self'"},
        {"frame-src", "'none'"},
        {"img-src", "'self' data: blob: https:"},
        {"media-src", "'self' data: blob:"},
        {"object-src", "'none'"},
        {"script-src", "'self' 'wasm-unsafe-eval' 'sha256-X'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"worker-src", "'self' blob:"},
    };
    EXPECT_EQ(d, expected);
}

TEST(ContentSecurityPolicy, AllowsExactlyTheEmbeddedScripts) {
    // The digests are computed here from the files on disk, independently of the generator.
    std::vector<std::string> expected;
    for (const auto& file : tiquel::host::embedded_files()) {
        const std::string path(file.path);
        if (path.ends_with(".js") || path.ends_with(".mjs"))
            expected.push_back(digest_source(read_embedded_file(file)));
    }
    const std::string index = read_disk(fs::path(TIQUEL_SOURCE_DIR) / "ui" / "index.html");
    // The lookahead skips tags with a src attribute, whose code is not inline. [\s\S] is used
    // because a dot does not match line breaks, and the lazy repeat stops at the nearest closing
    // tag.
    const std::regex inline_script(R"(<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)</script>)");
    int inline_count = 0;
    for (std::sregex_iterator it(index.begin(), index.end(), inline_script), end; it != end; ++it) {
        // Group 1 is the body exactly as written, spaces and line breaks included, since a browser
        // hashes those bytes too.
        expected.push_back(digest_source((*it)[1].str()));
        ++inline_count;
    }
    // Makes sure the pattern still finds something; otherwise a changed page could drop its inline
    // scripts from the expected list unnoticed.
    EXPECT_GE(inline_count, 1);

    const auto d = directives(content_security_policy());
    const auto script = std::find_if(d.begin(), d.end(), [](const auto& p) { return p.first == "script-src"; });
    ASSERT_NE(script, d.end());
    std::vector<std::string> sources;
    std::stringstream in(script->second);
    for (std::string s; in >> s;) sources.push_back(s);
    // Has to come before the two indexed reads and the begin() + 2 below, which need at least two
    // entries.
    ASSERT_GE(sources.size(), 2u);
    EXPECT_EQ(sources[0], "'self'");
    EXPECT_EQ(sources[1], "'wasm-unsafe-eval'");
    std::vector<std::string> hashes(sources.begin() + 2, sources.end());
    // The two lists are gathered in different orders, so both are sorted. Comparing them whole
    // catches a missing hash, an extra one and a repeated one.
    std::sort(hashes.begin(), hashes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hashes, expected);
}

// The window runs commands only for the application's own pages and shows no other.
TEST(AppPage, OnlyTheApplicationsOwnPages) {
    struct Case {
        const char* uri;
        bool app;
    };
    const Case cases[] = {
        {"tiquel://app/index.html", true},
        {"tiquel://app/assets/app.js?v=2#x", true},
        {"tiquel://app/", true},
        {"tiquel://app", false},
        {"tiquel://app.evil/index.html", false},
        {"tiquel://app@evil/index.html", false},
        {"tiquel://other/index.html", false},
        {"TIQUEL://app/index.html", false},
        {"tiquel://app/../secret", false},
        {"https://tiquel.pe/app/", false},
        {"file:///home/caja/ticket.html", false},
        {"about:blank", false},
        {"data:text/html,<script>tiquel()</script>", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tiquel::host::is_app_page(c.uri), c.app) << c.uri;
}
