// The node addon "tolvek": describes a spatial reference definition, in any
// text form GDAL's OGR reads, as a plain JavaScript object.

#include "input_bounds.hpp"
#include "reader_environment.hpp"
#include "reader_process.hpp"
#include "reader_protocol.hpp"
#include "watched_reader.hpp"

#include <node_api.h>
#include <node_version.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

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
// A string longer than `limit` bytes comes out longer than `limit`, but
// not whole: node copies whole characters (up to 4 bytes) only.
std::string c_string_of(napi_env env, napi_value string, std::size_t limit)
{
    size_t length = 0;
    check(env, napi_get_value_string_utf8(env, string, nullptr, 0, &length));
    std::string utf8(std::min(length, limit + 4) + 1, '\0');
    check(env, napi_get_value_string_utf8(env, string, utf8.data(), utf8.size(), &length));
    utf8.resize(std::strlen(utf8.c_str()));
    return utf8;
}

// The same of a whole string.
std::string c_string_of(napi_env env, napi_value string)
{
    size_t length = 0;
    check(env, napi_get_value_string_utf8(env, string, nullptr, 0, &length));
    return c_string_of(env, string, length);
}

// The reader process of the calling thread's node environment: each
// environment (the main thread, a worker thread) runs on one thread and has
// its own, ended with the environment.
tolvek::watched_reader& reader_of(napi_env env)
{
    void* data = nullptr;
    check(env, napi_get_instance_data(env, &data));
    return *static_cast<tolvek::watched_reader*>(data);
}

// The reader's file, beside the addon's own, as an absolute path: the
// addon's may be relative to a working directory that the caller changes.
std::string reader_program()
{
    Dl_info addon;
    if (dladdr(reinterpret_cast<void*>(&reader_program), &addon) == 0 || !addon.dli_fname)
        throw std::runtime_error("cannot find the addon's own file");
    std::unique_ptr<char, decltype(&std::free)> const path(realpath(addon.dli_fname, nullptr), &std::free);
    if (!path) throw std::runtime_error(std::string("cannot resolve the addon's path ") + addon.dli_fname);
    std::string const directory = path.get();
    return directory.substr(0, directory.rfind('/')) + "/tolvek_reader";
}

// The variables of the caller's environment that a reading uses, as
// NAME=value, in node's order. They are taken through node's process.env,
// which reads the environment under node's lock: other threads may change
// it at any time.
std::vector<std::string> reading_environment(napi_env env)
{
    napi_value global;
    check(env, napi_get_global(env, &global));
    napi_value const variables = get(env, get(env, global, "process"), "env");
    napi_value names;
    check(env, napi_get_property_names(env, variables, &names));
    uint32_t count = 0;
    check(env, napi_get_array_length(env, names, &count));
    std::vector<std::string> environment;
    for (uint32_t at = 0; at < count; ++at) {
        napi_value name;
        check(env, napi_get_element(env, names, at, &name));
        // Names that a reading uses are short; longer ones are read whole.
        char start[64];
        size_t length = 0;
        check(env, napi_get_value_string_utf8(env, name, start, sizeof start, &length));
        std::string variable = length + 1 < sizeof start ? std::string(start, length) : c_string_of(env, name);
        if (!tolvek::reading_uses(variable)) continue;
        napi_value value;
        check(env, napi_get_property(env, variables, name, &value));
        check(env, napi_coerce_to_string(env, value, &value));
        variable += '=';
        variable += c_string_of(env, value);
        environment.push_back(std::move(variable));
    }
    return environment;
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
        std::string const text = c_string_of(env, argv[0], tolvek::protocol::max_definition);

        // A definition is read by the reader process; one that it cannot
        // read, is too long to send, or that ends the reader gives the Error.
        // A reader that cannot be had gives its own (reader_unavailable).
        std::optional<tolvek::protocol::description> found;
        if (text.size() <= tolvek::protocol::max_definition) {
            auto& reader = reader_of(env);
            try {
                found = reader.reader().read(text, [&] { return reading_environment(env); });
            } catch (tolvek::reader_failure const&) {
            }
            // A watch left by a reader that is gone closes itself.
            reader.watch();
        }
        if (!found) {
            std::string const message =
                "OGR Error type #1 problem occured importing from tolvek wkt: " + tolvek::excerpt(text) + ".\n";
            check(env, napi_throw_error(env, nullptr, message.c_str()));
            return nullptr;
        }

        set(env, result, "esri", boolean_value(env, found->esri));
        set(env, result, "valid", boolean_value(env, found->valid));
        if (found->proj4) set(env, result, "proj4", string_value(env, *found->proj4));
        set(env, result, "is_geographic", boolean_value(env, found->is_geographic));
        if (found->srid) set(env, result, "srid", integer_value(env, *found->srid));
        if (found->auth) set(env, result, "auth", string_value(env, *found->auth));
        if (found->name) set(env, result, "name", string_value(env, *found->name));
        if (found->pretty_wkt) set(env, result, "pretty_wkt", string_value(env, *found->pretty_wkt));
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

        // Resolved once, when node loads the addon.
        static std::string const program = reader_program();
        auto* const reader = tolvek::watched_reader::start_for(env, program);
        if (!reader) throw std::runtime_error("cannot watch the reader from node's event loop");
        check(env, napi_set_instance_data(env, reader, nullptr, nullptr));
        return exports;
    });
}

}  // namespace

NAPI_MODULE(tolvek, init)
