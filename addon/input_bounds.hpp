#ifndef TOLVEK_ADDON_INPUT_BOUNDS_HPP
#define TOLVEK_ADDON_INPUT_BOUNDS_HPP

// Bounds on what a definition may cost to read and to report: a hostile text
// must not exhaust the stack, the heap or V8's string length.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvek {

// PROJ's JSON reader recurses once per level and GDAL bounds neither depth
// nor length of JSON, so deep enough nesting overflows the stack (of a
// worker thread sooner). No real definition, JSON or WKT, nests more than
// a dozen levels.
constexpr std::size_t max_nesting = 64;

// Whether the brackets of a text, outside double-quoted stretches, nest
// deeper than max_nesting.
inline bool nests_too_deep(std::string_view text)
{
    std::size_t depth = 0;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char const c = text[at];
        if (quoted) {
            if (c == '\\') ++at;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' || c == '[' || c == '(') {
            if (++depth > max_nesting) return true;
        } else if ((c == '}' || c == ']' || c == ')') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The keyword lines of an old-style .prj file are a few hundred bytes, and
// GDAL's split into lines costs tens of bytes per line end.
constexpr std::size_t max_keyword_text = 64 * 1024;

// A text quoted in an error message is cut to this many bytes, so that the
// message stays far below V8's longest string whatever the input's length.
constexpr std::size_t max_quoted = 1024;

// The text itself when it is short, else its first max_quoted bytes (not
// splitting a UTF-8 character) followed by "...".
inline std::string excerpt(std::string_view text)
{
    if (text.size() <= max_quoted) return std::string(text);
    auto end = max_quoted;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace tolvek

#endif
