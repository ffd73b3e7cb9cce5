// The tile encoder over a 64 x 64 world raster in a memory datasource: one
// tile per iteration, in the middle of the world, at zooms where the raster
// reaches far beyond the tile. The raster is in the map's projection or in
// lon/lat (reprojected into the tile).

#include "map_tile.hpp"

#include <benchmark/benchmark.h>

#include <mapnik/feature.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/memory_datasource.hpp>
#include <mapnik/params.hpp>
#include <mapnik/raster.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace {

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
    auto feature = std::make_shared<mapnik::feature_impl>(std::make_shared<mapnik::context_type>(), 1);
    feature->set_raster(std::make_shared<mapnik::raster>(box, std::move(image), 1.0));
    mapnik::parameters params;
    params["type"] = "memory";
    auto ds = std::make_shared<mapnik::memory_datasource>(params);
    ds->push(feature);
    ds->set_envelope(box);

    mapnik::Map map(256, 256, "epsg:3857");
    mapnik::layer layer("world", lonlat ? "epsg:4326" : "epsg:3857");
    layer.set_datasource(ds);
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

} // namespace
