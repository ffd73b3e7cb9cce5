/*
 * Tests tile_datasource, which presents one layer of a tile, addressed by x, y, z, tile size and a
 * split flag, as a mapnik datasource. The constructor checks the address, and envelope() gives the
 * tile's mercator box. features() and features_at_point() turn a mapnik query into featuresets
 * that decode the layer's features into that box. The helpers here build queries and compare boxes
 * within 1e-6; add_feature comes from tile_layer.hpp.
 */
#include "tile_layer.hpp"

#include "tile_datasource.hpp"

#include <mapnik/attribute_descriptor.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/query.hpp>
#include <mapnik/raster.hpp>

#include <catch/catch.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using mapnik::vector_tile_impl::tile_datasource;
using box = mapnik::box2d<double>;

namespace {

// Half the world's width in metres; tile (0, 0, 0) spans -edge to edge on both axes.
double const edge = 20037508.342789244;

// Builds a query whose buffered and unbuffered boxes are both bbox, at resolution 1, asking for
// the given attribute names.
mapnik::query query_for(box const& bbox, std::set<std::string> const& names)
{
    mapnik::query q(bbox, mapnik::query::resolution_type(1.0, 1.0), 1.0, bbox);
    for (auto const& name : names) q.add_property_name(name);
    return q;
}

void check_box(box const& actual, box const& expected)
{
    CHECK(actual.minx() == Approx(expected.minx()).margin(1e-6));
    CHECK(actual.miny() == Approx(expected.miny()).margin(1e-6));
    CHECK(actual.maxx() == Approx(expected.maxx()).margin(1e-6));
    CHECK(actual.maxy() == Approx(expected.maxy()).margin(1e-6));
}

} // namespace

TEST_CASE("tile_datasource describes the layer's keys as untyped attributes")
{
    vector_tile::Tile_Layer layer;
    // The key name is listed twice on purpose: the descriptor keeps every key, duplicates
    // included, in layer order.
    for (char const* key : {"name", "height", "name"}) layer.add_keys(key);
    auto ds = std::make_shared<tile_datasource>(layer, 0, 0, 1, 256, false);
    CHECK(ds->type() == mapnik::datasource::Vector);
    REQUIRE(ds->get_geometry_type().is_initialized());
    CHECK(*ds->get_geometry_type() == mapnik::datasource_geometry_t::Collection);
    mapnik::layer_descriptor const descriptor = ds->get_descriptor();
    CHECK(descriptor.get_name() == "in-memory datasource");
    CHECK(descriptor.get_encoding() == "utf-8");
    std::vector<std::string> names;
    for (auto const& attribute : descriptor.get_descriptors())
    {
        names.push_back(attribute.get_name());
        CHECK(attribute.get_type() == mapnik::Object);
        CHECK_FALSE(attribute.is_primary_key());
        CHECK(attribute.get_size() == -1);
        CHECK(attribute.get_precision() == -1);
    }
    CHECK((names == std::vector<std::string>{"name", "height", "name"}));
    // Filled once: asking again adds nothing.
    CHECK(ds->get_descriptor().get_descriptors().size() == 3);
}

TEST_CASE("tile_datasource reports the tile's box as its envelope")
{
    vector_tile::Tile_Layer layer;
    struct
    {
        unsigned x, y, z, tile_size;
        box expected;
    } const cases[] = {
        {0, 0, 0, 256, box(-edge, -edge, edge, edge)},
        {0, 0, 1, 512, box(-edge, 0, 0, edge)},
        {3, 2, 2, 256, box(edge / 2, -edge / 2, edge, 0)},
    };
    for (auto const& c : cases)
    {
        INFO(c.x << " " << c.y << " " << c.z);
        tile_datasource ds(layer, c.x, c.y, c.z, c.tile_size, false);
        // The envelope is read twice to check that a second call gives the same box.
        check_box(ds.envelope(), c.expected);
        check_box(ds.envelope(), c.expected);
    }
}

