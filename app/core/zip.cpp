/*
 * Writes ZIP archives in memory and reads them back. Writing goes entry by entry: the local header
 * and data go to the output while a matching directory record grows beside it, to be appended at
 * the end with the end record. Reading runs the other way, from the end record to the directory
 * and from there to each entry's data. Both directions use raw deflate and the same CRC, and
 * failures are thrown as UserError with a text for the user.
 */
#include "core/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "core/errors.hpp"

namespace tiquel::core {

namespace {

// The end record counts entries in 16 bits, and sizes and offsets have 32, so these are the
// largest values the plain format can hold.
constexpr std::size_t kMaxEntries = 65'535;
constexpr std::uint64_t kMaxBytes = 0xFFFF'FFFFull;

const std::array<std::uint32_t, 256>& crc_table() {
    // Built on the first call and kept; the initialisation of a local static is thread-safe. Entry
    // n is what eight one-bit CRC steps make of the byte n.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// ZIP numbers are little-endian whatever the machine: 0x0800 is written as 00 08.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Raw deflate at zlib's default level; nothing when zlib fails (the entry is then stored).
std::optional<std::string> deflate_raw(std::string_view data) {
    z_stream z{};
    // Negative window bits ask for bare deflate data, without the zlib header and checksum, which
    // is what a ZIP entry holds.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
    // Room for the worst case, so that a single Z_FINISH call can complete the stream; anything
    // but Z_STREAM_END then counts as a failure.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    out.resize(z.total_out);
    return out;
}

std::string build(const std::vector<ZipEntry>& entries, bool compress) {
    if (entries.size() > kMaxEntries) throw UserError("El archivo tiene demasiadas partes para guardarlo.");
    std::string out, directory;
    for (const auto& e : entries) {
        if (e.data.size() > kMaxBytes || e.name.size() > 0xFFFF)
            throw UserError("El archivo es demasiado grande para guardarlo.");
        const std::uint32_t crc = crc32(e.data);
        std::optional<std::string> packed;
        if (compress) {
            packed = deflate_raw(e.data);
            // An equal size is stored too, as deflating would gain nothing. An empty entry always
            // ends up stored, since even an empty deflate stream takes some bytes.
            if (packed && packed->size() >= e.data.size()) packed.reset();
        }
        const std::string_view body = packed ? std::string_view(*packed) : std::string_view(e.data);
        const std::uint32_t method = packed ? 8 : 0;
        // Must come before the cast below, which would silently cut a larger offset to 32 bits.
        if (out.size() > kMaxBytes) throw UserError("El archivo es demasiado grande para guardarlo.");
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(body.size());
        const auto raw = static_cast<std::uint32_t>(e.data.size());
        const auto name_length = static_cast<std::uint32_t>(e.name.size());
        // A name beyond ASCII says it is UTF-8; readers would take its bytes as code page 437.
        const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (c & 0x80) == 0; });
        // Flag bit 11 marks the name as UTF-8.
        const std::uint32_t flags = ascii ? 0 : 0x0800;

        // The local header is 30 bytes before the name. A first entry with a 5-byte name and 10
        // bytes of data takes 45, so the second one's offset is 45.
        put32(out, 0x04034B50);
        put16(out, 20);  // version needed
        put16(out, flags);
        put16(out, method);
        put16(out, 0);  // time
        put16(out, 0);  // date
        put32(out, crc);
        put32(out, size);
        put32(out, raw);
        put16(out, name_length);
        put16(out, 0);  // extra field
        out += e.name;
        out.append(body);

        // The directory record repeats the local header's values and adds the offset where that
        // header starts; the two must stay in step, as readers may use either.
        put32(directory, 0x02014B50);
        put16(directory, 20);  // version made by
        put16(directory, 20);  // version needed
        put16(directory, flags);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, raw);
        put16(directory, name_length);
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    if (out.size() + directory.size() > kMaxBytes) throw UserError("El archivo es demasiado grande para guardarlo.");
    // Taken before the directory is appended, as it must point at its first record.
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // The end record: two disk numbers, the entry count for this disk and in all, then the
    // directory's size and offset.
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);  // comment
    return out;
}

}  // namespace

