#pragma once
// Declarations of the tables written by the embed generator at build time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "embedded/embedded_files.hpp"

namespace tiquel::host::embedded_data {

extern const EmbeddedFile kFiles[];  // ordered by slot: file i sits in slot i
extern const std::size_t kFileCount;
extern const std::uint32_t kDisplacements[];
extern const std::size_t kBucketCount;
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;

}  // namespace tiquel::host::embedded_data
