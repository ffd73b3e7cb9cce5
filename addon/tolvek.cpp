// The node addon "tolvek": describes a spatial reference definition, in any
// text form GDAL's OGR reads, as a plain JavaScript object.

#include "input_bounds.hpp"
#include "local_reading.hpp"
#include "reference_checks.hpp"

#include <node_api.h>
#include <node_version.h>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Owners of what GDAL allocates for its caller, so that every path out of a
// call, the thrown ones included, releases it.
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

char const* const usage_message =
    "first argument must be tolvek string in any form readable by OGR, "
    "like WKT (.prj file) or a proj4 string";

// A failed Node-API call becomes a C++ exception carrying node's own
// explanation; `guarded` turns it into a JavaScript exception.
void check(napi_env env, napi_status status)
{
    if (status == napi_ok) return;
    napi_extended_error_info const* info = nullptr;
    char const* reason = "unknown error";
    if (napi_get_last_error_info(env, &info) == napi_ok && info && info->error_message)
        reason = info->error_message;
    throw std::runtime_error(std::string("Node-API call failed: ") + reason);
}

// Runs the body of a call from node. A C++ exception leaving it is thrown to
// JavaScript as an Error, unless a JavaScript exception is already pending.
template <typename Body>
napi_value guarded(napi_env env, Body body)
{
    try {
        return body();
    } catch (std::exception const& failure) {
        bool pending = false;
        if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return nullptr;
        // node refuses a throw only while its environment shuts down, when
        // there is no caller left to tell.
        napi_throw_error(env, nullptr, failure.what());
        return nullptr;
    }
}

napi_value undefined_value(napi_env env)
{
    napi_value value;
    check(env, napi_get_undefined(env, &value));
    return value;
}

napi_value boolean_value(napi_env env, bool flag)
{
    napi_value value;
    check(env, napi_get_boolean(env, flag, &value));
    return value;
}

napi_value integer_value(napi_env env, int number)
{
    napi_value value;
    check(env, napi_create_int32(env, number, &value));
    return value;
}

napi_value string_value(napi_env env, std::string const& text)
{
    napi_value value;
    check(env, napi_create_string_utf8(env, text.data(), text.size(), &value));
    return value;
}

napi_value new_object(napi_env env)
{
    napi_value object;
    check(env, napi_create_object(env, &object));
    return object;
}

void set(napi_env env, napi_value object, char const* key, napi_value value)
{
    check(env, napi_set_named_property(env, object, key, value));
}

napi_value get(napi_env env, napi_value object, char const* key)
{
    napi_value value;
    check(env, napi_get_named_property(env, object, key, &value));
    return value;
}

napi_valuetype type_of(napi_env env, napi_value value)
{
    napi_valuetype type;
    check(env, napi_typeof(env, value, &type));
    return type;
}

// The UTF-8 form of a string as a C string sees it: up to the first NUL.
std::string c_string_of(napi_env env, napi_value string)
{
    size_t length = 0;
    check(env, napi_get_value_string_utf8(env, string, nullptr, 0, &length));
    std::vector<char> utf8(length + 1);
    check(env, napi_get_value_string_utf8(env, string, utf8.data(), utf8.size(), &length));
    return std::string(utf8.data());
}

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
// among them, but nothing from the network, no file that is not a regular
// one (named by the definition or by the file it names), and no JSON nested
// deeper than any definition. Reading a member of a gzipped archive writes
// nothing next to it (GDAL would save the archive's index in a .properties
// file).
bool read_directly(OGRSpatialReference& srs, std::string const& text)
{
    if (tolvek::names_non_local_virtual_file(text) || hostile(text)) return false;
    CPLConfigOptionSetter const no_index_files("CPL_VSIL_GZIP_WRITE_PROPERTIES", "NO", false);
    if (hostile(named_file_text(text))) return false;
    char const* const options[] = {"ALLOW_NETWORK_ACCESS=NO", nullptr};
    return srs.SetFromUserInput(text.c_str(), options) == OGRERR_NONE;
}

