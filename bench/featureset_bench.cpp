// The tile featureset decoding every feature of a tile encoded from the
// generated file, with every attribute requested and with none.

#include "bench_data.hpp"
#include "map_tile.hpp"
#include "spherical_mercator.hpp"
#include "tile_datasource.hpp"

#include <benchmark/benchmark.h>

#include <mapnik/featureset.hpp>
#include <mapnik/query.hpp>

#include <string>

namespace {

void decode_world_tile(benchmark::State & state)
{
    mapnik::datasource_ptr const ds = bench::world_datasource(state);
    if (!ds) return;
    auto const z = static_cast<unsigned>(state.range(0));
    bool const attributes = state.range(1) != 0;
    bench::tile_address const address = bench::tile_at_first_feature(ds, z);

    // The tile as a reader gets it: parsed from its bytes.
    vector_tile::Tile encoded;
    bench::encode_map_tile(bench::mercator_map(ds, "world", 256), address.x, address.y, address.z, 256, 0, encoded);
    vector_tile::Tile tile;
    tile.ParseFromString(encoded.SerializeAsString());
    vector_tile::Tile_Layer const& layer = tile.layers(0);

    mapnik::vector_tile_impl::tile_datasource const source(layer, address.x, address.y, address.z, 256, false);
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(256).xyz(static_cast<int>(address.x), static_cast<int>(address.y),
                                                          static_cast<int>(address.z), minx, miny, maxx, maxy);
    mapnik::box2d<double> const box(minx, miny, maxx, maxy);
    mapnik::query q(box, mapnik::query::resolution_type(256 / box.width(), 256 / box.height()), 1.0, box);
    if (attributes)
    {
        for (std::string const& key : layer.keys()) q.add_property_name(key);
    }

    std::int64_t features = 0;
    for (auto _ : state)
    {
        mapnik::featureset_ptr const featureset = source.features(q);
        features = 0;
        while (mapnik::feature_ptr const feature = featureset->next())
        {
            benchmark::DoNotOptimize(feature.get());
            ++features;
        }
    }
    state.SetItemsProcessed(state.iterations() * features);
    state.SetLabel(std::to_string(features) + " features");
}

BENCHMARK(decode_world_tile)
    ->ArgNames({"z", "attributes"})
    ->ArgsProduct({{0, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
