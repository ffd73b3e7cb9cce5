/*
 * Drives the vector encoder through map_builder's encode and encode_into over small maps built
 * from memory datasources, then reads back each tile's layers, features, geometry words, keys,
 * values and tags. Most cases pair map_256 with request_256, so expected words can be traced by
 * hand from the input coordinates. one_feature_layer and words_of wrap the common path of one
 * layer with one feature. The cases cover geometry encoding, clipping at the buffered box, dropped
 * features, attribute tables, skipped layers, scale, extent, tolerance, reprojection and what
 * stays in the tile after a throw.
 */
#include "map_builder.hpp"

#include <catch/catch.hpp>

#include <mapnik/image_reader.hpp>
#include <mapnik/raster.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace test_map;

namespace {

using uvec = std::vector<unsigned>;
using svec = std::vector<std::string>;

// Builds a memory datasource holding one feature with the given id and geometry and wraps it in a
// layer of the given name.
mapnik::layer one_feature_layer(std::string const& name, mapnik::value_integer id, geom::geometry<double> g)
{
    auto ds = memory_ds();
    ds->push(feature(id, std::move(g)));
    return layer(name, ds);
}

// The words of the single feature of the single layer a map of one feature gives.
uvec words_of(geom::geometry<double> g, mapnik::request const& req = request_256(), encode_options opts = {})
{
    // The REQUIREs below make a geometry that encodes nothing fail the test rather than return an
    // empty word list.
    mapnik::Map map = map_256();
    map.add_layer(one_feature_layer("layer", 1, std::move(g)));
    vector_tile::Tile const tile = encode(map, req, opts);
    REQUIRE(tile.layers_size() == 1);
    REQUIRE(tile.layers(0).features_size() == 1);
    return words(tile.layers(0).features(0));
}

} // namespace

TEST_CASE("processor encodes points, lines and polygons into hand-checkable words")
{
    // One map unit is one pixel, pixel y = 256 - y, multiplier 1.
    struct
    {
        geom::geometry<double> g;
        vector_tile::Tile_GeomType type;
        // The command and zigzag words of the feature's geometry, in the order the encoder writes
        // them.
        uvec expected;
        char const* what;
    } const cases[] = {
        {geom::point<double>(10, 20), vector_tile::Tile_GeomType_POINT, {9, 20, 472}, "point"},
        {line({{10, 10}, {20, 10}, {20, 30}}), vector_tile::Tile_GeomType_LINESTRING,
         {9, 20, 492, 18, 20, 0, 0, 39}, "line string"},
        // The polygon clipper closes the ring with a line back to its start.
        {polygon(square(10, 10, 50, 50)), vector_tile::Tile_GeomType_POLYGON,
         {9, 20, 492, 34, 80, 0, 0, 79, 79, 0, 0, 80, 15}, "square"},
        {polygon(square(10, 10, 110, 110), {ring({{30, 30}, {30, 50}, {50, 50}, {50, 30}, {30, 30}})}),
         vector_tile::Tile_GeomType_POLYGON,
         {9, 20, 492, 34, 200, 0, 0, 199, 199, 0, 0, 200, 15,
          9, 40, 39, 34, 0, 39, 40, 0, 0, 40, 39, 0, 15},
         "polygon with a hole"},
        {mpoint({{10, 10}, {20, 20}}), vector_tile::Tile_GeomType_POINT,
         {9, 20, 492, 9, 20, 19}, "multi point: one cursor through both"},
    };
    // Each case gets a fresh map and datasource, so the cursor and the key and value tables start
    // empty.
    for (auto const& c : cases)
    {
        INFO(c.what);
        mapnik::Map map = map_256();
        auto ds = memory_ds();
        ds->push(feature(42, c.g));
        map.add_layer(layer("shapes", ds));
        vector_tile::Tile const tile = encode(map, request_256());
        REQUIRE(tile.layers_size() == 1);
        REQUIRE(tile.layers(0).features_size() == 1);
        auto const& f = tile.layers(0).features(0);
        CHECK(f.id() == 42);
        CHECK(f.type() == c.type);
        // A command word is id | count << 3: move-to with one point is 9, line-to with two points
        // is 18, close is 15. Each coordinate is a delta from the cursor, zigzagged: point (10,
        // 20) has pixel (10, 236), written 20 and 472, and a delta of -20 is written 39.
        CHECK(words(f) == c.expected);
        CHECK_FALSE(f.has_raster());
    }
}

