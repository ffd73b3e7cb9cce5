/*
 * Keeps, per thread, a most-recently-used list of built projection pairs and hands out shared
 * pointers to them. transformations_for searches the list by both SRS strings, moving a hit to the
 * front or building and inserting a new pair, and each use stamps the entry with the current map
 * number. map_transformation_scope numbers maps as their encodings begin, and drop_unused uses
 * those numbers to decide which entries survive pruning.
 */
#include "transformation_cache.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace mapnik { namespace vector_tile_impl {

layer_transformations::layer_transformations(std::string const& map_srs, std::string const& layer_srs)
    : map_projection(map_srs, true),
      layer_projection(layer_srs, true),
      prj(map_projection, layer_projection),
      boxes(prj, map_projection, layer_projection)
{
}

namespace {

struct kept_transformations
{
    std::shared_ptr<layer_transformations const> transformations;
    // The map whose encoding used them last; 0 when used outside any.
    std::uint64_t map;
};

struct thread_transformations
{
    // The most recently used first.
    std::vector<kept_transformations> recent;
    // Maps are numbered from 1 in the order their encodings begin.
    std::uint64_t maps_begun = 0;
    std::uint64_t current_map = 0;
    std::size_t built = 0;

    bool of_this_or_previous_map(kept_transformations const& k) const
    {
        // With maps_begun at 5, entries stamped 5 or 4 count as this or the previous map, while
        // those stamped 3 or 0 do not.
        return k.map != 0 && k.map + 1 >= maps_begun;
    }

    void drop_unused()
    {
        if (recent.size() <= transformation_cache_size) return;
        std::vector<kept_transformations> still;
        std::size_t others = 0;
        for (kept_transformations & k : recent)
        {
            // The counter only advances for entries of older maps, so the first
            // transformation_cache_size of those in recency order stay and the rest are dropped.
            if (of_this_or_previous_map(k) || others++ < transformation_cache_size) still.push_back(std::move(k));
        }
        recent = std::move(still);
    }
};

thread_local thread_transformations thread_kept;

} // namespace

map_transformation_scope::map_transformation_scope()
    : enclosing_map(thread_kept.current_map)
{
    // The destructor restores the saved number, so after a nested scope ends, lookups are stamped
    // with the outer map again.
    thread_kept.current_map = ++thread_kept.maps_begun;
    thread_kept.drop_unused();
}

map_transformation_scope::~map_transformation_scope()
{
    thread_kept.current_map = enclosing_map;
}

std::shared_ptr<layer_transformations const> transformations_for(std::string const& map_srs,
                                                                  std::string const& layer_srs)
{
    std::vector<kept_transformations> & recent = thread_kept.recent;
    auto const found = std::find_if(recent.begin(), recent.end(), [&](kept_transformations const& k) {
        return k.transformations->map_projection.params() == map_srs &&
               k.transformations->layer_projection.params() == layer_srs;
    });
    if (found != recent.end())
    {
        // Moves the hit to the front without changing the order of the other entries.
        std::rotate(recent.begin(), found, found + 1);
        recent.front().map = thread_kept.current_map;
        return recent.front().transformations;
    }
    auto made = std::make_shared<layer_transformations const>(map_srs, layer_srs);
    ++thread_kept.built;
    recent.insert(recent.begin(), {made, thread_kept.current_map});
    thread_kept.drop_unused();
    return made;
}

std::size_t transformations_built_on_this_thread()
{
    return thread_kept.built;
}

std::size_t transformations_kept_on_this_thread()
{
    return thread_kept.recent.size();
}

}} // namespace mapnik::vector_tile_impl
