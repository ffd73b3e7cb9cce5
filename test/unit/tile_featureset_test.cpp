/*
 * Tests tile_featureset, whose next() walks a layer's features in order. It decodes each command
 * stream into a mapnik geometry placed from an origin and a scale, and keeps the features that
 * meet the filter box. It copies the requested tag attributes into each kept feature and cuts
 * raster features to a visible box. read_layer builds one with the cursor at (0, 0) and scale 1,
 * so most cases read tile coordinates directly. A malformed feature makes next() throw, and the
 * following call goes on with the next feature.
 */
#include "tile_layer.hpp"

#include "geometry_command.hpp"
#include "tile_featureset.hpp"

#include <mapnik/geom_util.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_reader.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/raster.hpp>

#include <catch/catch.hpp>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using mapnik::vector_tile_impl::close_path;
using mapnik::vector_tile_impl::command_word;
using mapnik::vector_tile_impl::max_command_count;
using mapnik::vector_tile_impl::tile_featureset;
using box = mapnik::box2d<double>;

namespace {

// A box large enough that nothing in these tests falls outside it; it serves as filter box, tile
// box and visible box.
box const everywhere(-1e12, -1e12, 1e12, 1e12);

// Cursor from (0, 0), one tile unit per metre: decoded coordinates are the
// tile coordinates with y negated.
tile_featureset<mapnik::filter_in_box> read_layer(vector_tile::Tile_Layer const& layer,
                                                  bool split = false,
                                                  std::set<std::string> const& names = {},
                                                  box const& query = everywhere)
{
    // The three numbers after the layer are the origin x, the origin y and the scale in tile units
    // per metre. The two boxes before the names are the tile's box and the visible box used for
    // rasters.
    return tile_featureset<mapnik::filter_in_box>(mapnik::filter_in_box(query), everywhere, everywhere, names,
                                                  layer, 0.0, 0.0, 1.0, split);
}

// Drains the featureset, collecting ids until next() returns null.
std::vector<mapnik::value_integer> ids_of(mapnik::Featureset & features)
{
    std::vector<mapnik::value_integer> ids;
    while (mapnik::feature_ptr feature = features.next()) ids.push_back(feature->id());
    return ids;
}

} // namespace

TEST_CASE("tile_featureset decodes command streams into mapnik geometries")
{
    using T = vector_tile::Tile;
    // A word holds the command id in its low three bits and the count above them. 9 is one
    // move-to, 10 one line-to, 15 one close-path, 18 two line-tos, 23 a close-path with count 2,
    // 25 three move-tos and 26 three line-tos. Parameters are zigzag deltas: 2 is +1, 3 is -2, 20
    // is +10 and 19 is -10.
    struct
    {
        char const* what;
        vector_tile::Tile_GeomType type;
        std::initializer_list<std::uint32_t> words;
        bool split;
        char const* geometry;
    } const cases[] = {
        {"a close-path appends the ring's start", T::POLYGON,
         {9, 0, 0, 18, 20, 0, 0, 20, 15}, false, "POLYGON((0 0,10 0,10 -10,0 0))"},
        {"a close-path word with count 2 closes once", T::LINESTRING,
         {9, 0, 0, 10, 20, 0, 23, 10, 0, 20}, false, "LINESTRING(0 0,10 0,0 0,10 -10)"},
        {"a close-path word with the largest count closes once", T::LINESTRING,
         {9, 0, 0, 10, 20, 0, command_word(close_path, max_command_count), 10, 0, 20}, false,
         "LINESTRING(0 0,10 0,0 0,10 -10)"},
        {"words with count 0 are passed over, whatever their command", T::POINT,
         {3, 9, 4, 3, 0, 7}, false, "POINT(2 2)"},
        {"a line-to before any move-to starts a sub-path", T::LINESTRING,
         {10, 2, 2}, false, "LINESTRING(1 -1)"},
        {"a sub-path begun by a line-to closes back to that line-to", T::LINESTRING,
         {10, 2, 2, 10, 2, 0, 15}, false, "LINESTRING(1 -1,2 -1,1 -1)"},
        {"a close-path before any vertex closes nothing", T::POINT,
         {15, 9, 2, 2}, false, "POINT(1 -1)"},
        {"the cursor runs on across sub-paths", T::LINESTRING,
         {9, 2, 2, 10, 2, 0, 9, 0, 1, 10, 1, 0}, false, "MULTILINESTRING((1 -1,2 -1),(2 0,1 0))"},
        {"one move-to with count 3 is a multipoint", T::POINT,
         {25, 2, 2, 2, 2, 2, 2}, false, "MULTIPOINT(1 -1,2 -2,3 -3)"},
        {"points stay a multipoint with split", T::POINT,
         {25, 2, 2, 2, 2, 2, 2}, true, "MULTIPOINT(1 -1,2 -2,3 -3)"},
        {"later rings are holes without split", T::POLYGON,
         {9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15, 9, 4, 3, 10, 2, 0, 15}, false,
         "POLYGON((0 0,10 0,10 -10,0 -10,0 0),(2 -8,3 -8,2 -8))"},
        {"every ring is a polygon with split", T::POLYGON,
         {9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15, 9, 4, 3, 10, 2, 0, 15}, true,
         "MULTIPOLYGON(((0 0,10 0,10 -10,0 -10,0 0)),((2 -8,3 -8,2 -8)))"},
        {"one ring with split is one polygon", T::POLYGON,
         {9, 0, 0, 18, 20, 0, 0, 20, 15}, true, "POLYGON((0 0,10 0,10 -10,0 0))"},
        {"deltas of 2^31 - 1 and -2^31 come back intact", T::POINT,
         {9, 0xFFFFFFFEu, 0xFFFFFFFFu}, false, "POINT(2147483647 2147483648)"},
        {"a feature of unknown type decodes to an empty geometry", T::UNKNOWN,
         {9, 2, 2}, false, "EMPTY"},
    };
    // In the largest case, 0xFFFFFFFE decodes to +2147483647 and 0xFFFFFFFF to -2147483648, which
    // y negation turns into 2147483648, outside the 32-bit signed range. Each case has one feature
    // and must yield exactly one.
    for (auto const& c : cases)
    {
        INFO(c.what);
        vector_tile::Tile_Layer layer;
        add_feature(layer, c.type, c.words);
        auto features = read_layer(layer, c.split);
        mapnik::feature_ptr feature = features.next();
        REQUIRE(feature);
        CHECK(wkt(feature->get_geometry()) == c.geometry);
        CHECK_FALSE(features.next());
    }
}

