#pragma once
// The hash shared by the build-time generator of the embedded-file table and the lookup at
// run time: both must agree bit for bit, whatever the machine's byte order.
#include <cstdint>
#include <string_view>

namespace tiquel::host {

constexpr std::uint64_t mix64(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// Eight bytes a step: a path costs a few multiplications, not one per character.
constexpr std::uint64_t path_hash(std::string_view key) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < 8; ++k) w |= std::uint64_t(static_cast<unsigned char>(key[i + k])) << (8 * k);
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    std::uint64_t w = 0;
    for (std::size_t k = 0; i + k < key.size(); ++k)
        w |= std::uint64_t(static_cast<unsigned char>(key[i + k])) << (8 * k);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    return mix64(h);
}

// Hash and displace: the hash picks a bucket, the bucket's displacement moves each of its
// paths to a slot of its own.
// Range reduction by multiplication: a division would cost more than the whole hash.
__extension__ using uint128 = unsigned __int128;
constexpr std::uint64_t reduce(std::uint64_t hash, std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<uint128>(hash) * n) >> 64);
}
constexpr std::uint64_t bucket_of(std::uint64_t hash, std::uint64_t bucket_count) { return reduce(hash, bucket_count); }
constexpr std::uint64_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::uint64_t slot_count) {
    return reduce(mix64(hash ^ (std::uint64_t(displacement) * 0x9e3779b97f4a7c15ULL)), slot_count);
}

}  // namespace tiquel::host
