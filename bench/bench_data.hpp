#ifndef TOLVEK_BENCH_BENCH_DATA_HPP
#define TOLVEK_BENCH_BENCH_DATA_HPP

// The generated vector file the tile benchmarks read, and tile addresses
// over it.

#include <benchmark/benchmark.h>

#include <mapnik/datasource.hpp>

#include <string>

namespace bench {

struct tile_address
{
    unsigned x, y, z;
};

// The datasource over the generated file, opened once; null (and the
// benchmark skipped, with the command that generates the file) when the
// file is missing.
mapnik::datasource_ptr world_datasource(benchmark::State & state);

// The tile at zoom z that holds the middle of the first feature of the file:
// one of the file's towns, so deeper tiles are still full.
tile_address tile_at_first_feature(mapnik::datasource_ptr const& ds, unsigned z);

} // namespace bench

#endif
