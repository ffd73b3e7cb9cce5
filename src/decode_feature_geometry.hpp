#ifndef TOLVEK_DECODE_FEATURE_GEOMETRY_HPP
#define TOLVEK_DECODE_FEATURE_GEOMETRY_HPP

// Decodes a tile feature's geometry command stream into one mapnik geometry
// in mercator metres.

#include "vector_tile.pb.h"

#include <mapnik/box2d.hpp>
#include <mapnik/geometry.hpp>

namespace mapnik { namespace vector_tile_impl {

struct feature_geometry
{
    mapnik::geometry::geometry<double> geometry;
    // Box of the move-to and line-to vertices; mapnik's default (invalid)
    // box when the stream has none.
    mapnik::box2d<double> envelope;
};

// The cursor starts at (origin_x, origin_y), the tile's north-west corner;
// deltas are tile units, `scale` tile units per metre, tile y runs south.
// Every move-to starts a sub-path, and so does a vertex that comes before
// any move-to; a close-path word appends the sub-path's start point once,
// whatever its count. Sub-paths become one geometry by the feature's type:
//   POINT       one vertex: point; more: multi_point
//   LINESTRING  one sub-path: line_string; more: multi_line_string
//   POLYGON     without split: one polygon, the first ring its exterior and
//               every later ring a hole; with split: one polygon per ring,
//               a multi_polygon when there is more than one
//   UNKNOWN     empty geometry (the envelope still counts)
// Throws std::runtime_error for an unknown command with a count of at least
// one, and for a stream that ends inside a coordinate pair.
feature_geometry decode_feature_geometry(vector_tile::Tile_Feature const& feature,
                                         double origin_x, double origin_y, double scale,
                                         bool split);

}} // namespace mapnik::vector_tile_impl

#endif
