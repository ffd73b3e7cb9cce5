#include "is_solid_extent.hpp"
#include "map_builder.hpp"
#include "pixel_rules.hpp"
#include "spherical_mercator.hpp"

#include <catch/catch.hpp>

#include <mapnik/image_any.hpp>
#include <mapnik/image_reader.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>
#include <mapnik/raster.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace test_map;

namespace {

using bytes4 = std::vector<unsigned>;

std::uint32_t rgba(unsigned r, unsigned g, unsigned b, unsigned a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

bytes4 channels(std::uint32_t p)
{
    return {p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff, p >> 24};
}

mapnik::image_rgba8 uniform(int w, int h, std::uint32_t pixel, bool premultiplied = false)
{
    mapnik::image_rgba8 img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img(x, y) = pixel;
    img.set_premultiplied(premultiplied);
    return img;
}

// Decodes the stored bytes into an RGBA image.
mapnik::image_rgba8 decode(std::string const& bytes)
{
    std::unique_ptr<mapnik::image_reader> reader(mapnik::get_image_reader(bytes.data(), bytes.size()));
    REQUIRE(reader);
    mapnik::image_any any = reader->read(0, 0, reader->width(), reader->height());
    REQUIRE(any.is<mapnik::image_rgba8>());
    return std::move(mapnik::util::get<mapnik::image_rgba8>(any));
}

encode_options nearest()
{
    encode_options opts;
    opts.scaling = mapnik::SCALING_NEAR;
    return opts;
}

// The request of tile (x, y) at zoom z of the spherical mercator grid.
mapnik::request mercator_tile(int z, int x, int y, int size = 256)
{
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(size).xyz(x, y, z, minx, miny, maxx, maxy);
    return mapnik::request(size, size, mapnik::box2d<double>(minx, miny, maxx, maxy));
}

// Points of a layer's projection in the map's (epsg:3857) projection,
// projected on their own, apart from the encoder.
struct to_map
{
    mapnik::projection map_projection{"epsg:3857"};
    mapnik::projection layer_projection;
    mapnik::proj_transform prj{layer_projection, map_projection};

    explicit to_map(std::string const& srs) : layer_projection(srs) {}

    mapnik::coord2d operator()(double x, double y) const
    {
        double z = 0;
        REQUIRE(prj.forward(x, y, z));
        return {x, y};
    }
};

// A point of the map's projection in the request's pixels.
mapnik::coord2d to_pixels(mapnik::request const& req, mapnik::coord2d p)
{
    mapnik::box2d<double> const& e = req.extent();
    return {(p.x - e.minx()) * req.width() / e.width(), (e.maxy() - p.y) * req.height() / e.height()};
}

// A raster whose every pixel tells its column and row.
mapnik::image_rgba8 numbered(int w, int h)
{
    mapnik::image_rgba8 img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img(x, y) = static_cast<std::uint32_t>(y * w + x) | 0xff000000u;
    return img;
}

// How far, in tile pixels, the centre of any pixel of the tile lies from the
// source pixel of a numbered raster that it shows; a transparent pixel counts
// as infinitely far. The source pixels' edges are projected into the tile one
// by one, columns at the box's middle latitude and rows at its middle
// longitude: in the map's projection and from lon/lat into mercator a source
// pixel's image is the box of those edges.
double placement_error(mapnik::image_rgba8 const& img,
                       std::string const& srs,
                       mapnik::box2d<double> const& box,
                       int w,
                       int h,
                       mapnik::request const& req)
{
    to_map const project(srs);
    std::vector<double> column_edges;
    for (int c = 0; c <= w; ++c)
    {
        column_edges.push_back(to_pixels(req, project(box.minx() + box.width() * c / w, box.center().y)).x);
    }
    std::vector<double> row_edges;
    for (int r = 0; r <= h; ++r)
    {
        row_edges.push_back(to_pixels(req, project(box.center().x, box.maxy() - box.height() * r / h)).y);
    }
    double worst = 0;
    for (int y = 0; y < static_cast<int>(img.height()); ++y)
    {
        for (int x = 0; x < static_cast<int>(img.width()); ++x)
        {
            std::uint32_t const p = img(x, y);
            if (p >> 24 != 255) return std::numeric_limits<double>::infinity();
            int const index = static_cast<int>(p & 0xffffff);
            int const column = index % w;
            int const row = index / w;
            if (row >= h) return std::numeric_limits<double>::infinity();
            auto const outside = [](double v, double a, double b) {
                return std::max({0.0, std::min(a, b) - v, v - std::max(a, b)});
            };
            worst = std::max({worst, outside(x + 0.5, column_edges[column], column_edges[column + 1]),
                              outside(y + 0.5, row_edges[row], row_edges[row + 1])});
        }
    }
    return worst;
}

// The one raster of a tile of one raster layer, decoded.
mapnik::image_rgba8 only_raster(vector_tile::Tile const& tile)
{
    REQUIRE(tile.layers_size() == 1);
    REQUIRE(tile.layers(0).features_size() == 1);
    REQUIRE(tile.layers(0).features(0).has_raster());
    return decode(tile.layers(0).features(0).raster());
}

} // namespace

TEST_CASE("pixel rules: premultiply and demultiply")
{
    struct
    {
        bytes4 in;
        bytes4 premultiplied;
        bytes4 demultiplied;
    } const cases[] = {
        {{200, 100, 50, 128}, {100, 50, 25, 128}, {255, 199, 99, 128}},
        {{100, 50, 25, 128}, {50, 25, 13, 128}, {199, 99, 49, 128}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{255, 255, 255, 1}, {1, 1, 1, 1}, {255, 255, 255, 1}},
        {{0, 1, 255, 254}, {0, 1, 254, 254}, {0, 1, 255, 254}},
    };
    for (auto const& c : cases)
    {
        std::uint8_t p[4] = {std::uint8_t(c.in[0]), std::uint8_t(c.in[1]), std::uint8_t(c.in[2]), std::uint8_t(c.in[3])};
        std::uint8_t q[4] = {p[0], p[1], p[2], p[3]};
        mapnik::vector_tile_impl::premultiply_pixel(p);
        mapnik::vector_tile_impl::demultiply_pixel(q);
        CHECK(bytes4(p, p + 4) == c.premultiplied);
        CHECK(bytes4(q, q + 4) == c.demultiplied);
    }

    // The image forms work on every pixel in place.
    mapnik::image_rgba8 img(2, 1);
    img(0, 0) = rgba(200, 100, 50, 128);
    img(1, 0) = rgba(9, 9, 9, 0);
    mapnik::vector_tile_impl::premultiply(img);
    CHECK(channels(img(0, 0)) == bytes4({100, 50, 25, 128}));
    CHECK(channels(img(1, 0)) == bytes4({0, 0, 0, 0}));
    mapnik::vector_tile_impl::demultiply(img);
    CHECK(channels(img(0, 0)) == bytes4({199, 99, 49, 128}));
}

TEST_CASE("processor: a raster layer yields one feature with an image of the request's size")
{
    auto ds = memory_ds();
    auto first = raster_feature(5, mapnik::box2d<double>(64, 64, 192, 192), uniform(4, 4, rgba(255, 0, 0, 255)));
    first->put_new("name", text("red"));
    envelope_from_rasters(*ds, {first, raster_feature(6, mapnik::box2d<double>(0, 0, 256, 256), uniform(4, 4, rgba(0, 0, 255, 255)))});
    mapnik::Map map = map_256();
    map.add_layer(layer("raster", ds));

    for (auto const& opts : {encode_options(), nearest()})
    {
        vector_tile::Tile const tile = encode(map, request_256(), opts);
        REQUIRE(tile.layers_size() == 1);
        auto const& l = tile.layers(0);
        CHECK(l.name() == "raster");
        REQUIRE(l.features_size() == 1);
        auto const& f = l.features(0);
        CHECK(f.id() == 5);
        CHECK(keys(l) == std::vector<std::string>{"name"});
        CHECK(l.values(0).string_value() == "red");
        CHECK(f.geometry_size() == 0);
        CHECK_FALSE(f.has_type());
        REQUIRE(f.has_raster());

        mapnik::image_rgba8 const img = decode(f.raster());
        CHECK(img.width() == 256);
        CHECK(img.height() == 256);
        // The raster covers pixels 64 to 191; the rest stays transparent.
        CHECK(channels(img(128, 128)) == bytes4({255, 0, 0, 255}));
        CHECK(channels(img(70, 185)) == bytes4({255, 0, 0, 255}));
        CHECK(img(10, 10) == 0);
        CHECK(img(200, 128) == 0);
        CHECK(img(128, 250) == 0);
    }
}

TEST_CASE("processor: raster pixels are premultiplied, resampled, composited and demultiplied")
{
    // Not marked premultiplied: the source is premultiplied in place to
    // (100, 50, 25, 128) and marked so. mapnik 3.1's scale_image_agg rounds
    // that alpha to 129 (for any ratio and method), so the stored pixel is
    // (100, 50, 25, 129) demultiplied: (197, 98, 49, 129). Without the
    // premultiply it would be (255, 197, 98, 129). A raster marked
    // premultiplied is taken as it is, so the same pixel comes out.
    struct
    {
        std::uint32_t pixel;
        bool premultiplied;
    } const cases[] = {{rgba(200, 100, 50, 128), false}, {rgba(100, 50, 25, 128), true}};
    for (auto const& c : cases)
    {
        INFO("marked premultiplied: " << c.premultiplied);
        auto ds = memory_ds();
        auto f = raster_feature(1, mapnik::box2d<double>(0, 0, 256, 256), uniform(2, 2, c.pixel, c.premultiplied));
        envelope_from_rasters(*ds, {f});
        mapnik::Map map = map_256();
        map.add_layer(layer("raster", ds));
        vector_tile::Tile const tile = encode(map, request_256(), nearest());
        mapnik::image_rgba8 const img = decode(tile.layers(0).features(0).raster());
        CHECK(channels(img(0, 0)) == bytes4({197, 98, 49, 129}));
        CHECK(channels(img(128, 128)) == bytes4({197, 98, 49, 129}));
        CHECK(channels(img(255, 255)) == bytes4({197, 98, 49, 129}));
        auto const& source = mapnik::util::get<mapnik::image_rgba8>(f->get_raster()->data_);
        CHECK(channels(source(0, 0)) == bytes4({100, 50, 25, 128}));
        CHECK(source.get_premultiplied());
        // Encoding the same raster again gives the same tile, not a darker one.
        CHECK(encode(map, request_256(), nearest()).SerializeAsString() == tile.SerializeAsString());
    }
}

TEST_CASE("processor: a raster whose pixel box rounds to nothing leaves the layer without features")
{
    auto ds = memory_ds();
    envelope_from_rasters(*ds, {raster_feature(1, mapnik::box2d<double>(100, 100, 100.2, 140), uniform(2, 2, rgba(1, 2, 3, 255)))});
    mapnik::Map map = map_256();
    map.add_layer(layer("thin", ds));
    vector_tile::Tile const tile = encode(map, request_256());
    REQUIRE(tile.layers_size() == 1);
    CHECK(tile.layers(0).name() == "thin");
    CHECK(tile.layers(0).version() == 1);
    CHECK(tile.layers(0).extent() == 256);
    CHECK(tile.layers(0).features_size() == 0);
}

TEST_CASE("processor: a raster whose pixel box lies beyond int range throws naming the layer")
{
    // A request a millionth of a metre wide: the raster's 256 metres span
    // some 6.5e10 pixels.
    auto ds = memory_ds();
    envelope_from_rasters(*ds, {raster_feature(1, mapnik::box2d<double>(0, 0, 256, 256), uniform(2, 2, rgba(1, 2, 3, 255)))});
    mapnik::Map map = map_256();
    map.add_layer(layer("huge", ds));
    mapnik::request const req(256, 256, mapnik::box2d<double>(0, 0, 1e-6, 1e-6));
    CHECK_THROWS_WITH(encode(map, req), "Layer huge: the raster's pixel box is out of range");
}

TEST_CASE("processor: a raster whose extent does not project into the map's projection throws naming the layer")
{
    // UTM zone 33 reaches nowhere near 30,000 km from its origin: the box
    // has no image in mercator, though the tile's box, over the zone, has
    // one in UTM.
    auto ds = memory_ds();
    envelope_from_rasters(*ds, {raster_feature(1, mapnik::box2d<double>(-3e7, -3e7, 3e7, 3e7), uniform(2, 2, rgba(1, 2, 3, 255)))});
    mapnik::Map map = map_256();
    map.add_layer(layer("utm", ds, "epsg:32633"));
    mapnik::request const req(256, 256, mapnik::box2d<double>(1.6e6, 5.6e6, 1.7e6, 5.7e6));
    CHECK_THROWS_WITH(encode(map, req), "Layer utm: the raster's extent does not project into the map's projection");
}

TEST_CASE("processor: a source raster that is not RGBA8 throws naming the layer")
{
    auto vectors = memory_ds();
    vectors->push(feature(1, geom::point<double>(10, 10)));
    auto grey = memory_ds();
    envelope_from_rasters(*grey, {raster_feature(2, mapnik::box2d<double>(0, 0, 256, 256), mapnik::image_gray8(4, 4))});
    mapnik::Map map = map_256();
    map.add_layer(layer("points", vectors));
    map.add_layer(layer("grey_layer", grey));

    vector_tile::Tile tile;
    try
    {
        encode_into(tile, map, request_256(), nearest());
        FAIL("no exception");
    }
    catch (std::runtime_error const& e)
    {
        CHECK(std::string(e.what()).find("grey_layer") != std::string::npos);
        CHECK(std::string(e.what()).find("RGBA8") != std::string::npos);
    }
    // What was written before stays.
    REQUIRE(tile.layers_size() == 2);
    CHECK(tile.layers(0).features_size() == 1);
    CHECK(tile.layers(1).name() == "grey_layer");
    CHECK(tile.layers(1).features_size() == 0);
}

TEST_CASE("processor: a raster in another projection is reprojected into the tile")
{
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(256).xyz(0, 0, 0, minx, miny, maxx, maxy);
    auto ds = memory_ds();
    envelope_from_rasters(*ds, {raster_feature(1, mapnik::box2d<double>(-180, -85, 180, 85), uniform(8, 8, rgba(0, 200, 0, 255)))});
    mapnik::Map map = map_256();
    map.add_layer(layer("world", ds, "epsg:4326"));
    mapnik::request req(256, 256, mapnik::box2d<double>(minx, miny, maxx, maxy));

    encode_options opts;
    opts.image_format = "jpeg";
    opts.multiplier = 16;
    vector_tile::Tile const tile = encode(map, req, opts);
    REQUIRE(tile.layers_size() == 1);
    REQUIRE(tile.layers(0).features_size() == 1);
    std::string const& bytes = tile.layers(0).features(0).raster();
    REQUIRE(bytes.size() > 2);
    CHECK(static_cast<unsigned char>(bytes[0]) == 0xFF); // a JPEG stream
    CHECK(static_cast<unsigned char>(bytes[1]) == 0xD8);
    std::unique_ptr<mapnik::image_reader> reader(mapnik::get_image_reader(bytes.data(), bytes.size()));
    REQUIRE(reader);
    CHECK(reader->width() == 256);
    CHECK(reader->height() == 256);
    mapnik::image_any any = reader->read(0, 0, 256, 256);
    REQUIRE(any.is<mapnik::image_rgba8>());
    auto const& img = mapnik::util::get<mapnik::image_rgba8>(any);
    bytes4 const centre = channels(img(128, 128));
    CHECK(centre[0] < 20);
    CHECK(centre[1] > 180);
    CHECK(centre[2] < 20);
}

TEST_CASE("processor encodes a map of mixed vector layers and a raster layer into a tile that parses back")
{
    mapnik::Map map = map_256();

    auto points = memory_ds();
    for (int i = 0; i < 5; ++i)
    {
        auto f = feature(100 + i, geom::point<double>(20 + 40 * i, 30 + 40 * i));
        f->put_new("rank", mapnik::value_integer(i));
        f->put_new("score", mapnik::value_double(i / 2.0));
        f->put_new("even", mapnik::value_bool(i % 2 == 0));
        f->put_new("label", text("p\xC3\xA9" + std::to_string(i)));
        f->put_new("none", mapnik::value());
        points->push(f);
    }
    map.add_layer(layer("points", points));

    auto lines = memory_ds();
    auto road = feature(200, line({{-50, 20}, {100, 100}, {300, 120}}));
    road->put_new("kind", text("road"));
    lines->push(road);
    geom::multi_line_string<double> rivers;
    rivers.push_back(line({{0, 0}, {50, 60}}));
    rivers.push_back(line({{60, 60}, {250, 250}}));
    lines->push(feature(201, rivers));
    map.add_layer(layer("lines", lines));

    auto polygons = memory_ds();
    auto park = feature(300, polygon(square(10, 10, 200, 200), {square(50, 50, 100, 100)}));
    park->put_new("kind", text("park"));
    polygons->push(park);
    geom::geometry_collection<double> mixed;
    mixed.push_back(geom::point<double>(128, 128));
    mixed.push_back(polygon(square(-20, 200, 40, 300)));
    polygons->push(feature(301, mixed));
    map.add_layer(layer("polygons", polygons));

    auto raster = memory_ds();
    envelope_from_rasters(*raster, {raster_feature(400, mapnik::box2d<double>(0, 0, 128, 256), uniform(4, 8, rgba(10, 20, 30, 200)))});
    map.add_layer(layer("raster", raster));

    mapnik::request req(512, 512, mapnik::box2d<double>(0, 0, 256, 256));
    req.set_buffer_size(16);
    encode_options opts;
    opts.multiplier = 16;
    opts.tolerance = 1;
    opts.image_format = "png";
    vector_tile::Tile const tile = encode(map, req, opts);

    std::string serialised;
    REQUIRE(tile.SerializeToString(&serialised));
    vector_tile::Tile parsed;
    REQUIRE(parsed.ParseFromString(serialised));
    REQUIRE(parsed.layers_size() == 4);
    std::vector<std::string> names;
    for (auto const& l : parsed.layers()) names.push_back(l.name());
    CHECK(names == std::vector<std::string>({"points", "lines", "polygons", "raster"}));
    for (auto const& l : parsed.layers())
    {
        CHECK(l.version() == 1);
        CHECK(l.extent() == 4096);
        for (auto const& f : l.features())
        {
            CHECK(f.tags_size() % 2 == 0);
            for (int i = 0; i < f.tags_size(); i += 2)
            {
                CHECK(f.tags(i) < static_cast<unsigned>(l.keys_size()));
                CHECK(f.tags(i + 1) < static_cast<unsigned>(l.values_size()));
            }
        }
    }
    CHECK(parsed.layers(0).features_size() == 5);
    CHECK(parsed.layers(0).keys_size() == 4); // "none" is null throughout
    CHECK(parsed.layers(1).features_size() == 2);
    CHECK(parsed.layers(1).features(0).type() == vector_tile::Tile_GeomType_LINESTRING);
    CHECK(parsed.layers(2).features_size() == 2);
    CHECK(parsed.layers(2).features(0).type() == vector_tile::Tile_GeomType_POLYGON);
    CHECK(parsed.layers(2).features(1).type() == vector_tile::Tile_GeomType_POLYGON);
    REQUIRE(parsed.layers(3).features_size() == 1);
    CHECK(parsed.layers(3).features(0).id() == 400);
    mapnik::image_rgba8 const img = decode(parsed.layers(3).features(0).raster());
    CHECK(img.width() == 512);
    CHECK(img.height() == 512);
    CHECK(img(400, 256) == 0); // east half: outside the raster
    CHECK(channels(img(128, 256))[3] == Approx(200).margin(1)); // the resampler may round alpha up

    // Parsing gives back the same message.
    std::string again;
    REQUIRE(parsed.SerializeToString(&again));
    CHECK(again == serialised);

    std::string key;
    CHECK_FALSE(mapnik::vector_tile_impl::is_solid_extent(parsed, key));
}

TEST_CASE("processor: a raster lands on the pixels its box covers, in either projection and with offsets")
{
    // A 2 x 2 raster of four colours, resampled with nearest neighbour: its
    // quadrants meet where the projection puts the middle of its box (in
    // mercator not halfway between a lon/lat box's edges), and the pixels
    // outside stay transparent. A raster whose pixel box is minx..maxx wide
    // covers [x0, x1) = [round(minx), round(maxx)) when it is in the map's
    // projection (likewise in y). mapnik's warp moves a reprojected raster by
    // x0 - minx instead of minx - x0, within those pixels: it covers
    // [max(x0, floor(2 x0 - minx)), min(x1, floor(x1 + x0 - minx))). Tile
    // 2/1/1 spans lon -90..0 and lat 0..66.51: the raster at lat 10..50 has
    // the pixel box y 91.28..227.41 and covers rows 91..225; the one at lat
    // 0..40 has 131.66..256 and covers rows 132..255.
    std::uint32_t const top_left = rgba(255, 0, 0, 255);
    std::uint32_t const top_right = rgba(0, 255, 0, 255);
    std::uint32_t const bottom_left = rgba(0, 0, 255, 255);
    std::uint32_t const bottom_right = rgba(255, 255, 0, 255);
    mapnik::image_rgba8 quadrants(2, 2);
    quadrants(0, 0) = top_left;
    quadrants(1, 0) = top_right;
    quadrants(0, 1) = bottom_left;
    quadrants(1, 1) = bottom_right;

    struct
    {
        char const* what;
        char const* srs;
        mapnik::box2d<double> box;
        mapnik::request request;
        unsigned offset_x, offset_y;
        int x0, y0, x1, y1; // the pixels covered, before the tile clips them
    } const cases[] = {
        {"lon/lat raster in tile 2/1/1", "epsg:4326", {-45, 0, 0, 40}, mercator_tile(2, 1, 1), 0, 0, 128, 132, 256, 256},
        {"lon/lat raster over the tile's west edge", "epsg:4326", {-100, 10, -60, 50}, mercator_tile(2, 1, 1), 0, 0,
         -28, 91, 85, 226},
        {"lon/lat raster moved by offsets", "epsg:4326", {-45, 0, 0, 40}, mercator_tile(2, 1, 1), 30, 50, 98, 82, 226,
         206},
        {"x0 differs from y0", "epsg:3857", {64, 32, 192, 200}, request_256(), 0, 0, 64, 56, 192, 224},
        {"moved by offsets", "epsg:3857", {64, 32, 192, 200}, request_256(), 40, 16, 24, 40, 152, 208},
        {"moved over the tile's top-left corner", "epsg:3857", {64, 32, 192, 200}, request_256(), 100, 70, -36, -14,
         92, 154},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        mapnik::image_rgba8 source(quadrants);
        auto ds = memory_ds();
        envelope_from_rasters(*ds, {raster_feature(1, c.box, std::move(source))});
        mapnik::Map map = map_256();
        map.add_layer(layer("raster", ds, c.srs));
        encode_options opts = nearest();
        opts.offset_x = c.offset_x;
        opts.offset_y = c.offset_y;
        mapnik::image_rgba8 const img = only_raster(encode(map, c.request, opts));

        // The quadrants meet where the box's centre lies in the tile.
        mapnik::coord2d const middle = to_pixels(c.request, to_map(c.srs)(c.box.center().x, c.box.center().y));
        double const middle_x = middle.x - c.offset_x;
        double const middle_y = middle.y - c.offset_y;
        int wrong = 0;
        for (int y = 0; y < 256; ++y)
        {
            for (int x = 0; x < 256; ++x)
            {
                std::uint32_t expected = 0;
                if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1)
                {
                    // Where the quadrants meet, rounding decides.
                    if (std::abs(x + 0.5 - middle_x) < 2 || std::abs(y + 0.5 - middle_y) < 2) continue;
                    bool const left = x + 0.5 < middle_x;
                    bool const top = y + 0.5 < middle_y;
                    expected = top ? (left ? top_left : top_right) : (left ? bottom_left : bottom_right);
                }
                if (img(x, y) != expected && wrong++ < 3)
                {
                    INFO("pixel (" << x << ", " << y << ")");
                    CHECK(channels(img(x, y)) == channels(expected));
                }
            }
        }
        CHECK(wrong == 0);
    }
}

