/*
 * Turns a JSON record into one canonical text and reduces that text to a short fingerprint, so
 * that records with equal content match whatever order their keys were added in. The text is built
 * recursively in UTF-8, then read back as UTF-16 code units for hashing and counting, the units in
 * which JavaScript measures strings. Records of the "users" table lose their private fields before
 * hashing, and a companion function puts those fields back from the local copy when an incoming
 * record lacks them. Nothing is kept between calls.
 */
#include "records/fingerprint.hpp"

#include "core/numbers.hpp"
#include "records/roles.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tiquel::store {

namespace {

// Calls `unit` with each UTF-16 code unit of a UTF-8 text (invalid bytes read as U+FFFD).
template <class F>
void each_utf16_unit(std::string_view s, F&& unit) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {  // the common case: one byte, one unit
            unit(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        // A bad lead byte, a stray continuation byte or a cut sequence keeps these defaults: one
        // U+FFFD, one byte consumed. The loop therefore always advances and tries again at the
        // very next byte.
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        // The bounds test comes first, so a sequence cut off at the end of the text is never read
        // past it.
        const auto cont = [&](std::size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        // Example: C3 B1 gives (0x03 << 6) | 0x31 = 0xF1, the letter ñ.
        if ((c & 0xE0) == 0xC0 && cont(1)) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        // Above U+FFFF one character becomes a surrogate pair: U+1F600 leaves 0xF600, whose upper
        // bits give D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
        i += len;
    }
}

}  // namespace

// The byte count is enough to reserve, since no UTF-8 sequence yields more units than it has
// bytes.
std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    each_utf16_unit(s, [&](char16_t u) { out.push_back(u); });
    return out;
}

// The `core::` qualifier in the call is needed: without it the function would call itself.
std::string js_number_text(double value) {
    // JSON writes non-finite numbers as null.
    return std::isfinite(value) ? core::js_number_text(value) : "null";
}

namespace {

void write_string(std::string& out, const std::string& s) {
    out += '"';
    // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and fall into the
    // control character branch instead of being copied as they are.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void write_value(std::string& out, const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            // The record keeps its keys in byte order, which is UTF-16 order as long as no key
            // holds a character from U+E000 up (lead bytes 0xEE and above).
            bool byte_order = true;
            for (auto it = v.begin(); it != v.end() && byte_order; ++it)
                for (unsigned char c : it.key())
                    if (c >= 0xEE) {
                        // From here the two orders can differ: U+FF5E (EF BD 9E) sorts before
                        // U+1F600 (F0 9F 98 80) by bytes, but after it in UTF-16, where FF5E is
                        // greater than D83D.
                        byte_order = false;
                        break;
                    }
            out += '{';
            bool first = true;
            const auto member = [&](const std::string& key, const nlohmann::json& value) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                write_value(out, value);
            };
            if (byte_order) {
                for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value());
            } else {
                // Holds iterators, not copies of the values; they stay valid because `v` is not
                // changed while it is written.
                std::vector<std::pair<std::u16string, nlohmann::json::const_iterator>> keys;
                keys.reserve(v.size());
                for (auto it = v.begin(); it != v.end(); ++it) keys.emplace_back(to_utf16(it.key()), it);
                std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                for (const auto& [k16, it] : keys) member(it.key(), it.value());
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                write_value(out, e);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: {
            // Whole numbers a double holds exactly are written as JavaScript writes them.
            constexpr std::int64_t kExact = std::int64_t(1) << 53;
            // Signed and unsigned are read apart because an unsigned value may not fit in an
            // int64. A 5 stored either way gives the same text.
            const bool is_signed = v.type() == nlohmann::json::value_t::number_integer;
            const std::int64_t i = is_signed ? v.get<std::int64_t>() : 0;
            const std::uint64_t u = is_signed ? 0 : v.get<std::uint64_t>();
            if (is_signed ? (i >= -kExact && i <= kExact) : u <= static_cast<std::uint64_t>(kExact)) {
                char buf[24];
                const auto r =
                    is_signed ? std::to_chars(buf, buf + sizeof buf, i) : std::to_chars(buf, buf + sizeof buf, u);
                out.append(buf, r.ptr);
            } else {
                // Beyond 2^53 the value is rounded to a double first, so 9007199254740993 is
                // written as 9007199254740992.
                out += js_number_text(v.get<double>());
            }
            break;
        }
        case nlohmann::json::value_t::number_float: out += js_number_text(v.get<double>()); break;
        default: out += "null"; break;
    }
}

}  // namespace

std::string canonical_text(const nlohmann::json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string fingerprint(const nlohmann::json& value) {
    std::string text;
    text.reserve(256);
    write_value(text, value);
    // 32-bit FNV-1a, fed whole UTF-16 units instead of bytes; the multiplication wraps modulo
    // 2^32. Changing the constants, or any detail of the canonical text, changes the fingerprints
    // and breaks comparison with ones computed earlier.
    std::uint32_t hash = 2166136261u;
    std::size_t units = 0;
    each_utf16_unit(text, [&](char16_t u) {
        hash ^= u;
        hash *= 16777619u;
        ++units;
    });
    std::string base36;
    // Runs at least once, so a hash of 0 gives "0". Digits come out lowest first, hence the
    // reversal: 71 yields "z" then "1", read as "1z".
    do {
        base36 += "0123456789abcdefghijklmnopqrstuvwxyz"[hash % 36];
        hash /= 36;
    } while (hash != 0);
    std::reverse(base36.begin(), base36.end());
    // The length counts units of the canonical text, not bytes: {"a":1} starts with "7-", and the
    // lone string "ñ" with its quotes starts with "3-".
    return std::to_string(units) + "-" + base36;
}

// Works on a copy, and erasing an absent field does nothing. `passwordHash` and `salt` go only for
// manager roles; for other users they stay and so count in the fingerprint.
nlohmann::json without_private_fields(std::string_view table, const nlohmann::json& record) {
    if (table != "users" || !record.is_object()) return record;
    nlohmann::json out = record;
    for (const char* f : {"password", "pin", "pinHash", "pinSalt"}) out.erase(f);
    const auto role = record.find("role");
    // The type is tested before `get_ref`, which throws when the value is not a string.
    if (role != record.end() && role->is_string() && is_manager_role(role->get_ref<const std::string&>())) {
        out.erase("passwordHash");
        out.erase("salt");
    }
    return out;
}

// Fills only the keys that are absent: a field that arrives with a value, even null, wins over the
// local one. The role plays no part here, so all six fields are candidates.
nlohmann::json with_local_private_fields(std::string_view table, nlohmann::json incoming,
                                         const std::optional<nlohmann::json>& local) {
    if (table != "users" || !local || !local->is_object()) return incoming;
    for (const char* f : {"password", "pin", "pinHash", "pinSalt", "passwordHash", "salt"})
        if (!incoming.contains(f) && local->contains(f)) incoming[f] = (*local)[f];
    return incoming;
}

// Two copies of a user that differ only in the removed fields get the same fingerprint. Other
// tables are hashed directly, which avoids copying the record.
std::string record_fingerprint(std::string_view table, const nlohmann::json& record) {
    if (table != "users") return fingerprint(record);
    return fingerprint(without_private_fields(table, record));
}

}  // namespace tiquel::store
