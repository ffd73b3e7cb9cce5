// The boxes the encoder derives for a layer in another projection than the
// map's: what it asks the datasource for, whether it opens the layer at all,
// and where it clips.

#include "map_builder.hpp"

#include "decode_feature_geometry.hpp"
#include "spherical_mercator.hpp"

#include <catch/catch.hpp>

#include <mapnik/attribute_descriptor.hpp>
#include <mapnik/feature_layer_desc.hpp>
#include <mapnik/featureset.hpp>
#include <mapnik/query.hpp>

#include <boost/optional.hpp>

#include <cmath>
#include <cstdint>
#include <deque>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace test_map;

namespace {

// Hands out a list of features, one at a time.
class list_featureset : public mapnik::Featureset
{
public:
    explicit list_featureset(std::deque<mapnik::feature_ptr> features) : features(std::move(features)) {}

    mapnik::feature_ptr next() override
    {
        if (features.empty()) return mapnik::feature_ptr();
        mapnik::feature_ptr f = features.front();
        features.pop_front();
        return f;
    }

private:
    std::deque<mapnik::feature_ptr> features;
};

// A memory datasource that keeps every query it is given and, as real
// datasources do, hands out only the attributes a query names. Its
// descriptor lists the attribute names it was built with.
class recording_datasource : public mapnik::memory_datasource
{
public:
    explicit recording_datasource(std::vector<std::string> attribute_names)
        : mapnik::memory_datasource(memory_params()), attribute_names(std::move(attribute_names)) {}

    mapnik::layer_descriptor get_descriptor() const override
    {
        mapnik::layer_descriptor desc("recording", "utf-8");
        for (auto const& name : attribute_names) desc.add_descriptor(mapnik::attribute_descriptor(name, mapnik::String));
        return desc;
    }

    mapnik::featureset_ptr features(mapnik::query const& q) const override
    {
        queries.push_back(q);
        std::deque<mapnik::feature_ptr> asked_for;
        mapnik::featureset_ptr const all = mapnik::memory_datasource::features(q);
        for (mapnik::feature_ptr f = all ? all->next() : nullptr; f; f = all->next())
        {
            auto trimmed = std::make_shared<mapnik::feature_impl>(std::make_shared<mapnik::context_type>(), f->id());
            trimmed->set_geometry_copy(f->get_geometry());
            for (std::string const& name : q.property_names())
            {
                if (f->has_key(name)) trimmed->put_new(name, f->get(name));
            }
            asked_for.push_back(trimmed);
        }
        return std::make_shared<list_featureset>(std::move(asked_for));
    }

    mutable std::vector<mapnik::query> queries;

private:
    static mapnik::parameters memory_params()
    {
        mapnik::parameters params;
        params["type"] = "memory";
        return params;
    }

