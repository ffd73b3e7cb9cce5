/*
 * Drains a featureset for the fuzzer. read_features calls next() until it yields null, calling it
 * again after any std::exception. touch folds each feature's envelope, attribute string lengths
 * and raster bytes into one sum that it stores in the volatile sink.
 */
#include "read_features.hpp"

#include <mapnik/feature.hpp>
#include <mapnik/geometry_envelope_impl.hpp>
#include <mapnik/image_any.hpp>
#include <mapnik/raster.hpp>

#include <cstddef>
#include <exception>

namespace {

// Where the reads end up, so that the compiler keeps them.
volatile double sink;

void touch(mapnik::feature_impl const& feature)
{
    double sum = 0.0;
    mapnik::box2d<double> const box = mapnik::geometry::envelope(feature.get_geometry());
    // An invalid box leaves its corners out of the sum.
    if (box.valid()) sum += box.minx() + box.miny() + box.maxx() + box.maxy();
    for (auto const& slot : *feature.context())
    {
        // Every column of the shared context is read by its index, so a feature that has no value
        // for a column still goes through get and to_string.
        sum += static_cast<double>(feature.get(slot.second).to_string().size());
    }
    if (mapnik::raster_ptr const& raster = feature.get_raster())
    {
        unsigned char const* bytes = raster->data_.bytes();
        for (std::size_t i = 0; i < raster->data_.size(); ++i) sum += bytes[i];
    }
    sink = sum;
}

} // namespace

void read_features(mapnik::featureset_ptr const& features)
{
    while (true)
    {
        mapnik::feature_ptr feature;
        try
        {
            feature = features->next();
        }
        catch (std::exception const&)
        {
            continue; // the next call goes on with the following feature
        }
        if (!feature) return;
        touch(*feature);
    }
}
