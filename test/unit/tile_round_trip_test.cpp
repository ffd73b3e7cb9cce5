// Maps encoded for a tile and decoded again through tile_datasource.

#include "compare_images.hpp"
#include "map_builder.hpp"

#include "spherical_mercator.hpp"
#include "tile_datasource.hpp"

#include <mapnik/agg_renderer.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_reader.hpp>
#include <mapnik/color.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/load_map.hpp>
#include <mapnik/map.hpp>
#include <mapnik/query.hpp>
#include <mapnik/util/fs.hpp>
#include <mapnik/util/variant.hpp>
#include <mapnik/value.hpp>

#include <catch/catch.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using mapnik::vector_tile_impl::tile_datasource;
namespace geom = mapnik::geometry;

namespace {

// Tile (1, 1, 2): longitudes -90 to 0, latitudes 0 to about 66.5.
unsigned const tile_x = 1, tile_y = 1, tile_z = 2;

// Asks a 256-pixel spherical_mercator for the bounds of column tile_x, row tile_y at zoom tile_z;
// px, tile_unit and every render and encode request derive from this box, so changing the three
// constants moves all samples together.
mapnik::box2d<double> tile_box()
{
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(256.0).xyz(tile_x, tile_y, tile_z, minx, miny, maxx, maxy);
    return {minx, miny, maxx, maxy};
}

// A point given in pixels of the 256-pixel tile, y down, in mercator metres.
geom::point<double> px(double x, double y)
{
    mapnik::box2d<double> const box = tile_box();
    // x counts from minx and y is subtracted from maxy, so (0, 0) is the top-left corner and (256,
    // 256) the bottom-right; x = 128 lands on the horizontal middle, and values outside 0 to 256
    // give points outside the tile.
    return {box.minx() + x * box.width() / 256.0, box.maxy() - y * box.height() / 256.0};
}

// With multiplier 16 the layer's extent is 4096: 16 tile units per pixel.
double tile_unit() { return tile_box().width() / 4096.0; }

// A decoded geometry's kind and its paths (points, lines, rings) in order.
struct shape
{
    // The name of the variant alternative that shape_of met, compared with sample::kind or
    // sample::split_kind.
    std::string kind;
    // Point kinds put each point in a one-vertex path, so every kind can be compared through
    // check_paths.
    std::vector<std::vector<geom::point<double>>> paths;
};

// Visitor that flattens each alternative of mapnik's geometry variant into a shape, so decoded
// results of any kind are checked the same way; a collection yields no paths, so it fails any
// sample that expects paths.
struct shape_of
{
    using paths_type = std::vector<std::vector<geom::point<double>>>;

    shape operator()(geom::geometry_empty const&) const { return {"empty", {}}; }
    shape operator()(geom::point<double> const& p) const { return {"point", {{p}}}; }
    shape operator()(geom::line_string<double> const& l) const { return {"line_string", {l}}; }
    shape operator()(geom::polygon<double> const& p) const { return {"polygon", rings(p)}; }
    shape operator()(geom::multi_point<double> const& m) const
    {
        shape s{"multi_point", {}};
        for (auto const& p : m) s.paths.push_back({p});
        return s;
    }
    shape operator()(geom::multi_line_string<double> const& m) const
    {
        return {"multi_line_string", paths_type(m.begin(), m.end())};
    }
    shape operator()(geom::multi_polygon<double> const& m) const
    {
        shape s{"multi_polygon", {}};
        // Members' rings are concatenated and the boundary between members is lost; sample 6
        // relies on this to expect the same three paths whether it decodes as polygon or
        // multi_polygon.
        for (auto const& p : m)
            for (auto const& r : rings(p)) s.paths.push_back(r);
        return s;
    }
    shape operator()(geom::geometry_collection<double> const&) const { return {"collection", {}}; }