TEST_CASE("processor: a world raster encodes at deep zooms, each tile sampling the raster where it lies")
{
    // A 64 x 64 world raster, one colour per pixel, in the map's projection
    // and in lon/lat. A source pixel spans 2^z * 4 tile pixels of 256 (at
    // zoom 10 16 tiles, at zoom 20 2^14), and the tile in which the middle
    // of source pixel (column, row) lies has that pixel's colour throughout.
    // Resampled whole, the raster would be 2^z * 256 pixels wide: gigabytes
    // from zoom 7 on; and mapnik's warp wraps coordinates beyond 2^23 pixels.
    auto colour = [](int column, int row) { return rgba(4 * column, 4 * row, 200, 255); };
    double const world = 20037508.342789244;
    double const max_latitude = 85.0511287798066;
    mapnik::box2d<double> const mercator_world(-world, -world, world, world);
    mapnik::box2d<double> const lonlat_world(-180, -max_latitude, 180, max_latitude);
    struct
    {
        char const* srs;
        mapnik::box2d<double> box;
        int z;
        int tile_size;
        int column, row;
    } const cases[] = {
        {"epsg:3857", mercator_world, 10, 256, 5, 40},   {"epsg:3857", mercator_world, 14, 256, 37, 21},
        {"epsg:3857", mercator_world, 20, 256, 37, 21},  {"epsg:3857", mercator_world, 16, 4096, 12, 50},
        {"epsg:4326", lonlat_world, 10, 256, 50, 12},    {"epsg:4326", lonlat_world, 12, 256, 20, 33},
        {"epsg:4326", lonlat_world, 14, 256, 20, 33},    {"epsg:4326", lonlat_world, 16, 256, 44, 10},
        {"epsg:4326", lonlat_world, 20, 256, 20, 33},    {"epsg:4326", lonlat_world, 16, 512, 3, 60},
        {"epsg:4326", lonlat_world, 20, 512, 44, 10},    {"epsg:4326", lonlat_world, 12, 4096, 20, 33},
        {"epsg:4326", lonlat_world, 16, 4096, 60, 3},
    };
    for (auto const& c : cases)
    {
        INFO(c.srs << " zoom " << c.z << ", " << c.tile_size << " px tiles, source pixel (" << c.column << ", "
                   << c.row << ")");
        mapnik::image_rgba8 source(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) source(x, y) = colour(x, y);
        auto ds = memory_ds();
        envelope_from_rasters(*ds, {raster_feature(1, c.box, std::move(source))});
        mapnik::Map map = map_256();
        map.add_layer(layer("world", ds, c.srs));

        // The tile under the middle of the source pixel; it lies inside it.
        double const pixel_w = c.box.width() / 64;
        double const pixel_h = c.box.height() / 64;
        double const left = c.box.minx() + c.column * pixel_w;
        double const top = c.box.maxy() - c.row * pixel_h;
        to_map const project(c.srs);
        mapnik::coord2d const middle = project(left + pixel_w / 2, top - pixel_h / 2);
        double const tiles = std::ldexp(1.0, c.z);
        mapnik::request const req = mercator_tile(c.z, static_cast<int>((middle.x + world) / (2 * world) * tiles),
                                                  static_cast<int>((world - middle.y) / (2 * world) * tiles),
                                                  c.tile_size);
        mapnik::coord2d const top_left = project(left, top);
        mapnik::coord2d const bottom_right = project(left + pixel_w, top - pixel_h);
        REQUIRE(mapnik::box2d<double>(top_left.x, bottom_right.y, bottom_right.x, top_left.y).contains(req.extent()));

        mapnik::image_rgba8 const img = only_raster(encode(map, req, nearest()));
        REQUIRE(img.width() == static_cast<std::size_t>(c.tile_size));
        REQUIRE(img.height() == static_cast<std::size_t>(c.tile_size));
        int wrong = 0;
        for (int y = 0; y < c.tile_size; ++y)
            for (int x = 0; x < c.tile_size; ++x) wrong += img(x, y) != colour(c.column, c.row);
        CHECK(channels(img(0, 0)) == channels(colour(c.column, c.row)));
        CHECK(channels(img(c.tile_size - 1, c.tile_size - 1)) == channels(colour(c.column, c.row)));
        CHECK(wrong == 0);
    }
}

