// The tile encoder over a 64 x 64 world raster in a memory datasource: one
// tile per iteration, in the middle of the world, at zooms where the raster
// reaches far beyond the tile. The raster is in the map's projection or in
// lon/lat (reprojected into the tile). And a 1440 x 720 lon/lat world under
// a Mollweide map: a tile at the world's curved edge, where the projection
// bends the warp's cells, and one inside it.

#include "map_tile.hpp"

#include "backend_pbf.hpp"
#include "processor.hpp"

#include <benchmark/benchmark.h>

#include <mapnik/feature.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/memory_datasource.hpp>
#include <mapnik/params.hpp>
#include <mapnik/raster.hpp>
#include <mapnik/request.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace {

std::shared_ptr<mapnik::memory_datasource> raster_source(mapnik::box2d<double> const& box, mapnik::image_rgba8 image)
{
    auto feature = std::make_shared<mapnik::feature_impl>(std::make_shared<mapnik::context_type>(), 1);
    feature->set_raster(std::make_shared<mapnik::raster>(box, std::move(image), 1.0));
    mapnik::parameters params;
    params["type"] = "memory";
    auto ds = std::make_shared<mapnik::memory_datasource>(params);
    ds->push(feature);
    ds->set_envelope(box);
    return ds;
}

mapnik::Map world_raster_map(bool lonlat)
{
    double const world = 20037508.342789244;
    double const max_latitude = 85.0511287798066;
    mapnik::box2d<double> const box = lonlat ? mapnik::box2d<double>(-180, -max_latitude, 180, max_latitude)
                                             : mapnik::box2d<double>(-world, -world, world, world);
    mapnik::image_rgba8 image(64, 64);
    for (unsigned y = 0; y < 64; ++y)
    {
        for (unsigned x = 0; x < 64; ++x) image(x, y) = (4 * x) | (4 * y) << 8 | 200u << 16 | 255u << 24;
    }
    mapnik::Map map(256, 256, "epsg:3857");
    mapnik::layer layer("world", lonlat ? "epsg:4326" : "epsg:3857");
    layer.set_datasource(raster_source(box, std::move(image)));
    map.add_layer(layer);
    return map;
}

void encode_world_raster_tile(benchmark::State & state)
{
    auto const z = static_cast<unsigned>(state.range(0));
    bool const lonlat = state.range(1) != 0;
    mapnik::Map const map = world_raster_map(lonlat);
    unsigned const middle = z == 0 ? 0 : 1u << (z - 1);
    std::string bytes;
    for (auto _ : state)
    {
        vector_tile::Tile tile;
        bench::encode_map_tile(map, middle, middle, z, 256, 0, tile);
        tile.SerializeToString(&bytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(encode_world_raster_tile)
    ->ArgNames({"z", "lonlat"})
    ->ArgsProduct({{0, 6, 10, 14}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Tile (x, y) of zoom 5 of the square about a Mollweide world (32 x 32
// tiles): 5/24/23 just beyond its curved edge, 5/26/22 across it, 5/16/14
// inside it.
void encode_mollweide_raster_tile(benchmark::State & state)
{
    mapnik::image_rgba8 image(1440, 720);
    for (unsigned y = 0; y < 720; ++y)
    {
        for (unsigned x = 0; x < 1440; ++x) image(x, y) = (x / 6) | (y / 3) << 8 | 200u << 16 | 255u << 24;
    }
    mapnik::Map map(256, 256, "+proj=moll +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
    mapnik::layer layer("world", "epsg:4326");
    layer.set_datasource(raster_source(mapnik::box2d<double>(-180, -90, 180, 90), std::move(image)));
    map.add_layer(layer);

    double const half = 18040095.7;
    double const side = 2 * half / 32;
    auto const x = static_cast<double>(state.range(0));
    auto const y = static_cast<double>(state.range(1));
    mapnik::request const request(256, 256,
                                  mapnik::box2d<double>(-half + x * side, half - (y + 1) * side,
                                                        -half + (x + 1) * side, half - y * side));
    std::string bytes;
    for (auto _ : state)
    {
        vector_tile::Tile tile;
        mapnik::vector_tile_impl::backend_pbf backend(tile, bench::multiplier);
        mapnik::vector_tile_impl::processor<mapnik::vector_tile_impl::backend_pbf> processor(
            backend, map, request, 1.0, 0, 0, 0, "png", mapnik::SCALING_NEAR);
        processor.apply(0.0);
        tile.SerializeToString(&bytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(encode_mollweide_raster_tile)
    ->ArgNames({"x", "y"})
    ->Args({24, 23})
    ->Args({26, 22})
    ->Args({16, 14})
    ->Unit(benchmark::kMillisecond);

} // namespace
