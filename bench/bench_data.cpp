/*
 * Opens the generated benchmark vector file once per process and finds, for a zoom, the spherical
 * mercator tile that holds the centre of the file's first feature. Benchmarks call
 * world_datasource first and return at once when it is null.
 */
#include "bench_data.hpp"

#include "map_tile.hpp"

#include <mapnik/feature.hpp>
#include <mapnik/featureset.hpp>
#include <mapnik/query.hpp>

#include <cmath>
#include <fstream>

namespace bench {

mapnik::datasource_ptr world_datasource(benchmark::State & state)
{
    // A function-local static is initialised on the first call only, so the file is checked once
    // and every later call gets the same datasource or the same null.
    static mapnik::datasource_ptr const ds =
        std::ifstream(BENCH_DATA_FILE) ? open_vector_file(BENCH_DATA_FILE) : nullptr;
    if (!ds) state.SkipWithError("no " BENCH_DATA_FILE ": build the target bench_data first");
    return ds;
}

tile_address tile_at_first_feature(mapnik::datasource_ptr const& ds, unsigned z)
{
    mapnik::query const q(ds->envelope());
    // The query spans the datasource's whole envelope, and the file must yield at least one
    // feature here.
    mapnik::feature_ptr const first = ds->features(q)->next();
    mapnik::box2d<double> const box = first->envelope();
    constexpr double half_world = 20037508.342789244;
    // Tiles per side is 2^z; at z = 10 that is 1024.
    double const tiles = std::ldexp(1.0, static_cast<int>(z));
    auto const index = [tiles](double metres) {
        return static_cast<unsigned>(std::floor((metres + half_world) / (2 * half_world) * tiles));
    };
    // Mercator y grows northwards but tile rows count from the north, hence the negation: at z = 1
    // a centre at y = +1e7 gives index(-1e7) = floor(0.25 * 2) = row 0.
    return {index(box.center().x), index(-box.center().y), z};
}

} // namespace bench
