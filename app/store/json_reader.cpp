/*
 * Parses JSON text with a hand-written recursive descent over one forward-moving cursor. read_json
 * builds a Reader on the text, and document() reads a single value and then demands that only
 * white space is left. parse_value picks a parser from the first character; objects and arrays
 * call it again one level deeper, while strings and numbers end the recursion. Malformed input
 * leaves through fail(), so a caller gets either a complete value or an exception, not a partial
 * result.
 */
#include "store/json_reader.hpp"

#include <charconv>
#include <stdexcept>
#include <string>

namespace tiquel::store {
namespace {

// Holds two pointers into the caller's text and copies none of it up front, so that text must
// outlive the parse. The cursor is not rewound, which makes an instance good for one document.
class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Empty text fails inside parse_value. Text such as "1 2" parses the 1 and is then refused
    // here, because the cursor has not reached the end.
    nlohmann::json document() {
        nlohmann::json value = parse_value(0);
        skip_space();
        if (p_ != end_) fail();
        return value;
    }

private:
    // Marked noreturn so that hex() and the switch branches may end in fail() without returning a
    // value.
    [[noreturn]] static void fail() { throw std::invalid_argument("JSON invalido"); }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Skips white space even when it then returns false, so the cursor can move on a failed match.
    // Use it between tokens, not inside a string or number.
    bool consume(char c) {
        skip_space();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // The length is compared first, so a text cut short like "tru" is refused without reading past
    // the end.
    void expect_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) fail();
        p_ += word.size();
    }

    // The outermost value has depth 0 and a value at depth 513 is refused. This bounds the
    // recursion, and with it the stack that deeply nested input can take.
    nlohmann::json parse_value(int depth) {
        if (depth > 512) fail();
        skip_space();
        if (p_ == end_) fail();
        switch (*p_) {
            case '{': return parse_object(depth);
            case '[': return parse_array(depth);
            case '"': return parse_string();
            case 't': expect_word("true"); return true;
            case 'f': expect_word("false"); return false;
            case 'n': expect_word("null"); return nullptr;
            // Stray characters such as ']' land here too; parse_number refuses whatever does not
            // begin with a digit or a minus sign.
            default: return parse_number();
        }
    }

    nlohmann::json parse_object(int depth) {
        ++p_;
        nlohmann::json object = nlohmann::json::object();
        // Works on the underlying sorted map directly, which gives access to its greatest key and
        // to hinted insertion.
        auto& map = object.get_ref<nlohmann::json::object_t&>();
        if (consume('}')) return object;
        do {
            skip_space();
            // Checked after a comma as well, so a trailing comma as in {"a":1,} is an error.
            if (p_ == end_ || *p_ != '"') fail();
            std::string key = parse_string_text();
            if (!consume(':')) fail();
            // Stored records list their keys in order: each new key goes at the end without a
            // search. A repeated key keeps the last value, as the general parser does.
            if (map.empty() || map.rbegin()->first < key) {
                map.emplace_hint(map.end(), std::move(key), parse_value(depth + 1));
            } else {
                // Reached when the key is not greater than the last one: with "a", "c", "b", the
                // "b" comes here and is placed by an ordinary search.
                map.insert_or_assign(std::move(key), parse_value(depth + 1));
            }
        } while (consume(','));
        if (!consume('}')) fail();
        return object;
    }

    nlohmann::json parse_array(int depth) {
        ++p_;
        nlohmann::json array = nlohmann::json::array();
        auto& list = array.get_ref<nlohmann::json::array_t&>();
        if (consume(']')) return array;
        do {
            list.push_back(parse_value(depth + 1));
        } while (consume(','));
        if (!consume(']')) fail();
        return array;
    }

    // Wraps the decoded text as a JSON value; object keys use parse_string_text directly because
    // they need the plain string.
    nlohmann::json parse_string() { return parse_string_text(); }

    static unsigned hex(char c) {
        if (c >= '0' && c <= '9') return unsigned(c - '0');
        if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
        fail();
    }