    std::vector<std::string> attribute_names;
};

// Spherical mercator by its textbook formulas, metres from degrees and back.
double const earth_radius = 6378137.0;
double const pi = 3.14159265358979323846;
double merc_x(double lon) { return earth_radius * lon * pi / 180.0; }
double merc_y(double lat) { return earth_radius * std::log(std::tan(pi / 4.0 + lat * pi / 360.0)); }
double lon_of(double x) { return x / earth_radius * 180.0 / pi; }
double lat_of(double y) { return (2.0 * std::atan(std::exp(y / earth_radius)) - pi / 2.0) * 180.0 / pi; }

mapnik::box2d<double> degrees_of(mapnik::box2d<double> const& merc)
{
    return {lon_of(merc.minx()), lat_of(merc.miny()), lon_of(merc.maxx()), lat_of(merc.maxy())};
}

void check_box(mapnik::box2d<double> const& actual, mapnik::box2d<double> const& expected)
{
    INFO(actual.to_string() << " against " << expected.to_string());
    CHECK(actual.minx() == Approx(expected.minx()).epsilon(1e-9));
    CHECK(actual.miny() == Approx(expected.miny()).epsilon(1e-9));
    CHECK(actual.maxx() == Approx(expected.maxx()).epsilon(1e-9));
    CHECK(actual.maxy() == Approx(expected.maxy()).epsilon(1e-9));
}

// What the code under test writes to standard error meanwhile.
class capture_cerr
{
public:
    capture_cerr() : saved(std::cerr.rdbuf(captured.rdbuf())) {}
    ~capture_cerr() { std::cerr.rdbuf(saved); }
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf * saved;
};

// The lines of a feature, in request pixels (y down).
std::vector<std::vector<geom::point<double>>> line_pixels(vector_tile::Tile_Feature const& f, unsigned multiplier)
{
    auto const decoded = mapnik::vector_tile_impl::decode_feature_geometry(f, 0.0, 0.0, multiplier, false);
    std::vector<geom::line_string<double>> lines;
    if (decoded.geometry.is<geom::line_string<double>>())
    {
        lines.push_back(decoded.geometry.get<geom::line_string<double>>());
    }
    else
    {
        REQUIRE(decoded.geometry.is<geom::multi_line_string<double>>());
        auto const& multi = decoded.geometry.get<geom::multi_line_string<double>>();
        lines.assign(multi.begin(), multi.end());
    }
    std::vector<std::vector<geom::point<double>>> pixels;
    for (auto const& line : lines)
    {
        pixels.emplace_back();
        for (auto const& p : line) pixels.back().push_back({p.x, -p.y});
    }
    return pixels;
}

double const half = 20037508.342789244; // of spherical mercator's world
unsigned const utm_multiplier = 16;

mapnik::proj_transform const& utm_to_mercator()
{
    static mapnik::projection const map_projection("epsg:3857");
    static mapnik::projection const layer_projection("epsg:32633");
    static mapnik::proj_transform const prj(map_projection, layer_projection);
    return prj;
}

// Tile 1/1/0 of a mercator map, with 8 pixels of buffer and 16 tile units a
// pixel, over one layer "utm" in UTM zone 33.
vector_tile::Tile encode_utm_tile(std::shared_ptr<mapnik::memory_datasource> const& ds)
{
    mapnik::Map map = map_256();
    map.add_layer(layer("utm", ds, "epsg:32633"));
    mapnik::request req(256, 256, mapnik::box2d<double>(0.0, 0.0, half, half));
    req.set_buffer_size(8);
    encode_options opts;
    opts.multiplier = utm_multiplier;
    return encode(map, req, opts);
}

// Where a point of a layer lands in the request's 256 x 256 pixels, projected
// on its own with mapnik's point projection; false where it has no image.
bool pixel_of(mapnik::proj_transform const& prj, mapnik::box2d<double> const& extent, geom::point<double> & p)
{
    double z = 0.0;
    if (!prj.backward(p.x, p.y, z) || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    p.x = (p.x - extent.minx()) * 256.0 / extent.width();
    p.y = (extent.maxy() - p.y) * 256.0 / extent.height();
    return true;
}

// How far a pixel position lies from the image of a line of the layer (in
// request pixels, sampled at 4,000 points an edge, each projected on its
// own).
double off_line(mapnik::proj_transform const& prj,
                mapnik::box2d<double> const& extent,
                std::vector<geom::point<double>> const& line,
                geom::point<double> const& p)
{
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k + 1 < line.size(); ++k)
    {
        for (int i = 0; i <= 4000; ++i)
        {
            geom::point<double> q(line[k].x + (line[k + 1].x - line[k].x) * i / 4000.0,
                                  line[k].y + (line[k + 1].y - line[k].y) * i / 4000.0);
            if (pixel_of(prj, extent, q)) nearest = std::min(nearest, std::hypot(q.x - p.x, q.y - p.y));
        }
    }
    return nearest;
}

// nx x ny points, each at the centre of its cell of the box.
std::vector<geom::point<double>> grid(mapnik::box2d<double> const& box, int nx, int ny)
{
    std::vector<geom::point<double>> points;
    for (int i = 0; i < nx; ++i)
    {
        for (int j = 0; j < ny; ++j)
        {
            points.push_back({box.minx() + (i + 0.5) * box.width() / nx, box.miny() + (j + 0.5) * box.height() / ny});
        }
    }
    return points;
}

// Every vertex a feature's command stream moves or draws to, in request
// pixels (y down).
std::vector<geom::point<double>> vertices(vector_tile::Tile_Feature const& f, unsigned multiplier)
{
    std::vector<geom::point<double>> points;
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto const unzigzag = [](std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); };
    for (int i = 0; i < f.geometry_size();)
    {
        std::uint32_t const word = f.geometry(i++);
        std::uint32_t const command = word & 7;
        if (command != 1 && command != 2) continue;
        for (std::uint32_t n = word >> 3; n > 0 && i + 1 < f.geometry_size(); --n)
        {
            x += unzigzag(f.geometry(i++));
            y += unzigzag(f.geometry(i++));
            points.push_back({static_cast<double>(x) / multiplier, static_cast<double>(y) / multiplier});
        }
    }
    return points;
}