TEST_CASE("tile_featureset moves the cursor from the tile's north-west corner by delta / scale")
{
    vector_tile::Tile_Layer layer;
    add_feature(layer, vector_tile::Tile::POINT, {9, 4, 4});  // (+2, +2): east and south
    add_feature(layer, vector_tile::Tile::POINT, {9, 3, 3});  // (-2, -2): west and north
    // With origin (100, 200) and scale 4, delta (+2, +2) gives x = 100 + 2 / 4 = 100.5 and y = 200
    // - 2 / 4 = 199.5. The second feature starts again from the origin, so (-2, -2) gives (99.5,
    // 200.5).
    tile_featureset<mapnik::filter_in_box> features(mapnik::filter_in_box(everywhere), everywhere, everywhere, {},
                                                    layer, 100.0, 200.0, 4.0, false);
    CHECK(wkt(features.next()->get_geometry()) == "POINT(100.5 199.5)");
    CHECK(wkt(features.next()->get_geometry()) == "POINT(99.5 200.5)");
}

TEST_CASE("tile_featureset stops a malformed feature with an error and goes on with the next")
{
    struct
    {
        std::initializer_list<std::uint32_t> words;
        char const* message;
    } const cases[] = {
        {{9, 0, 0, 8 | 0, 1, 1}, "Unknown command type (tile_featureset): 0"},
        {{9, 0, 0, 8 | 3}, "Unknown command type (tile_featureset): 3"},
        {{8 | 4, 1}, "Unknown command type (tile_featureset): 4"},
        {{8 | 5}, "Unknown command type (tile_featureset): 5"},
        {{8 | 6}, "Unknown command type (tile_featureset): 6"},
        {{9}, "Truncated geometry stream (tile_featureset)"},
        {{9, 2}, "Truncated geometry stream (tile_featureset)"},
        {{9, 2, 2, 18, 2, 2, 2}, "Truncated geometry stream (tile_featureset)"},
    };
    // 8 | n is command n with count 1, and ids 0 and 3 to 6 are rejected. A move-to missing its
    // parameters is truncated, and so is a line-to of count 2 with only three of its four.
    for (auto const& c : cases)
    {
        INFO(c.message);
        vector_tile::Tile_Layer layer;
        add_feature(layer, vector_tile::Tile::LINESTRING, c.words);
        // The well-formed point after the bad line must still come out as id 1 once next() has
        // thrown.
        add_feature(layer, vector_tile::Tile::POINT, {9, 2, 2});
        auto features = read_layer(layer);
        CHECK_THROWS_WITH(features.next(), c.message);
        mapnik::feature_ptr after = features.next();
        REQUIRE(after);
        CHECK(after->id() == 1);
        CHECK_FALSE(features.next());
    }
}

