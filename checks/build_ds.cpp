/*
 * Builds the in-memory datasource the checks draw from: null_island makes one point feature with
 * id 1 and a transcoded "name", and build_ds pushes one such feature, or with second set two, into
 * a memory datasource whose context both features share.
 */
#include "build_ds.hpp"

#include <mapnik/feature.hpp>
#include <mapnik/geometry.hpp>
#include <mapnik/memory_datasource.hpp>
#include <mapnik/params.hpp>
#include <mapnik/unicode.hpp>

namespace {

mapnik::feature_ptr null_island(mapnik::context_ptr const& ctx, mapnik::transcoder const& tr,
                                double x, double y)
{
    auto feature = std::make_shared<mapnik::feature_impl>(ctx, 1);
    feature->put("name", tr.transcode("null island"));
    feature->set_geometry(mapnik::geometry::point<double>(x, y));
    return feature;
}

} // namespace

std::shared_ptr<mapnik::datasource> build_ds(double x, double y, bool second)
{
    mapnik::parameters params;
    params["type"] = "memory";
    auto ds = std::make_shared<mapnik::memory_datasource>(params);
    auto ctx = std::make_shared<mapnik::context_type>();
    ctx->push("name");
    {
        mapnik::transcoder tr("utf-8");
        ds->push(null_island(ctx, tr, x, y));
    }
    if (second)
    {
        // "name2" is pushed into the shared context after the first feature is already in the
        // datasource, and before the second feature, which puts a value under that key, is made.
        ctx->push("name2");
        mapnik::transcoder tr("utf-8");
        auto feature = null_island(ctx, tr, x + 1.0, y + 1.0);
        feature->put("name2", tr.transcode("null island 2"));
        ds->push(feature);
    }
    return ds;
}