// The tile (x, y, z) of the spherical mercator grid; the Pacific-centred
// mercator shares its numbers.
mapnik::box2d<double> tile(int z, int x, int y)
{
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(256).xyz(x, y, z, minx, miny, maxx, maxy);
    return {minx, miny, maxx, maxy};
}

// Points of a layer to check a tile with: the centres of the tile's pixels in
// every column of 16 rows, each taken back into the layer's projection on its
// own; a grid over the layer's world; and a row across that world at the
// layer's y of the tile's centre. `extra` are added as they are.
std::vector<geom::point<double>> around_tile(char const* map_srs,
                                             char const* layer_srs,
                                             mapnik::box2d<double> const& extent,
                                             mapnik::box2d<double> const& world,
                                             std::vector<geom::point<double>> extra = {})
{
    mapnik::projection const map_projection(map_srs);
    mapnik::projection const layer_projection(layer_srs);
    mapnik::proj_transform const prj(map_projection, layer_projection);
    std::vector<geom::point<double>> points = std::move(extra);
    auto const into_layer = [&](double x, double y) {
        double z = 0.0;
        bool const ok = prj.forward(x, y, z) && std::isfinite(x) && std::isfinite(y);
        return std::make_tuple(ok, geom::point<double>(x, y));
    };
    for (int row = 0; row < 16; ++row)
    {
        for (int column = 0; column < 256; ++column)
        {
            auto const [ok, p] = into_layer(extent.minx() + (column + 0.5) * extent.width() / 256.0,
                                            extent.maxy() - (row * 16 + 8) * extent.height() / 256.0);
            if (ok) points.push_back(p);
        }
    }
    for (auto const& p : grid(world, 36, 18)) points.push_back(p);
    auto const [ok, centre] = into_layer(extent.center().x, extent.center().y);
    REQUIRE(ok);
    for (int i = 0; i <= 160; ++i) points.push_back({world.minx() + i * world.width() / 160.0, centre.y});
    return points;
}

} // namespace