TEST_CASE("tile_featureset delivers the features whose envelope meets the query box")
{
    vector_tile::Tile_Layer layer;
    add_feature(layer, vector_tile::Tile::POINT, {9, 2, 2});          // (1, -1)
    add_feature(layer, vector_tile::Tile::POINT, {9, 200, 200});      // (100, -100): outside
    add_feature(layer, vector_tile::Tile::LINESTRING, {});            // no geometry
    add_feature(layer, vector_tile::Tile::POLYGON, {15, 15});         // closes only: no envelope
    add_feature(layer, vector_tile::Tile::UNKNOWN, {9, 0, 0});        // (0, 0), empty geometry
    add_feature(layer, vector_tile::Tile::LINESTRING, {9, 200, 200, 10, 199, 199}); // ends at (0, 0)
    // Query box (-5, -5, 5, 5) keeps ids 0, 4 and 5. The unknown-type feature is delivered
    // although its geometry is empty, while the empty stream and the close-only one are not.
    // Feature 5's line runs from (100, -100) back to (0, 0) and touches the box at that end.
    auto features = read_layer(layer, false, {}, box(-5, -5, 5, 5));
    CHECK((ids_of(features) == std::vector<mapnik::value_integer>{0, 4, 5}));
    CHECK_FALSE(features.next());
}

TEST_CASE("tile_featureset takes ids by position unless the feature has one")
{
    vector_tile::Tile_Layer layer;
    add_feature(layer, vector_tile::Tile::POINT, {9, 2, 2});
    add_feature(layer, vector_tile::Tile::POINT, {9, 2, 2}).set_id(7);
    add_feature(layer, vector_tile::Tile::POINT, {9, 200, 200}); // not delivered
    add_feature(layer, vector_tile::Tile::POINT, {9, 2, 2});
    add_feature(layer, vector_tile::Tile::POINT, {9, 2, 2}).set_id(std::uint64_t(1) << 63);
    // Ids follow position in the layer, skipped features included, so the fourth feature is 3. An
    // explicit id of 2^63 comes back as INT64_MIN: the same bits read as signed.
    auto features = read_layer(layer, false, {}, box(-5, -5, 5, 5));
    CHECK((ids_of(features) == std::vector<mapnik::value_integer>{0, 7, 3, INT64_MIN}));
}

namespace {

// A layer with one point feature whose tags are `tags`, over keys and
// values of every kind.
vector_tile::Tile_Layer attribute_layer(std::initializer_list<std::uint32_t> tags)
{
    vector_tile::Tile_Layer layer;
    for (char const* key : {"name", "count", "ratio", "open", "spare"}) layer.add_keys(key);
    layer.add_values()->set_string_value("Zürich");                                             // 0
    layer.add_values()->set_int_value(-5);                                                     // 1
    layer.add_values()->set_double_value(0.25);                                                // 2
    layer.add_values()->set_float_value(1.5f);                                                 // 3
    layer.add_values()->set_bool_value(true);                                                  // 4
    layer.add_values()->set_sint_value(-6);                                                    // 5
    // 2^63 + 1 read as a signed 64-bit integer is -9223372036854775807.
    layer.add_values()->set_uint_value((std::uint64_t(1) << 63) + 1);                          // 6
    layer.add_values();                                                                         // 7: no field
    { auto & v = *layer.add_values(); v.set_int_value(3); v.set_double_value(3.5); }           // 8
    { auto & v = *layer.add_values(); v.set_double_value(2.5); v.set_float_value(9.0f); }      // 9
    { auto & v = *layer.add_values(); v.set_bool_value(false); v.set_string_value("text"); }   // 10
    { auto & v = *layer.add_values(); v.set_uint_value(8); v.set_sint_value(-9); }             // 11
    { auto & v = *layer.add_values(); v.set_uint_value(8); v.set_bool_value(false); }          // 12
    // Values 8 to 12 each set two fields, to show which one wins when both are present.
    auto & feature = add_feature(layer, vector_tile::Tile::POINT, {9, 0, 0});
    for (std::uint32_t tag : tags) feature.add_tags(tag);
    return layer;
}

// Names a value's kind along with its text, so a check fails on a value with the right text but
// the wrong type.
std::string describe(mapnik::value const& value)
{
    if (value.is<mapnik::value_null>()) return "null";
    if (value.is<mapnik::value_bool>()) return "bool " + value.to_string();
    if (value.is<mapnik::value_integer>()) return "integer " + value.to_string();
    if (value.is<mapnik::value_double>()) return "double " + value.to_string();
    return "text " + value.to_string();
}

} // namespace

