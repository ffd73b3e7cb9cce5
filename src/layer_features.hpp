#ifndef TOLVEK_LAYER_FEATURES_HPP
#define TOLVEK_LAYER_FEATURES_HPP

// The features a layer's datasource holds in one or two boxes of the layer's
// units: the two sides of a seam.

#include <mapnik/box2d.hpp>
#include <mapnik/datasource.hpp>
#include <mapnik/feature.hpp>
#include <mapnik/featureset.hpp>
#include <mapnik/query.hpp>

#include <array>
#include <cstddef>

namespace mapnik { namespace vector_tile_impl {

// Asks the datasource once for each box, with the query's other settings,
// and hands the features out one at a time, each once: a feature of the
// second box that meets the first came with the first.
class layer_features
{
public:
    layer_features(mapnik::datasource const& ds,
                   mapnik::query const& q,
                   std::array<mapnik::box2d<double>, 2> const& boxes,
                   std::size_t count)
        : queries{q, q}, first_box(boxes[0]), count(count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            queries[i].set_bbox(boxes[i]);
            sets[i] = ds.features(queries[i]);
        }
    }

    mapnik::feature_ptr next()
    {
        for (; current < count; ++current)
        {
            if (!sets[current]) continue;
            for (mapnik::feature_ptr f = sets[current]->next(); f; f = sets[current]->next())
            {
                if (current == 0 || !f->envelope().intersects(first_box)) return f;
            }
        }
        return mapnik::feature_ptr();
    }

private:
    // Kept for the featuresets, which may read them while they are read.
    std::array<mapnik::query, 2> queries;
    std::array<mapnik::featureset_ptr, 2> sets;
    mapnik::box2d<double> first_box;
    std::size_t count;
    std::size_t current = 0;
};

}} // namespace mapnik::vector_tile_impl

#endif
