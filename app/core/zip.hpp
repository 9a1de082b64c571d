#pragma once
// ZIP archives (exported files, the documents sent to SUNAT): local headers, the central
// directory and the end record, each entry deflated only when that makes it smaller. No ZIP64:
// an archive past its limits is refused with a message instead of a file that would not open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::core {

struct ZipEntry {
    std::string name;
    std::string data;  // the entry's bytes
};

// The standard CRC-32 (reflected polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view data);

// Entries deflated (raw deflate) where smaller, else stored.
std::string zip_archive(const std::vector<ZipEntry>& entries);
// Every entry stored as it is.
std::string stored_zip(const std::vector<ZipEntry>& entries);

// Raw inflate of `compressed`, refused past `limit` bytes of output.
std::string inflate_limited(std::string_view compressed, std::size_t limit);
inline constexpr const char* kTooLargeUncompressed = "El archivo descomprimido es demasiado grande.";
// The entries of an archive (stored or deflated), checked against their CRC; refused past
// `limit` bytes in all.
std::vector<ZipEntry> zip_entries(std::string_view archive, std::size_t limit);

}  // namespace tiquel::core
