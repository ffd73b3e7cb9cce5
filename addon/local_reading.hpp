#ifndef TOLVEK_ADDON_LOCAL_READING_HPP
#define TOLVEK_ADDON_LOCAL_READING_HPP

// Keeps the reading of a spatial reference definition on this machine and
// to regular files: a definition may name a file, but nothing it names may
// be fetched from the network or be a file whose reading never ends.

#include <ogr_srs_api.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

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

// PROJ fetches a resource file it lacks, such as the init file that a
// proj4 definition names, from the network when its settings (PROJ_NETWORK,
// proj.ini) allow that. While any of these objects lives, on any thread,
// they do not: GDAL's switch is process-wide, so the first reading to start
// turns it off and the last to end puts back what it was.
class proj_network_disabled
{
public:
    proj_network_disabled()
    {
        std::lock_guard<std::mutex> const lock(state().mutex);
        if (state().readings++ == 0) {
            state().was_enabled = OSRGetPROJEnableNetwork();
            OSRSetPROJEnableNetwork(FALSE);
        }
    }
    ~proj_network_disabled()
    {
        std::lock_guard<std::mutex> const lock(state().mutex);
        if (--state().readings == 0) OSRSetPROJEnableNetwork(state().was_enabled);
    }
    proj_network_disabled(proj_network_disabled const&) = delete;
    proj_network_disabled& operator=(proj_network_disabled const&) = delete;

private:
    struct shared_state
    {
        std::mutex mutex;
        int readings = 0;
        int was_enabled = FALSE;
    };
    static shared_state& state()
    {
        static shared_state shared;
        return shared;
    }
};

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

enum class path_kind { missing, directory, readable, special };

// stat, unlike open, never blocks on a FIFO. A "regular" file of no size is
// a pseudo-file of /proc, whose reading may block or never end.
inline path_kind kind_of(std::string const& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return path_kind::missing;
    if (S_ISDIR(status.st_mode)) return path_kind::directory;
    if (S_ISREG(status.st_mode) && status.st_size > 0) return path_kind::readable;
    return path_kind::special;
}

}  // namespace detail

// Whether a text, taken as a file name, names something that is not a
// regular file: a FIFO, a device, a socket, a pipe of the process
// (/dev/stdin, /proc/self/fd/N), a pseudo-file. Opening or reading those
// blocks for good or never ends. The archive readers' prefixes are looked
// through, and each directory on the way is checked as well, since an
// archive reader opens the first part of the path that is not a directory.
inline bool names_special_file(std::string_view path)
{
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (auto reader : detail::archive_readers)
            if (detail::starts_with(path, reader)) {
                path.remove_prefix(reader.size());
                stripped = true;
            }
    }
    // "/vsizip/{archive}/member" names the archive between the braces.
    if (!path.empty() && path.front() == '{') path = path.substr(1, path.find('}') - 1);
    if (path.empty() || path.size() > PATH_MAX) return false;

    std::string const name(path);
    for (auto end = name.find('/', 1);; end = name.find('/', end + 1)) {
        auto const kind = detail::kind_of(name.substr(0, end));
        if (kind == detail::path_kind::special) return true;
        if (kind != detail::path_kind::directory || end == std::string::npos) return false;
    }
}

// Whether a definition names a file that may not be read, by any of the
// ways GDAL and PROJ take a file name from it: the whole text (also after
// "ESRI::"), a quoted text (WKT's PARAMETERFILE), the value of a proj4
// parameter (init files with their ":code", grid lists split at commas, an
// optional grid's "@"), or a GDAL dictionary named by a path ("DICT:"
// takes a file from GDAL's data directories; a path leads anywhere).
inline bool names_unreadable_file(std::string_view text)
{
    if (names_special_file(text)) return true;
    auto definition = text;
    if (detail::starts_with_ci(definition, "ESRI::")) {
        definition.remove_prefix(6);
        if (names_special_file(definition)) return true;
    }
    if (detail::starts_with_ci(definition, "DICT:")) {
        auto const dictionary = definition.substr(5, definition.find(',') - 5);
        if (dictionary.find_first_of("/\\") != std::string_view::npos) return true;
    }

    for (auto open = text.find('"'); open != std::string_view::npos; open = text.find('"', open + 1)) {
        auto const close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        if (names_special_file(text.substr(open + 1, close - open - 1))) return true;
        open = close;
    }
    for (auto equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
        auto value = text.substr(equals + 1);
        value = value.substr(0, value.find_first_of(" \t\r\n\"']}"));
        for (std::size_t start = 0; start <= value.size();) {
            auto const comma = std::min(value.find(',', start), value.size());
            auto item = value.substr(start, comma - start);
            if (!item.empty() && item.front() == '@') item.remove_prefix(1);
            auto const colon = item.rfind(':');
            if (names_special_file(item) || (colon != std::string_view::npos && names_special_file(item.substr(0, colon))))
                return true;
            start = comma + 1;
        }
    }
    return false;
}

}  // namespace tolvek

#endif
