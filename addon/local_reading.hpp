#ifndef TOLVEK_ADDON_LOCAL_READING_HPP
#define TOLVEK_ADDON_LOCAL_READING_HPP

// Keeps the reading of a spatial reference definition on this machine and
// to regular files: a definition may name a file, but nothing it names may
// be fetched from the network or be a file whose reading never ends.

#include "input_bounds.hpp"
#include "json_string.hpp"
#include "name_lookup.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvek {

// Whether a text names one of GDAL's virtual file systems ("/vsicurl/...")
// other than the archive readers. The others fetch from the network
// (/vsicurl/, /vsis3/, /vsiaz/ and their relatives, with "\" or "?" after
// the name as well as "/") or read sources that a descriptor file names
// (/vsisparse/); new ones come with new GDAL releases. Every occurrence
// counts, so an archive read from the network ("/vsizip//vsicurl/...") is
// found too. GDAL matches the names in lower case only; "/VSICURL/" is a
// local path to it.
inline bool names_non_local_virtual_file(std::string_view text)
{
    std::string_view const archive_readers[] = {"/vsizip/", "/vsigzip/", "/vsitar/"};
    for (auto at = text.find("/vsi"); at != std::string_view::npos; at = text.find("/vsi", at + 1)) {
        auto const path = text.substr(at);
        if (std::none_of(std::begin(archive_readers), std::end(archive_readers),
                         [&](std::string_view reader) { return path.substr(0, reader.size()) == reader; }))
            return true;
    }
    return false;
}

namespace detail {

std::string_view const archive_readers[] = {"/vsizip/", "/vsigzip/", "/vsitar/"};

inline bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

inline bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// What follows the "{" that a text starts with, up to its matching "}" or
// else to the end.
inline std::string_view between_braces(std::string_view text)
{
    std::size_t depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '{') ++depth;
        else if (text[at] == '}' && --depth == 0) return text.substr(1, at - 1);
    }
    return text.substr(1);
}

// The first of a name's leading paths that is not a directory, for a
// name that passes through a file: the paths before it are directories,
// those after it do not resolve, so it is found by halving.
inline std::string first_non_directory(std::string const& path, name_lookup& names)
{
    std::vector<std::size_t> ends;
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ends.push_back(slash);
    auto const first = std::partition_point(ends.begin(), ends.end(), [&](std::size_t end) {
        return names.kind_of(path.substr(0, end)) == path_kind::directory;
    });
    return first == ends.end() ? path : path.substr(0, *first);
}

}  // namespace detail

// Whether a text, taken as a file name, names something that is not a
// regular file: a FIFO, a device, a socket, a pipe of the process
// (/dev/stdin, /proc/self/fd/N), a pseudo-file. Opening or reading those
// blocks for good or never ends. The archive readers' prefixes are looked
// through, also inside "{...}", and for them the first part of the path
// that is not a directory is checked, since that is what an archive reader
// opens.
inline bool names_special_file(std::string_view path, name_lookup& names)
{
    bool archived = false;
    // Braces nested deeper than this are refused by nests_too_deep.
    for (std::size_t level = 0; level <= max_nesting; ++level) {
        for (bool stripped = true; stripped;) {
            stripped = false;
            for (auto reader : detail::archive_readers)
                if (detail::starts_with(path, reader)) {
                    path.remove_prefix(reader.size());
                    stripped = archived = true;
                }
        }
        if (!archived || path.empty() || path.front() != '{') break;
        // "/vsizip/{archive}/member" names the archive between the braces.
        path = detail::between_braces(path);
    }
    if (path.empty() || path.size() > PATH_MAX) return false;

    std::string const name(path);
    auto kind = names.kind_of(name);
    if (kind == path_kind::under_file && archived)
        kind = names.kind_of(detail::first_non_directory(name, names));
    return kind == path_kind::special;
}

namespace detail {

// The distinct names a definition may give GDAL or PROJ to open, each
// looked at once, and each part of the text in a bounded number of them.
class named_files
{
public:
    explicit named_files(std::string_view text)
    {
        add(text);
        if (starts_with_ci(text, "ESRI::")) add(text.substr(6));
        add_values(text);
        auto const start = text.find_first_not_of(" \t\r\n");
        if (start != std::string_view::npos && text[start] == '{') add_json_strings(text);
        else add_quoted(text);
    }

