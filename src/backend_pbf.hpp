#ifndef TOLVEK_BACKEND_PBF_HPP
#define TOLVEK_BACKEND_PBF_HPP

// The layer and feature writer: opens layers and features in a caller's tile,
// writes ids and attributes, and keeps each layer's key and value tables free
// of duplicates.

#include "to_tile_value.hpp"
#include "value_key.hpp"
#include "vector_tile.pb.h"

#include <mapnik/feature.hpp>
#include <mapnik/value.hpp>

#include <boost/unordered_map.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
        keys_context.reset();
        keys_by_slot.clear();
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

        mapnik::context_ptr const context = feature.context();
        if (context != keys_context)
        {
            keys_context = context;
            keys_by_slot.clear();
        }
        // A key and a value index per attribute; null ones leave theirs unused.
        current_feature->mutable_tags()->Reserve(static_cast<int>(2 * context->size()));

        // The feature's names in their order, with their values read in place
        // (feature_kv_iterator would copy both for every attribute).
        for (auto const& slot : *context)
        {
            std::string const& name = slot.first;
            mapnik::value const& value = feature.get(slot.second);
            if (value.is_null()) continue;

            current_feature->add_tags(key_in_slot(name, slot.second, context->size()));

            // One search of the index, which adds the value when it is new.
            auto const v = value_index.emplace(value, static_cast<unsigned>(value_index.size()));
            if (v.second)
            {
                mapnik::util::apply_visitor(detail::fill_tile_value{current_layer->add_values()}, value);
            }
            current_feature->add_tags(v.first->second);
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

private:
    // The key's position in the layer's key table, the name added when new.
    unsigned key_of(std::string const& name)
    {
        auto const k = key_index.find(name);
        if (k != key_index.end()) return k->second;
        current_layer->add_keys(name);
        unsigned const key = static_cast<unsigned>(key_index.size());
        key_index.emplace(name, key);
        return key;
    }

    // key_of for the name in a slot of keys_context. Features of one
    // datasource mostly share their context, so positions are remembered by
    // slot; the name's own node in the context confirms the slot still holds
    // that name.
    unsigned key_in_slot(std::string const& name, std::size_t slot, std::size_t slots)
    {
        if (slot >= slots) return key_of(name); // a slot past the context's size
        if (keys_by_slot.size() < slots) keys_by_slot.resize(slots, {nullptr, 0});
        auto & known = keys_by_slot[slot];
        if (known.first != &name) known = {&name, key_of(name)};
        return known.second;
    }

    mapnik::context_ptr keys_context;
    std::vector<std::pair<std::string const*, unsigned>> keys_by_slot;
};

}} // namespace mapnik::vector_tile_impl

#endif
