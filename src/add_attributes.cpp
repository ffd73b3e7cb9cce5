/*
 * Turns a tile feature's tags into attributes of a mapnik feature. Tags are read as pairs of
 * indexes into the layer's key and value tables. Each value becomes a mapnik value from the first
 * field it has set, and it is stored only under names the feature's context already holds.
 */
#include "add_attributes.hpp"

#include <boost/optional.hpp>

#include <cstdint>

namespace mapnik { namespace vector_tile_impl {

namespace {

// The first field present, in the order string, int, double, float, bool,
// sint, uint.
boost::optional<mapnik::value> to_value(vector_tile::Tile_Value const& value,
                                        mapnik::transcoder const& transcoder)
{
    if (value.has_string_value())
    {
        std::string const& text = value.string_value();
        // The text is transcoded into mapnik's unicode string, with its byte length passed as a
        // 32-bit count.
        return mapnik::value(transcoder.transcode(text.data(), static_cast<std::int32_t>(text.size())));
    }
    if (value.has_int_value()) return mapnik::value(static_cast<mapnik::value_integer>(value.int_value()));
    if (value.has_double_value()) return mapnik::value(value.double_value());
    if (value.has_float_value()) return mapnik::value(static_cast<double>(value.float_value()));
    if (value.has_bool_value()) return mapnik::value(value.bool_value());
    if (value.has_sint_value()) return mapnik::value(static_cast<mapnik::value_integer>(value.sint_value()));
    if (value.has_uint_value()) return mapnik::value(static_cast<mapnik::value_integer>(value.uint_value()));
    // A value with no field set gives nothing, so the tag pair stores no attribute.
    return boost::none;
}

} // namespace

void add_attributes(std::shared_ptr<mapnik::feature_impl> feature,
                    vector_tile::Tile_Feature const& tile_feature,
                    vector_tile::Tile_Layer const& layer,
                    mapnik::transcoder const& transcoder)
{
    // An unpaired last tag is ignored.
    for (int i = 0; i + 1 < tile_feature.tags_size(); i += 2)
    {
        std::uint32_t const key_index = tile_feature.tags(i);
        std::uint32_t const value_index = tile_feature.tags(i + 1);
        // Both indexes are unsigned, so one comparison per table rejects the pair. For example,
        // tags {0, 5} in a layer with 3 values are skipped.
        if (key_index >= static_cast<std::uint32_t>(layer.keys_size()) ||
            value_index >= static_cast<std::uint32_t>(layer.values_size()))
        {
            continue;
        }
        std::string const& name = layer.keys(static_cast<int>(key_index));
        if (!feature->has_key(name)) continue; // not requested
        boost::optional<mapnik::value> value = to_value(layer.values(static_cast<int>(value_index)), transcoder);
        // An empty optional leaves any earlier value under this name in place.
        if (value) feature->put(name, std::move(*value));
    }
}

}} // namespace mapnik::vector_tile_impl