TEST_CASE("processor: a lon/lat raster shows, at each pixel of a mercator tile, the source pixel under its centre")
{
    // A 2048 x 1024 world raster in lon/lat, nearest neighbour, tiles at
    // zooms 1 to 8 in high and middle latitudes: every tile pixel shows a
    // source pixel within 2 tile pixels of its centre, though the rows of a
    // lon/lat raster are not evenly spaced in mercator.
    double const max_latitude = 85.0511287798066;
    mapnik::box2d<double> const box(-180, -max_latitude, 180, max_latitude);
    auto ds = memory_ds();
    envelope_from_rasters(*ds, {raster_feature(1, box, numbered(2048, 1024))});
    mapnik::Map map = map_256();
    map.add_layer(layer("world", ds, "epsg:4326"));
    for (int z = 1; z <= 8; ++z)
    {
        for (double latitude_band : {0.1, 0.35})
        {
            int const y = static_cast<int>(latitude_band * (1 << z));
            int const x = (1 << z) / 3;
            INFO("tile " << z << "/" << x << "/" << y);
            mapnik::request const req = mercator_tile(z, x, y);
            CHECK(placement_error(only_raster(encode(map, req, nearest())), "epsg:4326", box, 2048, 1024, req) <= 2.0);
        }
    }
}