TEST_CASE("add_attributes takes the first value field present in its order")
{
    struct
    {
        std::uint32_t value_index;
        char const* value;
    } const cases[] = {
        {0, "text Zürich"},
        {1, "integer -5"},
        {2, "double 0.25"},
        {3, "double 1.5"},
        {4, "bool true"},
        {5, "integer -6"},
        {6, "integer -9223372036854775807"},
        {7, "null"},
        {8, "integer 3"},
        {9, "double 2.5"},
        {10, "text text"},
        {11, "integer -9"},
        {12, "bool false"},
    };
    // Tags (1, v) set count to value v. From the two-field values: int beats double, double beats
    // float, string beats bool, sint beats uint and bool beats uint. A float comes back as a
    // double, and a value with no field as null.
    for (auto const& c : cases)
    {
        INFO("value " << c.value_index);
        auto layer = attribute_layer({1, c.value_index});
        auto features = read_layer(layer, false, {"count"});
        mapnik::feature_ptr feature = features.next();
        REQUIRE(feature);
        CHECK(describe(feature->get("count")) == c.value);
    }
}

TEST_CASE("add_attributes stores only requested pairs whose indexes are in range")
{
    std::set<std::string> const all{"name", "count", "ratio", "open", "spare"};
    struct
    {
        char const* what;
        std::initializer_list<std::uint32_t> tags;
        std::set<std::string> requested;
        char const* name;
        char const* count;
    } const cases[] = {
        {"an unpaired last tag is ignored", {0, 0, 1}, all, "text Zürich", "null"},
        {"a key index past the keys", {5, 0, 1, 1}, all, "null", "integer -5"},
        {"a value index past the values", {0, 13, 1, 1}, all, "null", "integer -5"},
        {"huge indexes", {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}, all, "null", "null"},
        {"a later pair replaces an earlier one", {1, 1, 1, 5}, all, "null", "integer -6"},
        {"a value without a field leaves the earlier value", {1, 1, 1, 7}, all, "null", "integer -5"},
        {"names not requested are not stored", {0, 0, 1, 1}, {"count"}, "absent", "integer -5"},
    };
    // Tags run as key index, value index pairs. With 5 keys and 13 values, key 5 and value 13 are
    // just past the ends. A pair with either index out of range is skipped while the other pairs
    // still apply, and a value with no field leaves an earlier pair's value in place. A name no
    // pair sets reads as null.
    for (auto const& c : cases)
    {
        INFO(c.what);
        auto layer = attribute_layer(c.tags);
        auto features = read_layer(layer, false, c.requested);
        mapnik::feature_ptr feature = features.next();
        REQUIRE(feature);
        CHECK((feature->has_key("name") ? describe(feature->get("name")) : "absent") == c.name);
        CHECK(describe(feature->get("count")) == c.count);
    }
}

TEST_CASE("tile_featureset gives slots only to requested names the layer has")
{
    // Tags set name, count and ratio, but only name and ratio are both in the layer and in the
    // request. So the context holds those two slots, missing gets none, and count is set by a tag
    // but not stored.
    auto layer = attribute_layer({0, 0, 1, 1, 2, 2});
    auto features = read_layer(layer, false, {"ratio", "missing", "name"});
    mapnik::feature_ptr feature = features.next();
    REQUIRE(feature);
    std::vector<std::string> slots;
    for (auto const& slot : *feature->context()) slots.push_back(slot.first);
    CHECK((slots == std::vector<std::string>{"name", "ratio"}));
    CHECK(feature->get("ratio") == 0.25);
    CHECK_FALSE(feature->has_key("missing"));
    CHECK_FALSE(feature->has_key("count"));
}

