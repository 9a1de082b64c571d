/*
 * Checks the zip writers and the reader against sources outside them: zlib's CRC, header fields
 * read by byte offset, and the unzip and python3 programs run on archives saved in a scratch
 * folder. One set of sample entries feeds both the field checks and the outside programs. Other
 * tests hold decompression to its output limit, send entries out and back, and expect a damaged
 * archive to be refused. Two small helpers are covered too, the one that letters spreadsheet
 * columns and the one that gives the date in Lima.
 */
#include "exports/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include <openssl/evp.h>

#include "core/errors.hpp"
#include "run_tool.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::exports;

namespace {

// Zip numbers are little-endian: the bytes 50 4B 03 04 read as 0x04034B50. Without the casts to
// unsigned char, a byte of 0x80 or more could be sign-extended over the others; the top byte is
// widened before its shift so that it cannot land in an int's sign bit.
std::uint32_t read32(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint32_t read16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// The seed makes the bytes the same on each run, and noise like this gives deflate nothing to
// shorten.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Long repetitive XML that shrinks, noise that does not, an empty entry with a name beyond ASCII,
// and a 12-byte XML too short to gain from deflate.
std::vector<ZipEntry> sample() {
    std::string xml;
    for (int i = 0; i < 500; ++i) xml += "<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>0</v></c></row>";
    return {{"[Content_Types].xml", xml},
            {"xl/media/ruido.bin", random_bytes(4096, 7)},
            {"docProps/vacío ñ.txt", ""},
            {"xl/worksheets/sheet1.xml", "<sheetData/>"}};
}

}  // namespace

TEST(Zip, TheCrcIsTheStandardOne) {
    for (const std::string& data : {std::string(), std::string("123456789"), random_bytes(100'000, 3)}) {
        // The leading :: picks zlib's function with three arguments; the calls with one argument
        // are the project's own.
        const auto want = ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        EXPECT_EQ(crc32(data), want) << data.size();
    }
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
}

TEST(Zip, HeadersHoldTheirFieldsAndOnlySmallerEntriesAreDeflated) {
    const auto entries = sample();
    const std::string zip = zip_archive(entries);
    std::size_t at = 0;
    for (const auto& e : entries) {
        // Fatal, because the offsets that follow count from this signature and mean nothing
        // without it.
        ASSERT_EQ(read32(zip, at), 0x04034B50u);
        EXPECT_EQ(read16(zip, at + 4), 20u);
        // Flags 0, but for a name beyond ASCII, which says it is UTF-8.
        EXPECT_EQ(read16(zip, at + 6), e.name.find("ñ") == std::string::npos ? 0u : 0x0800u) << e.name;
        const std::uint32_t method = read16(zip, at + 8);
        EXPECT_EQ(read16(zip, at + 10), 0u);  // time
        EXPECT_EQ(read16(zip, at + 12), 0u);  // date
        EXPECT_EQ(read32(zip, at + 14), crc32(e.data));
        const std::uint32_t size = read32(zip, at + 18);
        EXPECT_EQ(read32(zip, at + 22), e.data.size());
        EXPECT_EQ(read16(zip, at + 28), 0u);  // no extra field
        EXPECT_EQ(zip.substr(at + 30, read16(zip, at + 26)), e.name);
        // Deflated only where that is smaller: the XML is, the noise and the empty entry are not.
        EXPECT_EQ(method, e.name.find(".xml") != std::string::npos && e.data.size() > 100 ? 8u : 0u) << e.name;
        if (method == 8) {
            EXPECT_LT(size, e.data.size());
            // The data starts after the 30 fixed bytes and the name, since there is no extra
            // field.
            EXPECT_EQ(inflate_limited(std::string_view(zip).substr(at + 30 + e.name.size(), size), 1 << 20), e.data);
        }
        at += 30 + e.name.size() + size;
    }
    // Once the walk has stepped over the last entry, the central directory must begin right there;
    // the end record has to give this same offset.
    EXPECT_EQ(read32(zip, at), 0x02014B50u);
    // The end record takes 22 bytes when no archive comment follows it.
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(read32(zip, end), 0x06054B50u);
    EXPECT_EQ(read16(zip, end + 10), entries.size());
    EXPECT_EQ(read32(zip, end + 16), at);
    // The stored builder never deflates.
    const std::string stored = stored_zip(entries);
    EXPECT_EQ(read16(stored, 8), 0u);
    EXPECT_GT(stored.size(), zip.size());
}

TEST(Zip, UnzipAndPythonReadEveryEntry) {
    tiquel::test::ScratchDir dir;
    const auto entries = sample();
    for (const auto& [name, bytes] :
         {std::pair{"deflated.zip", zip_archive(entries)}, std::pair{"stored.zip", stored_zip(entries)}}) {
        const auto path = (dir.path() / name).string();
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before unzip opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        const auto tested = tiquel::test::run_tool("unzip -t " + path + " 2>&1");
        EXPECT_EQ(tested.status, 0) << tested.out;
        EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
        // Uses double quotes only, because the shell command wraps the script in single quotes.
        // testzip() gives None when every entry's CRC matches.
        const std::string script =
            "import sys,zipfile,hashlib\n"
            "z=zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for i in z.infolist(): print(i.filename, len(z.read(i)), hashlib.sha256(z.read(i)).hexdigest())\n";
        const auto read = tiquel::test::run_tool("/usr/bin/python3 -c '" + script + "' " + path);
        ASSERT_EQ(read.status, 0) << read.out;
        std::string want;
        for (const auto& e : entries) {
            unsigned char digest[32];
            EVP_Digest(e.data.data(), e.data.size(), digest, nullptr, EVP_sha256(), nullptr);
            // 64 hex digits and the final null; each snprintf writes two digits and a null that
            // the next one overwrites.
            char hex[65];
            for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            want += e.name + " " + std::to_string(e.data.size()) + " " + hex + "\n";
        }
        EXPECT_EQ(read.out, want);
    }
}

TEST(Zip, ABombStopsAtTheLimit) {
    const std::string zeros(10'000'000, '\0');
    const std::string zip = zip_archive({{"bomba.bin", zeros}});
    const std::uint32_t size = read32(zip, 18);
    EXPECT_LT(size, 20'000u);
    // The fixed header is 30 bytes and the name bomba.bin is 9.
    const std::string_view packed = std::string_view(zip).substr(30 + 9, size);
    EXPECT_EQ(tiquel::test::error_of([&] { inflate_limited(packed, 1'000'000); }), kTooLargeUncompressed);
    // The limit is inclusive: output of exactly 10,000,000 bytes passes.
    EXPECT_EQ(inflate_limited(packed, 10'000'000).size(), zeros.size());
    EXPECT_EQ(tiquel::test::error_of([&] { inflate_limited("no es deflate", 100); }),
              "No se pudo leer el archivo comprimido.");
}

TEST(Zip, ColumnLettersAndTodayInLima) {
    // There is no zero digit, so each width starts again at A: 26 single letters and 676 pairs put
    // AAA at index 702.
    const std::pair<std::size_t, const char*> table[] = {{0, "A"},    {25, "Z"},    {26, "AA"},    {51, "AZ"},
                                                         {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    for (const auto& [i, letters] : table) EXPECT_EQ(column_letters(i), letters) << i;
    tiquel::core::TimePoint t;
    ASSERT_TRUE(tiquel::core::parse_iso_utc("2026-01-01T04:30:00.000Z", t));
    // Lima is five hours behind UTC, so 04:30 on January 1 is still 23:30 on December 31 there.
    EXPECT_EQ(today_text(t), "2025-12-31");
}

// What the archive writer makes, the reader gives back whole; a changed byte is refused.
TEST(Zip, EntriesReadBackAndDamageIsRefused) {
    const std::vector<tiquel::exports::ZipEntry> entries = {
        {"20131312955-03-B001-1.xml", std::string(3000, 'a') + "<Invoice>ñandú</Invoice>"},
        {"dummy/", ""},
        {"corto", "x"}};
    for (const std::string& archive : {tiquel::exports::zip_archive(entries), tiquel::exports::stored_zip(entries)}) {
        const auto back = tiquel::core::zip_entries(archive, 1 << 20);
        ASSERT_EQ(back.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(back[i].name, entries[i].name);
            EXPECT_EQ(back[i].data, entries[i].data);
        }
        // The first entry alone holds over 3000 bytes, far above a limit of 100.
        EXPECT_THROW(tiquel::core::zip_entries(archive, 100), tiquel::UserError);
    }
    std::string damaged = tiquel::exports::stored_zip(entries);
    // Byte 10 of the first entry's data, after the 30-byte header and the name. The stored form
    // keeps data as it is, so one a changes while the headers stay whole, and the CRC is what
    // gives it away.
    damaged[40 + entries[0].name.size()] ^= 1;
    EXPECT_THROW(tiquel::core::zip_entries(damaged, 1 << 20), tiquel::UserError);
    EXPECT_THROW(tiquel::core::zip_entries("no es un zip", 1 << 20), tiquel::UserError);
}