    bool any_special(name_lookup& lookup) const
    {
        return std::any_of(names_.begin(), names_.end(),
                           [&](std::string_view name) { return names_special_file(name, lookup); });
    }

private:
    void add(std::string_view name)
    {
        if (!name.empty()) names_.insert(name);
    }

    // An item of a list of files: a grid that is optional ("@"), an init
    // file with the code of an entry (":code").
    void add_file(std::string_view item)
    {
        if (!item.empty() && item.front() == '@') item.remove_prefix(1);
        add(item);
        auto const colon = item.rfind(':');
        if (colon != std::string_view::npos) add(item.substr(0, colon));
    }

    void add_list(std::string_view list)
    {
        for (std::size_t start = 0; start <= list.size();) {
            auto const comma = std::min(list.find(',', start), list.size());
            auto const item = list.substr(start, comma - start);
            add_file(item);
            auto const equals = item.find('=');
            if (equals != std::string_view::npos) add_file(item.substr(equals + 1));
            start = comma + 1;
        }
    }

    // The value of each proj4 parameter: PROJ drops blanks and quotes after
    // the "=", and the value runs on to the next blank, quote or closing
    // bracket, whatever "=" it holds.
    void add_values(std::string_view text)
    {
        constexpr std::string_view dropped = " \t\r\n\v\f\"'";
        constexpr std::string_view value_ends = " \t\r\n\v\f\"']}";
        for (auto equals = text.find('='); equals != std::string_view::npos;) {
            auto const start = std::min(text.find_first_not_of(dropped, equals + 1), text.size());
            auto const end = std::min(text.find_first_of(value_ends, start), text.size());
            add_list(text.substr(start, end - start));
            equals = text.find('=', std::max(end, equals + 1));
        }
    }

    // A quoted text of WKT (PARAMETERFILE's file, EXTENSION's grid list).
    void add_quoted_text(std::string_view quoted)
    {
        add(quoted);
        add_list(quoted);
    }

    void add_quoted(std::string_view text)
    {
        for (auto open = text.find('"'); open != std::string_view::npos; open = text.find('"', open + 1)) {
            auto const close = text.find('"', open + 1);
            if (close == std::string_view::npos) break;
            add_quoted_text(text.substr(open + 1, close - open - 1));
            open = close;
        }
    }

    // The strings of JSON as its reader takes them, escapes decoded, up to
    // a NUL as a C string sees them; keys are never names.
    void add_json_strings(std::string_view text)
    {
        for (auto open = text.find('"'); open != std::string_view::npos; open = text.find('"', open + 1)) {
            auto close = open + 1;
            bool escaped = false;
            for (; close < text.size() && text[close] != '"'; ++close)
                if (text[close] == '\\') {
                    escaped = true;
                    ++close;
                }
            if (close >= text.size()) break;
            auto const raw = text.substr(open + 1, close - open - 1);
            auto const after = text.find_first_not_of(" \t\r\n", close + 1);
            bool const key = after != std::string_view::npos && text[after] == ':';
            if (!key && escaped) {
                std::string_view const decoded = decoded_.emplace_back(decoded_json_string(raw));
                auto const c_string = decoded.substr(0, decoded.find('\0'));
                add_quoted_text(c_string);
                add_values(c_string);
            } else if (!key) {
                add_quoted_text(raw);
            }
            open = close;
        }
    }

    std::unordered_set<std::string_view> names_;
    std::deque<std::string> decoded_;
};

}  // namespace detail

// Whether a definition names a file that may not be read, by any of the
// ways GDAL and PROJ take a file name from it: the whole text (also after
// "ESRI::"), a quoted text or an item of its list (WKT's PARAMETERFILE,
// EXTENSION's grids; JSON's strings as decoded), the value of a proj4
// parameter (init files with their ":code", grid lists split at commas, an
// optional grid's "@"), or a GDAL dictionary named by a path ("DICT:"
// takes a file from GDAL's data directories; a path leads anywhere).
inline bool names_unreadable_file(std::string_view text)
{
    auto definition = text;
    if (detail::starts_with_ci(definition, "ESRI::")) definition.remove_prefix(6);
    if (detail::starts_with_ci(definition, "DICT:")) {
        auto const dictionary = definition.substr(5, definition.find(',') - 5);
        if (dictionary.find_first_of("/\\") != std::string_view::npos) return true;
    }
    name_lookup lookup;
    return detail::named_files(text).any_special(lookup);
}

}  // namespace tolvek

#endif
