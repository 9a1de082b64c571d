/*
 * Folds, changes case, trims, and converts text between UTF-8 bytes and code points. The case and
 * folding functions work directly on bytes: ASCII letters by an offset of 32, accented ones by
 * recognising the lead byte 0xC3 and looking at the byte after it. The length and prefix functions
 * never decode; they tell characters apart by skipping continuation bytes, those of the form
 * 10xxxxxx. Nothing here depends on the locale or keeps state between calls.
 */
#include "core/text.hpp"

#include <algorithm>

namespace tiquel::core {

std::span<const std::pair<std::string_view, std::string_view>> accent_folds() {
    // Spanish letters only: the database folds with nested SQL, which cannot nest much deeper.
    static constexpr std::pair<std::string_view, std::string_view> kFolds[] = {
        {"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"ü", "u"}, {"ñ", "n"}, {"ç", "c"},
        {"Á", "a"}, {"É", "e"}, {"Í", "i"}, {"Ó", "o"}, {"Ú", "u"}, {"Ü", "u"}, {"Ñ", "n"}, {"Ç", "c"},
    };
    return kFolds;
}

std::string search_fold(std::string_view text) {
    std::string out;
    search_fold_into(out, text);
    return out;
}

// `out` is cleared before `text` is read, so `text` must not be a view into `out`. Reusing one
// string keeps its capacity from call to call.
void search_fold_into(std::string& out, std::string_view text) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
            continue;
        }
        // The folded letters are all two bytes starting with C3: "Ñ" is C3 91 and becomes "n". A
        // pair outside the table, such as "ã", is copied unchanged, one byte per turn.
        if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < text.size()) {
            const std::string_view pair = text.substr(i, 2);
            bool folded = false;
            for (const auto& [from, to] : accent_folds()) {
                if (from == pair) {
                    out += to;
                    folded = true;
                    break;
                }
            }
            if (folded) {
                // Steps over the second byte, which the fold has already consumed.
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto& c = out[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < out.size()) {
            // U+00C0..U+00DE (but ×) are two bytes C3 80..9E; their lower case is 0x20 further.
            auto& next = out[i + 1];
            const auto b = static_cast<unsigned char>(next);
            // "É" is C3 89 and becomes C3 A9. 9F (ß) is left out because it has no capital 0x20
            // away.
            if (b >= 0x80 && b <= 0x9E && b != 0x97) next = static_cast<char>(b + 0x20);
            ++i;
        }
    }
    return out;
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto& c = out[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < out.size()) {
            // U+00E0..U+00FE (but ÷) are two bytes C3 A0..BE; their upper case is 0x20 lower.
            auto& next = out[i + 1];
            const auto b = static_cast<unsigned char>(next);
            // BF (ÿ) is left out: its capital lies outside the C3 block.
            if (b >= 0xA0 && b <= 0xBE && b != 0xB7) next = static_cast<char>(b - 0x20);
            ++i;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // A blank text ends here; substr with npos as its start would throw.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string normalised_email(std::string_view email) {
    std::string out(trim(email));
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::u32string utf8_decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte tell how many bytes follow; -1 marks a byte that cannot
        // start a character, such as a stray continuation byte.
        const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            // Moves on by one byte only, so what follows a broken sequence is still read: E2 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // "ñ" is U+00F1: its top bits give C3 and its low six bits B1.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0, n = 0;
    while (i < text.size()) {
        // The counter moves only on bytes that start a character, so the cut falls just before
        // character number `count`. For "ñu" and 1 the loop stops at byte 2, keeping both bytes of
        // "ñ".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == count) break;
        ++i;
    }
    return std::string(text.substr(0, i));
}

}  // namespace tiquel::core
