// tolvek_reader: the process in which the addon has GDAL read definitions,
// so that whatever GDAL and PROJ do with a definition (crash, block, take
// memory) the caller's process is safe. It reads definitions from its
// channel, one at a time, answers each with a description, and exits when
// the channel closes.

#include "input_bounds.hpp"
#include "local_reading.hpp"
#include "reader_confinement.hpp"
#include "reader_protocol.hpp"
#include "reference_checks.hpp"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

using tolvek::protocol::description;

// Owners of what GDAL allocates for its caller.
struct vsi_free
{
    void operator()(char* text) const { VSIFree(text); }
};
using gdal_text = std::unique_ptr<char, vsi_free>;

struct csl_destroy
{
    void operator()(char** list) const { CSLDestroy(list); }
};
using gdal_string_list = std::unique_ptr<char*, csl_destroy>;

// Runs one of GDAL's exports; its text is released whether or not it worked.
template <typename Export>
std::optional<std::string> exported_text(Export export_into)
{
    char* raw = nullptr;
    bool const exported = export_into(&raw) == OGRERR_NONE;
    gdal_text const text(raw);
    if (!exported || !text) return std::nullopt;
    return std::string(text.get());
}

// The start of the file a definition names (also after "ESRI::"), as much
// as GDAL reads of it, or nothing when it names no regular file.
std::string named_file_text(std::string const& text)
{
    std::string const name = STARTS_WITH_CI(text.c_str(), "ESRI::") ? text.substr(6) : text;
    VSIStatBufL status;
    if (VSIStatL(name.c_str(), &status) != 0 || !VSI_ISREG(status.st_mode)) return {};
    std::unique_ptr<VSILFILE, decltype(&VSIFCloseL)> const file(VSIFOpenL(name.c_str(), "rb"), &VSIFCloseL);
    if (!file) return {};
    std::string start(100000, '\0');
    start.resize(VSIFReadL(start.data(), 1, start.size(), file.get()));
    return start;
}

// Whether a text, or the file it names, names a file that may not be read
// or nests deeper than any definition.
bool hostile(std::string const& text)
{
    return tolvek::names_unreadable_file(text) || tolvek::nests_too_deep(text);
}

// Reads a definition in any form SetFromUserInput takes, a local file name
// among them, but nothing from the network and nothing hostile in the file
// it names.
bool read_directly(OGRSpatialReference& srs, std::string const& text)
{
    if (tolvek::names_non_local_virtual_file(text) || hostile(named_file_text(text))) return false;
    char const* const options[] = {"ALLOW_NETWORK_ACCESS=NO", nullptr};
    return srs.SetFromUserInput(text.c_str(), options) == OGRERR_NONE;
}

// The fallback for definitions SetFromUserInput refuses, such as the keyword
// lines of an old-style ESRI .prj file ("Projection    UTM"). importFromESRI
// takes the text as lines, each with its keyword and value; a quoted line
// loses its quotes, and a line end may be CR LF. A text longer than keyword
// lines ever are is not taken.
bool read_as_esri(OGRSpatialReference& srs, std::string const& text)
{
    srs.Clear();
    if (text.size() > tolvek::max_keyword_text) return false;
    gdal_string_list const lines(CSLTokenizeString2(
        text.c_str(), "\n", CSLT_HONOURSTRINGS | CSLT_ALLOWEMPTYTOKENS | CSLT_STRIPENDSPACES));
    return srs.importFromESRI(lines.get()) == OGRERR_NONE;
}

// The decimal number a text begins with, read as atoi reads it (0 when it
// begins with none), or nothing when that number does not fit an int, where
// atoi's result would be undefined.
std::optional<int> leading_int(char const* text)
{
    errno = 0;
    long const number = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) return std::nullopt;
    return static_cast<int>(number);
}

