// Layers in another projection than the map's across the seams of either
// projection, against PROJ called directly: polygons and lines pixel by
// pixel, points one by one, far tiles empty, every feature once.

#include "seam_oracle.hpp"

#include "layer_features.hpp"
#include "spherical_mercator.hpp"

#include <catch/catch.hpp>

#include <mapnik/memory_datasource.hpp>
#include <mapnik/query.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace seam_oracle;

namespace {

double const half = 20037508.342789244; // of spherical mercator's world
double const pi = 3.14159265358979323846;
double merc_x(double lon) { return 6378137.0 * lon * pi / 180.0; }
double merc_y(double lat) { return 6378137.0 * std::log(std::tan(pi / 4.0 + lat * pi / 360.0)); }

char const* const pacific = "epsg:3832"; // mercator centred on 150 E: its edges lie at 30 W
char const* const lonlat_180 = "+proj=longlat +lon_0=180 +datum=WGS84 +no_defs";
char const* const mollweide = "+proj=moll +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";
char const* const robinson = "+proj=robin +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";

// Tile (z, x, y): of the spherical mercator grid for a map in metres; for
// a lon/lat map, of a grid of 2^z x 2^z square tiles over -180 to 180 in
// both directions.
mapnik::box2d<double> tile(std::string const& map_srs, int z, int x, int y)
{
    if (map_srs.find("longlat") != std::string::npos || map_srs == "epsg:4326")
    {
        double const w = 360.0 / (1 << z);
        return {-180.0 + x * w, 180.0 - (y + 1) * w, -180.0 + (x + 1) * w, 180.0 - y * w};
    }
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(256).xyz(x, y, z, minx, miny, maxx, maxy);
    return {minx, miny, maxx, maxy};
}

std::vector<mapnik::box2d<double>> zooms_0_to_3(std::string const& map_srs)
{
    std::vector<mapnik::box2d<double>> tiles;
    for (int z = 0; z <= 3; ++z)
    {
        for (int x = 0; x < (1 << z); ++x)
        {
            for (int y = 0; y < (1 << z); ++y) tiles.push_back(tile(map_srs, z, x, y));
        }
    }
    return tiles;
}

geom::polygon<double> rectangle(double x0, double y0, double x1, double y1)
{
    return test_map::polygon(test_map::square(x0, y0, x1, y1));
}

// 1,000 squares of 0.02 degrees about (15 E, 70 N), in lon/lat or, with a
// transformation, in its layer's units.
std::vector<geom::polygon<double>> squares_about_15e_70n(transformation const* into_layer = nullptr)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<geom::polygon<double>> squares;
    for (int i = 0; i < 1000; ++i)
    {
        double const x = 15.0 + 4.0 * u(rng);
        double const y = 70.0 + 1.5 * u(rng);
        geom::linear_ring<double> ring = test_map::square(x - 0.01, y - 0.01, x + 0.01, y + 0.01);
        if (into_layer)
        {
            for (auto & p : ring) REQUIRE(into_layer->into_layer(p.x, p.y));
        }
        squares.push_back(test_map::polygon(std::move(ring)));
    }
    return squares;
}

// A block of 3 x 3 tiles `size` map units wide whose middle tile's centre is
// the image of (lon, lat).
std::vector<mapnik::box2d<double>> block_about(char const* map_srs, double lon, double lat, double size)
{
    transformation const prj(map_srs, "epsg:4326");
    REQUIRE(prj.into_map(lon, lat));
    std::vector<mapnik::box2d<double>> tiles;
    for (int i = -1; i <= 1; ++i)
    {
        for (int j = -1; j <= 1; ++j)
        {
            double const x = lon + (i - 0.5) * size;
            double const y = lat + (j - 0.5) * size;
            tiles.push_back({x, y, x + size, y + size});
        }
    }
    return tiles;
}

std::string figures(tally const& t)
{
    std::ostringstream out;
    out << t.expected << " expected, " << t.missing << " missing, " << t.spurious << " spurious, "
        << t.features_without_move << " features without a move-to";
    return out.str();
}

} // namespace

