#include "box_projection.hpp"

#include <proj.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace mapnik { namespace vector_tile_impl {

namespace {

bool is_finite(mapnik::box2d<double> const& box)
{
    return std::isfinite(box.minx()) && std::isfinite(box.miny()) && std::isfinite(box.maxx()) &&
           std::isfinite(box.maxy());
}

// Points per edge of the grid, and per edge of PROJ's densified bounds.
constexpr int grid_size = 21;

} // namespace

box_projection::box_projection(mapnik::proj_transform const& prj,
                               mapnik::projection const& map_projection,
                               mapnik::projection const& layer_projection)
    : prj(prj)
{
    if (prj.equal() || prj.is_known()) return;
    // A context of its own: PROJ's objects are not to be shared between
    // threads, and the encoder may run on several.
    context = proj_context_create();
    PJ * const crs_to_crs = proj_create_crs_to_crs(context, map_projection.params().c_str(),
                                                   layer_projection.params().c_str(), nullptr);
    // Longitude first, as mapnik's points are.
    if (crs_to_crs) transformation = proj_normalize_for_visualization(context, crs_to_crs);
    proj_destroy(crs_to_crs);
    if (!transformation)
    {
        proj_context_destroy(context);
        throw std::runtime_error("no transformation from '" + map_projection.params() + "' to '" +
                                 layer_projection.params() + "'");
    }
}

box_projection::~box_projection()
{
    proj_destroy(transformation);
    proj_context_destroy(context);
}

bool box_projection::forward(mapnik::box2d<double> & box) const { return project(box, true); }

bool box_projection::backward(mapnik::box2d<double> & box) const { return project(box, false); }

bool box_projection::project(mapnik::box2d<double> & box, bool into_layer) const
{
    mapnik::box2d<double> projected(box);
    if (!transformation)
    {
        if (!(into_layer ? prj.forward(projected, 20) : prj.backward(projected, 20)) || !is_finite(projected))
        {
            return false;
        }
        box = projected;
        return true;
    }

    // The grid finds where the box has no image and where the image reaches
    // further inside the box than on its edges.
    constexpr std::size_t points = grid_size * grid_size;
    std::array<double, points> xs;
    std::array<double, points> ys;
    for (int row = 0; row < grid_size; ++row)
    {
        double const t = static_cast<double>(row) / (grid_size - 1);
        for (int column = 0; column < grid_size; ++column)
        {
            double const s = static_cast<double>(column) / (grid_size - 1);
            xs[row * grid_size + column] = box.minx() * (1.0 - s) + box.maxx() * s;
            ys[row * grid_size + column] = box.miny() * (1.0 - t) + box.maxy() * t;
        }
    }
    PJ_DIRECTION const direction = into_layer ? PJ_FWD : PJ_INV;
    proj_trans_generic(transformation, direction, xs.data(), sizeof(double), points, ys.data(), sizeof(double),
                       points, nullptr, 0, 0, nullptr, 0, 0);
    projected = mapnik::box2d<double>();
    for (std::size_t i = 0; i < points; ++i)
    {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
        projected.expand_to_include(xs[i], ys[i]);
    }

    double minx = 0;
    double miny = 0;
    double maxx = 0;
    double maxy = 0;
    if (!proj_trans_bounds(context, transformation, direction, box.minx(), box.miny(), box.maxx(), box.maxy(),
                           &minx, &miny, &maxx, &maxy, grid_size))
    {
        return false;
    }
    // Longitudes across the antimeridian come as minx > maxx.
    if (minx > maxx)
    {
        minx = -180.0;
        maxx = 180.0;
    }
    projected.expand_to_include(mapnik::box2d<double>(minx, miny, maxx, maxy));
    if (!is_finite(projected)) return false;
    box = projected;
    return true;
}

}} // namespace mapnik::vector_tile_impl
