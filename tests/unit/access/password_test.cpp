/*
 * Checks password hashing against Python and pins down the salt text that carries the iteration
 * count. The count handed to Python comes from salt_iterations on the same salt that
 * hash_with_salt receives, so a digest matches only if the hashing runs the count that
 * salt_iterations reports. Hashes made by hash_password then go through verify_password, mostly
 * with one thing wrong at a time.
 */
#include "access/password.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/random.hpp"

namespace {

using tiquel::access::hash_password;
using tiquel::access::hash_with_salt;
using tiquel::access::PasswordHash;
using tiquel::access::salt_iterations;
using tiquel::access::verify_password;

// Hexadecimal keeps spaces, tabs or UTF-8 bytes in a password from disturbing the tab-separated
// file the script reads.
std::string hex_of(const std::string& s) {
    return tiquel::core::to_hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Python's hashlib computes the same digests independently.
std::vector<std::string> oracle(const std::vector<std::pair<std::string, std::string>>& cases) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("pbkdf2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The block closes the stream, and so flushes the file, before the script reads it.
        std::ofstream in(dir / "in.tsv");
        for (const auto& [password, salt] : cases)
            in << hex_of(password) << '\t' << salt << '\t' << salt_iterations(salt) << '\n';
    }
    const std::string command = std::string("/usr/bin/python3 ") + TIQUEL_SOURCE_DIR +
                                "/tests/tools/pbkdf2_oracle.py < " + (dir / "in.tsv").string() + " > " +
                                (dir / "out.txt").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> out;
    std::ifstream result(dir / "out.txt");
    for (std::string line; std::getline(result, line);) out.push_back(line);
    std::filesystem::remove_all(dir);
    return out;
}

TEST(PasswordHash, DigestsMatchAnIndependentPbkdf2) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"panes123", hex32},                           // no prefix: 100,000
        {"panes123", "600000$" + hex32},               // new hashes
        {"1234", "10000$" + hex32},                    // a waiter's PIN
        {"contraseña ñandú", "600000$" + hex32},       // UTF-8 password
        {std::string(10'000, 'x'), "10000$" + hex32},  // a very long password
        {"clave", "12$" + hex32},                      // too few digits: 100,000
        {"clave", "600000$" + std::string("ABCDEF")},  // upper-case digits: 100,000
    };
    const auto expected = oracle(cases);
    // Asserted, not just expected: the loop below would index past the end of a shorter answer.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(hash_with_salt(cases[i].first, cases[i].second), expected[i]) << "case " << i;
    }
}

TEST(PasswordHash, SaltTextsNameTheirCount) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    // In these rows a count holds when five to seven digits stand before the $ and hexadecimal
    // digits follow it. Four digits, eight digits, a letter among them, nothing after the $ or
    // text that is not hexadecimal all give 100,000.
    const struct {
        std::string salt;
        int count;
    } table[] = {
        {hex32, 100'000},
        {"600000$" + hex32, 600'000},
        {"10000$" + hex32, 10'000},
        {"1000000$ab", 1'000'000},
        {"1234$" + hex32, 100'000},
        {"12345678$" + hex32, 100'000},
        {"60000a$" + hex32, 100'000},
        {"600000$", 100'000},
        {"600000$XYZ", 100'000},
    };
    for (const auto& row : table) EXPECT_EQ(salt_iterations(row.salt), row.count) << row.salt;

    const auto fresh = hash_password("clave", 600'000);
    // Six digits and the $ take seven characters and the salt proper 32. A count of 100,000 gets
    // no prefix, since that is what a bare salt means.
    EXPECT_EQ(fresh.salt.substr(0, 7), "600000$");
    EXPECT_EQ(fresh.salt.size(), 7u + 32u);
    EXPECT_EQ(hash_password("clave", 100'000).salt.size(), 32u);
}

TEST(PasswordHash, VerifyAcceptsOnlyTheRightPasswordAndAWellFormedHash) {
    const PasswordHash good = hash_password("panes123", 10'000);
    // Case and surrounding white space in a stored hash are forgiven, but its length is not: 63 or
    // 65 digits fail even though the rest matches.
    std::string upper = good.hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* what;
        std::string password;
        PasswordHash stored;
        bool ok;
    } table[] = {
        {"right password", "panes123", good, true},
        {"stored in capitals with spaces", "panes123", {"  " + upper + "\n", good.salt}, true},
        {"wrong password", "panes124", good, false},
        {"empty password", "", good, false},
        {"no hash", "panes123", {"", good.salt}, false},
        {"no salt", "panes123", {good.hash, ""}, false},
        {"63 digits", "panes123", {good.hash.substr(0, 63), good.salt}, false},
        {"65 digits", "panes123", {good.hash + "0", good.salt}, false},
        {"not hexadecimal", "panes123", {std::string(63, 'a') + "g", good.salt}, false},
        {"another salt", "panes123", {good.hash, "10000$" + std::string(32, '0')}, false},
    };
    for (const auto& row : table) EXPECT_EQ(verify_password(row.password, row.stored), row.ok) << row.what;
}

}  // namespace
