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
#include <cstdint>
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

// A thread keeps every pair used by the map whose tile it is encoding and by
// the map it encoded before (most often the same map's previous tile),
// however many, so that the layers of a map never drop each other's pairs.
// Of all other pairs it keeps this many, the least recently used dropped
// first: a pair holds about 0.5 MB (PROJ's contexts and their database
// handles), and a thread that serves many maps lets go of those it no longer
// encodes.
constexpr std::size_t transformation_cache_size = 32;

// While it lives, the calling thread is encoding a tile of one map: the pairs
// it looks up are those of the map.
class map_transformation_scope : private mapnik::util::noncopyable
{
public:
    map_transformation_scope();
    ~map_transformation_scope();

private:
    std::uint64_t const enclosing_map;
};

// The calling thread's transformations from `map_srs` to `layer_srs`, built
// on first use. They stay valid while the caller holds them, also once the
// thread has dropped them.
std::shared_ptr<layer_transformations const> transformations_for(std::string const& map_srs,
                                                                  std::string const& layer_srs);

// How many pairs the calling thread has built, and how many it keeps now.
std::size_t transformations_built_on_this_thread();
std::size_t transformations_kept_on_this_thread();

}} // namespace mapnik::vector_tile_impl

#endif
