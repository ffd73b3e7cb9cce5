// Reprojected rasters against PROJ, pixel by pixel: a lon/lat world raster
// whose every pixel's colour gives its column and row, read through mapnik's
// GDAL plugin (which cuts the raster to each box it is asked for) and held
// whole as one feature of a memory datasource, encoded into tiles of polar,
// transverse and shifted maps. Each tile pixel's centre goes through PROJ
// into lon/lat, apart from the encoder, and the source pixel under it is
// compared with the one the tile shows.

#include "map_builder.hpp"

#include <catch/catch.hpp>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <proj.h>

#include <mapnik/datasource_cache.hpp>
#include <mapnik/image_any.hpp>
#include <mapnik/image_reader.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace test_map;

namespace {

int const columns = 1440;
int const rows = 720;

std::uint32_t numbered_pixel(int column, int row)
{
    return static_cast<std::uint32_t>(row * columns + column) | 0xff000000u;
}

mapnik::image_rgba8 numbered_world()
{
    mapnik::image_rgba8 img(columns, rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) img(x, y) = numbered_pixel(x, y);
    return img;
}

// The numbered world as an RGBA GeoTIFF in lon/lat, written once and removed
// at exit.
class numbered_geotiff
{
public:
    numbered_geotiff()
        : path((std::filesystem::temp_directory_path() /
                ("tolvek_numbered_world_" + std::to_string(::getpid()) + ".tif"))
                   .string())
    {
        GDALAllRegister();
        char const* options[] = {"PHOTOMETRIC=RGB", "ALPHA=YES", nullptr};
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), columns, rows, 4, GDT_Byte,
                                     const_cast<char **>(options));
        if (!ds) throw std::runtime_error("cannot write " + path);
        double transform[6] = {-180.0, 360.0 / columns, 0.0, 90.0, 0.0, -180.0 / rows};
        GDALSetGeoTransform(ds, transform);
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, 4326);
        char * wkt = nullptr;
        OSRExportToWkt(srs, &wkt);
        GDALSetProjection(ds, wkt);
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
        mapnik::image_rgba8 const world = numbered_world();
        std::vector<unsigned char> band(static_cast<std::size_t>(columns) * rows);
        for (int b = 0; b < 4; ++b)
        {
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x) band[y * columns + x] = (world(x, y) >> (8 * b)) & 0xff;
            if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, 0, columns, rows, band.data(), columns, rows,
                             GDT_Byte, 0, 0) != CE_None)
            {
                throw std::runtime_error("cannot write " + path);
            }
        }
        GDALClose(ds);
    }
    ~numbered_geotiff() { std::remove(path.c_str()); }

    std::string const path;
};

std::string const& geotiff_path()
{
    static numbered_geotiff const file;
    return file.path;
}

enum class held
{
    by_gdal,
    whole
};

std::shared_ptr<mapnik::datasource> numbered_source(held how)
{
    if (how == held::by_gdal)
    {
        mapnik::datasource_cache::instance().register_datasources(MAPNIK_INPUT_PLUGINS, false);
        mapnik::parameters params;
        params["type"] = "gdal";
        params["file"] = geotiff_path();
        return mapnik::datasource_cache::instance().create(params);
    }
    auto ds = memory_ds();
    envelope_from_rasters(*ds, {raster_feature(1, mapnik::box2d<double>(-180, -90, 180, 90), numbered_world())});
    return ds;
}

// Points of the map's projection in lon/lat, by PROJ alone.
class to_lonlat
{
public:
    explicit to_lonlat(std::string const& srs) : context(proj_context_create())
    {
        PJ * raw = proj_create_crs_to_crs(context, srs.c_str(), "EPSG:4326", nullptr);
        REQUIRE(raw);
        transformation = proj_normalize_for_visualization(context, raw);
        proj_destroy(raw);
        REQUIRE(transformation);
    }
    ~to_lonlat()
    {
        proj_destroy(transformation);
        proj_context_destroy(context);
    }
    to_lonlat(to_lonlat const&) = delete;
    to_lonlat & operator=(to_lonlat const&) = delete;

    // In place; a point without an image becomes infinite.
    void operator()(std::vector<double> & x, std::vector<double> & y) const
    {
        proj_trans_generic(transformation, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double),
                           y.size(), nullptr, 0, 0, nullptr, 0, 0);
    }

private:
    PJ_CONTEXT * context;
    PJ * transformation;
};

struct counts
{
    long covered = 0;
    long transparent = 0;
    long misplaced = 0;
    int failed = 0;
    std::string failure; // the first

    counts & operator+=(counts const& o)
    {
        covered += o.covered;
        transparent += o.transparent;
        misplaced += o.misplaced;
        failed += o.failed;
        if (failure.empty()) failure = o.failure;
        return *this;
    }
};

