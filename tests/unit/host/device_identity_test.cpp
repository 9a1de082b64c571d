// The device identity on a real folder, checked against an independent HMAC (Python's).
#include "device_identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "core/errors.hpp"
#include "run_tool.hpp"
#include "test_util.hpp"

using namespace tiquel;

namespace {

// Part of the input to the identifier, so another label gives another identifier. The Python
// command below repeats the text and has to change with it.
constexpr std::string_view kLabel = "tiquel.pos/device-identity/1";

// Gives each test its own scratch folder with a made-up machine identifier and secret file.
// Nothing exists at first: a test writes only what its case needs.
class Identity : public ::testing::Test {
protected:
    test::ScratchDir dir;
    // Only builds the paths, so it can be called before the files exist. The "datos" folder is
    // left for device_identity() to create.
    host::IdentitySources sources() const {
        return {{dir.path() / "machine-id"}, dir.path() / "datos" / "device-secret", kLabel};
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next call reads it.
    void machine_id(const std::string& text) const { std::ofstream(dir.path() / "machine-id") << text; }
    void stored_secret(const std::string& text) const {
        // Opening the stream would fail without the folder, and the secret would silently not be
        // written.
        std::filesystem::create_directories(dir.path() / "datos");
        std::ofstream(dir.path() / "datos" / "device-secret") << text;
    }
    // Returns the message of a UserError, or an empty text when nothing was thrown, so an
    // unexpected success fails the comparison. Other exceptions pass through and fail the test.
    std::string error_of(const host::IdentitySources& s) const {
        try {
            host::device_identity(s);
        } catch (const UserError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(Identity, TheIdentifierIsTheMachinesThroughTheLabel) {
    const std::string id = host::derive_device_id("4c3a1f0e9b8d4e6f8a7b6c5d4e3f2a1b", kLabel);
    // The fixed 8 marks the UUID version, and the digit after the third dash holds the variant,
    // which leaves only 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    // The same bytes from an independent HMAC, with the version and variant bits applied.
    const auto py = test::run_tool(
        "/usr/bin/python3 -c \"import hmac,hashlib;d=bytearray(hmac.new(b'tiquel.pos/device-identity/1',"
        "b'4c3a1f0e9b8d4e6f8a7b6c5d4e3f2a1b',hashlib.sha256).digest()[:16]);d[6]=d[6]&15|128;d[8]=d[8]&63|128;"
        "h=d.hex();print(h[:8]+'-'+h[8:12]+'-'+h[12:16]+'-'+h[16:20]+'-'+h[20:])\"");
    // Fatal, since without Python's output there is nothing to compare.
    ASSERT_EQ(py.status, 0);
    // print() ends with a newline, so one is added to the identifier.
    EXPECT_EQ(id + "\n", py.out);
    // Surrounding blanks and letter case do not count: both spellings give the same identifier.
    for (const char* same : {"  4c3a1f0e9b8d4e6f8a7b6c5d4e3f2a1b\n", "4C3A1F0E9B8D4E6F8A7B6C5D4E3F2A1B"})
        EXPECT_EQ(host::derive_device_id(same, kLabel), id) << same;
    // Only the last character differs, b against c, and that is enough to change the result.
    EXPECT_NE(host::derive_device_id("4c3a1f0e9b8d4e6f8a7b6c5d4e3f2a1c", kLabel), id);
}

TEST_F(Identity, StableSecretKeptForTheOwnerOnly) {
    machine_id("abc123\n");
    const auto first = host::device_identity(sources());
    const std::string secret = first["secret"];
    // 43 is the length that 32 bytes take in unpadded URL-safe base64.
    EXPECT_EQ(secret.size(), 43u);
    EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Za-z0-9_-]{43}")));
    // The second call has to return the stored secret instead of making another.
    EXPECT_EQ(host::device_identity(sources()), first);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "datos" / "device-secret").c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for the
    // rest.
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // Deleted: the same identifier, a new secret.
    std::filesystem::remove(dir.path() / "datos" / "device-secret");
    // The identifier depends on the machine and the label, not on the secret file, so losing that
    // file changes only the secret.
    const auto again = host::device_identity(sources());
    EXPECT_EQ(again["deviceId"], first["deviceId"]);
    EXPECT_NE(again["secret"], first["secret"]);
}

TEST_F(Identity, ShortSecretsAreReplacedLongOnesKept) {
    machine_id("abc123");
    // One character below the 43 of a generated secret, so it is not accepted.
    stored_secret(std::string(42, 'a'));
    const std::string replaced = host::device_identity(sources())["secret"];
    EXPECT_EQ(replaced.size(), 43u);
    EXPECT_NE(replaced, std::string(42, 'a'));
    stored_secret(std::string(60, 'b'));
    // A longer stored secret is returned whole, neither cut to 43 nor replaced.
    EXPECT_EQ(host::device_identity(sources())["secret"], std::string(60, 'b'));
}

TEST_F(Identity, ErrorsSayWhatFailed) {
    // A copy, so that the secret's path can be redirected below without touching the fixture.
    auto s = sources();
    EXPECT_EQ(error_of(s), "No se pudo leer la identidad de este equipo");  // no machine identifier
    machine_id("   \n");
    // The file exists but is blank once trimmed, which is reported separately from a file that
    // cannot be read.
    EXPECT_EQ(error_of(s), "Identidad de equipo vacia");
    // A valid identifier is needed from here on; otherwise the earlier errors would hide the ones
    // about the secret.
    machine_id("abc123");
    // The secret's place is a file, not a folder.
    std::ofstream(dir.path() / "bloqueo") << "x";
    s.secret_file = dir.path() / "bloqueo" / "device-secret";
    EXPECT_EQ(error_of(s), "No se pudo abrir el almacen de credenciales");
    // Something stands where the secret should be, and it cannot be read as one (a folder).
    s.secret_file = dir.path() / "datos" / "device-secret";
    std::filesystem::create_directories(s.secret_file);
    EXPECT_EQ(error_of(s), "No se pudo leer la llave del equipo");
}

}  // namespace
