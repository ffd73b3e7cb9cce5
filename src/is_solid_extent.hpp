#ifndef TOLVEK_IS_SOLID_EXTENT_HPP
#define TOLVEK_IS_SOLID_EXTENT_HPP

// Whether every feature of every layer of a tile covers its layer's whole
// extent, decided on the integer command streams without building geometry.

#include "vector_tile.pb.h"

#include <mapnik/box2d.hpp>

#include <string>

namespace mapnik { namespace vector_tile_impl {

// True when segment (x1, y1)-(x2, y2) meets segment (x3, y3)-(x4, y4);
// touching at an end point counts, parallel segments (collinear overlapping
// ones included) never meet. Single-precision arithmetic.
bool line_intersects(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

// True when the segment meets an edge of the box; a zero-length segment
// meets nothing.
bool line_intersects_box(int x0, int y0, int x1, int y1, mapnik::box2d<int> box);

// True when the tile is solid. `key` receives the names of the layers passed
// (the first assigned, later ones appended after "-"). Throws
// std::runtime_error for an unknown command and for a stream that ends inside
// a coordinate pair.
bool is_solid_extent(vector_tile::Tile const& tile, std::string & key);

}} // namespace mapnik::vector_tile_impl

#endif
