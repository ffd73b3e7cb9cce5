// libFuzzer target: the input is a serialised tile. Every layer of a tile
// that parses is read through a tile_datasource, by box and by point, and
// the tile goes through is_solid_extent.

#include "read_features.hpp"

#include "is_solid_extent.hpp"
#include "tile_datasource.hpp"
#include "vector_tile.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <mapnik/query.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

// How the layers are read: the tile's address and the split flag.
struct reading
{
    unsigned x, y, z, tile_size;
    bool split;
};

// The reading follows the input's length, so that it changes as the fuzzer
// mutates: every zoom, columns and rows across the grid, 256 or 512 pixels,
// split on odd zooms.
reading reading_for(std::size_t size)
{
    unsigned const z = static_cast<unsigned>(size % 31);
    unsigned const last = (1u << z) - 1;
    unsigned const x = static_cast<unsigned>(size * 2654435761u) & last;
    return {x, last - x, z, 256u << (size % 2), z % 2 == 1};
}

void read_layer(vector_tile::Tile_Layer const& layer, reading const& how)
{
    mapnik::vector_tile_impl::tile_datasource const source(layer, how.x, how.y, how.z, how.tile_size, how.split);
    mapnik::box2d<double> const box = source.envelope();
    mapnik::query query(box);
    for (std::string const& key : layer.keys()) query.add_property_name(key);
    read_features(source.features(query));
    read_features(source.features_at_point(box.center(), box.width() / 4.0));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A tile with missing required fields makes the runtime log a line.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    vector_tile::Tile tile;
    if (!tile.ParseFromString(std::string(reinterpret_cast<char const*>(data), size))) return 0;
    reading const how = reading_for(size);
    for (vector_tile::Tile_Layer const& layer : tile.layers()) read_layer(layer, how);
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
