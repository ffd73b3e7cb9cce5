#ifndef TOLVEK_TILE_DATASOURCE_HPP
#define TOLVEK_TILE_DATASOURCE_HPP

// One layer of a vector tile presented to mapnik as a datasource.

#include "vector_tile.pb.h"

#include <mapnik/box2d.hpp>
#include <mapnik/datasource.hpp>
#include <mapnik/feature_layer_desc.hpp>

#include <boost/optional.hpp>

#include <cstdint>

namespace mapnik { namespace vector_tile_impl {

class tile_datasource : public mapnik::datasource
{
public:
    // (x, y, z) is the address of the tile that holds `layer` (z in 0 .. 30)
    // and tile_size its width in pixels. The layer is kept by reference: it
    // must outlive the datasource and every featureset made from it.
    tile_datasource(vector_tile::Tile_Layer const& layer,
                    unsigned x, unsigned y, unsigned z,
                    unsigned tile_size,
                    bool split);

    datasource_t type() const override;
    mapnik::featureset_ptr features(mapnik::query const& q) const override;
    mapnik::featureset_ptr features_at_point(mapnik::coord2d const& pt, double tol = 0) const override;
    mapnik::box2d<double> envelope() const override;
    boost::optional<mapnik::datasource_geometry_t> get_geometry_type() const override;
    mapnik::layer_descriptor get_descriptor() const override;

private:
    mapnik::box2d<double> tile_box() const;

    // The caches are filled on first use, by the one thread that renders.
    mutable mapnik::layer_descriptor descriptor;
    mutable bool descriptor_filled;
    vector_tile::Tile_Layer const& layer;
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t z;
    std::uint32_t tile_size;
    mutable bool envelope_cached;
    bool split;
    mutable mapnik::box2d<double> envelope_box;
    double origin_x;
    double origin_y;
    double scale;
};

}} // namespace mapnik::vector_tile_impl

#endif
