#ifndef TOLVEK_ADDON_READER_ENVIRONMENT_HPP
#define TOLVEK_ADDON_READER_ENVIRONMENT_HPP

// Which of the caller's environment variables a reading depends on. A
// reader is started with these alone, and started anew only when one of
// them changes: a caller that sets any other variable keeps its reader.

#include <algorithm>
#include <string_view>

namespace tolvek {

// GDAL takes every configuration option from the environment as well
// (GDAL_*, CPL_*, OGR_*, OSR_* and VSI_* name them, GDAL_DATA and
// GDAL_CONFIG_FILE among them); PROJ reads PROJ_* (PROJ_DATA, PROJ_LIB,
// PROJ_NETWORK, PROJ_USER_WRITABLE_DIRECTORY, ...) and finds its user
// directory through XDG_DATA_HOME or HOME; the locale (LANG, LANGUAGE,
// LC_*) and TMPDIR reach the C library and SQLite under PROJ; LD_* find the
// reader's libraries.
inline bool reading_uses(std::string_view name)
{
    constexpr std::string_view prefixes[] = {"GDAL_", "CPL_", "OGR_", "OSR_", "VSI_",
                                             "PROJ_", "XDG_", "LC_",  "LD_"};
    constexpr std::string_view names[] = {"HOME", "LANG", "LANGUAGE", "TMPDIR", "CHECK_WITH_INVERT_PROJ",
                                          "USE_OSR_FIND_MATCHES"};
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }) ||
           std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace tolvek

#endif
