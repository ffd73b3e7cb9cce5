// The raster cases: a raster layer encoded into a tile, checked field by
// field before and after a serialise-and-parse cycle, then decoded and
// rendered through a tile datasource and compared with the expected images.
// A missing expected image is written from the current output first; a
// differing one leaves the current output beside it as actual-*.

#include "compare_images.hpp"
#include "open_raster.hpp"

#include "backend_pbf.hpp"
#include "is_solid_extent.hpp"
#include "processor.hpp"
#include "spherical_mercator.hpp"
#include "tile_datasource.hpp"
#include "vector_tile.pb.h"

#include <mapnik/agg_renderer.hpp>
#include <mapnik/datasource_cache.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_reader.hpp>
#include <mapnik/image_scaling.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/load_map.hpp>
#include <mapnik/map.hpp>
#include <mapnik/params.hpp>
#include <mapnik/request.hpp>
#include <mapnik/util/fs.hpp>
#include <mapnik/value_types.hpp>

#include <catch/catch.hpp>

#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// A picture matches the expected one when no channel of any pixel, alpha
// included, is further than this from the expected value.
int const max_channel_difference = 16;
bool const compare_alpha = true;

mapnik::box2d<double> tile_box(double tile_size, int x, int y, int z)
{
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(tile_size).xyz(x, y, z, minx, miny, maxx, maxy);
    return mapnik::box2d<double>(minx, miny, maxx, maxy);
}

// Layer 0 of a tile and feature 0 of a layer. When they are missing, the
// count checks before have already failed; the case ends rather than read
// what is not there.
vector_tile::Tile_Layer const& layer_0(vector_tile::Tile const& tile)
{
    if (tile.layers_size() < 1) throw std::runtime_error("the tile has no layer");
    return tile.layers(0);
}

vector_tile::Tile_Feature const& feature_0(vector_tile::Tile_Layer const& layer)
{
    if (layer.features_size() < 1) throw std::runtime_error("layer \"" + layer.name() + "\" has no feature");
    return layer.features(0);
}

// mapnik only warns about a layer's missing style and draws nothing; a style
// file without it is an error of the data.
void load_style(mapnik::Map & map, std::string const& path)
{
    mapnik::load_map(map, path, false, "");
    if (!map.find_style("style"))
    {
        throw std::runtime_error(path + " defines no style \"style\"");
    }
}

// The message of a raster tile: one layer "layer" holding one feature, id 1,
// without geometry, whose raster bytes it returns.
std::string const& check_raster_layer(vector_tile::Tile const& tile)
{
    CHECK(1 == tile.layers_size());
    vector_tile::Tile_Layer const& layer = layer_0(tile);
    CHECK(std::string("layer") == layer.name());
    CHECK(1 == layer.features_size());
    vector_tile::Tile_Feature const& f = feature_0(layer);
    CHECK(static_cast<mapnik::value_integer>(1) == static_cast<mapnik::value_integer>(f.id()));
    CHECK(0 == f.geometry_size());
    CHECK(f.has_raster());
    CHECK(!f.raster().empty());
    return f.raster();
}

// Compares a picture with the expected one and, when they differ, writes it
// under the actual name in the given format.
void check_against_expected(mapnik::image_rgba8 const& image,
                            std::string const& expected_path,
                            std::string const& actual_path,
                            std::string const& format)
{
    unsigned const diff = testing::compare_images(image, expected_path, max_channel_difference, compare_alpha);
    CHECK(0 == diff);
    if (diff > 0)
    {
        mapnik::save_to_file(image, actual_path, format);
    }
}

// A rendered picture: written as the expected one when that is missing,
// then compared with it.
void check_rendered(mapnik::image_rgba8 const& image, std::string const& expected_path, std::string const& actual_path)
{
    if (!mapnik::util::exists(expected_path))
    {
        mapnik::save_to_file(image, expected_path, "png32");
    }
    check_against_expected(image, expected_path, actual_path, "png32");
}

} // namespace