TEST_CASE("processor: the edges of a magnified raster land within a tile pixel of where they belong")
{
    // A 3 x 3 raster whose source pixels span M tile pixels, its first
    // column edge at tile x 64.11 and its first row edge at tile y 100.37,
    // in the map's projection and in lon/lat (a lon/lat box with that image
    // in the tile). mapnik's resamplers hold source positions in 1/256 of a
    // source pixel: unless the encoder works around that, the edges move by
    // up to M/512 tile pixels.
    mapnik::request const req = request_256();
    for (double magnification : {1000.0, 10000.0})
    {
        // In the map's units: request_256 has one unit per pixel, y upwards.
        mapnik::box2d<double> const in_map(64.11 - magnification, 256 - 100.37 - 2 * magnification,
                                           64.11 + 2 * magnification, 256 - 100.37 + magnification);
        mapnik::projection const map_projection("epsg:3857");
        mapnik::projection const lonlat("epsg:4326");
        mapnik::box2d<double> in_lonlat(in_map);
        REQUIRE(mapnik::proj_transform(map_projection, lonlat).forward(in_lonlat, 0));
        for (auto const& srs_box : {std::make_pair("epsg:3857", in_map), std::make_pair("epsg:4326", in_lonlat)})
        {
            INFO(srs_box.first << ", " << magnification << " tile pixels per source pixel");
            auto ds = memory_ds();
            envelope_from_rasters(*ds, {raster_feature(1, srs_box.second, numbered(3, 3))});
            mapnik::Map map = map_256();
            map.add_layer(layer("magnified", ds, srs_box.first));
            mapnik::image_rgba8 const img = only_raster(encode(map, req, nearest()));
            CHECK(placement_error(img, srs_box.first, srs_box.second, 3, 3, req) <= 1.0);
            // Both edges are in the tile.
            CHECK(img(60, 50) == numbered(3, 3)(0, 0));
            CHECK(img(70, 110) == numbered(3, 3)(1, 1));
        }
    }
}

