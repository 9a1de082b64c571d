#pragma once
// The ZIP container of the exported files: local headers, the central directory and the end
// record, each entry deflated only when that makes it smaller. No ZIP64: an archive past its
// limits is refused with a message instead of a file that would not open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace tiquel::exports {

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

// Spreadsheet column letters: 0 is A, 25 Z, 26 AA, 16383 XFD.
std::string column_letters(std::size_t index);
// Today in Lima as YYYY-MM-DD, for file names.
std::string today_text(core::TimePoint now);

}  // namespace tiquel::exports