TEST_CASE("tile_datasource places tile coordinates in the tile's mercator box")
{
    // Tile (1, 0, 1) is the north-east quarter: x 0 .. edge, y 0 .. edge,
    // whatever the tile's size in pixels.
    struct
    {
        unsigned extent, tile_size;
    } const cases[] = {
        {4096, 256},
        {256, 256},
        {4096, 300},
        {4096, 512},
        {256, 512},
    };
    for (auto const& c : cases)
    {
        INFO("extent " << c.extent << ", tile size " << c.tile_size);
        vector_tile::Tile_Layer layer;
        layer.set_extent(c.extent);
        // With extent 4096, quarter is 1024: the words 9, 2048, 2048 move by +1024 on each axis
        // and 10, 6144, 6144 line by +3072, reaching (4096, 4096), the tile's south-east corner.
        // Over the north-east quarter this gives x = edge * 1024 / 4096 = edge / 4 and y = edge -
        // edge / 4.
        std::uint32_t const quarter = c.extent / 4;
        // move to (extent / 4, extent / 4), line to (extent, extent)
        add_feature(layer, vector_tile::Tile::LINESTRING,
                    {9, quarter * 2, quarter * 2, 10, quarter * 6, quarter * 6});
        // Tile sizes 256, 300 and 512 must give the same points, so only the extent and the tile's
        // box decide the mapping.
        tile_datasource ds(layer, 1, 0, 1, c.tile_size, false);
        auto features = ds.features(query_for(ds.envelope(), {}));
        mapnik::feature_ptr feature = features->next();
        REQUIRE(feature);
        auto const& line = feature->get_geometry().get<mapnik::geometry::line_string<double>>();
        REQUIRE(line.size() == 2);
        CHECK(line[0].x == Approx(edge / 4));
        CHECK(line[0].y == Approx(edge * 3 / 4));
        CHECK(line[1].x == Approx(edge));
        CHECK(line[1].y == Approx(0).margin(1e-6));
    }
}

TEST_CASE("tile_datasource::features filters by the query box and stores the requested attributes")
{
    vector_tile::Tile_Layer layer;
    layer.add_keys("name");
    layer.add_keys("kind");
    layer.add_values()->set_string_value("a");
    layer.add_values()->set_int_value(4);
    // Tile (0, 0, 0): tile unit 1 at the north-west corner, 4096 at the south-east.
    for (std::uint32_t corner : {2u, 8190u})
    {
        // Corner 2 is a delta of +1 and 8190 one of +4095, so feature 0 lands at tile unit 1, in
        // the north-west quarter, and feature 1 at unit 4096, the south-east corner.
        auto & feature = add_feature(layer, vector_tile::Tile::POINT, {9, corner, corner});
        // Tag pairs (0, 0) and (1, 1) give name = "a" and kind = 4.
        for (std::uint32_t tag : {0u, 0u, 1u, 1u}) feature.add_tags(tag);
    }
    tile_datasource ds(layer, 0, 0, 0, 256, false);

    // Only kind is requested here, so name is not stored even though the feature carries it.
    auto north_west = ds.features(query_for(box(-edge, 0, 0, edge), {"kind"}));
    mapnik::feature_ptr feature = north_west->next();
    REQUIRE(feature);
    CHECK(feature->id() == 0);
    CHECK(feature->get("kind") == 4);
    CHECK_FALSE(feature->has_key("name"));
    CHECK_FALSE(north_west->next());

    auto south_east = ds.features(query_for(box(0, -edge, edge, 0), {"name", "kind"}));
    feature = south_east->next();
    REQUIRE(feature);
    CHECK(feature->id() == 1);
    CHECK(feature->get("name") == mapnik::value_unicode_string("a"));
    CHECK(feature->get("kind") == 4);

    // A query beside the tile still gets a featureset, an empty one.
    auto beside = ds.features(query_for(box(3 * edge, 0, 4 * edge, edge), {}));
    REQUIRE(beside);
    CHECK_FALSE(beside->next());
}

TEST_CASE("tile_datasource::features_at_point finds features near the point with all their attributes")
{
    vector_tile::Tile_Layer layer;
    layer.add_keys("name");
    layer.add_keys("kind");
    layer.add_values()->set_string_value("a");
    layer.add_values()->set_int_value(4);
    // Word 4096 is a delta of +2048, and the tile's centre maps to (0, 0) in metres.
    auto & feature = add_feature(layer, vector_tile::Tile::POINT, {9, 4096, 4096}); // the tile's centre
    for (std::uint32_t tag : {0u, 0u, 1u, 1u}) feature.add_tags(tag);
    tile_datasource ds(layer, 0, 0, 0, 256, false);

    // (0, 0) lies within 20 metres of (10, 10) on each axis but not within 5, so the first search
    // finds the point and the second does not; no names are passed, yet every attribute comes
    // back.
    auto near = ds.features_at_point(mapnik::coord2d(10, 10), 20);
    mapnik::feature_ptr found = near->next();
    REQUIRE(found);
    CHECK(found->get("name") == mapnik::value_unicode_string("a"));
    CHECK(found->get("kind") == 4);

    auto far = ds.features_at_point(mapnik::coord2d(10, 10), 5);
    CHECK_FALSE(far->next());
}

TEST_CASE("tile_datasource::features_at_point delivers a raster whole")
{
    mapnik::image_rgba8 image(8, 8);
    vector_tile::Tile_Layer layer;
    layer.add_features()->set_raster(mapnik::save_to_string(image, "png"));
    tile_datasource ds(layer, 0, 0, 1, 256, false);
    // Tolerance 0 at the centre of the tile's box still returns the raster, and its extent is the
    // whole tile, not a region around the point.
    auto features = ds.features_at_point(mapnik::coord2d(-edge / 2, edge / 2), 0);
    mapnik::feature_ptr feature = features->next();
    REQUIRE(feature);
    REQUIRE(feature->get_raster());
    CHECK(feature->get_raster()->data_.width() == 8);
    CHECK(feature->get_raster()->data_.height() == 8);
    check_box(feature->get_raster()->ext_, box(-edge, 0, 0, edge));
}