// Inside this namespace the name hides zlib's function, hence the leading :: below. Empty data
// gives 0.
std::uint32_t crc32(std::string_view data) {
    // zlib's is the same CRC, several bytes at a time; the table below says what it computes.
    if (data.size() >= 4096)
        return static_cast<std::uint32_t>(
            ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto& table = crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string zip_archive(const std::vector<ZipEntry>& entries) { return build(entries, true); }
std::string stored_zip(const std::vector<ZipEntry>& entries) { return build(entries, false); }

std::string inflate_limited(std::string_view compressed, std::size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw UserError("No se pudo leer el archivo comprimido.");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) throw UserError("No se pudo leer el archivo comprimido.");
        const std::size_t produced = sizeof buffer - z.avail_out;
        // Checked before appending, so the result never grows past the limit however much the
        // stream would expand.
        if (out.size() + produced > limit) throw UserError(kTooLargeUncompressed);
        out.append(buffer, produced);
        if (r == Z_STREAM_END) return out;
        // No output and no input left means the data stops before its end marker; going on would
        // loop without progress.
        if (produced == 0 && z.avail_in == 0) throw UserError("No se pudo leer el archivo comprimido.");
    }
}

std::vector<ZipEntry> zip_entries(std::string_view archive, std::size_t limit) {
    // Every number is read through this bounds check, so a forged or cut offset throws instead of
    // reading outside the archive.
    const auto u16 = [&](std::size_t at) {
        if (at + 2 > archive.size()) throw UserError("El archivo comprimido esta incompleto.");
        return static_cast<std::uint32_t>(static_cast<unsigned char>(archive[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The end record, then the central directory it points to: sizes there are always right.
    if (archive.size() < 22) throw UserError("El archivo no es un ZIP.");
    // The end record is 22 bytes plus a comment of up to 65535, so its signature is searched
    // backwards from the last place it can start.
    std::size_t end = archive.size() - 22;
    while (u32(end) != 0x06054b50) {
        if (end == 0 || archive.size() - end > 22 + 65'535) throw UserError("El archivo no es un ZIP.");
        --end;
    }
    const std::size_t count = u16(end + 10);
    std::size_t at = u32(end + 16);
    std::vector<ZipEntry> out;
    std::size_t total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (u32(at) != 0x02014b50) throw UserError("El archivo comprimido esta danado.");
        const std::uint32_t method = u16(at + 10), crc = u32(at + 16), packed = u32(at + 20), size = u32(at + 24);
        const std::size_t name_size = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        const std::size_t local = u32(at + 42);
        if (at + 46 + name_size > archive.size()) throw UserError("El archivo comprimido esta danado.");
        ZipEntry e{std::string(archive.substr(at + 46, name_size)), {}};
        if (u32(local) != 0x04034b50) throw UserError("El archivo comprimido esta danado.");
        // The name and extra lengths come from the local header, because its extra field may
        // differ in length from the directory's.
        const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
        if (data + packed > archive.size()) throw UserError("El archivo comprimido esta incompleto.");
        // The declared size is refused before any inflating, and the inflater is held to what is
        // left. With a limit of 100 and 70 used, a declared 40 is refused; a declared 20 may
        // inflate to at most 30 and must then match 20 exactly.
        if (total + size > limit) throw UserError(kTooLargeUncompressed);
        const std::string_view bytes = archive.substr(data, packed);
        if (method == 0)
            e.data = std::string(bytes);
        else if (method == 8)
            e.data = inflate_limited(bytes, limit - total);
        else
            throw UserError("El archivo comprimido usa un metodo que no se puede leer.");
        if (e.data.size() != size || crc32(e.data) != crc) throw UserError("El archivo comprimido esta danado.");
        total += e.data.size();
        out.push_back(std::move(e));
        // A directory record is 46 fixed bytes followed by its name, extra field and comment.
        at += 46 + name_size + extra + comment;
    }
    return out;
}

}  // namespace tiquel::core