// The fallback for definitions SetFromUserInput refuses, such as the keyword
// lines of an old-style ESRI .prj file ("Projection    UTM"). importFromESRI
// takes the text as lines, each with its keyword and value; a quoted line
// loses its quotes, and a line end may be CR LF. A text longer than keyword
// lines ever are is not taken, nor one that the direct reading refused as
// hostile (a WKT read here opens the grids it names).
bool read_as_esri(OGRSpatialReference& srs, std::string const& text)
{
    srs.Clear();
    if (text.size() > tolvek::max_keyword_text || hostile(text)) return false;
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

// Fills the result's keys from a definition that was read.
void describe(napi_env env, napi_value result, OGRSpatialReference& srs)
{
    tolvek::drop_misfit_identifiers(srs);
    bool const valid = !tolvek::is_coordinate_operation(srs) && srs.Validate() == OGRERR_NONE;
    set(env, result, "valid", boolean_value(env, valid));

    // proj4 describes the definition as read; the keys below describe it
    // after GDAL has tried to attach EPSG codes to it.
    if (auto proj4 = exported_text([&](char** out) { return srs.exportToProj4(out); }))
        set(env, result, "proj4", string_value(env, CPLString(*proj4).Trim()));

    srs.AutoIdentifyEPSG();

    bool const geographic = srs.IsGeographic();
    set(env, result, "is_geographic", boolean_value(env, geographic));
    char const* const main_node = geographic ? "GEOGCS" : "PROJCS";

    if (char const* code = srs.GetAuthorityCode(main_node))
        if (auto srid = leading_int(code)) set(env, result, "srid", integer_value(env, *srid));
    if (char const* authority = srs.GetAuthorityName(main_node))
        set(env, result, "auth", string_value(env, authority));
    if (char const* name = srs.GetAttrValue(main_node, 0))
        set(env, result, "name", string_value(env, name));

    if (auto wkt = exported_text([&](char** out) { return srs.exportToPrettyWkt(out, FALSE); }))
        set(env, result, "pretty_wkt", string_value(env, *wkt));
}

napi_value parse(napi_env env, napi_callback_info info)
{
    return guarded(env, [&]() -> napi_value {
        size_t argc = 2;
        napi_value argv[2];
        check(env, napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr));
        if (argc != 1 || type_of(env, argv[0]) != napi_string) {
            check(env, napi_throw_type_error(env, nullptr, usage_message));
            return nullptr;
        }

        // The keys exist from the start, so their order never depends on
        // what is found.
        napi_value const result = new_object(env);
        set(env, result, "input", argv[0]);
        for (char const* key : {"proj4", "srid", "auth", "pretty_wkt", "esri", "name"})
            set(env, result, key, undefined_value(env));

        // GDAL reads C strings: the definition ends at the first NUL.
        std::string const text = c_string_of(env, argv[0]);

        tolvek::proj_network_disabled const local_reading_only;
        OGRSpatialReference srs(nullptr);
        bool read_as_esri_text;
        if (read_directly(srs, text)) {
            read_as_esri_text = text.compare(0, 6, "ESRI::") == 0;
        } else if (read_as_esri(srs, text)) {
            read_as_esri_text = true;
        } else {
            std::string const message =
                "OGR Error type #1 problem occured importing from tolvek wkt: " + tolvek::excerpt(text) + ".\n";
            check(env, napi_throw_error(env, nullptr, message.c_str()));
            return nullptr;
        }
        set(env, result, "esri", boolean_value(env, read_as_esri_text));

        describe(env, result, srs);
        return result;
    });
}

// The engine's version as the running process reports it.
napi_value running_v8_version(napi_env env)
{
    napi_value global;
    check(env, napi_get_global(env, &global));
    return get(env, get(env, get(env, global, "process"), "versions"), "v8");
}

napi_value init(napi_env env, napi_value exports)
{
    return guarded(env, [&] {
        napi_value parse_function;
        check(env, napi_create_function(env, "_parse", NAPI_AUTO_LENGTH, parse, nullptr, &parse_function));
        set(env, exports, "_parse", parse_function);

        napi_value const versions = new_object(env);
        set(env, versions, "node", string_value(env, NODE_VERSION_STRING));
        set(env, versions, "v8", running_v8_version(env));
        set(env, exports, "versions", versions);
        return exports;
    });
}

}  // namespace

NAPI_MODULE(tolvek, init)