TEST_CASE("processor: multi geometries and collections share one cursor; the type is the last part's")
{
    geom::multi_line_string<double> ml;
    ml.push_back(line({{10, 10}, {20, 10}}));
    ml.push_back(line({{20, 20}, {20, 30}}));
    // Trace: the first line moves to (10, 246) and draws 10 to the right. The second line's move
    // starts from that cursor at (20, 246), so it is 0 and -10 (written 0, 19) rather than
    // absolute coordinates.
    CHECK(words_of(ml) == uvec({9, 20, 492, 10, 20, 0, 9, 0, 19, 10, 0, 19}));

    geom::multi_polygon<double> mp;
    mp.push_back(polygon(square(10, 10, 20, 20)));
    mp.push_back(polygon(square(30, 10, 40, 20)));
    CHECK(words_of(mp) == uvec({9, 20, 492, 34, 20, 0, 0, 19, 19, 0, 0, 20, 15,
                                9, 40, 0, 34, 20, 0, 0, 19, 19, 0, 0, 20, 15}));

    geom::geometry_collection<double> gc;
    gc.push_back(geom::point<double>(10, 10));
    gc.push_back(line({{10, 10}, {20, 10}}));
    geom::geometry_collection<double> inner;
    inner.push_back(mpoint({{30, 10}}));
    gc.push_back(inner);
    mapnik::Map map = map_256();
    map.add_layer(one_feature_layer("layer", 1, gc));
    vector_tile::Tile const tile = encode(map, request_256());
    auto const& f = tile.layers(0).features(0);
    // The line's move is 0, 0 because it starts where the point left the cursor. The inner multi
    // point is 20 units further along, written 20, 0. The type comes from that innermost point.
    CHECK(words(f) == uvec({9, 20, 492, 9, 0, 0, 10, 20, 0, 9, 20, 0}));
    CHECK(f.type() == vector_tile::Tile_GeomType_POINT);

    geom::geometry_collection<double> gc2;
    gc2.push_back(geom::point<double>(10, 10));
    gc2.push_back(line({{10, 10}, {20, 10}}));
    mapnik::Map map2 = map_256();
    map2.add_layer(one_feature_layer("layer", 1, gc2));
    // With no nested collection last, the last part is the line string, so the feature is typed as
    // a line string.
    CHECK(encode(map2, request_256()).layers(0).features(0).type() == vector_tile::Tile_GeomType_LINESTRING);
}

TEST_CASE("processor clips lines and polygons at the buffered box")
{
    // Every clipped form of this line lies on pixel row 128, so the y word is always 256 and only
    // the x start and length change.
    geom::line_string<double> const across = line({{-100, 128}, {356, 128}});
    // Buffer 0: the box is the extent.
    CHECK(words_of(across) == uvec({9, 0, 256, 10, 512, 0}));
    // Request buffer 8 pixels: the box reaches from -8 to 264.
    CHECK(words_of(across, request_256(8)) == uvec({9, 15, 256, 10, 544, 0}));

    // The layer's buffer size wins over the request's, also when it is 0.
    for (int layer_buffer : {2, 0})
    {
        mapnik::Map map = map_256();
        mapnik::layer lyr = one_feature_layer("layer", 1, across);
        lyr.set_buffer_size(layer_buffer);
        map.add_layer(lyr);
        vector_tile::Tile const tile = encode(map, request_256(8));
        // With buffer 2 the box starts at -2 (zigzag 3) and the line is 260 long (520). With
        // buffer 0 it is clipped to 0..256 exactly as with no buffer, even though the request asks
        // for 8.
        uvec const expected = layer_buffer == 2 ? uvec({9, 3, 256, 10, 520, 0}) : uvec({9, 0, 256, 10, 512, 0});
        CHECK(words(tile.layers(0).features(0)) == expected);
    }

    // A square over the south-west corner keeps its part inside the box: the
    // ring (0, 0) (50, 0) (50, 50) (0, 50) and close, starting at the clipped
    // corner; the clipper writes no line back to that start.
    CHECK(words_of(polygon(square(-50, -50, 50, 50))) ==
          uvec({9, 0, 512, 26, 100, 0, 0, 99, 99, 0, 15}));

    // Points are not clipped: a point in the buffer is written beyond the extent.
    CHECK(words_of(geom::point<double>(-4, 260), request_256(8)) == uvec({9, 7, 7}));
}

