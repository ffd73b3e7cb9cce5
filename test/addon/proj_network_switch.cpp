// A test helper module: reports GDAL's process-wide switch for PROJ's
// network access, which the addon turns off while it reads and must put
// back as it was.

#include <node_api.h>
#include <ogr_srs_api.h>

namespace {

napi_value enabled(napi_env env, napi_callback_info)
{
    napi_value value = nullptr;
    napi_get_boolean(env, OSRGetPROJEnableNetwork() != 0, &value);
    return value;
}

napi_value init(napi_env env, napi_value exports)
{
    napi_value function = nullptr;
    if (napi_create_function(env, "enabled", NAPI_AUTO_LENGTH, enabled, nullptr, &function) == napi_ok)
        napi_set_named_property(env, exports, "enabled", function);
    return exports;
}

}  // namespace

NAPI_MODULE(proj_network_switch, init)