TEST_CASE("processor: a lon/lat raster around the pole fills a polar stereographic tile without holes")
{
    // A 720 x 100 lon/lat raster north of 40 degrees under a map in north
    // polar stereographic (meridian 45 W pointing down), nearest neighbour.
    // Its meridians are rays from the pole, so its columns turn through every
    // direction of the tile, and its top row meets in a point. Every tile
    // pixel that the raster covers, 1 px around its centre, shows a source
    // pixel within 2 tile pixels of that centre, projected on its own; within
    // 2 px of the pole, where every column meets, anything goes.
    int const w = 720;
    int const h = 100;
    mapnik::box2d<double> const box(-180, 40, 180, 90);
    double const half = 8388608.0; // of the map's tile grid
    mapnik::projection const polar("epsg:3413");
    mapnik::projection const lonlat("epsg:4326");
    mapnik::proj_transform const prj(polar, lonlat);
    struct
    {
        int z, x, y;
    } const cases[] = {{0, 0, 0}, {2, 1, 1}, {2, 2, 2}};
    for (auto const& c : cases)
    {
        INFO("tile " << c.z << "/" << c.x << "/" << c.y);
        auto ds = memory_ds();
        envelope_from_rasters(*ds, {raster_feature(1, box, numbered(w, h))});
        mapnik::Map map(256, 256, "epsg:3413");
        map.add_layer(layer("polar", ds, "epsg:4326"));
        double const size = 2 * half / (1 << c.z);
        mapnik::request const req(256, 256, mapnik::box2d<double>(-half + c.x * size, half - (c.y + 1) * size,
                                                                  -half + (c.x + 1) * size, half - c.y * size));
        mapnik::image_rgba8 const img = only_raster(encode(map, req, nearest()));

        // The centres of the tile's pixels and of a ring of pixels around
        // it in lon/lat, at [(y + 1) * 258 + x + 1].
        std::vector<mapnik::coord2d> centres;
        for (int y = -1; y <= 256; ++y)
        {
            for (int x = -1; x <= 256; ++x)
            {
                double lon = req.extent().minx() + (x + 0.5) * size / 256;
                double lat = req.extent().maxy() - (y + 0.5) * size / 256;
                double z = 0;
                centres.push_back(prj.forward(lon, lat, z) ? mapnik::coord2d(lon, lat) : mapnik::coord2d(0, -90));
            }
        }
        auto const centre_of = [&](int x, int y) { return centres[(y + 1) * 258 + x + 1]; };
        auto const to_tile = [&](double lon, double lat) {
            double z = 0;
            if (!prj.backward(lon, lat, z)) return mapnik::coord2d(-1e9, -1e9);
            return to_pixels(req, {lon, lat});
        };
        mapnik::coord2d const pole = to_pixels(req, {0, 0});
        int transparent = 0;
        double worst = 0;
        for (int y = 0; y < 256; ++y)
        {
            for (int x = 0; x < 256; ++x)
            {
                double const cx = x + 0.5;
                double const cy = y + 0.5;
                if (std::hypot(cx - pole.x, cy - pole.y) <= 2.0) continue;
                bool covered = true;
                for (int d : {-1, 1})
                {
                    covered = covered && centre_of(x + d, y).y >= box.miny() && centre_of(x, y + d).y >= box.miny();
                }
                if (!covered) continue;
                std::uint32_t const p = img(x, y);
                if (p >> 24 != 255)
                {
                    ++transparent;
                    continue;
                }
                // The nearest point of the source pixel shown, in lon/lat,
                // with the centre's longitude on the turn nearest that pixel:
                // no nearer to the centre than the pixel's image is.
                int const index = static_cast<int>(p & 0xffffff);
                double const west = box.minx() + (index % w) * box.width() / w;
                double const north = box.maxy() - (index / w) * box.height() / h;
                mapnik::coord2d centre = centre_of(x, y);
                centre.x += 360.0 * std::round((west + box.width() / w / 2 - centre.x) / 360.0);
                mapnik::coord2d const nearest_point = to_tile(std::clamp(centre.x, west, west + box.width() / w),
                                                              std::clamp(centre.y, north - box.height() / h, north));
                worst = std::max(worst, std::hypot(nearest_point.x - cx, nearest_point.y - cy));
            }
        }
        CHECK(transparent == 0);
        CHECK(worst <= 2.0);
    }
}
