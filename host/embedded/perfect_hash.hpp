#pragma once
// The hash shared by the build-time generator of the embedded-file table and the lookup at
// run time: both must agree bit for bit.
#include <cstdint>
#include <string_view>

namespace tiquel::host {

constexpr std::uint64_t path_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    // FNV alone mixes the last characters poorly; a final avalanche spreads them.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// Hash and displace: the first hash picks a bucket, the bucket's displacement seeds the
// second hash, which lands on the file's own slot.
constexpr std::uint64_t bucket_of(std::string_view path, std::uint64_t bucket_count) {
    return path_hash(path, 0) % bucket_count;
}
constexpr std::uint64_t slot_of(std::string_view path, std::uint32_t displacement, std::uint64_t slot_count) {
    return path_hash(path, displacement) % slot_count;
}

}  // namespace tiquel::host
