#ifndef TOLVEK_TILE_FEATURESET_HPP
#define TOLVEK_TILE_FEATURESET_HPP

// The features of one tile layer, decoded one at a time as mapnik reads
// them. Filter is mapnik::filter_in_box or mapnik::filter_at_point.

#include "add_attributes.hpp"
#include "decode_feature_geometry.hpp"
#include "read_visible_raster.hpp"
#include "vector_tile.pb.h"

#include <mapnik/box2d.hpp>
#include <mapnik/feature.hpp>
#include <mapnik/featureset.hpp>
#include <mapnik/unicode.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mapnik { namespace vector_tile_impl {

template <typename Filter>
class tile_featureset : public mapnik::Featureset
{
public:
    // Keeps a reference to `layer`, which must outlive the featureset.
    // Only the requested names that are keys of the layer get a slot in the
    // features' attribute context.
    tile_featureset(Filter const& filter,
                    mapnik::box2d<double> const& tile_box,
                    mapnik::box2d<double> const& unbuffered_box,
                    std::set<std::string> const& attribute_names,
                    vector_tile::Tile_Layer const& layer,
                    double origin_x,
                    double origin_y,
                    double scale,
                    bool split)
        : filter(filter),
          tile_box(tile_box),
          unbuffered_box(unbuffered_box),
          layer(layer),
          origin_x(origin_x),
          origin_y(origin_y),
          scale(scale),
          next_index(0),
          feature_count(static_cast<std::uint32_t>(layer.features_size())),
          text_transcoder("utf-8"),
          split(split),
          context(std::make_shared<mapnik::context_type>()),
          requested(static_cast<std::size_t>(layer.keys_size()), false)
    {
        // One pass over the keys, looking each up among the requested names:
        // a point query requests every key, and a layer may have very many.
        // Every key equal to a requested name is requested, duplicates too.
        std::unordered_map<std::string_view, bool> in_layer;
        in_layer.reserve(attribute_names.size());
        for (std::string const& name : attribute_names) in_layer.emplace(name, false);
        for (int i = 0; i < layer.keys_size(); ++i)
        {
            auto const found = in_layer.find(layer.keys(i));
            if (found == in_layer.end()) continue;
            found->second = true;
            requested[static_cast<std::size_t>(i)] = true;
        }
        // Slots in the names' order.
        for (std::string const& name : attribute_names)
        {
            if (in_layer.find(name)->second) context->push(name);
        }
    }

    // The next feature that has a visible raster, or a geometry whose
    // envelope passes the filter; null once the layer is exhausted. A
    // feature that throws is passed over by the following call.
    mapnik::feature_ptr next() override
    {
        while (next_index < feature_count)
        {
            vector_tile::Tile_Feature const& tile_feature = layer.features(static_cast<int>(next_index));
            mapnik::value_integer const id = tile_feature.has_id()
                ? static_cast<mapnik::value_integer>(tile_feature.id())
                : static_cast<mapnik::value_integer>(next_index);
            ++next_index;

            if (tile_feature.has_raster())
            {
                // A raster is delivered whatever the filter says.
                auto raster = read_visible_raster(tile_feature.raster(), tile_box, unbuffered_box);
                if (raster)
                {
                    auto feature = std::make_shared<mapnik::feature_impl>(context, id);
                    feature->set_raster(raster);
                    add_attributes(*feature, tile_feature, layer, requested, text_transcoder);
                    return feature;
                }
            }
            if (tile_feature.geometry_size() > 0)
            {
                feature_geometry decoded = decode_feature_geometry(tile_feature, origin_x, origin_y, scale, split);
                if (filter.pass(decoded.envelope))
                {
                    auto feature = std::make_shared<mapnik::feature_impl>(context, id);
                    feature->set_geometry(std::move(decoded.geometry));
                    add_attributes(*feature, tile_feature, layer, requested, text_transcoder);
                    return feature;
                }
            }
        }
        return mapnik::feature_ptr();
    }

private:
    Filter filter;
    mapnik::box2d<double> tile_box;
    mapnik::box2d<double> unbuffered_box;
    vector_tile::Tile_Layer const& layer;
    double origin_x;
    double origin_y;
    double scale;
    std::uint32_t next_index;
    std::uint32_t feature_count;
    mapnik::transcoder text_transcoder;
    bool split;
    mapnik::context_ptr context;
    // Per key index of the layer: whether its name is in the context.
    std::vector<bool> requested;
};

}} // namespace mapnik::vector_tile_impl

#endif