TEST_CASE("tile_datasource::features cuts a raster to the query's unbuffered box, not its buffered one")
{
    // An 8 by 8 image whose pixel (x, y) holds red x, green y, over tile
    // (0, 0, 1): the north-west quarter of the world.
    mapnik::image_rgba8 image(8, 8);
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
            image(x, y) = 0xFF000000u | (y << 8) | x;
    vector_tile::Tile_Layer layer;
    layer.add_features()->set_raster(mapnik::save_to_string(image, "png"));
    tile_datasource ds(layer, 0, 0, 1, 256, false);

    // The buffered box covers the tile and more; the map shows only the
    // tile's south-east quarter.
    box const buffered(-edge * 1.25, -edge / 4, edge / 4, edge * 1.25);
    // Within the tile (-edge .. 0, 0 .. edge), visible is the south-east quarter, so the 8 by 8
    // image is cut to pixels 4 .. 7 on each axis. The buffered box contains the whole tile and
    // would keep every pixel.
    box const visible(-edge / 2, 0, 0, edge / 2);
    mapnik::query const q(buffered, mapnik::query::resolution_type(1.0, 1.0), 1.0, visible);
    auto features = ds.features(q);
    mapnik::feature_ptr feature = features->next();
    REQUIRE(feature);
    REQUIRE(feature->get_raster());
    mapnik::raster const& raster = *feature->get_raster();
    check_box(raster.ext_, visible);
    auto const& pixels = raster.data_.get<mapnik::image_rgba8>();
    REQUIRE(pixels.width() == 4);
    REQUIRE(pixels.height() == 4);
    CHECK(pixels(0, 0) == image(4, 4));
    CHECK(pixels(3, 3) == image(7, 7));
}

TEST_CASE("tile_datasource reads the layer it was given, not a copy")
{
    vector_tile::Tile_Layer layer;
    // The feature and key are added after construction and the datasource still sees them, so the
    // layer must outlive the datasource.
    tile_datasource ds(layer, 0, 0, 0, 256, false);
    add_feature(layer, vector_tile::Tile::POINT, {9, 4096, 4096});
    layer.add_keys("late");
    auto features = ds.features(query_for(ds.envelope(), {"late"}));
    mapnik::feature_ptr feature = features->next();
    REQUIRE(feature);
    CHECK(feature->has_key("late"));
}

TEST_CASE("tile_datasource hands split on to its featuresets")
{
    vector_tile::Tile_Layer layer;
    // Two rings: a 10 by 10 square and a small second ring. Without split the second ring is a
    // hole; with split each ring becomes its own polygon.
    add_feature(layer, vector_tile::Tile::POLYGON,
                {9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15, 9, 4, 3, 10, 2, 0, 15});
    for (bool split : {false, true})
    {
        tile_datasource ds(layer, 0, 0, 0, 256, split);
        auto features = ds.features(query_for(ds.envelope(), {}));
        mapnik::feature_ptr feature = features->next();
        REQUIRE(feature);
        CHECK(feature->get_geometry().is<mapnik::geometry::multi_polygon<double>>() == split);
    }
}

TEST_CASE("tile_datasource refuses an address it cannot place")
{
    vector_tile::Tile_Layer layer;
    // A zoom above 30, a tile size of 0, and a column or row at or past 2^z are refused with these
    // messages. Zoom 30 and the last tile of a grid, such as (3, 3, 2) or 2^30 - 1 at zoom 30, are
    // accepted.
    CHECK_THROWS_WITH(tile_datasource(layer, 0, 0, 31, 256, false), "tile_datasource: zoom 31 is above 30");
    CHECK_THROWS_WITH(tile_datasource(layer, 0, 0, 0, 0, false), "tile_datasource: tile size is 0");
    CHECK_THROWS_WITH(tile_datasource(layer, 1, 0, 0, 256, false), "tile_datasource: tile 1/0 is outside the grid of zoom 0");
    CHECK_THROWS_WITH(tile_datasource(layer, 0, 4, 2, 256, false), "tile_datasource: tile 0/4 is outside the grid of zoom 2");
    CHECK_NOTHROW(tile_datasource(layer, 0, 0, 30, 256, false));
    CHECK_NOTHROW(tile_datasource(layer, 3, 3, 2, 256, false));
    CHECK_NOTHROW(tile_datasource(layer, (1u << 30) - 1, (1u << 30) - 1, 30, 256, false));
}
