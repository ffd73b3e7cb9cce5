#ifndef TOLVEK_BENCH_MAP_TILE_HPP
#define TOLVEK_BENCH_MAP_TILE_HPP

// What the benchmarks and encode_tile share: a map whose one layer reads a
// vector file through mapnik's input plugins, and the tile it encodes to.

#include "vector_tile.pb.h"

#include <mapnik/datasource.hpp>
#include <mapnik/map.hpp>

#include <string>

namespace bench {

// Every tile is encoded with this multiplier: a layer extent of 4096.
constexpr unsigned multiplier = 16;

// A datasource over a shapefile (".shp") or a GeoJSON file (".geojson",
// ".json"), opened through the input plugins of the mapnik installation
// found at configure time. Throws std::runtime_error for any other file.
mapnik::datasource_ptr open_vector_file(std::string const& path);

// A map of tile_size x tile_size pixels in spherical mercator ("epsg:3857")
// whose one layer, named `layer_name`, reads `ds` in the same projection.
mapnik::Map mercator_map(mapnik::datasource_ptr ds, std::string const& layer_name, unsigned tile_size);

// Encodes the tile (x, y, z) of the map, tile_size pixels wide, into `tile`.
void encode_map_tile(mapnik::Map const& map, unsigned x, unsigned y, unsigned z, unsigned tile_size,
                     unsigned tolerance, vector_tile::Tile & tile);

int feature_count(vector_tile::Tile const& tile);

} // namespace bench

#endif