    static paths_type rings(geom::polygon<double> const& p)
    {
        // The exterior ring is always path 0, and the interior rings follow in their stored order.
        paths_type out{p.exterior_ring};
        out.insert(out.end(), p.interior_rings.begin(), p.interior_rings.end());
        return out;
    }
};

// Path and vertex counts must match exactly and stop the test at the first mismatch. Each
// coordinate then only needs to be within one tile unit, because encoded vertices lie on the 4096
// grid. At zoom 2 a tile is about 10,018,754 m wide, so one unit is about 2446 m.
void check_paths(std::vector<std::vector<geom::point<double>>> const& actual,
                 std::vector<std::vector<geom::point<double>>> const& expected)
{
    REQUIRE(actual.size() == expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        REQUIRE(actual[i].size() == expected[i].size());
        for (std::size_t j = 0; j < actual[i].size(); ++j)
        {
            // Scoped to this iteration, so a failed CHECK reports which path and vertex it was.
            INFO("path " << i << " vertex " << j);
            CHECK(std::abs(actual[i][j].x - expected[i][j].x) <= tile_unit());
            CHECK(std::abs(actual[i][j].y - expected[i][j].y) <= tile_unit());
        }
    }
}

// One feature as it goes into the encoder (id, geometry, attributes), together with what decoding
// must give back for it.
struct sample
{
    mapnik::value_integer id;
    geom::geometry<double> geometry;
    // Keys that the test does not request, such as note, must be absent after decoding, whatever
    // value they had here.
    std::map<std::string, mapnik::value> attributes;
    char const* kind;       // decoded without split
    char const* split_kind; // decoded with split
    // Expected paths in shape_of's layout; they are the same for both split settings.
    std::vector<std::vector<geom::point<double>>> paths;
};

// The encoder writes a ring's own last vertex (its start) and then a
// close-path, which the decoder turns into the start point once more.
std::vector<geom::point<double>> decoded_ring(geom::linear_ring<double> ring)
{
    ring.push_back(ring.front());
    return std::move(ring);
}

// Builds the six samples in a fixed order. encoded_samples pushes them in that order and the test
// reads the decoded features back in the same order, so this function must return identical data
// on every call.
std::vector<sample> samples()
{
    using test_map::line;
    using test_map::polygon;
    using test_map::ring;
    using test_map::text;
    std::vector<sample> out;
    // outer spans pixels 20 to 120 and hole 50 to 90, wholly inside it; on screen outer turns
    // clockwise and hole turns the other way.
    auto const outer = ring({px(20, 20), px(120, 20), px(120, 120), px(20, 120), px(20, 20)});
    auto const hole = ring({px(50, 50), px(50, 90), px(90, 90), px(90, 50), px(50, 50)});
    // Fractional pixels fall off the grid, e.g. 230.3 px is 3684.8 tile units, so the decoded
    // vertex can only come back within one unit of it.
    auto const second = ring({px(150, 150), px(230.3, 150), px(200.7, 231.1), px(150, 150)});

    // The attributes cover non-ASCII text, an integer beyond 32 bits (-2^40), a double, a bool,
    // and a note that is never requested.
    out.push_back({1, px(10.25, 200.5),
                   {{"name", text("Zürich – ŝtelo 🗺")}, {"count", mapnik::value_integer(-1099511627776)},
                    {"ratio", 0.125}, {"open", true}, {"note", text("not asked for")}},
                   "point", "point", {{px(10.25, 200.5)}}});
    // A negative id, a vertex near the right edge and a 300-character name; the decoded line must
    // match the input path.
    auto const path = line({px(5, 5), px(60.4, 30.2), px(250, 10), px(128, 128)});
    out.push_back({-5, path,
                   {{"name", text(std::string(300, 'x'))}, {"count", mapnik::value_integer(1)},
                    {"open", false}},
                   "line_string", "line_string", {path}});
    // A single polygon with a hole decodes as polygon without split but as multi_polygon with it.
    out.push_back({3, polygon(outer, {hole}),
                   {{"name", text("")}, {"ratio", 1.0}, {"open", true}},
                   "polygon", "multi_polygon", {decoded_ring(outer), decoded_ring(hole)}});
    // Points one pixel in from two opposite corners, plus a tiny negative double that must keep
    // its exact value.
    out.push_back({4, test_map::mpoint({px(1, 1), px(255, 255), px(128.5, 64.5)}),
                   {{"count", mapnik::value_integer(1)}, {"ratio", -2.5e-7}},
                   "multi_point", "multi_point", {{px(1, 1)}, {px(255, 255)}, {px(128.5, 64.5)}}});
    geom::multi_line_string<double> lines;
    lines.push_back(line({px(200, 10), px(240, 60)}));
    lines.push_back(line({px(10, 240), px(70, 240), px(70, 180)}));
    // The name is the text "1" and must come back as a string, not as a number.
    out.push_back({5, lines, {{"name", text("1")}}, "multi_line_string", "multi_line_string",
                   {lines[0], lines[1]}});
    geom::multi_polygon<double> polygons;
    polygons.push_back(polygon(outer, {hole}));
    polygons.push_back(polygon(second));
    // Without split the rings of all members become one polygon's rings.
    out.push_back({6, polygons, {{"count", mapnik::value_integer(0)}, {"note", text("")}}, "polygon", "multi_polygon",
                   {decoded_ring(outer), decoded_ring(hole), decoded_ring(second)}});
    return out;
}

// The samples as a one-layer map, encoded for the tile, serialised and
// parsed again.
vector_tile::Tile encoded_samples()
{
    // Attributes are added to each feature with put_new, and features are pushed in sample order.
    auto ds = test_map::memory_ds();
    for (sample const& s : samples())
    {
        mapnik::feature_ptr feature = test_map::feature(s.id, s.geometry);
        for (auto const& attribute : s.attributes) feature->put_new(attribute.first, attribute.second);
        ds->push(feature);
    }
    mapnik::Map map(256, 256, "epsg:3857");
    map.add_layer(test_map::layer("samples", ds));
    test_map::encode_options options;
    options.multiplier = 16;
    vector_tile::Tile const tile = test_map::encode(map, mapnik::request(256, 256, tile_box()), options);
    std::string bytes;
    // Serialising and parsing again makes the decoder read the message back from wire bytes rather
    // than use the tile object the encoder built.
    REQUIRE(tile.SerializeToString(&bytes));
    vector_tile::Tile parsed;
    REQUIRE(parsed.ParseFromString(bytes));
    return parsed;
}

} // namespace

