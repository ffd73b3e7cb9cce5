// Writes the fuzz targets' seed corpus: tiles that the encoder writes from
// small maps, into OUT/tile, and the geometry fields of their vector
// features as packed varints, into OUT/geometry.
//
//     make_fuzz_corpus OUT

#include "map_builder.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

using namespace test_map;

namespace {

// Points, lines and polygons, single and multi, with attributes of every kind.
mapnik::layer shapes()
{
    auto ds = memory_ds();
    auto add = [&](mapnik::value_integer id, geom::geometry<double> g) {
        mapnik::feature_ptr f = feature(id, std::move(g));
        f->put_new("name", text("feature " + std::to_string(id)));
        f->put_new("rank", mapnik::value_integer(id * 1000));
        f->put_new("ratio", mapnik::value_double(id / 3.0));
        f->put_new("even", mapnik::value_bool(id % 2 == 0));
        ds->push(f);
    };
    add(1, geom::point<double>(20, 30));
    add(2, mpoint({{40, 40}, {60, 50}, {250, 5}}));
    add(3, line({{10, 200}, {80, 220}, {120, 180}}));
    geom::multi_line_string<double> lines;
    lines.push_back(line({{-20, 100}, {300, 110}}));
    lines.push_back(line({{100, -10}, {110, 300}}));
    add(4, lines);
    add(5, polygon(square(130, 130, 230, 230), {ring({{150, 150}, {150, 200}, {200, 200}, {150, 150}})}));
    geom::multi_polygon<double> polygons;
    polygons.push_back(polygon(square(5, 5, 25, 25)));
    polygons.push_back(polygon(square(200, 20, 240, 60)));
    add(6, polygons);
    return layer("shapes", ds);
}

// One polygon over the whole tile and beyond: a solid tile.
mapnik::layer cover()
{
    auto ds = memory_ds();
    ds->push(feature(1, polygon(square(-64, -64, 320, 320))));
    return layer("cover", ds);
}

// A raster of 8 x 8 pixels in the middle of the tile.
mapnik::layer picture()
{
    mapnik::image_rgba8 image(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) image(x, y) = 0xff000000u | (x * 32u) | (y * 32u << 8);
    auto ds = memory_ds();
    mapnik::feature_ptr f = raster_feature(7, mapnik::box2d<double>(64, 64, 192, 192), std::move(image));
    f->put_new("name", text("picture"));
    envelope_from_rasters(*ds, {f});
    return layer("picture", ds);
}

// The map covers (0, 0) to (256, 256) in mercator metres; rasters come out
// request-sized, so the tiles with rasters ask for 32 pixels.
vector_tile::Tile encode_layers(std::initializer_list<mapnik::layer> layers,
                                int request_size = 256,
                                std::string const& image_format = "png")
{
    mapnik::Map map = map_256();
    for (mapnik::layer const& l : layers) map.add_layer(l);
    encode_options opts;
    opts.multiplier = 16;
    opts.image_format = image_format;
    mapnik::request const req(request_size, request_size, mapnik::box2d<double>(0, 0, 256, 256));
    return encode(map, req, opts);
}

void write_file(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string packed_words(vector_tile::Tile_Feature const& feature)
{
    std::string bytes;
    {
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream out(&stream);
        for (std::uint32_t word : feature.geometry()) out.WriteVarint32(word);
    }
    return bytes;
}

void write_tile(std::filesystem::path const& out, std::string const& name, vector_tile::Tile const& tile)
{
    write_file(out / "tile" / (name + ".tile"), tile.SerializeAsString());
    for (vector_tile::Tile_Layer const& l : tile.layers())
    {
        for (int i = 0; i < l.features_size(); ++i)
        {
            if (l.features(i).geometry_size() == 0) continue;
            write_file(out / "geometry" / (name + "-" + l.name() + "-" + std::to_string(i) + ".words"),
                       packed_words(l.features(i)));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " OUT\n";
        return 2;
    }
    std::filesystem::path const out(argv[1]);
    std::filesystem::create_directories(out / "tile");
    std::filesystem::create_directories(out / "geometry");
    write_tile(out, "shapes", encode_layers({shapes()}));
    write_tile(out, "cover", encode_layers({cover()}));
    for (char const* format : {"png", "jpeg", "webp", "tiff"})
    {
        write_tile(out, std::string("picture-") + format, encode_layers({picture()}, 32, format));
    }
    write_tile(out, "mixed", encode_layers({shapes(), picture(), cover()}, 32));
    return 0;
}
