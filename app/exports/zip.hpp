#pragma once
// The exported files' ZIP container (the ground's), and the spreadsheet's own small texts.
#include <cstddef>
#include <string>

#include "core/clock.hpp"
#include "core/zip.hpp"

namespace tiquel::exports {

using core::crc32;
using core::inflate_limited;
using core::kTooLargeUncompressed;
using core::stored_zip;
using core::zip_archive;
using core::ZipEntry;

// Spreadsheet column letters: 0 is A, 25 Z, 26 AA, 16383 XFD.
std::string column_letters(std::size_t index);
// Today in Lima as YYYY-MM-DD, for file names.
std::string today_text(core::TimePoint now);

}  // namespace tiquel::exports
