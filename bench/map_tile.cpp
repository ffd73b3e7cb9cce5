/*
 * Gives the benchmarks and encode_tile one path from a vector file to a tile: open_vector_file
 * picks a mapnik input plugin by the file's extension and opens it, mercator_map wraps the
 * datasource in a one-layer spherical mercator map, and encode_map_tile encodes one tile address
 * of that map through the pbf backend and the processor. feature_count then sums the features of
 * the result.
 */
#include "map_tile.hpp"

#include "backend_pbf.hpp"
#include "processor.hpp"
#include "spherical_mercator.hpp"

#include <mapnik/datasource_cache.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/params.hpp>
#include <mapnik/request.hpp>

#include <stdexcept>

namespace bench {

namespace {

bool ends_with(std::string const& text, std::string const& end)
{
    // The size check comes first so that a text shorter than the ending returns false and compare
    // never gets an offset below zero.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string plugin_type(std::string const& path)
{
    // Matching is case sensitive: "world.SHP" throws.
    if (ends_with(path, ".shp")) return "shape";
    if (ends_with(path, ".geojson") || ends_with(path, ".json")) return "geojson";
    throw std::runtime_error("not a shapefile or a GeoJSON file: " + path);
}

} // namespace

mapnik::datasource_ptr open_vector_file(std::string const& path)
{
    // Only the one plugin: loading them all (GDAL's among them) costs tens
    // of milliseconds and megabytes.
    std::string const type = plugin_type(path);
    // The plugin file is looked for in the directory named by MAPNIK_INPUT_PLUGINS, as
    // "<dir>/shape.input" or "<dir>/geojson.input".
    mapnik::datasource_cache::instance().register_datasource(std::string(MAPNIK_INPUT_PLUGINS) + "/" + type + ".input");
    mapnik::parameters params;
    params["type"] = type;
    params["file"] = path;
    return mapnik::datasource_cache::instance().create(params);
}

mapnik::Map mercator_map(mapnik::datasource_ptr ds, std::string const& layer_name, unsigned tile_size)
{
    // Map and layer both use "epsg:3857", so the layer's data is taken to be in the map's
    // projection.
    mapnik::Map map(static_cast<int>(tile_size), static_cast<int>(tile_size), "epsg:3857");
    mapnik::layer layer(layer_name, "epsg:3857");
    layer.set_datasource(ds);
    map.add_layer(layer);
    return map;
}

void encode_map_tile(mapnik::Map const& map, unsigned x, unsigned y, unsigned z, unsigned tile_size,
                     unsigned tolerance, vector_tile::Tile & tile)
{
    double minx, miny, maxx, maxy;
    // xyz gives the tile's bounds in mercator metres, and the request renders that box at
    // tile_size x tile_size pixels.
    mapnik::vector_tile_impl::spherical_mercator(tile_size).xyz(static_cast<int>(x), static_cast<int>(y),
                                                                static_cast<int>(z), minx, miny, maxx, maxy);
    mapnik::request request(tile_size, tile_size, mapnik::box2d<double>(minx, miny, maxx, maxy));
    // With multiplier 16 and a 256-pixel tile, the layer extent is 4096.
    mapnik::vector_tile_impl::backend_pbf backend(tile, multiplier);
    // Only the tolerance comes from the caller; the other arguments, among them the png image
    // format and nearest-neighbour scaling, are fixed for every benchmark.
    mapnik::vector_tile_impl::processor<mapnik::vector_tile_impl::backend_pbf> processor(
        backend, map, request, 1.0, 0, 0, tolerance, "png", mapnik::SCALING_NEAR);
    processor.apply(0.0);
}

int feature_count(vector_tile::Tile const& tile)
{
    int count = 0;
    // Features are summed over all layers of the tile.
    for (auto const& layer : tile.layers()) count += layer.features_size();
    return count;
}

} // namespace bench