// The source column and row (fractional) under each point, or nothing.
struct source_point
{
    double column;
    double row;
    bool inside;
};

std::vector<source_point> source_points(to_lonlat const& project, std::vector<double> x, std::vector<double> y)
{
    project(x, y);
    std::vector<source_point> points(x.size());
    for (std::size_t k = 0; k < x.size(); ++k)
    {
        double const column = (x[k] + 180.0) / 360.0 * columns;
        double const row = (90.0 - y[k]) / 180.0 * rows;
        bool const inside = std::isfinite(x[k]) && std::isfinite(y[k]) && std::abs(x[k]) <= 180.0 + 1e-9 &&
                            std::abs(y[k]) <= 90.0;
        points[k] = {column, row, inside};
    }
    return points;
}

// The source pixels under the corners and centres of a tile's pixels.
class tile_oracle
{
public:
    static constexpr int size = 256;

    tile_oracle(to_lonlat const& project, mapnik::box2d<double> const& box)
    {
        std::vector<double> x;
        std::vector<double> y;
        for (int j = 0; j <= size; ++j)
        {
            for (int i = 0; i <= size; ++i)
            {
                x.push_back(box.minx() + i * box.width() / size);
                y.push_back(box.maxy() - j * box.height() / size);
            }
        }
        corners = source_points(project, x, y);
        x.clear();
        y.clear();
        for (int j = 0; j < size; ++j)
        {
            for (int i = 0; i < size; ++i)
            {
                x.push_back(box.minx() + (i + 0.5) * box.width() / size);
                y.push_back(box.maxy() - (j + 0.5) * box.height() / size);
            }
        }
        centres = source_points(project, x, y);
    }

    // Over the pixels whose centre lies over the source, those `img` leaves
    // transparent; over every pixel drawn, those that show a source pixel
    // more than one column or row away from those under the pixel's centre
    // and corners (columns taken around the world).
    counts count(mapnik::image_rgba8 const& img) const
    {
        counts result;
        for (int j = 0; j < size; ++j)
        {
            for (int i = 0; i < size; ++i)
            {
                source_point const& centre = centres[j * size + i];
                std::uint32_t const p = img(i, j);
                bool const drawn = (p >> 24) != 0;
                if (centre.inside)
                {
                    ++result.covered;
                    if (!drawn) ++result.transparent;
                }
                if (!drawn) continue;
                source_point const* points[5] = {&centre, &corners[j * (size + 1) + i],
                                                 &corners[j * (size + 1) + i + 1], &corners[(j + 1) * (size + 1) + i],
                                                 &corners[(j + 1) * (size + 1) + i + 1]};
                double reference = 0;
                bool any = false;
                double c0 = 0, c1 = 0, r0 = 0, r1 = 0;
                for (source_point const* q : points)
                {
                    if (!q->inside) continue;
                    double column = q->column;
                    if (!any) reference = column;
                    column += columns * std::round((reference - column) / columns);
                    c0 = any ? std::min(c0, column) : column;
                    c1 = any ? std::max(c1, column) : column;
                    r0 = any ? std::min(r0, q->row) : q->row;
                    r1 = any ? std::max(r1, q->row) : q->row;
                    any = true;
                }
                int const index = static_cast<int>(p & 0xffffff);
                double column = index % columns + 0.5;
                double const row = index / columns + 0.5;
                column += columns * std::round((reference - column) / columns);
                bool const placed = any && (p >> 24) == 255 && index < columns * rows && column >= c0 - 1.5 &&
                                    column <= c1 + 1.5 && row >= r0 - 1.5 && row <= r1 + 1.5;
                if (!placed) ++result.misplaced;
            }
        }
        return result;
    }

private:
    std::vector<source_point> corners;
    std::vector<source_point> centres;
};

// Encodes the tile `box` of a map in `srs` with the numbered layer, nearest
// neighbour, and counts its pixels; a tile that throws counts as failed.
counts count_tile(std::string const& srs, tile_oracle const& oracle, held how, mapnik::box2d<double> const& box)
{
    int const size = tile_oracle::size;
    mapnik::Map map(size, size, srs);
    mapnik::layer lyr("numbered", "epsg:4326");
    lyr.set_datasource(numbered_source(how));
    map.add_layer(lyr);
    encode_options opts;
    opts.scaling = mapnik::SCALING_NEAR;
    vector_tile::Tile tile;
    try
    {
        encode_into(tile, map, mapnik::request(size, size, box), opts);
    }
    catch (std::exception const& e)
    {
        counts failed;
        failed.failure = "tile " + box.to_string() + ": " + e.what();
        failed.failed = 1;
        return failed;
    }
    mapnik::image_rgba8 img(size, size);
    if (tile.layers_size() == 1 && tile.layers(0).features_size() == 1)
    {
        std::string const& bytes = tile.layers(0).features(0).raster();
        std::unique_ptr<mapnik::image_reader> reader(mapnik::get_image_reader(bytes.data(), bytes.size()));
        REQUIRE(reader);
        mapnik::image_any any = reader->read(0, 0, size, size);
        REQUIRE(any.is<mapnik::image_rgba8>());
        img = std::move(mapnik::util::get<mapnik::image_rgba8>(any));
    }
    return oracle.count(img);
}

