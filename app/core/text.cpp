#include "core/text.hpp"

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
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
            continue;
        }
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
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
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
            if (b >= 0x80 && b <= 0x9E && b != 0x97) next = static_cast<char>(b + 0x20);
            ++i;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace tiquel::core
