// libFuzzer target: the input is the geometry field of one feature, packed
// varints as on the wire. The words are decoded by tile_featureset as each
// geometry type, with and without split, and tested by is_solid_extent.

#include "read_features.hpp"

#include "is_solid_extent.hpp"
#include "tile_featureset.hpp"
#include "vector_tile.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <mapnik/geom_util.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>

namespace {

using mapnik::vector_tile_impl::tile_featureset;

mapnik::box2d<double> const everywhere(-1e300, -1e300, 1e300, 1e300);

void decode(vector_tile::Tile_Layer const& layer, bool split)
{
    // The cursor starts at (0, 0) with one tile unit per metre.
    read_features(std::make_shared<tile_featureset<mapnik::filter_in_box>>(
        mapnik::filter_in_box(everywhere), everywhere, everywhere, std::set<std::string>(),
        layer, 0.0, 0.0, 1.0, split));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    vector_tile::Tile tile;
    vector_tile::Tile_Layer & layer = *tile.add_layers();
    layer.set_name("fuzz");
    layer.set_version(1);
    vector_tile::Tile_Feature & feature = *layer.add_features();
    google::protobuf::io::CodedInputStream input(data, static_cast<int>(size));
    std::uint32_t word;
    while (input.ReadVarint32(&word)) feature.add_geometry(word);

    for (auto type : {vector_tile::Tile::UNKNOWN, vector_tile::Tile::POINT,
                      vector_tile::Tile::LINESTRING, vector_tile::Tile::POLYGON})
    {
        feature.set_type(type);
        decode(layer, false);
        decode(layer, true);
    }
    try
    {
        std::string key;
        mapnik::vector_tile_impl::is_solid_extent(tile, key);
    }
    catch (std::exception const&)
    {
        // A malformed command stream is refused; that is the expected outcome.
    }
    return 0;
}