// Runs every check twice, with split off and on. For each sample, in order, it checks the id, the
// kind (which depends on split), the paths within tolerance and five attribute names. Unrequested
// names must be absent, requested but missing ones null, and the rest equal in type and value.
TEST_CASE("a map encoded for a tile decodes to its geometries, ids and requested attributes")
{
    vector_tile::Tile const tile = encoded_samples();
    REQUIRE(tile.layers_size() == 1);
    vector_tile::Tile_Layer const& layer = tile.layers(0);
    std::set<std::string> const requested{"name", "count", "ratio", "open"};
    for (bool split : {false, true})
    {
        INFO("split " << split);
        auto ds = std::make_shared<tile_datasource>(layer, tile_x, tile_y, tile_z, 256, split);
        mapnik::box2d<double> const box = ds->envelope();
        // The query covers the datasource's whole envelope, so no feature is left out by area.
        mapnik::query q(box, mapnik::query::resolution_type(1.0, 1.0), 1.0, box);
        // Only names added here are decoded as attributes, which is why note must come back
        // missing.
        for (auto const& name : requested) q.add_property_name(name);
        auto features = ds->features(q);
        for (sample const& s : samples())
        {
            INFO("feature " << s.id);
            mapnik::feature_ptr feature = features->next();
            REQUIRE(feature);
            CHECK(feature->id() == s.id);
            shape const decoded = mapnik::util::apply_visitor(shape_of(), feature->get_geometry());
            CHECK(decoded.kind == (split ? s.split_kind : s.kind));
            check_paths(decoded.paths, s.paths);
            // note is listed on purpose so that the absence of an unrequested key is checked.
            for (std::string const name : {"name", "count", "ratio", "open", "note"})
            {
                INFO("attribute " << name);
                auto const original = s.attributes.find(name);
                if (!requested.count(name))
                {
                    CHECK_FALSE(feature->has_key(name));
                }
                else if (original == s.attributes.end())
                {
                    // Requested but never set gives null; for example, sample 4 has no name.
                    CHECK(feature->get(name).is_null());
                }
                else
                {
                    // which() checks the variant alternative, so a count of 1 must return as an
                    // integer, not as 1.0 or true.
                    CHECK(feature->get(name).which() == original->second.which());
                    CHECK(feature->get(name) == original->second);
                }
            }
        }
        // After the six samples the iterator must be exhausted, so no extra features were decoded.
        CHECK_FALSE(features->next());
    }
}