// Describes a definition that was read.
void describe(OGRSpatialReference& srs, description& found)
{
    tolvek::drop_misfit_identifiers(srs);
    found.valid = !tolvek::is_coordinate_operation(srs) && srs.Validate() == OGRERR_NONE;

    // proj4 describes the definition as read; the keys below describe it
    // after GDAL has tried to attach EPSG codes to it.
    if (auto proj4 = exported_text([&](char** out) { return srs.exportToProj4(out); }))
        found.proj4 = CPLString(*proj4).Trim();

    srs.AutoIdentifyEPSG();

    found.is_geographic = srs.IsGeographic();
    char const* const main_node = found.is_geographic ? "GEOGCS" : "PROJCS";

    if (char const* code = srs.GetAuthorityCode(main_node)) found.srid = leading_int(code);
    if (char const* authority = srs.GetAuthorityName(main_node)) found.auth = authority;
    if (char const* name = srs.GetAttrValue(main_node, 0)) found.name = name;

    found.pretty_wkt = exported_text([&](char** out) { return srs.exportToPrettyWkt(out, FALSE); });
}

// A definition's description, or nothing when neither reading takes it.
// A hostile text is read neither way: the ESRI reading of a WKT opens the
// grids it names, as the direct one does.
std::optional<description> read_definition(std::string const& text)
{
    if (hostile(text)) return std::nullopt;
    OGRSpatialReference srs(nullptr);
    description found;
    if (read_directly(srs, text))
        found.esri = text.compare(0, 6, "ESRI::") == 0;
    else if (read_as_esri(srs, text))
        found.esri = true;
    else
        return std::nullopt;
    describe(srs, found);
    return found;
}

// Fills `into` from the channel; false when the channel closed first. Asks
// again for a short while before it sleeps: the next definition of a busy
// caller comes soon.
bool receive(char* into, std::size_t size)
{
    auto const spin_end = std::chrono::steady_clock::now() + tolvek::protocol::request_spin;
    while (size > 0) {
        bool const spinning = std::chrono::steady_clock::now() < spin_end;
        ssize_t const got = recv(tolvek::protocol::reader_channel, into, size, spinning ? MSG_DONTWAIT : 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return false;
        if (got < 0) {
            if (spinning) sched_yield();
            continue;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The next definition, or nothing when the caller has closed the channel
// (or sent what no addon sends).
std::optional<std::string> next_definition()
{
    char header[tolvek::protocol::frame_header_size];
    if (!receive(header, sizeof header)) return std::nullopt;
    auto const size = tolvek::protocol::payload_length(header);
    if (size > tolvek::protocol::max_definition) return std::nullopt;
    std::string text(size, '\0');
    if (!receive(text.data(), size)) return std::nullopt;
    return text;
}

bool send_all(std::string const& message)
{
    for (std::size_t sent = 0; sent < message.size();) {
        ssize_t const wrote =
            send(tolvek::protocol::reader_channel, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Ends with the caller: killed when the thread that started it ends (all
// of the caller's threads end when the caller does; a worker thread ends
// its reader before it ends), and gone at once when the caller ended before
// this was asked for. `caller` is the caller's process id, as it gave it.
bool end_with_caller(char const* caller)
{
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && caller && std::to_string(getppid()) == caller;
}

}  // namespace

int main(int argc, char** argv)
{
    // A terminal's Ctrl-C goes to the caller's whole process group; the
    // caller decides what it means, and this reader ends with the caller.
    // The caller starts it with SIGINT blocked, so that one sent before this
    // is dropped too.
    signal(SIGINT, SIG_IGN);
    if (!end_with_caller(argc == 2 ? argv[1] : nullptr)) return EXIT_FAILURE;
    try {
        tolvek::confine_reader();
    } catch (std::exception const& failure) {
        send_all(tolvek::protocol::frame(failure.what()));
        return EXIT_FAILURE;
    }
    // A first reading opens PROJ's database, so that a database that cannot
    // be read shows as a reader that cannot get ready, not as a definition
    // that cannot be read.
    read_definition("EPSG:4326");
    if (!send_all(tolvek::protocol::frame({}))) return EXIT_FAILURE;
    while (auto const text = next_definition())
        if (!send_all(tolvek::protocol::frame(tolvek::protocol::encode(read_definition(*text))))) break;
    return EXIT_SUCCESS;
}