    unsigned read_hex4() {
        if (end_ - p_ < 4) fail();
        const unsigned v = (hex(p_[0]) << 12) | (hex(p_[1]) << 8) | (hex(p_[2]) << 4) | hex(p_[3]);
        p_ += 4;
        return v;
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate; parse_string_text has ruled
    // those out. For example 0xE9 takes the two-byte form: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Checks one UTF-8 sequence starting at p_ and copies it.
    void copy_utf8(std::string& out) {
        const auto c = static_cast<unsigned char>(*p_);
        int extra;
        unsigned min;
        if (c < 0x80) {
            out += *p_++;
            return;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            fail();
        }
        // The sequence needs extra + 1 bytes, hence <= rather than <.
        if (end_ - p_ <= extra) fail();
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes.
        unsigned cp = c & (0x3Fu >> extra);
        for (int i = 1; i <= extra; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            if ((b & 0xC0) != 0x80) fail();
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past the
        // Unicode range, and surrogates encoded as UTF-8.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail();
        out.append(p_, static_cast<std::size_t>(extra + 1));
        p_ += extra + 1;
    }

    std::string parse_string_text() {
        ++p_;  // the opening quote
        std::string out;
        // Start of the plain bytes not yet copied. They are appended in one piece when a quote, an
        // escape or a non-ASCII byte interrupts them, so `run` must be reset to the cursor after
        // such an interruption or bytes would be copied twice.
        const char* run = p_;
        while (true) {
            if (p_ == end_) fail();
            const char c = *p_;
            if (c == '"') {
                out.append(run, static_cast<std::size_t>(p_ - run));
                ++p_;
                return out;
            }
            // JSON requires control characters to be escaped, so a raw line feed inside a string
            // is an error.
            if (static_cast<unsigned char>(c) < 0x20) fail();
            if (c == '\\') {
                out.append(run, static_cast<std::size_t>(p_ - run));
                ++p_;
                if (p_ == end_) fail();
                const char e = *p_++;
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        unsigned cp = read_hex4();
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // A high surrogate must be followed at once by a second escape, six
                            // characters in all.
                            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') fail();
                            p_ += 2;
                            const unsigned low = read_hex4();
                            if (low < 0xDC00 || low > 0xDFFF) fail();
                            // Joins the pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                            // 0x1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            fail();
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: fail();
                }
                run = p_;
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                out.append(run, static_cast<std::size_t>(p_ - run));
                copy_utf8(out);
                run = p_;
                continue;
            }
            ++p_;
        }
    }

    // Checks the JSON grammar first and converts afterwards, because from_chars alone would accept
    // forms JSON forbids, such as "inf". After a leading 0 no further digit is taken, so "01"
    // leaves the 1 behind for the caller to refuse.
    nlohmann::json parse_number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_) fail();
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            fail();
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            const char* digits = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) fail();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* digits = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) fail();
        }
        // As the general parser: integers as signed or unsigned 64 bits while they fit, else a double.
        if (integer) {
            // Negative integers become signed and the others unsigned, so 5 and -5 are stored as
            // different number types. "-0" becomes the integer 0.
            if (*start == '-') {
                std::int64_t v;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return v;
            } else {
                std::uint64_t v;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return v;
            }
        }
        // Also reached by integers that overflow: 18446744073709551616 is one past the unsigned
        // maximum and is kept as a double.
        double d;
        const auto r = std::from_chars(start, p_, d);
        if (r.ptr != p_) fail();
        // A number such as 1e400 is consumed to its end yet has no finite value, so the pointer
        // check above does not catch it.
        if (r.ec == std::errc::result_out_of_range) fail();
        return d;
    }

    // The next unread byte; end_ is one past the last, and the text need not end in a zero byte.
    const char* p_;
    const char* end_;
};

}  // namespace

nlohmann::json read_json(std::string_view text) { return Reader(text).document(); }

}  // namespace tiquel::store
