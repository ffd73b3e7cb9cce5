// The tile featureset decoding every feature of a tile encoded from the
// generated file, with every attribute requested and with none; and the
// featureset of a point query, which requests every key, over a layer with
// many keys.

#include "bench_data.hpp"
#include "map_tile.hpp"
#include "spherical_mercator.hpp"
#include "tile_datasource.hpp"

#include <benchmark/benchmark.h>

#include <mapnik/featureset.hpp>
#include <mapnik/coord.hpp>
#include <mapnik/query.hpp>

#include <cstdint>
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

// Building the featureset matches every requested name with the layer's
// keys; a point query requests them all.
void point_query_many_keys(benchmark::State & state)
{
    auto const keys = static_cast<std::int64_t>(state.range(0));
    vector_tile::Tile_Layer layer;
    layer.set_name("keys");
    layer.mutable_keys()->Reserve(static_cast<int>(keys));
    for (std::int64_t i = 0; i < keys; ++i) layer.add_keys("key " + std::to_string(i));
    layer.add_values()->set_int_value(1);
    vector_tile::Tile_Feature & feature = *layer.add_features();
    feature.set_type(vector_tile::Tile::POINT);
    for (std::uint32_t word : {9u, 4096u, 4096u}) feature.add_geometry(word); // the tile's centre
    for (std::uint32_t tag : {0u, 0u}) feature.add_tags(tag);

    mapnik::vector_tile_impl::tile_datasource const source(layer, 0, 0, 0, 256, false);
    mapnik::coord2d const centre(0, 0);
    for (auto _ : state)
    {
        mapnik::featureset_ptr const featureset = source.features_at_point(centre, 1);
        benchmark::DoNotOptimize(featureset.get());
    }
    state.SetItemsProcessed(state.iterations() * keys);
}

BENCHMARK(point_query_many_keys)
    ->ArgName("keys")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

} // namespace
