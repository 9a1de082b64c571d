#pragma once
// Text as people search it: lower case, without the accents of Spanish, so "pan ñuñ" finds
// "Pan Ñuñumayo".
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tiquel::core {

// The accented letters and what they fold to. The database builds its search columns from
// this same table, so both sides fold alike.
std::span<const std::pair<std::string_view, std::string_view>> accent_folds();

// ASCII lower case, then the accented letters folded.
std::string search_fold(std::string_view text);
// The same into `out` (replacing what it held): for loops that fold many texts.
void search_fold_into(std::string& out, std::string_view text);

// Lower case of ASCII and of the accented Latin letters, keeping the accents.
std::string lower_case(std::string_view text);

// Upper case of ASCII and of the accented Latin letters (á → Á, ñ → Ñ).
std::string upper_case(std::string_view text);

std::string_view trim(std::string_view text);
// An e-mail address as accounts are kept: trimmed, ASCII letters in lower case.
std::string normalised_email(std::string_view email);

// Code points of a UTF-8 text (a malformed byte reads as U+FFFD) and back.
std::u32string utf8_decode(std::string_view text);
// Characters (not bytes) of a UTF-8 text, and its first `count` characters: a cut never splits
// a character (a split one would make the text invalid wherever it is stored or sent).
std::size_t utf8_length(std::string_view text);
// Whether a typed text holds control characters (a NUL, a line feed, DEL): never part of a code
// or a search a person types.
bool has_control(std::string_view text);
std::string utf8_prefix(std::string_view text, std::size_t count);
std::string utf8_encode(std::u32string_view text);
// One code point's UTF-8 bytes added to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace tiquel::core