// The tiles of zooms 0 to 3 over the square of side 2 * half about (cx, cy).
std::vector<mapnik::box2d<double>> pyramid(double cx, double cy, double half)
{
    std::vector<mapnik::box2d<double>> boxes;
    for (int z = 0; z <= 3; ++z)
    {
        int const n = 1 << z;
        double const side = 2 * half / n;
        for (int row = 0; row < n; ++row)
        {
            for (int column = 0; column < n; ++column)
            {
                boxes.emplace_back(cx - half + column * side, cy + half - (row + 1) * side,
                                   cx - half + (column + 1) * side, cy + half - row * side);
            }
        }
    }
    return boxes;
}

char const* const polar_laea = "+proj=laea +lat_0=90 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";

} // namespace

TEST_CASE("raster placement: tiles across a seam show both sides", "[placement]")
{
    // Tiles whose box crosses the antimeridian in lon/lat, for which the
    // GDAL plugin hands the raster cut to each side; and the tiles of zoom 3
    // at the west and east edges of a mercator world centred on 150 E, whose
    // seam (30 W) the lon/lat raster spans.
    double const world = 20037508.342789244;
    double const side = world / 4;
    struct
    {
        char const* srs;
        mapnik::box2d<double> box;
    } const cases[] = {
        {"epsg:3031", {-1084950, -3254850, 0, -2169900}},
        {"epsg:3413", {-6490221, 4326814, -4326814, 6490221}},
        {"epsg:3832", {2489034, 5005898, 4991983, 7508848}},
        {"epsg:3832", {-world, 0, -world + side, side}},
        {"epsg:3832", {world - side, 0, world, side}},
    };
    for (auto const& c : cases)
    {
        to_lonlat const project(c.srs);
        tile_oracle const oracle(project, c.box);
        for (held how : {held::by_gdal, held::whole})
        {
            INFO(c.srs << " tile " << c.box.to_string() << (how == held::by_gdal ? ", GDAL" : ", held whole"));
            counts const n = count_tile(c.srs, oracle, how, c.box);
            INFO("covered " << n.covered << ", transparent " << n.transparent << ", misplaced " << n.misplaced << " "
                            << n.failure);
            CHECK(n.failed == 0);
            CHECK(n.covered > 0);
            CHECK(n.transparent <= n.covered / 200);
            CHECK(n.misplaced <= n.covered / 200);
        }
    }
}

TEST_CASE("raster placement: zooms 0 to 3 of polar, transverse and shifted maps", "[placement]")
{
    // Each map's tiles over a square about its world: the polar ones about
    // the pole, the shifted mercator's about its whole world, the UTM zone's
    // about its origin, the Lambert map's about its disc.
    struct
    {
        char const* srs;
        std::vector<mapnik::box2d<double>> tiles;
    } const cases[] = {
        {"epsg:3413", pyramid(0, 0, 8653628)},
        {"epsg:3031", pyramid(0, 0, 4339800)},
        {"epsg:3832", pyramid(0, 0, 20037508.342789244)},
        {"epsg:32633", pyramid(500000, 0, 10000000)},
        {polar_laea, pyramid(0, 0, 12756274)},
    };
    for (auto const& c : cases)
    {
        to_lonlat const project(c.srs);
        counts totals[2];
        for (mapnik::box2d<double> const& box : c.tiles)
        {
            tile_oracle const oracle(project, box);
            totals[0] += count_tile(c.srs, oracle, held::by_gdal, box);
            totals[1] += count_tile(c.srs, oracle, held::whole, box);
        }
        for (held how : {held::by_gdal, held::whole})
        {
            INFO(c.srs << (how == held::by_gdal ? ", GDAL" : ", held whole"));
            counts const& total = totals[how == held::by_gdal ? 0 : 1];
            INFO("covered " << total.covered << ", transparent " << total.transparent << ", misplaced "
                            << total.misplaced << ", failed tiles " << total.failed << " " << total.failure);
            CHECK(total.failed == 0);
            CHECK(total.transparent <= total.covered / 100);
            CHECK(total.misplaced <= total.covered / 100);
        }
    }
}
