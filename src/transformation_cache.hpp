#ifndef TOLVEK_TRANSFORMATION_CACHE_HPP
#define TOLVEK_TRANSFORMATION_CACHE_HPP

// The transformations between a map's projection and a layer's, built once
// per thread and reused for every tile: building them reads PROJ's database
// (tens of milliseconds for some pairs, under one lock for all threads), and
// PROJ's objects must not be used by two threads at once.

#include "box_projection.hpp"

#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>
#include <mapnik/util/noncopyable.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace mapnik { namespace vector_tile_impl {

struct layer_transformations : private mapnik::util::noncopyable
{
    layer_transformations(std::string const& map_srs, std::string const& layer_srs);

    // Built in this order; the box projection refers to the transform, so
    // an entry never moves.
    mapnik::projection const map_projection;
    mapnik::projection const layer_projection;
    mapnik::proj_transform const prj;
    box_projection const boxes;
};

// How many pairs a thread keeps, the least recently used dropped first. A
// pair holds about 0.5 to 1.5 MB (PROJ's contexts and their database
// handles). 32 pairs keep the map's own and 31 layer projections from being
// rebuilt on every tile (beyond that a map's layers drop each other in
// turn), yet bound the memory of a thread that serves many maps.
constexpr std::size_t transformation_cache_size = 32;

// The calling thread's transformations from `map_srs` to `layer_srs`, built
// on first use. They stay valid while the caller holds them, also once the
// thread has dropped them.
std::shared_ptr<layer_transformations const> transformations_for(std::string const& map_srs,
                                                                  std::string const& layer_srs);

}} // namespace mapnik::vector_tile_impl

#endif