TEST_CASE("processor removes features that encode nothing and passes over features without geometries")
{
    mapnik::parameters params;
    params["type"] = "memory";
    params["bbox_check"] = mapnik::value_bool(false); // deliver every feature
    auto ds = std::make_shared<mapnik::memory_datasource>(params);

    // Each feature gets its own key, valued with its id, so the layer's key table shows which
    // features reached attribute writing before any removal.
    auto add = [&](mapnik::value_integer id, geom::geometry<double> g, std::string const& key) {
        auto f = feature(id, std::move(g));
        f->put_new(key, mapnik::value_integer(id));
        ds->push(f);
    };
    add(1, geom::point<double>(10, 10), "kept");
    add(2, geom::geometry_empty(), "no_geometry");
    add(3, geom::geometry_collection<double>(), "empty_collection");
    add(4, geom::multi_polygon<double>(), "empty_multi");
    add(5, mpoint({{-100, -100}, {400, 400}}), "parts_miss");
    add(6, line({{-20, 10}, {10, -20}}), "clipped_away");
    add(7, polygon(ring({{10, 10}, {20, 20}})), "polygon_2");
    add(8, line({{10, 10}}), "line_1");
    add(9, geom::point<double>(300, 300), "outside");
    add(10, line({{10, 10}, {20, 10}}), "last");

    mapnik::Map map = map_256();
    map.add_layer(layer("layer", ds));
    vector_tile::Tile const tile = encode(map, request_256());
    REQUIRE(tile.layers_size() == 1);
    auto const& l = tile.layers(0);
    REQUIRE(l.features_size() == 2);
    CHECK(l.features(0).id() == 1);
    CHECK(l.features(1).id() == 10);
    // Removed features leave their keys and values; passed-over ones never wrote any.
    CHECK(keys(l) == svec({"kept", "parts_miss", "clipped_away", "polygon_2", "line_1", "outside", "last"}));
    CHECK(l.values_size() == 7);
    // The key "last" is the seventh key (index 6). Its value 10 is the seventh distinct value, so
    // it also has index 6.
    CHECK(tags(l.features(1)) == uvec({6, 6}));
}

TEST_CASE("processor writes ids and attributes against the layer's tables")
{
    auto ds = memory_ds();
    auto f1 = feature(-1, geom::point<double>(10, 10));
    f1->put_new("int", mapnik::value_integer(1));
    f1->put_new("double", mapnik::value_double(1.0));
    f1->put_new("bool", mapnik::value_bool(true));
    f1->put_new("text", text("1"));
    f1->put_new("null", mapnik::value());
    ds->push(f1);
    // Four UTF-8 bytes, so t257 is 253 + 4 = 257 bytes and ends in a multi-byte character rather
    // than a single byte.
    std::string const astral = "\xF0\x9F\x98\x80";
    std::string const t255(255, 'a'), t256(256, 'b'), t257 = std::string(253, 'c') + astral;
    auto f2 = feature(2, geom::point<double>(20, 20));
    f2->put_new("int", mapnik::value_integer(1));
    f2->put_new("t255", text(t255));
    f2->put_new("t256", text(t256));
    f2->put_new("t257", text(t257));
    ds->push(f2);

    mapnik::Map map = map_256();
    map.add_layer(layer("attrs", ds));
    vector_tile::Tile const tile = encode(map, request_256());
    auto const& l = tile.layers(0);
    REQUIRE(l.features_size() == 2);
    // An id of -1 is stored in the unsigned id field as its 64-bit two's-complement pattern, 2^64
    // - 1.
    CHECK(l.features(0).id() == 18446744073709551615ull);
    // The null attribute yields no key or value. The second feature's "int" reuses key 2 and the
    // equal value 1 reuses value 2, as its tags show.
    CHECK(keys(l) == svec({"bool", "double", "int", "text", "t255", "t256", "t257"}));
    REQUIRE(l.values_size() == 7);
    CHECK(l.values(0).bool_value());
    CHECK(l.values(1).double_value() == 1.0);
    CHECK(l.values(2).int_value() == 1);
    CHECK(l.values(3).string_value() == "1");
    CHECK(l.values(4).string_value() == t255);
    CHECK(l.values(5).string_value() == t256);
    CHECK(l.values(6).string_value() == t257);
    CHECK(t257.size() == 257);
    CHECK(tags(l.features(0)) == uvec({0, 0, 1, 1, 2, 2, 3, 3}));
    CHECK(tags(l.features(1)) == uvec({2, 2, 4, 4, 5, 5, 6, 6}));
    // Each value message must carry exactly one typed field, whatever the attribute's type.
    for (int i = 0; i < l.values_size(); ++i)
    {
        auto const& v = l.values(i);
        int const fields = v.has_string_value() + v.has_float_value() + v.has_double_value() + v.has_int_value() +
                           v.has_uint_value() + v.has_sint_value() + v.has_bool_value();
        CHECK(fields == 1);
    }
}

