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
#include <utility>

namespace mapnik { namespace vector_tile_impl {

// Asks the datasource for each box in turn, with the query's other settings,
// and hands the features out one at a time, each once, also where the
// datasource does not filter by the box: of two boxes, the first's query
// hands out the features that meet it, the second's those that meet it and
// not the first. A feature without a geometry (a raster) has no envelope to
// tell, and comes with each box's query.
class layer_features
{
public:
    layer_features(mapnik::datasource const& ds,
                   mapnik::query q,
                   std::array<mapnik::box2d<double>, 2> const& boxes,
                   std::size_t count)
        : ds(ds), q(std::move(q)), boxes(boxes), count(count)
    {
        ask();
    }

    mapnik::feature_ptr next()
    {
        for (;;)
        {
            for (mapnik::feature_ptr f = set ? set->next() : nullptr; f; f = set->next())
            {
                if (count == 1) return f;
                mapnik::box2d<double> const envelope = f->envelope();
                if (!envelope.valid() ||
                    (envelope.intersects(boxes[current]) && (current == 0 || !envelope.intersects(boxes[0]))))
                {
                    return f;
                }
            }
            if (++current >= count) return mapnik::feature_ptr();
            ask();
        }
    }

    // Which of the boxes the last feature handed out came with, and whether
    // it is the last box.
    std::size_t part() const { return current; }
    bool last_part() const { return current + 1 >= count; }

private:
    void ask()
    {
        set.reset();
        q.set_bbox(boxes[current]);
        set = ds.features(q);
    }

    mapnik::datasource const& ds;
    // Outlives the featureset asked with it.
    mapnik::query q;
    std::array<mapnik::box2d<double>, 2> boxes;
    std::size_t count;
    std::size_t current = 0;
    mapnik::featureset_ptr set;
};

}} // namespace mapnik::vector_tile_impl

#endif
