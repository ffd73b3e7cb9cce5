// The tile encoder over the generated file: one tile per iteration, from the
// query of the layer's datasource to the serialised bytes. The datasource is
// opened once and keeps the file's features in memory, so reading the file
// is not measured here (encode_tile measures it).

#include "bench_data.hpp"
#include "map_tile.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void encode_world_tile(benchmark::State & state)
{
    mapnik::datasource_ptr const ds = bench::world_datasource(state);
    if (!ds) return;
    auto const z = static_cast<unsigned>(state.range(0));
    bench::tile_address const address = bench::tile_at_first_feature(ds, z);
    mapnik::Map const map = bench::mercator_map(ds, "world", 256);
    std::string bytes;
    int features = 0;
    for (auto _ : state)
    {
        vector_tile::Tile tile;
        bench::encode_map_tile(map, address.x, address.y, address.z, 256, 0, tile);
        tile.SerializeToString(&bytes);
        features = bench::feature_count(tile);
    }
    state.SetItemsProcessed(state.iterations() * features);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.SetLabel("tile " + std::to_string(address.x) + "/" + std::to_string(address.y) + "/" +
                   std::to_string(address.z) + ", " + std::to_string(features) + " features");
}

BENCHMARK(encode_world_tile)->ArgName("z")->Arg(0)->Arg(4)->Arg(10)->Arg(14)->Unit(benchmark::kMillisecond);

} // namespace
