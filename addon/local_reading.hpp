#ifndef TOLVEK_ADDON_LOCAL_READING_HPP
#define TOLVEK_ADDON_LOCAL_READING_HPP

// Keeps the reading of a spatial reference definition on this machine: a
// definition may name a file, but nothing it names may be fetched from the
// network.

#include <ogr_srs_api.h>

#include <algorithm>
#include <iterator>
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
// proj.ini) allow that. While this object lives they do not; afterwards
// the process's setting is back as it was.
class proj_network_disabled
{
public:
    proj_network_disabled() : was_enabled_(OSRGetPROJEnableNetwork()) { OSRSetPROJEnableNetwork(FALSE); }
    ~proj_network_disabled() { OSRSetPROJEnableNetwork(was_enabled_); }
    proj_network_disabled(proj_network_disabled const&) = delete;
    proj_network_disabled& operator=(proj_network_disabled const&) = delete;

private:
    int const was_enabled_;
};

}  // namespace tolvek

#endif