TEST_CASE("processor's query for a geographic layer under a mercator map")
{
    // The tile spans 5,000 km square north-west of (0, 0): 19,531.25 metres
    // per pixel; the buffer of 8 pixels adds 156,250 metres at each edge.
    mapnik::box2d<double> const extent(-5e6, 0.0, 0.0, 5e6);
    double const metres_per_pixel = 5e6 / 256.0;
    struct
    {
        boost::optional<mapnik::box2d<double>> maximum_extent;
        mapnik::box2d<double> buffered; // in mercator metres
        mapnik::box2d<double> unbuffered;
        char const* what;
    } const cases[] = {
        {boost::none, {-5156250.0, -156250.0, 156250.0, 5156250.0}, extent, "no maximum extent"},
        {mapnik::box2d<double>(-4e6, 1e6, 1e6, 6e6), {-4e6, 1e6, 156250.0, 5156250.0}, {-4e6, 1e6, 0.0, 5e6},
         "a maximum extent cuts both boxes"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        mapnik::Map map = map_256();
        if (c.maximum_extent) map.set_maximum_extent(*c.maximum_extent);
        auto ds = std::make_shared<recording_datasource>(std::vector<std::string>{"name"});
        ds->push(feature(1, geom::point<double>(-100.0, -10.0)));
        ds->push(feature(2, geom::point<double>(10.0, 60.0)));
        map.add_layer(layer("geo", ds, "epsg:4326"));
        mapnik::request req(256, 256, extent);
        req.set_buffer_size(8);
        encode(map, req);

        REQUIRE(ds->queries.size() == 1);
        mapnik::query const& q = ds->queries.front();
        // The buffered box in degrees, within the layer's envelope.
        check_box(q.get_bbox(), degrees_of(c.buffered));
        // Pixels per degree of the unbuffered box.
        mapnik::box2d<double> const unbuffered = degrees_of(c.unbuffered);
        CHECK(std::get<0>(q.resolution()) == Approx(256.0 / unbuffered.width()).epsilon(1e-9));
        CHECK(std::get<1>(q.resolution()) == Approx(256.0 / unbuffered.height()).epsilon(1e-9));
        // A pixel is 0.28 mm.
        CHECK(q.scale_denominator() == Approx(metres_per_pixel / 0.00028).epsilon(1e-12));
        // The request's own extent, neither cut nor projected.
        CHECK(q.get_unbuffered_bbox() == extent);
        CHECK(q.get_filter_factor() == 1.0);
        CHECK((q.property_names() == std::set<std::string>{"name"}));
    }
}

TEST_CASE("processor asks its datasource for every attribute the layer describes")
{
    mapnik::Map map = map_256();
    auto ds = std::make_shared<recording_datasource>(std::vector<std::string>{"name", "population"});
    auto f = feature(7, geom::point<double>(10, 10));
    f->put_new("name", text("Lund"));
    f->put_new("population", mapnik::value_integer(94703));
    f->put_new("undescribed", mapnik::value_integer(1)); // not in the descriptor: not asked for
    ds->push(f);
    map.add_layer(layer("places", ds));
    vector_tile::Tile const tile = encode(map, request_256());

    REQUIRE(ds->queries.size() == 1);
    CHECK((ds->queries.front().property_names() == std::set<std::string>{"name", "population"}));
    REQUIRE(tile.layers_size() == 1);
    REQUIRE(tile.layers(0).features_size() == 1);
    CHECK((keys(tile.layers(0)) == std::vector<std::string>{"name", "population"}));
    CHECK((tags(tile.layers(0).features(0)) == std::vector<unsigned>{0, 0, 1, 1}));
}

TEST_CASE("processor clips a layer whose tile box does not project into its projection at the buffer's edge")
{
    // Tile 1/1/0 under mercator: the box does not project into UTM zone 33
    // (its points 90 degrees from the zone's meridian have no image). The
    // line runs along northing 4,982,950 from 2.5 million metres west of the
    // meridian, 20.75 pixels west of the tile, to 63.44 pixels east of it.
    unsigned const multiplier = utm_multiplier;
    geom::line_string<double> const utm_line = line({{-2e6, 4982950.0}, {3e6, 4982950.0}});
    struct
    {
        mapnik::box2d<double> envelope; // the line's own when invalid
        double west_of_edge;            // how far the clip may reach beyond -8 px
        bool in_pixels;
        bool warned;
        char const* what;
    } const cases[] = {
        // The layer box projects into the map's projection and, cut to the
        // buffered box, back: the line is clipped against that box in metres
        // of the zone, which the box's curved west edge widens a little.
        {mapnik::box2d<double>(), 1.0, false, false, "clipped in the layer's units"},
        // Cut to the buffered box, the layer box reaches the equator 90
        // degrees east of the meridian and does not project back: the line
        // is clipped in pixels, at the buffer's edge.
        {mapnik::box2d<double>(-2e6, 0.0, 1e7, 1e7), 0.0, true, true, "clipped in pixels"},
        // The layer box reaches 30 million metres east, where the zone's
        // points have no image: neither box projects into the other's
        // projection, and the line is clipped in pixels all the same.
        {mapnik::box2d<double>(-2e6, 0.0, 3e7, 1e7), 0.0, true, false, "the layer box does not project either"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        auto ds = std::make_shared<recording_datasource>(std::vector<std::string>{});
        ds->push(feature(1, utm_line));
        if (c.envelope.valid()) ds->set_envelope(c.envelope);
        capture_cerr err;
        vector_tile::Tile const tile = encode_utm_tile(ds);

        REQUIRE(tile.layers_size() == 1);
        REQUIRE(tile.layers(0).features_size() == 1);
        // In one piece or in pieces that meet.
        auto const lines = line_pixels(tile.layers(0).features(0), multiplier);
        REQUIRE(!lines.empty());
        for (std::size_t i = 1; i < lines.size(); ++i)
        {
            CHECK(std::hypot(lines[i].front().x - lines[i - 1].back().x,
                             lines[i].front().y - lines[i - 1].back().y) < 1.0 / multiplier);
        }
        geom::point<double> const& front = lines.front().front();
        geom::point<double> const& back = lines.back().back();
        CHECK(front.x <= -8.0 + 1.0 / multiplier);
        CHECK(front.x >= -8.0 - c.west_of_edge);
        CHECK(back.x == Approx(63.44).margin(0.05));
        CHECK(back.y == Approx(192.0).margin(0.05));
        // Along the curve the projection makes of the line, not its chord.
        for (auto const& line : lines)
        {
            for (auto const& p : line)
            {
                CHECK(off_line(utm_to_mercator(), mapnik::box2d<double>(0.0, 0.0, half, half),
                               {utm_line[0], utm_line[1]}, p) < 0.25 + 1.0 / multiplier);
            }
        }

        REQUIRE(ds->queries.size() == 1);
        mapnik::query const& q = ds->queries.front();
        // Pixels per metre of the map: the tile's box has no size in the
        // zone's metres to measure.
        CHECK(std::get<0>(q.resolution()) == Approx(256.0 / half).epsilon(1e-12));
        CHECK(std::get<1>(q.resolution()) == Approx(256.0 / half).epsilon(1e-12));
        mapnik::box2d<double> const& asked = q.get_bbox();
        if (c.warned)
        {
            CHECK(err.text().find("feature_style_processor: Layer=utm extent=box2d(") == 0);
            CHECK(err.text().find(" in map projection  did not reproject properly back to layer projection") !=
                  std::string::npos);
        }
        else
        {
            CHECK(err.text().empty());
        }
        if (c.in_pixels)
        {
            // No narrower box in the zone's metres: the whole layer is asked for.
            CHECK(asked == c.envelope);
        }
        else
        {
            // In the zone's metres, cut to the tile: the buffer's west edge,
            // 5.6 degrees west, lies near easting -1.2 million at the line.
            CHECK(asked.minx() == Approx(-1.2e6).epsilon(0.05));
            CHECK(asked.maxx() == 3e6);
            CHECK(asked.miny() <= 4982950.0);
            CHECK(asked.maxy() >= 4982950.0);
        }
    }
}

TEST_CASE("processor does not open a geographic layer that misses the tile in the map's projection")
{
    // The tile spans longitudes and latitudes 10 to 20. The layer "missing"
    // lies near (0, 0), 11 to 16 mercator metres from it: numbers that, read
    // as degrees, fall within the tile.
    mapnik::Map map = map_256();
    auto kept = memory_ds();
    kept->push(feature(1, geom::point<double>(15.0, 15.0)));
    map.add_layer(layer("kept", kept, "epsg:4326"));
    auto missing = std::make_shared<recording_datasource>(std::vector<std::string>{});
    missing->push(feature(2, line({{0.0001, 0.0001}, {0.00014, 0.00014}})));
    map.add_layer(layer("missing", missing, "epsg:4326"));
    mapnik::request req(256, 256, mapnik::box2d<double>(merc_x(10.0), merc_y(10.0), merc_x(20.0), merc_y(20.0)));
    vector_tile::Tile const tile = encode(map, req);
    REQUIRE(tile.layers_size() == 1);
    CHECK(tile.layers(0).name() == "kept");
    CHECK(tile.layers(0).features_size() == 1);
    // Not even asked for its features.
    CHECK(missing->queries.empty());
}

TEST_CASE("processor drops the vertices of a line that have no image and writes the rest of the tile")
{
    // The case of the table above where the line is clipped in pixels, with
    // a second line that turns at easting 30 million metres, where the
    // zone's points have no image.
    mapnik::box2d<double> const extent(0.0, 0.0, half, half);
    unsigned const multiplier = utm_multiplier;
    std::vector<std::vector<geom::point<double>>> const parts = {{{5e5, 6e6}, {1.5e6, 6e6}},
                                                                 {{1.5e6, 6.5e6}, {5e5, 6.5e6}}};
    geom::line_string<double> turning;
    for (auto const& p : parts[0]) turning.push_back(p);
    turning.push_back({3e7, 6e6});
    for (auto const& p : parts[1]) turning.push_back(p);

    auto ds = memory_ds();
    ds->push(feature(1, line({{-2e6, 4982950.0}, {3e6, 4982950.0}})));
    ds->push(feature(2, turning));
    ds->set_envelope(mapnik::box2d<double>(-2e6, 0.0, 1e7, 1e7));
    capture_cerr err;
    vector_tile::Tile const tile = encode_utm_tile(ds);

    REQUIRE(tile.layers_size() == 1);
    REQUIRE(tile.layers(0).features_size() == 2);
    CHECK(tile.layers(0).features(0).geometry_size() > 0);
    vector_tile::Tile_Feature const& f = tile.layers(0).features(1);
    CHECK(f.id() == 2);
    // The line-to after the dropped vertex starts a new part: the pieces
    // written begin and end where the parts' ends land, and every vertex
    // lies on the curve the projection makes of the line's edges, none on a
    // chord across the dropped vertex.
    auto const lines = line_pixels(f, multiplier);
    REQUIRE(lines.size() >= parts.size());
    std::vector<geom::point<double>> const turning_vertices(turning.begin(), turning.end());
    mapnik::projection const map_projection("epsg:3857");
    mapnik::projection const layer_projection("epsg:32633");
    mapnik::proj_transform const prj(map_projection, layer_projection);
    std::vector<geom::point<double>> ends;
    for (auto const& line : lines)
    {
        ends.push_back(line.front());
        ends.push_back(line.back());
        for (auto const& p : line)
        {
            CHECK(off_line(prj, extent, turning_vertices, p) < 0.25 + 1.0 / multiplier);
        }
    }
    for (geom::point<double> expected : {parts.front().front(), parts.back().back()})
    {
        REQUIRE(pixel_of(prj, extent, expected));
        bool found = false;
        for (auto const& p : ends) found = found || std::hypot(p.x - expected.x, p.y - expected.y) < 1.0 / multiplier;
        CHECK(found);
    }
}

TEST_CASE("processor writes every point of a layer in another projection that lands in the buffered tile, and none beyond it")
{
    mapnik::box2d<double> const utm_area(-1.5e6, -9e6, 2.5e6, 9e6); // 2,000 km each side of the meridian
    char const* const pacific = "epsg:3832"; // mercator centred on 150 E: its edges lie at 30 W
    char const* const mollweide = "+proj=moll +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";
    mapnik::box2d<double> const lonlat_world(-180.0, -85.0, 180.0, 85.0);
    mapnik::box2d<double> const mercator_world(-half, -half, half, half);
    mapnik::box2d<double> const mollweide_world(-18040095.7, -9020047.9, 18040095.7, 9020047.9);
    struct tile_case
    {
        char const* map_srs;
        mapnik::box2d<double> extent;
        int buffer_size;
        char const* layer_srs;
        std::vector<geom::point<double>> points;
        mapnik::box2d<double> envelope; // the points' own when invalid
        std::string what;
    };
    // Tile z/x/y with 16 pixels of buffer, and points around it.
    auto const around = [](char const* map_srs, char const* layer_srs, int z, int x, int y,
                           mapnik::box2d<double> const& world, std::vector<geom::point<double>> extra = {}) {
        mapnik::box2d<double> const extent = tile(z, x, y);
        std::ostringstream what;
        what << layer_srs << " points around tile " << z << "/" << x << "/" << y << " of a " << map_srs << " map";
        return tile_case{map_srs, extent, 16, layer_srs, around_tile(map_srs, layer_srs, extent, world, std::move(extra)),
                         {}, what.str()};
    };
    tile_case const cases[] = {
        // The tile's edges reach only about 72 degrees north, the pole lies
        // inside it.
        {"epsg:3413", {-2e6, -2e6, 2e6, 2e6}, 8, "epsg:4326", grid({-180.0, 70.0, 180.0, 90.0}, 60, 40), {},
         "lon/lat points north of 70 degrees in a polar stereographic tile around the pole"},
        // The world's edges lie on the far side of the zone's meridian.
        {"epsg:4326", {-180.0, -90.0, 180.0, 90.0}, 0, "epsg:32633", grid(utm_area, 40, 60), {},
         "UTM points in a lon/lat world map"},
        {"epsg:3857", {-half, -half, half, half}, 8, "epsg:32633", grid(utm_area, 40, 60), {},
         "UTM points at zoom 0 of a mercator map"},
        // Tile 1/1/0: neither the tile nor the layer box projects into the
        // other's projection.
        {"epsg:3857", {0.0, 0.0, half, half}, 8, "epsg:32633", grid({-2e6, 0.0, 1e7, 9.5e6}, 24, 19),
         {-2e6, 0.0, 1e7, 1e7}, "UTM points clipped in pixels"},
        around("epsg:3857", "epsg:32633", 3, 4, 2, utm_area),
        around("epsg:3857", "epsg:3413", 2, 0, 0, {-1e7, -1e7, 1e7, 1e7}),
        // Both edges of the Pacific map's world lie on the antimeridian's
        // image; the other tiles cross it.
        around(pacific, "epsg:4326", 0, 0, 0, lonlat_world),
        around(pacific, "epsg:4326", 5, 18, 17, lonlat_world),
        around(pacific, "epsg:4326", 10, 597, 267, lonlat_world),
        // A point 2^29 pixels west, beyond what a tile's coordinates hold.
        around(pacific, "epsg:4326", 22, 2446677, 2284804, lonlat_world, {{179.9999999, -16.0000001}, {0.0, -16.0}}),
        // The Pacific mercator's edges at 30 W, under a mercator map.
        around("epsg:3857", pacific, 0, 0, 0, mercator_world),
        around("epsg:3857", pacific, 1, 0, 0, mercator_world),
        around("epsg:3857", pacific, 2, 1, 1, mercator_world),
        around("epsg:3857", pacific, 5, 13, 12, mercator_world),
        around("epsg:3857", pacific, 10, 426, 387, mercator_world),
        // Mollweide's edge at 180 W.
        around("epsg:3857", mollweide, 0, 0, 0, mollweide_world),
        around("epsg:3857", mollweide, 1, 0, 1, mollweide_world),
        around("epsg:3857", mollweide, 2, 3, 1, mollweide_world),
    };
    unsigned const multiplier = 16;
    for (auto const& c : cases)
    {
        INFO(c.what);
        mapnik::Map map(256, 256, c.map_srs);
        auto ds = memory_ds();
        for (std::size_t i = 0; i < c.points.size(); ++i)
        {
            ds->push(feature(static_cast<mapnik::value_integer>(i), c.points[i]));
        }
        if (c.envelope.valid()) ds->set_envelope(c.envelope);
        map.add_layer(layer("points", ds, c.layer_srs));
        mapnik::request req(256, 256, c.extent);
        req.set_buffer_size(c.buffer_size);
        encode_options opts;
        opts.multiplier = multiplier;
        capture_cerr err;
        vector_tile::Tile encoded;
        CHECK_NOTHROW(encode_into(encoded, map, req, opts));

        mapnik::projection const map_projection(c.map_srs);
        mapnik::projection const layer_projection(c.layer_srs);
        mapnik::proj_transform const prj(map_projection, layer_projection);
        std::vector<bool> written(c.points.size(), false);
        std::size_t misplaced = 0;
        for (auto const& l : encoded.layers())
        {
            for (auto const& f : l.features())
            {
                REQUIRE(f.id() < c.points.size());
                written[f.id()] = true;
                auto const decoded = mapnik::vector_tile_impl::decode_feature_geometry(f, 0.0, 0.0, multiplier, false);
                // A feature left half written by a failed tile is not a point.
                if (!decoded.geometry.is<geom::point<double>>())
                {
                    ++misplaced;
                    continue;
                }
                auto const& p = decoded.geometry.get<geom::point<double>>();
                geom::point<double> expected = c.points[f.id()];
                if (!pixel_of(prj, c.extent, expected) || std::abs(p.x - expected.x) > 1.0 / multiplier ||
                    std::abs(-p.y - expected.y) > 1.0 / multiplier)
                {
                    ++misplaced;
                }
            }
        }
        double const low = -c.buffer_size;
        double const high = 256.0 + c.buffer_size;
        std::size_t visible = 0;
        std::size_t missing = 0;
        std::size_t beyond = 0;
        for (std::size_t i = 0; i < c.points.size(); ++i)
        {
            geom::point<double> p = c.points[i];
            bool const in_tile = pixel_of(prj, c.extent, p) && p.x >= low && p.x <= high && p.y >= low && p.y <= high;
            if (in_tile) ++visible;
            if (in_tile && !written[i]) ++missing;
            if (!in_tile && written[i]) ++beyond;
        }
        INFO(visible << " of " << c.points.size() << " points in the buffered tile, " << missing << " missing, "
                     << beyond << " written beyond it");
        CHECK(visible > 0);
        CHECK(missing == 0);
        CHECK(misplaced == 0);
        CHECK(beyond == 0);
    }
}

TEST_CASE("processor clips the lines and polygons of a layer in another projection at the buffered tile, in pixels")
{
    char const* const pacific = "epsg:3832";
    geom::line_string<double> const along_16_south = line({{0.0, -16.0}, {179.9999999, -16.0000001}});
    // From the meridian of Greenwich past the antimeridian, at the latitude
    // of the Pacific map's tile 5/18/17.
    geom::line_string<double> const across_antimeridian = line({{0.0, -13.0}, {179.0, -13.0}, {-170.0, -13.0}});
    geom::polygon<double> const polar_square = polygon(square(-4e6, -4e6, 4e6, 4e6));
    struct
    {
        char const* map_srs;
        mapnik::box2d<double> extent;
        char const* layer_srs;
        geom::geometry<double> geometry;
        char const* what;
    } const cases[] = {
        {pacific, tile(5, 18, 17), "epsg:4326", across_antimeridian,
         "a lon/lat line across the antimeridian's tile of the Pacific map"},
        {pacific, tile(22, 2446677, 2284804), "epsg:4326", along_16_south,
         "a lon/lat line from 2^29 pixels west into a tile at zoom 22"},
        {"epsg:3857", tile(2, 0, 0), "epsg:3413", polar_square,
         "a polar stereographic square around the pole in tile 2/0/0"},
    };
    unsigned const multiplier = 16;
    double const buffer = 16.0;
    for (auto const& c : cases)
    {
        INFO(c.what);
        mapnik::Map map(256, 256, c.map_srs);
        auto ds = memory_ds();
        ds->push(feature(1, c.geometry));
        map.add_layer(layer("shapes", ds, c.layer_srs));
        mapnik::request req(256, 256, c.extent);
        req.set_buffer_size(static_cast<int>(buffer));
        encode_options opts;
        opts.multiplier = multiplier;
        vector_tile::Tile tile;
        CHECK_NOTHROW(encode_into(tile, map, req, opts));

        REQUIRE(tile.layers_size() == 1);
        // Once, though its envelope meets the layer's boxes on both sides
        // of a seam.
        REQUIRE(tile.layers(0).features_size() == 1);
        auto const points = vertices(tile.layers(0).features(0), multiplier);
        CHECK(points.size() >= 2);
        for (auto const& p : points)
        {
            INFO("vertex at " << p.x << ", " << p.y);
            CHECK(p.x >= -buffer - 1.0 / multiplier);
            CHECK(p.x <= 256.0 + buffer + 1.0 / multiplier);
            CHECK(p.y >= -buffer - 1.0 / multiplier);
            CHECK(p.y <= 256.0 + buffer + 1.0 / multiplier);
        }
    }
}