TEST_CASE("processor skips layers that are invisible, without datasource, outside or without features")
{
    auto inside = [] { return one_feature_layer("kept", 1, geom::point<double>(10, 10)); };
    struct
    {
        std::function<mapnik::layer()> make;
        char const* what;
    } const cases[] = {
        {[&] {
             mapnik::layer l = inside();
             // A maximum scale denominator of 1 lies below the map's scale, so the layer is out of
             // range.
             l.set_maximum_scale_denominator(1.0);
             return l;
         },
         "not visible at the scale"},
        {[&] {
             mapnik::layer l = inside();
             l.set_active(false);
             return l;
         },
         "not active"},
        {[] { return layer("no_ds", nullptr); }, "without datasource"},
        {[] { return one_feature_layer("outside", 1, geom::point<double>(1000, 1000)); }, "outside the buffered box"},
        {[] {
             // Neither point falls inside request_256's unbuffered box of 0..256, though together
             // they span it.
             auto ds = memory_ds();
             ds->push(feature(1, geom::point<double>(-10, -10)));
             ds->push(feature(2, geom::point<double>(300, 300)));
             return layer("no_features", ds);
         },
         "envelope meets the tile, no feature does"},
        {[] { return layer("empty", memory_ds()); }, "empty datasource"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        mapnik::Map map = map_256();
        map.add_layer(c.make());
        // The good layer comes second, so a skipped layer must add no layer message, not even an
        // empty one, for the tile to hold exactly one layer.
        map.add_layer(inside());
        vector_tile::Tile const tile = encode(map, request_256());
        REQUIRE(tile.layers_size() == 1);
        CHECK(tile.layers(0).name() == "kept");
    }
}

TEST_CASE("processor: apply computes the scale denominator or scales the given one")
{
    // The request's scale is 1 metre per pixel: a scale denominator of about 3571.
    struct
    {
        double scale_denom;
        double scale_factor;
        bool visible;
    } const cases[] = {
        {0.0, 1.0, true}, {-1.0, 1.0, true}, {3500.0, 1.0, true}, {1000.0, 1.0, false},
        {0.0, 2.0, false}, {3500.0, 2.0, false}, {1750.0, 2.0, true}, {-5.0, 0.5, false},
    };
    for (auto const& c : cases)
    {
        INFO(c.scale_denom << " x " << c.scale_factor);
        mapnik::Map map = map_256();
        mapnik::layer lyr = one_feature_layer("layer", 1, geom::point<double>(10, 10));
        lyr.set_minimum_scale_denominator(3000.0);
        lyr.set_maximum_scale_denominator(4000.0);
        map.add_layer(lyr);
        encode_options opts;
        // Visible only within 3000..4000. A denominator of zero or less is replaced by the
        // computed 3571 and then multiplied by the factor: 0 x 2 gives 7142 (hidden), -5 x 0.5
        // gives 1785 (hidden). A positive one is multiplied as given: 1750 x 2 gives 3500 (shown),
        // 3500 x 2 gives 7000 (hidden).
        opts.scale_denom = c.scale_denom;
        opts.scale_factor = c.scale_factor;
        CHECK(encode(map, request_256(), opts).layers_size() == (c.visible ? 1 : 0));
    }
}

TEST_CASE("processor: extent is 256 x multiplier whatever the request's size")
{
    mapnik::Map map = map_256();
    map.add_layer(one_feature_layer("layer", 1, geom::point<double>(256, 0)));
    // 512 pixels over 256 units: the point (256, 0) lands on pixel (512, 512). Times multiplier 16
    // that is 8192, written 16384. The extent is still 256 x 16.
    mapnik::request req(512, 512, mapnik::box2d<double>(0, 0, 256, 256));
    encode_options opts;
    opts.multiplier = 16;
    vector_tile::Tile const tile = encode(map, req, opts);
    CHECK(tile.layers(0).extent() == 4096);
    CHECK(tile.layers(0).version() == 1);
    CHECK(words(tile.layers(0).features(0)) == uvec({9, 16384, 16384})); // (8192, 8192)
}

TEST_CASE("processor hands its tolerance to encode_geometry")
{
    geom::line_string<double> const l = line({{10, 128}, {11, 129}, {12, 130}, {50, 150}});
    // Pixel y runs 128, 127, 126, 106: moves of (1, -1), (1, -1) and (38, -20) after the move to
    // (10, 128).
    CHECK(words_of(l) == uvec({9, 20, 256, 26, 2, 1, 2, 1, 76, 39}));
    encode_options opts;
    opts.tolerance = 5;
    // Tolerance 5 drops the vertex (12, 130) but keeps (11, 129): the deltas become (1, -1) and
    // (39, -21), written 2, 1 and 78, 41.
    CHECK(words_of(l, request_256(), opts) == uvec({9, 20, 256, 18, 2, 1, 78, 41}));
}

TEST_CASE("processor projects vertices from the layer's projection into the map's")
{
    // Layer in geographic degrees, map in mercator metres; the tile spans
    // -128 to 128 metres around (0, 0).
    mapnik::Map map = map_256();
    auto ds = memory_ds();
    ds->push(feature(1, geom::point<double>(0, 0)));
    ds->push(feature(2, line({{-1, 0}, {1, 0}}))); // clipped in degrees at the buffered box
    map.add_layer(layer("geo", ds, "epsg:4326"));
    mapnik::request req(256, 256, mapnik::box2d<double>(-128, -128, 128, 128));
    vector_tile::Tile const tile = encode(map, req);
    REQUIRE(tile.layers_size() == 1);
    REQUIRE(tile.layers(0).features_size() == 2);
    // Degree (0, 0) is mercator (0, 0), the tile's centre, pixel (128, 128).
    CHECK(words(tile.layers(0).features(0)) == uvec({9, 256, 256}));
    // Clipped to the tile's ±128 metres, the line runs along pixel row 128 from x 0 to 256.
    CHECK(words(tile.layers(0).features(1)) == uvec({9, 0, 256, 10, 512, 0}));
}

TEST_CASE("processor: a geometry of type 0 throws; what was written stays")
{
    auto ds = memory_ds();
    ds->push(feature(1, geom::point<double>(10, 10)));
    geom::geometry_collection<double> gc;
    gc.push_back(geom::point<double>(20, 20));
    gc.push_back(geom::geometry_empty());
    gc.push_back(geom::point<double>(30, 30));
    ds->push(feature(2, gc));
    mapnik::Map map = map_256();
    map.add_layer(layer("layer", ds));

    vector_tile::Tile tile;
    // The empty part inside the collection raises the error.
    CHECK_THROWS_WITH(encode_into(tile, map, request_256()), "unhandled geometry type");
    REQUIRE(tile.layers_size() == 1);
    REQUIRE(tile.layers(0).features_size() == 2);
    // The partly written feature stays. Its point (20, 20) is written from a cursor at the origin,
    // as pixel (20, 236), so each feature starts its cursor afresh.
    CHECK(words(tile.layers(0).features(1)) == uvec({9, 40, 472})); // the part before the empty one
}

TEST_CASE("processor's reprojection warning text, without line end")
{
    std::ostringstream out;
    mapnik::box2d<double> const box(0, 0, 1, 2);
    mapnik::vector_tile_impl::detail::write_reprojection_warning(out, "roads", box);
    mapnik::vector_tile_impl::detail::write_reprojection_warning(out, "water", box);
    std::string const one = "feature_style_processor: Layer=roads extent=" + box.to_string() +
                            " in map projection  did not reproject properly back to layer projection";
    std::string const two = "feature_style_processor: Layer=water extent=" + box.to_string() +
                            " in map projection  did not reproject properly back to layer projection";
    // Two calls run together with no separator, so each call writes no line end of its own.
    CHECK(out.str() == one + two);
}
