/*
 * Prepares the texts and numbers that go into a spreadsheet's XML. Names pass through a cleaning
 * step (unwanted characters, then white space) and then a loop that numbers repeats until the
 * folded form is free. Dates become serial days through date_serial, which datetime_serial also
 * uses after moving the instant to Lima. The functions share no state: uniqueness is judged
 * against the list passed in or being built, so the order of the names decides which one stays
 * unnumbered.
 */
#include "exports/sheet_text.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace tiquel::exports {

namespace {

constexpr std::size_t kMaxSheetName = 31;

bool xml_allowed(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r') return true;
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return false;
    // Surrogates and values past U+10FFFF can come out of xml_text's decoding, which checks byte
    // patterns alone, so they are refused here.
    return !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
}

// Lower case for comparing names: ASCII and the accented letters alike.
std::string compare_key(std::string_view name) { return core::search_fold(name); }

// A run of white space is only remembered, and written as one space when another character
// follows. That drops it at both ends: "  Total   neto " gives "Total neto".
std::string collapse_spaces(std::u32string_view text) {
    std::u32string out;
    bool space = false;
    for (char32_t c : text) {
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0) {
            space = !out.empty();
            continue;
        }
        if (space) out += U' ';
        space = false;
        out += c;
    }
    return core::utf8_encode(out);
}

bool taken_by(const std::vector<std::string>& taken, std::string_view name) {
    const std::string key = compare_key(name);
    // Excel reserves this name for itself, so it counts as taken even when the list is empty.
    if (key == "history") return true;
    for (const auto& t : taken)
        if (compare_key(t) == key) return true;
    return false;
}

// Forbidden characters become spaces before collapsing, so "Ventas/Caja: mayo" gives "Ventas Caja
// mayo". Trimming comes after the apostrophes because removing one can expose a space.
std::string clean_sheet_name(std::string_view wanted) {
    std::u32string chars;
    for (char32_t c : core::utf8_decode(wanted)) {
        const bool forbidden = c == U':' || c == U'\\' || c == U'/' || c == U'?' || c == U'*' || c == U'[' ||
                               c == U']' || c < 0x20 || c == 0x7F;
        chars += forbidden ? U' ' : c;
    }
    std::string name = collapse_spaces(chars);
    while (!name.empty() && name.front() == '\'') name.erase(name.begin());
    while (!name.empty() && name.back() == '\'') name.pop_back();
    name = std::string(core::trim(name));
    if (name.empty()) name = "Hoja";
    return core::utf8_prefix(name, kMaxSheetName);
}

// Days from 1970-01-01 to a civil date.
long days_of(int y, unsigned m, unsigned d) {
    return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d))
        .time_since_epoch()
        .count();
}

constexpr double kEpochSerial = 25569;  // 1970-01-01 as a serial day

}  // namespace

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // Most texts are ASCII: escaped or copied byte by byte.
            switch (b) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default:
                    if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') out += static_cast<char>(b);
            }
            continue;
        }
        // A multi-byte character: decoded, checked, written again (a malformed one as U+FFFD).
        const int extra = (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra > 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // i stays on the bad byte, so reading resumes at the very next one: a lone C3 before "a"
        // gives U+FFFD and then "a".
        if (!ok) {
            core::append_utf8(out, 0xFFFD);
            continue;
        }
        // For "ñ" (C3 B1) cp starts as 03 and becomes F1 with the second byte; i then skips that
        // byte.
        i += static_cast<std::size_t>(extra);
        if (xml_allowed(cp)) core::append_utf8(out, cp);
    }
    return out;
}

std::string unique_sheet_name(std::string_view wanted, const std::vector<std::string>& taken) {
    const std::string base = clean_sheet_name(wanted);
    if (!taken_by(taken, base)) return base;
    for (int n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        // The base is shortened to make room for the suffix: " (2)" takes 4 characters and leaves
        // 27 of the 31.
        const std::string candidate = core::utf8_prefix(base, kMaxSheetName - suffix.size()) + suffix;
        if (!taken_by(taken, candidate)) return candidate;
    }
}

std::vector<std::string> sheet_names(const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& w : wanted) out.push_back(unique_sheet_name(w, out));
    return out;
}

std::vector<std::string> header_names(const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::string h = collapse_spaces(core::utf8_decode(wanted[i]));
        if (h.empty()) h = "Columna " + std::to_string(i + 1);
        std::string name = h;
        for (int n = 2;; ++n) {
            bool repeated = false;
            for (const auto& o : out) repeated = repeated || compare_key(o) == compare_key(name);
            if (!repeated) break;
            // The number is added to h, not to the last attempt, so "total" after "Total 2" and
            // "Total" ends as "total 3".
            name = h + " " + std::to_string(n);
        }
        out.push_back(name);
    }
    return out;
}

// "2024-01-15" is day 19737 from 1970, so its serial is 19737 + 25569 = 45306. A day that does not
// exist, such as 2023-02-30, answers nothing.
std::optional<double> date_serial(std::string_view text) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    y = std::stoi(std::string(text.substr(0, 4)));
    m = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
    d = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!ymd.ok()) return std::nullopt;
    // A calendar day is the shop's day as written: no time zone moves it.
    return static_cast<double>(days_of(y, m, d)) + kEpochSerial;
}

std::optional<double> datetime_serial(std::string_view iso) {
    core::TimePoint t;
    if (!core::parse_iso_utc(iso, t)) return std::nullopt;
    const core::LocalInstant lima = core::lima_instant(t);
    const auto day = date_serial(lima.day);
    if (!day) return std::nullopt;
    // Lima is whole hours from UTC, so the seconds can come from the UTC instant. Before 1970 the
    // remainder is negative and is raised by a minute. 17:30 UTC is 12:30 in Lima, minute 750,
    // which adds 0.520833 to the day.
    const std::int64_t ms = core::millis_of(t) % 60'000;  // seconds within the minute
    return *day + (static_cast<double>(lima.minutes) * 60'000.0 + static_cast<double>(ms < 0 ? ms + 60'000 : ms)) /
                      86'400'000.0;
}

std::string number_text(double v) {
    // Below 1e15 a whole double converts exactly to an integer.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // A fraction that rounds to nothing leaves "0." after the zeros go, and the point goes too.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace tiquel::exports