TEST_CASE("processor draws polygons of a layer in another projection where PROJ puts them, across seams, and nothing in far tiles", "[seams]")
{
    transformation const utm("epsg:4326", "epsg:32633");
    struct
    {
        char const* map_srs;
        char const* layer_srs;
        std::vector<geom::polygon<double>> polygons;
        std::vector<mapnik::box2d<double>> tiles;
        char const* what;
    } const cases[] = {
        // Polygons that cross a seam of the map's projection or the layer's,
        // over zooms 0 to 3.
        {pacific, "epsg:4326", {rectangle(-180, -85, 180, 85)}, zooms_0_to_3(pacific),
         "a lon/lat world polygon under the Pacific mercator, whose seam is at 30 W"},
        {"epsg:3413", "epsg:4326", {rectangle(-180, -85, 180, 85)}, zooms_0_to_3("epsg:3413"),
         "a lon/lat world polygon under the north polar stereographic"},
        {"epsg:3031", "epsg:4326", {rectangle(-180, -85, 180, 85)}, zooms_0_to_3("epsg:3031"),
         "a lon/lat world polygon under the south polar stereographic"},
        {lonlat_180, "epsg:4326", {rectangle(-180, -85, 180, 85)}, zooms_0_to_3(lonlat_180),
         "a lon/lat world polygon under lon/lat centred on 180"},
        {mollweide, "epsg:4326", {rectangle(-180, -85, 180, 85)}, zooms_0_to_3(mollweide),
         "a lon/lat world polygon under Mollweide, whose meridians bend"},
        {robinson, "epsg:4326", {rectangle(-180, -85, 180, 85)}, zooms_0_to_3(robinson),
         "a lon/lat world polygon under Robinson"},
        {pacific, "epsg:3857", {rectangle(-half, -half, half, half)}, zooms_0_to_3(pacific),
         "a mercator world polygon under the Pacific mercator"},
        {"epsg:3857", pacific, {rectangle(merc_x(20), merc_y(-20), merc_x(40), merc_y(20))},
         zooms_0_to_3("epsg:3857"), "a Pacific mercator polygon from 170 E to 170 W under mercator"},
        {pacific, "epsg:4326", {rectangle(-40, 55, -20, 70)}, zooms_0_to_3(pacific),
         "a lon/lat polygon from 40 W to 20 W under the Pacific mercator"},
        // Edges across the meridians and parallels, which the projection
        // bends.
        {"epsg:3413", "epsg:4326",
         {test_map::polygon(test_map::ring({{0, 50}, {40, 65}, {0, 80}, {-40, 65}, {0, 50}}))},
         zooms_0_to_3("epsg:3413"), "a lon/lat diamond under the north polar stereographic"},
        {"epsg:3857", "epsg:32633",
         {test_map::polygon(test_map::ring({{-1.5e6, 5e6}, {2.5e6, 6e6}, {0.5e6, 8e6}, {-1.5e6, 5e6}}))},
         zooms_0_to_3("epsg:3857"), "a UTM triangle under mercator"},
        // Far tiles: the layer's extent, projected into the map, wraps
        // across its seam, but the tile's image misses it.
        {"epsg:3857", pacific,
         {rectangle(3.0e6, 1.0e6, 3.6e6, 1.2e6), rectangle(2.5e6, 1.0e6, 2.6e6, 1.1e6)},
         {tile("epsg:3857", 4, 8, 7)}, "Pacific mercator rectangles across 180 in a tile over 0 to 22.5 E"},
        {pacific, "epsg:4326", {rectangle(-40, 55, -20, 70)}, {{-5e6, 5e6, 0.0, 1e7}},
         "a lon/lat polygon across the Pacific mercator's seam in a tile over 105 E to 150 E"},
        // Squares that meet a tile's image in the layer's units, but land
        // beyond the buffer: nothing of them is written.
        {"epsg:3413", "epsg:4326", squares_about_15e_70n(), block_about("epsg:3413", 15, 70, 20000),
         "lon/lat squares in tiles 20 km wide of the north polar stereographic"},
        {"epsg:3413", "epsg:4326", squares_about_15e_70n(), block_about("epsg:3413", 15, 70, 60000),
         "lon/lat squares in tiles 60 km wide of the north polar stereographic"},
        {"epsg:3857", "epsg:32633", squares_about_15e_70n(&utm), block_about("epsg:3857", 15, 70, 60000),
         "UTM squares in tiles 60 km wide of mercator"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        tally all;
        for (auto const& extent : c.tiles)
        {
            // Every fourth pixel each way: 4,096 a tile.
            tally const t = polygon_pixels(c.map_srs, c.layer_srs, extent, c.polygons, 4);
            INFO("tile " << extent.to_string() << ": " << figures(t));
            CHECK(t.features_without_move == 0);
            CHECK(t.missing <= t.expected / 100);
            CHECK(t.spurious <= t.expected / 100);
            all += t;
        }
        INFO("all tiles: " << figures(all));
        CHECK(all.missing <= all.expected / 200);
        CHECK(all.spurious <= all.expected / 200);
    }
}

TEST_CASE("processor draws a line of a layer in another projection across the map's seam where PROJ puts it", "[seams]")
{
    // Two vertices, from 175 E to 175 W at 10 N, continuous in the Pacific
    // mercator; mercator's seam lies between them.
    geom::line_string<double> const across_180 = test_map::line({{merc_x(25), merc_y(10)}, {merc_x(35), merc_y(10)}});
    tally all;
    for (auto const& extent : zooms_0_to_3("epsg:3857"))
    {
        tally const t = line_pixels("epsg:3857", pacific, extent, across_180);
        INFO("tile " << extent.to_string() << ": " << figures(t));
        CHECK(t.features_without_move == 0);
        CHECK(t.missing == 0);
        CHECK(t.spurious == 0);
        all += t;
    }
    INFO(figures(all));
    CHECK(all.expected > 100);
}

TEST_CASE("processor writes every point of a layer in another projection once, where PROJ puts it, none beyond the buffer", "[seams]")
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Points over a layer's world, and 18 x 18 over the buffered tile, each
    // taken into the layer's units on its own; `extra` as they are.
    auto const around = [](char const* map_srs, char const* layer_srs, mapnik::box2d<double> const& extent,
                           mapnik::box2d<double> const& world, std::vector<geom::point<double>> extra = {}) {
        transformation const prj(map_srs, layer_srs);
        for (int i = 0; i < 18; ++i)
        {
            for (int j = 0; j < 18; ++j)
            {
                double x = 0;
                double y = 0;
                map_of_pixel(extent, -16.0 + (i + 0.5) * 16.0, -16.0 + (j + 0.5) * 16.0, x, y);
                if (prj.into_layer(x, y)) extra.push_back({x, y});
            }
        }
        for (int i = 0; i < 24; ++i)
        {
            for (int j = 0; j < 12; ++j)
            {
                extra.push_back(
                    {world.minx() + (i + 0.5) * world.width() / 24, world.miny() + (j + 0.5) * world.height() / 12});
            }
        }
        return extra;
    };
    mapnik::box2d<double> const mercator_world(-half, -half, half, half);
    mapnik::box2d<double> const polar_world(-1e7, -1e7, 1e7, 1e7);
    struct row
    {
        char const* map_srs;
        char const* layer_srs;
        mapnik::box2d<double> extent;
        std::vector<geom::point<double>> points;
        char const* what;
    };
    auto const case_around = [&](char const* map_srs, char const* layer_srs, mapnik::box2d<double> const& extent,
                                 mapnik::box2d<double> const& world, char const* what,
                                 std::vector<geom::point<double>> extra = {}) {
        return row{map_srs, layer_srs, extent, around(map_srs, layer_srs, extent, world, std::move(extra)), what};
    };
    row const cases[] = {
        // The layer's extent projected into the map reaches its seam, and
        // holds a point at the map's longitude 170.
        case_around(lonlat_180, "epsg:3857", {90.0, 0.0, 180.0, 90.0}, mercator_world,
                    "mercator points under lon/lat centred on 180, by the map's seam", {{merc_x(-10), merc_y(45)}}),
        case_around(lonlat_180, pacific, {-180.0, 0.0, 0.0, 180.0}, mercator_world,
                    "Pacific mercator points under lon/lat centred on 180"),
        // A point on the edge of its layer's extent, which the extent's
        // round trip through the map's projection comes back short of.
        {robinson, "epsg:4326", {0.0, 0.0, 8502916.665263, 8502916.665263}, {{45.0, 89.0}, {0.0, 10.0}},
         "a lon/lat point on the northern edge of its layer's extent under Robinson"},
        // A point of NaN makes the memory datasource's extent NaN.
        {"epsg:3857", pacific, tile("epsg:3857", 0, 0, 0), {{nan, nan}, {1e6, 1e6}},
         "a Pacific mercator point after a point of NaN under mercator"},
        // Polar layers under world maps.
        case_around("epsg:4326", "epsg:3413", {45.0, -90.0, 67.5, -67.5}, polar_world,
                    "north polar stereographic points under lon/lat, by the south pole"),
        case_around("epsg:8857", "epsg:3413", tile("epsg:8857", 4, 8, 11), polar_world,
                    "north polar stereographic points under Equal Earth"),
        case_around("epsg:4326", "epsg:3031", {90.0, 67.5, 112.5, 90.0}, polar_world,
                    "south polar stereographic points under lon/lat, by the north pole"),
        case_around("epsg:8857", "epsg:3031", tile("epsg:8857", 4, 10, 4), polar_world,
                    "south polar stereographic points under Equal Earth"),
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        tally const t = point_check(c.map_srs, c.layer_srs, c.extent, c.points);
        INFO(figures(t) << ", " << t.misplaced << " misplaced");
        CHECK(t.expected > 0);
        CHECK(t.missing == 0);
        CHECK(t.spurious == 0);
        CHECK(t.misplaced == 0);
    }
}