namespace {

// Water with a hole and a park reaching out of the tile; a road across the
// tile and a path inside it.
std::shared_ptr<mapnik::memory_datasource> render_samples()
{
    using test_map::line;
    using test_map::polygon;
    using test_map::ring;
    using test_map::text;
    auto ds = test_map::memory_ds();
    auto add = [&](mapnik::value_integer id, geom::geometry<double> geometry, char const* kind) {
        mapnik::feature_ptr feature = test_map::feature(id, std::move(geometry));
        feature->put_new("kind", text(kind));
        ds->push(feature);
    };
    add(1, polygon(ring({px(30, 40), px(150, 25.5), px(170, 130), px(60.3, 150), px(30, 40)}),
                   {ring({px(80, 70), px(80, 110), px(120, 100), px(115, 65), px(80, 70)})}),
        "water");
    // The park runs to pixel 300, past the tile's right and bottom edges, so the encoder has to
    // cut it at the buffered tile boundary.
    add(2, polygon(ring({px(180, 160), px(300, 170), px(290, 300), px(170, 280), px(180, 160)})), "park");
    // The road starts at -40 and ends at 300, so it crosses the tile and leaves it on both sides.
    add(3, line({px(-40, 200), px(100, 190.7), px(160, 230), px(300, 120)}), "road");
    add(4, line({px(200, 20), px(230.5, 90), px(190, 120)}), "path");
    return ds;
}

// Pixels differing from the picture in `expected_path`, every pixel when
// that is missing or of another size; a picture that differs is written to
// `actual_path`.
unsigned pixels_differing_from_file(mapnik::image_rgba8 const& image, std::string const& expected_path,
                                    std::string const& actual_path)
{
    // Starts at every pixel, so a missing fixture or one of another size counts as a complete
    // mismatch.
    unsigned differing = static_cast<unsigned>(image.width() * image.height());
    if (mapnik::util::exists(expected_path))
    {
        std::unique_ptr<mapnik::image_reader> reader(mapnik::get_image_reader(expected_path, "png"));
        if (reader && reader->width() == image.width() && reader->height() == image.height())
            differing = testing::compare_images(image, expected_path, 16, true);
    }
    // A picture is also saved when no fixture exists, so a first run leaves a file that can be
    // adopted as the fixture.
    if (differing > 0) mapnik::save_to_file(image, actual_path, "png");
    return differing;
}

// Draws with the styles in vector_style.xml through a layer that uses the style named style.
// Zooming to tile_box makes the 256-pixel image cover exactly the tile, so px coordinates map
// one-to-one onto image pixels.
mapnik::image_rgba8 render(mapnik::datasource_ptr const& ds)
{
    mapnik::Map map(256, 256, "epsg:3857");
    mapnik::load_map(map, "test/data/vector_style.xml");
    mapnik::layer layer("samples", "epsg:3857");
    layer.set_datasource(ds);
    layer.add_style("style");
    map.add_layer(layer);
    map.zoom_to_box(tile_box());
    mapnik::image_rgba8 image(256, 256);
    mapnik::agg_renderer<mapnik::image_rgba8> renderer(map, image);
    renderer.apply();
    return image;
}

} // namespace

TEST_CASE("a decoded tile renders as the map it was encoded from")
{
    auto original = render_samples();
    mapnik::Map map(256, 256, "epsg:3857");
    map.add_layer(test_map::layer("samples", original));
    mapnik::request request(256, 256, tile_box());
    request.set_buffer_size(8); // wider than any stroke
    test_map::encode_options options;
    options.multiplier = 16;
    vector_tile::Tile const tile = test_map::encode(map, request, options);
    std::string bytes;
    REQUIRE(tile.SerializeToString(&bytes));
    vector_tile::Tile parsed;
    REQUIRE(parsed.ParseFromString(bytes));
    REQUIRE(parsed.layers_size() == 1);

    // The same style is used for the original features and for the decoded tile, the latter read
    // with split off, so any difference comes from encoding.
    mapnik::image_rgba8 const expected = render(original);
    mapnik::image_rgba8 const decoded =
        render(std::make_shared<tile_datasource>(parsed.layers(0), tile_x, tile_y, tile_z, 256, false));
    CHECK(testing::compare_images(decoded, expected, 16, true) == 0);
    // Both pictures show the shapes: most of the tile is not background.
    mapnik::image_rgba8 background(256, 256);
    mapnik::fill(background, mapnik::color("white"));
    // More than 256 * 256 / 4 = 16384 pixels must differ from white, so an empty rendering cannot
    // pass the comparison above.
    CHECK(testing::compare_images(expected, background, 16, true) > 256 * 256 / 4);

    std::string const fixture = "test/fixtures/decoded-tile.png";
    INFO("compared with " << fixture << "; on a difference the picture is in test/fixtures/actual-decoded-tile.png");
    // The stored fixture guards against both renderings changing in the same way, which the
    // comparison between them would not catch.
    CHECK(pixels_differing_from_file(decoded, fixture, "test/fixtures/actual-decoded-tile.png") == 0);
}