// ByteSize is the name the checks are reported under; protobuf 3.21 keeps it
// as a deprecated alias of ByteSizeLong.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TEST_CASE("vector tile output 1", "should create vector tile with one raster layer")
{
    mapnik::datasource_cache::instance().register_datasources(MAPNIK_INPUT_PLUGINS, false);
    mapnik::box2d<double> bbox = tile_box(512.0, 0, 0, 1);
    vector_tile::Tile tile;
    mapnik::vector_tile_impl::backend_pbf backend(tile, 16);
    mapnik::Map map(512, 512, "epsg:3857");
    map.set_buffer_size(256);
    mapnik::layer lyr("layer", map.srs());
    mapnik::parameters params;
    params["type"] = "gdal";
    params["file"] = "test/data/natural_earth.tif";
    std::shared_ptr<mapnik::datasource> ds = mapnik::datasource_cache::instance().create(params);
    lyr.set_datasource(ds);
    map.add_layer(lyr);
    mapnik::request req(512, 512, bbox);
    req.set_buffer_size(map.buffer_size());
    mapnik::vector_tile_impl::processor<mapnik::vector_tile_impl::backend_pbf> encoder(
        backend, map, req, 1.0, 0, 0, 1, "jpeg", mapnik::SCALING_BILINEAR);
    encoder.apply(0.0);

    std::string key("");
    CHECK(false == mapnik::vector_tile_impl::is_solid_extent(tile,key));
    CHECK("" == key);
    std::string const& ras_buffer = check_raster_layer(tile);

    if (!mapnik::util::exists("test/fixtures/expected-2.jpeg"))
    {
        std::ofstream file("test/fixtures/expected-2.jpeg", std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file)
        {
            throw std::runtime_error("could not write image");
        }
        file << ras_buffer;
        file.close();
    }
    std::unique_ptr<mapnik::image_reader> reader = open_raster(ras_buffer);
    mapnik::image_rgba8 decoded_image(reader->width(), reader->height());
    reader->read(0, 0, decoded_image);
    check_against_expected(decoded_image, "test/fixtures/expected-2.jpeg", "test/fixtures/actual-2.jpeg", "jpeg");

    std::size_t expected_image_size = 25856;
    int expected_vtile_size = 25882;
    CHECK(expected_image_size == ras_buffer.size());
    CHECK(expected_vtile_size == tile.ByteSize());

    std::string buffer;
    CHECK(tile.SerializeToString(&buffer));
    CHECK(expected_vtile_size == buffer.size());

    mapnik::Map map2(512, 512, "epsg:3857");
    map2.set_buffer_size(256);
    vector_tile::Tile tile2;
    CHECK(tile2.ParseFromString(buffer));
    std::string key2("");
    CHECK(false == mapnik::vector_tile_impl::is_solid_extent(tile,key2));
    CHECK("" == key2);
    CHECK(expected_image_size == check_raster_layer(tile2).size());
    vector_tile::Tile_Layer const& layer2 = layer_0(tile2);

    mapnik::layer lyr2("layer", map2.srs());
    std::shared_ptr<mapnik::vector_tile_impl::tile_datasource> ds2 =
        std::make_shared<mapnik::vector_tile_impl::tile_datasource>(layer2, 0, 0, 1, map2.width(), false);
    lyr2.set_datasource(ds2);
    lyr2.add_style("style");
    map2.add_layer(lyr2);
    load_style(map2, "test/data/raster_style.xml");
    map2.zoom_to_box(bbox);
    mapnik::image_rgba8 rendered_image(map2.width(), map2.height());
    mapnik::agg_renderer<mapnik::image_rgba8> renderer(map2, rendered_image, 1.0, 0, 0);
    renderer.apply(0.0);

    check_rendered(rendered_image, "test/fixtures/expected-2.png", "test/fixtures/actual-2.png");
}

TEST_CASE("vector tile output 2", "should be able to overzoom raster")
{
    mapnik::datasource_cache::instance().register_datasources(MAPNIK_INPUT_PLUGINS, false);
    vector_tile::Tile tile;
    mapnik::box2d<double> const bbox = tile_box(256, 0, 0, 0);
    {
        mapnik::vector_tile_impl::backend_pbf backend(tile, 16);
        mapnik::Map map(256, 256, "epsg:3857");
        map.set_buffer_size(1024);
        mapnik::layer lyr("layer", map.srs());
        mapnik::parameters params;
        params["type"] = "gdal";
        std::ostringstream s;
        s << std::fixed << std::setprecision(16)
          << bbox.minx() << ',' << bbox.miny() << ','
          << bbox.maxx() << ',' << bbox.maxy();
        params["extent"] = s.str();
        params["file"] = "test/data/256x256.png";
        lyr.set_datasource(mapnik::datasource_cache::instance().create(params));
        map.add_layer(lyr);
        mapnik::request req(256, 256, bbox);
        req.set_buffer_size(map.buffer_size());
        mapnik::vector_tile_impl::processor<mapnik::vector_tile_impl::backend_pbf> encoder(
            backend, map, req, 1.0, 0, 0, 1, "jpeg", mapnik::SCALING_BILINEAR);
        encoder.apply(0.0);
    }

    std::string const& ras_buffer = check_raster_layer(tile);
    std::size_t expected_image_size = 13255;
    int expected_vtile_size = 13278;
    CHECK(expected_image_size == ras_buffer.size());
    CHECK(expected_vtile_size == tile.ByteSize());

    std::string buffer;
    CHECK(tile.SerializeToString(&buffer));
    CHECK(expected_vtile_size == buffer.size());

    vector_tile::Tile tile2;
    CHECK(tile2.ParseFromString(buffer));
    CHECK(expected_image_size == check_raster_layer(tile2).size());
    vector_tile::Tile_Layer const& layer2 = layer_0(tile2);

    mapnik::box2d<double> const overzoom_box = tile_box(256, 0, 1, 2);
    mapnik::Map map(256, 256, "epsg:3857");
    map.set_buffer_size(1024);
    mapnik::layer lyr("layer", map.srs());
    std::shared_ptr<mapnik::vector_tile_impl::tile_datasource> ds =
        std::make_shared<mapnik::vector_tile_impl::tile_datasource>(layer2, 0, 0, 0, 256, false);
    lyr.set_datasource(ds);
    lyr.add_style("style");
    map.add_layer(lyr);
    load_style(map, "test/data/raster_style.xml");
    map.zoom_to_box(overzoom_box);
    mapnik::image_rgba8 im(map.width(), map.height());
    mapnik::agg_renderer<mapnik::image_rgba8> ren(map, im, 1.0, 0, 0);
    ren.apply(0.0);

    check_rendered(im, "test/fixtures/expected-3.png", "test/fixtures/actual-3.png");
}

#pragma GCC diagnostic pop
