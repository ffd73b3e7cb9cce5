#ifndef TOLVEK_ADDON_JSON_STRING_HPP
#define TOLVEK_ADDON_JSON_STRING_HPP

// A JSON string as a JSON reader takes it: the text between its quotes,
// escapes decoded.

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvek {

namespace detail {

// The code of four hexadecimal digits at the start of a text, if they are.
inline bool leading_hex4(std::string_view text, unsigned long& code)
{
    return text.size() >= 4 && std::from_chars(text.data(), text.data() + 4, code, 16).ptr == text.data() + 4;
}

inline void append_utf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    int const continuations = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    unsigned long const lead_marks[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(lead_marks[continuations] | code >> (6 * continuations));
    for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6)
        out += static_cast<char>(0x80 | (code >> shift & 0x3F));
}

}  // namespace detail

// The string whose text between the quotes is `raw`. An escape JSON does
// not have stands for its character.
inline std::string decoded_json_string(std::string_view raw)
{
    std::string out;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] != '\\' || at + 1 == raw.size()) {
            out += raw[at];
            continue;
        }
        char const escape = raw[++at];
        unsigned long code = 0, low = 0;
        switch (escape) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            if (!detail::leading_hex4(raw.substr(at + 1), code)) {
                out += escape;
                break;
            }
            at += 4;
            // A surrogate pair is one character.
            if (code >= 0xD800 && code < 0xDC00 && raw.substr(at + 1, 2) == "\\u" &&
                detail::leading_hex4(raw.substr(at + 3), low) && low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                at += 6;
            }
            detail::append_utf8(out, code);
            break;
        default: out += escape;
        }
    }
    return out;
}

}  // namespace tolvek

#endif
