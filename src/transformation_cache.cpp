#include "transformation_cache.hpp"

#include <algorithm>
#include <vector>

namespace mapnik { namespace vector_tile_impl {

layer_transformations::layer_transformations(std::string const& map_srs, std::string const& layer_srs)
    : map_projection(map_srs, true),
      layer_projection(layer_srs, true),
      prj(map_projection, layer_projection),
      boxes(prj, map_projection, layer_projection)
{
}

std::shared_ptr<layer_transformations const> transformations_for(std::string const& map_srs,
                                                                  std::string const& layer_srs)
{
    // The most recently used first.
    thread_local std::vector<std::shared_ptr<layer_transformations const>> recent;
    auto const found = std::find_if(recent.begin(), recent.end(), [&](auto const& t) {
        return t->map_projection.params() == map_srs && t->layer_projection.params() == layer_srs;
    });
    if (found != recent.end())
    {
        std::rotate(recent.begin(), found, found + 1);
        return recent.front();
    }
    auto made = std::make_shared<layer_transformations const>(map_srs, layer_srs);
    if (recent.size() == transformation_cache_size) recent.pop_back();
    recent.insert(recent.begin(), std::move(made));
    return recent.front();
}

}} // namespace mapnik::vector_tile_impl