TEST_CASE("a key the layer holds twice has one slot, and pairs through either index set it")
{
    vector_tile::Tile_Layer layer;
    // Key indexes 0 and 2 both hold "name": the context still has a single name slot, and
    // whichever pair comes last sets it.
    for (char const* key : {"name", "kind", "name"}) layer.add_keys(key);
    layer.add_values()->set_string_value("first");
    layer.add_values()->set_string_value("second");
    struct
    {
        char const* what;
        std::initializer_list<std::uint32_t> tags;
        std::set<std::string> requested;
        std::vector<std::string> slots;
        char const* name;
    } const cases[] = {
        {"through the first index", {0, 0}, {"name"}, {"name"}, "text first"},
        {"through the second index", {2, 1}, {"name"}, {"name"}, "text second"},
        {"a later pair through the first index replaces", {2, 1, 0, 0}, {"name"}, {"name"}, "text first"},
        {"a later pair through the second index replaces", {0, 0, 2, 1}, {"kind", "name"}, {"kind", "name"},
         "text second"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        // Features are cleared on each pass, so the layer's keys and values are reused with one
        // fresh feature.
        layer.clear_features();
        auto & tile_feature = add_feature(layer, vector_tile::Tile::POINT, {9, 0, 0});
        for (std::uint32_t tag : c.tags) tile_feature.add_tags(tag);
        auto features = read_layer(layer, false, c.requested);
        mapnik::feature_ptr feature = features.next();
        REQUIRE(feature);
        std::vector<std::string> slots;
        for (auto const& slot : *feature->context()) slots.push_back(slot.first);
        CHECK(slots == c.slots);
        CHECK(describe(feature->get("name")) == c.name);
    }
}

namespace {

// A 4 by 4 PNG whose pixel (x, y) holds red x, green y (opaque).
std::string png_4x4()
{
    mapnik::image_rgba8 image(4, 4);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
            image(x, y) = 0xFF000000u | (y << 8) | x;
    return mapnik::save_to_string(image, "png");
}

// Pixels as "x,y" of their red and green channels, row after row.
std::vector<std::string> pixels_of(mapnik::raster const& raster)
{
    // Red is the low byte and green the next, matching how png_4x4 packs x and y.
    auto const& image = raster.data_.get<mapnik::image_rgba8>();
    std::vector<std::string> pixels;
    for (std::size_t y = 0; y < image.height(); ++y)
        for (std::size_t x = 0; x < image.width(); ++x)
            pixels.push_back(std::to_string(image(x, y) & 0xFF) + "," + std::to_string((image(x, y) >> 8) & 0xFF));
    return pixels;
}

} // namespace

TEST_CASE("tile_featureset reads only the visible region of a raster")
{
    // 100 metres per pixel; pixel rows run south from y = 400.
    box const tile(0, 0, 400, 400);
    // The tile is 400 metres over 4 pixels with origin (0, 400), so column i covers x 100 i .. 100
    // (i + 1) and row j covers y 400 - 100 (j + 1) .. 400 - 100 j. The inner region x 100 .. 300,
    // y 0 .. 200 is therefore columns 1 and 2, rows 2 and 3. The third case clips to x 0 .. 150, y
    // 0 .. 150 and keeps two columns and only the bottom row, box (0, 0, 200, 100).
    struct
    {
        char const* what;
        box visible;
        box raster_box;
        std::vector<std::string> pixels;
    } const cases[] = {
        {"the whole tile", tile, tile,
         {"0,0", "1,0", "2,0", "3,0", "0,1", "1,1", "2,1", "3,1",
          "0,2", "1,2", "2,2", "3,2", "0,3", "1,3", "2,3", "3,3"}},
        {"an inner region", box(100, 0, 300, 200), box(100, 0, 300, 200), {"1,2", "2,2", "1,3", "2,3"}},
        {"a region reaching past the tile, rounded to whole pixels", box(-1000, -1000, 150, 150),
         box(0, 0, 200, 100), {"0,3", "1,3"}},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        vector_tile::Tile_Layer layer;
        layer.add_features()->set_raster(png_4x4());
        // The filter box misses the tile: rasters are not filtered.
        tile_featureset<mapnik::filter_in_box> features(mapnik::filter_in_box(box(5000, 5000, 6000, 6000)), tile,
                                                        c.visible, {}, layer, 0.0, 400.0, 1.0, false);
        mapnik::feature_ptr feature = features.next();
        REQUIRE(feature);
        REQUIRE(feature->get_raster());
        mapnik::raster const& raster = *feature->get_raster();
        CHECK(raster.ext_ == c.raster_box);
        CHECK(pixels_of(raster) == c.pixels);
        CHECK(raster.get_filter_factor() == 1.0);
        CHECK_FALSE(raster.data_.get_premultiplied());
        CHECK(feature->get_geometry().is<mapnik::geometry::geometry_empty>());
    }
}

TEST_CASE("a raster with no visible part is not delivered as a raster")
{
    box const tile(0, 0, 400, 400);
    struct
    {
        char const* what;
        box visible;
    } const cases[] = {
        {"half a pixel wide", box(0, 0, 50, 400)},
        {"half a pixel high", box(0, 0, 400, 50)},
        {"more than half a pixel that rounds to no pixel", box(50, 0, 101, 400)},
        {"east of the tile", box(500, 0, 900, 400)},
        {"north-west of the tile", box(-900, 500, -500, 900)},
        {"touching the tile's edge", box(400, 0, 800, 400)},
    };
    // Each visible box either misses the tile, only touches its edge, or spans no whole pixel once
    // rounded. For example, 0 .. 50 is half a column and 50 .. 101 covers columns 0.5 .. 1.01.
    for (auto const& c : cases)
    {
        INFO(c.what);
        vector_tile::Tile_Layer layer;
        layer.add_features()->set_raster(png_4x4());
        // Words 9, 2, 3 move by (+1, -2); with origin (0, 400) and y negated this is (1, 402).
        auto & with_geometry = add_feature(layer, vector_tile::Tile::POINT, {9, 2, 3});
        with_geometry.set_raster(png_4x4());
        tile_featureset<mapnik::filter_in_box> features(mapnik::filter_in_box(everywhere), tile, c.visible, {},
                                                        layer, 0.0, 400.0, 1.0, false);
        // The first has nothing else and is passed over; the second goes on
        // as a vector feature.
        mapnik::feature_ptr feature = features.next();
        REQUIRE(feature);
        CHECK(feature->id() == 1);
        CHECK_FALSE(feature->get_raster());
        CHECK(wkt(feature->get_geometry()) == "POINT(1 402)");
        CHECK_FALSE(features.next());
    }
}

TEST_CASE("a raster whose image declares more than max_raster_pixels is not read")
{
    // A small JPEG whose frame header declares 8193 x 8192 pixels, one row
    // more than max_raster_pixels allows.
    std::string jpeg = mapnik::save_to_string(mapnik::image_rgba8(4, 4), "jpeg");
    std::size_t const frame = jpeg.find("\xFF\xC0");
    REQUIRE(frame != std::string::npos);
    jpeg.replace(frame + 5, 4, std::string("\x20\x01\x20\x00", 4)); // height 8193, width 8192
    // A raster over the pixel limit does not make next() throw: the feature comes back with its
    // point geometry and no raster.
    REQUIRE(8193u * 8192u > mapnik::vector_tile_impl::max_raster_pixels);

    vector_tile::Tile_Layer layer;
    add_feature(layer, vector_tile::Tile::POINT, {9, 2, 3}).set_raster(jpeg);
    box const tile(0, 0, 400, 400);
    tile_featureset<mapnik::filter_in_box> features(mapnik::filter_in_box(everywhere), tile, tile, {}, layer,
                                                    0.0, 400.0, 1.0, false);
    mapnik::feature_ptr feature = features.next();
    REQUIRE(feature);
    CHECK_FALSE(feature->get_raster());
    CHECK(wkt(feature->get_geometry()) == "POINT(1 402)");
}

TEST_CASE("raster bytes no image reader takes raise the reader's error, and the next feature follows")
{
    std::string const png = png_4x4();
    // Unreadable text and a PNG cut after 20 bytes both make next() throw image_reader_exception.
    // The following whole PNG must still come out as feature 1 with a raster.
    for (std::string const& bytes : {std::string("not an image"), png.substr(0, 20)})
    {
        vector_tile::Tile_Layer layer;
        layer.add_features()->set_raster(bytes);
        layer.add_features()->set_raster(png);
        box const tile(0, 0, 400, 400);
        tile_featureset<mapnik::filter_in_box> features(mapnik::filter_in_box(tile), tile, tile, {}, layer,
                                                        0.0, 400.0, 1.0, false);
        CHECK_THROWS_AS(features.next(), mapnik::image_reader_exception const&);
        mapnik::feature_ptr feature = features.next();
        REQUIRE(feature);
        CHECK(feature->id() == 1);
        CHECK(feature->get_raster());
    }
}
