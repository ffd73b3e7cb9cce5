#include "tile_datasource.hpp"
#include "spherical_mercator.hpp"
#include "tile_featureset.hpp"

#include <mapnik/attribute_descriptor.hpp>
#include <mapnik/geom_util.hpp>
#include <mapnik/params.hpp>
#include <mapnik/query.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace mapnik { namespace vector_tile_impl {

namespace {

// Width of the mercator world in metres (2 pi 6378137), and half of it.
constexpr double world_width = 40075016.68557849;
constexpr double half_world = 20037508.342789244;

} // namespace

tile_datasource::tile_datasource(vector_tile::Tile_Layer const& layer,
                                 unsigned x, unsigned y, unsigned z,
                                 unsigned tile_size,
                                 bool split)
    : mapnik::datasource(mapnik::parameters()),
      descriptor("in-memory datasource", "utf-8"),
      descriptor_filled(false),
      layer(layer),
      x(x),
      y(y),
      z(z),
      tile_size(tile_size),
      envelope_cached(false),
      split(split)
{
    // The span below is 2^z in a 32-bit integer, and the scale divides by
    // the tile size.
    if (z > 30) throw std::runtime_error("tile_datasource: zoom " + std::to_string(z) + " is above 30");
    if (tile_size == 0) throw std::runtime_error("tile_datasource: tile size is 0");
    // Outside the grid the origin would lie beyond the world while the tile's
    // box is clamped to it: features would not land in their tile.
    if ((x >> z) != 0 || (y >> z) != 0)
    {
        throw std::runtime_error("tile_datasource: tile " + std::to_string(x) + "/" + std::to_string(y) +
                                 " is outside the grid of zoom " + std::to_string(z));
    }
    double const span = world_width / static_cast<double>(std::int32_t(1) << z);
    origin_x = static_cast<double>(x) * span + -half_world;
    origin_y = half_world - static_cast<double>(y) * span;
    double const extent = static_cast<double>(layer.extent());
    double const size = static_cast<double>(tile_size);
    scale = ((extent / size) * size) / span;
}

mapnik::datasource::datasource_t tile_datasource::type() const
{
    return mapnik::datasource::Vector;
}

mapnik::box2d<double> tile_datasource::tile_box() const
{
    double minx, miny, maxx, maxy;
    spherical_mercator(static_cast<double>(tile_size))
        .xyz(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z), minx, miny, maxx, maxy);
    return mapnik::box2d<double>(minx, miny, maxx, maxy);
}

mapnik::featureset_ptr tile_datasource::features(mapnik::query const& q) const
{
    return std::make_shared<tile_featureset<mapnik::filter_in_box>>(
        mapnik::filter_in_box(q.get_bbox()), tile_box(), q.get_unbuffered_bbox(), q.property_names(),
        layer, origin_x, origin_y, scale, split);
}

mapnik::featureset_ptr tile_datasource::features_at_point(mapnik::coord2d const& pt, double tol) const
{
    std::set<std::string> const names(layer.keys().begin(), layer.keys().end());
    // The tile box is also the visible box: a raster found by a point is
    // delivered whole.
    mapnik::box2d<double> const box = tile_box();
    return std::make_shared<tile_featureset<mapnik::filter_at_point>>(
        mapnik::filter_at_point(pt, tol), box, box, names, layer, origin_x, origin_y, scale, split);
}

mapnik::box2d<double> tile_datasource::envelope() const
{
    if (!envelope_cached)
    {
        envelope_box = tile_box();
        envelope_cached = true;
    }
    return envelope_box;
}

boost::optional<mapnik::datasource_geometry_t> tile_datasource::get_geometry_type() const
{
    return mapnik::datasource_geometry_t::Collection;
}

mapnik::layer_descriptor tile_datasource::get_descriptor() const
{
    if (!descriptor_filled)
    {
        for (std::string const& key : layer.keys())
        {
            descriptor.add_descriptor(mapnik::attribute_descriptor(key, mapnik::Object, false, -1, -1));
        }
        descriptor_filled = true;
    }
    return descriptor;
}

}} // namespace mapnik::vector_tile_impl
