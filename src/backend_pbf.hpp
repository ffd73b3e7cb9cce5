#ifndef MAPNIK_VECTOR_TILE_BACKEND_PBF_HPP
#define MAPNIK_VECTOR_TILE_BACKEND_PBF_HPP

// The layer and feature writer: opens layers and features in a caller's tile,
// writes ids and attributes, and keeps each layer's key and value tables free
// of duplicates.

#include "to_tile_value.hpp"
#include "value_key.hpp"
#include "vector_tile.pb.h"

#include <mapnik/feature.hpp>
#include <mapnik/feature_kv_iterator.hpp>
#include <mapnik/value.hpp>

#include <boost/unordered_map.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace mapnik { namespace vector_tile_impl {

namespace detail {

// Fills a new entry of the layer's value table by the value's kind.
struct fill_tile_value
{
    vector_tile::Tile_Value * target;

    void operator()(mapnik::value_null const&) const {} // never reached: nulls are skipped
    void operator()(mapnik::value_bool v) const { target->set_bool_value(v); }
    void operator()(mapnik::value_integer v) const { target->set_int_value(v); }
    void operator()(mapnik::value_double v) const { target->set_double_value(v); }
    void operator()(mapnik::value_unicode_string const& v) const { to_tile_value{target}(v); }
};

} // namespace detail

struct backend_pbf
{
    using value_index_type = boost::unordered_map<mapnik::value, unsigned, value_kind_hash, value_kind_equal>;

    backend_pbf(vector_tile::Tile & tile, unsigned multiplier)
        : tile(tile),
          multiplier(multiplier),
          current_layer(nullptr),
          current_feature(nullptr),
          cursor_x(0),
          cursor_y(0) {}

    void start_tile_layer(std::string const& layer_name)
    {
        key_index.clear();
        value_index.clear();
        current_layer = tile.add_layers();
        current_layer->set_name(layer_name);
        current_layer->set_version(1);
        current_layer->set_extent(static_cast<std::uint32_t>(multiplier) << 8);
    }

    void start_tile_feature(mapnik::feature_impl const& feature)
    {
        current_feature = current_layer->add_features();
        cursor_x = 0;
        cursor_y = 0;
        current_feature->set_id(static_cast<std::uint64_t>(feature.id()));

        mapnik::feature_kv_iterator itr(feature, true);
        mapnik::feature_kv_iterator const end(feature, false);
        for (; itr != end; ++itr)
        {
            std::string const& name = std::get<0>(*itr);
            mapnik::value const& value = std::get<1>(*itr);
            if (value.is_null()) continue;

            unsigned key;
            auto const k = key_index.find(name);
            if (k != key_index.end())
            {
                key = k->second;
            }
            else
            {
                current_layer->add_keys(name);
                key = static_cast<unsigned>(key_index.size());
                key_index.emplace(name, key);
            }
            current_feature->add_tags(key);

            unsigned val;
            auto const v = value_index.find(value);
            if (v != value_index.end())
            {
                val = v->second;
            }
            else
            {
                mapnik::util::apply_visitor(detail::fill_tile_value{current_layer->add_values()}, value);
                val = static_cast<unsigned>(value_index.size());
                value_index.emplace(value, val);
            }
            current_feature->add_tags(val);
        }
    }

    vector_tile::Tile & tile;
    unsigned multiplier;
    vector_tile::Tile_Layer * current_layer;
    vector_tile::Tile_Feature * current_feature;
    std::map<std::string, unsigned> key_index;
    value_index_type value_index;
    std::int32_t cursor_x;
    std::int32_t cursor_y;
};

}} // namespace mapnik::vector_tile_impl

#endif