TEST_CASE("processor writes each feature once from a datasource that does not filter by the box", "[seams]")
{
    // A tile of the Pacific mercator across the antimeridian: the lon/lat
    // layer is asked for a box each side of it, and the datasource hands
    // out every feature for each.
    mapnik::box2d<double> const extent = tile(pacific, 5, 18, 17);
    std::vector<geom::point<double>> points;
    for (int i = 0; i < 40; ++i)
    {
        for (int j = 0; j < 20; ++j) points.push_back({-180.0 + (i + 0.5) * 9.0, -90.0 + (j + 0.5) * 9.0});
    }
    points.push_back({179.0, -12.0});
    points.push_back({-179.0, -12.0});
    std::vector<geom::geometry<double>> const geometries(points.begin(), points.end());
    vector_tile::Tile const tile = encode(pacific, "epsg:4326", extent, geometries, false);
    REQUIRE(tile.layers_size() == 1);
    std::vector<int> written(points.size(), 0);
    for (auto const& f : tile.layers(0).features())
    {
        REQUIRE(f.id() < points.size());
        ++written[f.id()];
    }
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        INFO("point " << points[i].x << ", " << points[i].y);
        CHECK(written[i] <= 1);
    }
    CHECK(written[points.size() - 2] == 1);
    CHECK(written[points.size() - 1] == 1);
}

TEST_CASE("layer_features hands out a feature without geometry with each box's query, the others once")
{
    mapnik::parameters params;
    params["type"] = "memory";
    params["bbox_check"] = "false";
    mapnik::memory_datasource ds(params);
    ds.push(test_map::feature(1, geom::point<double>(1.0, 1.0)));   // in the first box
    ds.push(test_map::feature(2, geom::point<double>(11.0, 1.0)));  // in the second
    ds.push(test_map::feature(3, geom::point<double>(50.0, 50.0))); // in neither
    ds.push(test_map::feature(4, geom::geometry_empty()));          // no geometry, as a raster
    std::array<mapnik::box2d<double>, 2> const boxes{{{0.0, 0.0, 2.0, 2.0}, {10.0, 0.0, 12.0, 2.0}}};
    mapnik::query q(boxes[0]);
    mapnik::vector_tile_impl::layer_features features(ds, q, boxes, 2);
    std::vector<mapnik::value_integer> ids;
    for (mapnik::feature_ptr f = features.next(); f; f = features.next()) ids.push_back(f->id());
    CHECK((ids == std::vector<mapnik::value_integer>{1, 4, 2, 4}));
}
