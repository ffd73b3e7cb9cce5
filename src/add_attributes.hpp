#ifndef TOLVEK_ADD_ATTRIBUTES_HPP
#define TOLVEK_ADD_ATTRIBUTES_HPP

// Copies a tile feature's attributes into a mapnik feature.

#include "vector_tile.pb.h"

#include <mapnik/feature.hpp>
#include <mapnik/unicode.hpp>

#include <vector>

namespace mapnik { namespace vector_tile_impl {

// Stores the value of every (key index, value index) tag pair whose key is
// requested: `requested[i]` tells whether the layer's key i is, and the
// feature's context must hold every requested key. Pairs with an index
// outside the layer's tables, and values with no field set, store nothing; a
// later pair for the same key replaces an earlier one.
void add_attributes(mapnik::feature_impl & feature,
                    vector_tile::Tile_Feature const& tile_feature,
                    vector_tile::Tile_Layer const& layer,
                    std::vector<bool> const& requested,
                    mapnik::transcoder const& transcoder);

}} // namespace mapnik::vector_tile_impl

#endif
