#ifndef TOLVEK_TEST_UNIT_MAP_BUILDER_HPP
#define TOLVEK_TEST_UNIT_MAP_BUILDER_HPP

// Small mapnik maps built in the tests: memory datasources of features with
// hand-made geometries, attributes and rasters, and the tile they encode to.

#include "backend_pbf.hpp"
#include "processor.hpp"
#include "vector_tile.pb.h"

#include <mapnik/feature.hpp>
#include <mapnik/feature_factory.hpp>
#include <mapnik/geometry.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/map.hpp>
#include <mapnik/memory_datasource.hpp>
#include <mapnik/params.hpp>
#include <mapnik/raster.hpp>
#include <mapnik/request.hpp>
#include <mapnik/unicode.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_map {

namespace geom = mapnik::geometry;

inline std::shared_ptr<mapnik::memory_datasource> memory_ds()
{
    mapnik::parameters params;
    params["type"] = "memory";
    return std::make_shared<mapnik::memory_datasource>(params);
}

// A feature with the given id and geometry; attributes are added with put().
inline mapnik::feature_ptr feature(mapnik::value_integer id, geom::geometry<double> g)
{
    auto ctx = std::make_shared<mapnik::context_type>();
    auto f = std::make_shared<mapnik::feature_impl>(ctx, id);
    f->set_geometry(std::move(g));
    return f;
}

inline mapnik::value text(std::string const& utf8)
{
    return mapnik::value(mapnik::value_unicode_string::fromUTF8(utf8));
}

template <typename Image>
mapnik::feature_ptr raster_feature(mapnik::value_integer id, mapnik::box2d<double> const& box, Image img)
{
    auto f = feature(id, geom::geometry_empty());
    f->set_raster(std::make_shared<mapnik::raster>(box, std::move(img), 1.0));
    return f;
}

// mapnik's memory datasource measures its envelope on geometries only: give a
// datasource of raster features the envelope of its rasters.
inline void envelope_from_rasters(mapnik::memory_datasource & ds, std::vector<mapnik::feature_ptr> const& features)
{
    mapnik::box2d<double> box;
    for (auto const& f : features)
    {
        ds.push(f);
        if (box.valid()) box.expand_to_include(f->get_raster()->ext_);
        else box = f->get_raster()->ext_;
    }
    ds.set_envelope(box);
}

inline geom::line_string<double> line(std::initializer_list<geom::point<double>> pts)
{
    geom::line_string<double> l;
    for (auto const& p : pts) l.push_back(p);
    return l;
}

inline geom::multi_point<double> mpoint(std::initializer_list<geom::point<double>> pts)
{
    geom::multi_point<double> m;
    for (auto const& p : pts) m.push_back(p);
    return m;
}

inline geom::linear_ring<double> ring(std::initializer_list<geom::point<double>> pts)
{
    geom::linear_ring<double> r;
    for (auto const& p : pts) r.push_back(p);
    return r;
}

// Axis-parallel closed square ring, counter-clockwise in map units.
inline geom::linear_ring<double> square(double x0, double y0, double x1, double y1)
{
    return ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
}

inline geom::polygon<double> polygon(geom::linear_ring<double> exterior,
                                     std::vector<geom::linear_ring<double>> holes = {})
{
    geom::polygon<double> p;
    p.set_exterior_ring(std::move(exterior));
    for (auto & h : holes) p.add_hole(std::move(h));
    return p;
}

inline mapnik::layer layer(std::string const& name,
                           std::shared_ptr<mapnik::memory_datasource> ds,
                           std::string const& srs = "epsg:3857")
{
    mapnik::layer lyr(name, srs);
    if (ds) lyr.set_datasource(ds);
    return lyr;
}

struct encode_options
{
    unsigned multiplier = 1;
    unsigned tolerance = 0;
    std::string image_format = "png";
    double scale_denom = 0.0;
    double scale_factor = 1.0;
    mapnik::scaling_method_e scaling = mapnik::SCALING_BILINEAR;
    unsigned offset_x = 0;
    unsigned offset_y = 0;
};

// Encodes the map for the request into a fresh tile. The default request
// covers (0, 0) to (256, 256) in mercator metres at 256 x 256 pixels, so one
// map unit is one pixel and pixel y = 256 - y.
// encode_into keeps what was written before an exception in the caller's tile.
inline void encode_into(vector_tile::Tile & tile,
                        mapnik::Map const& map,
                        mapnik::request const& req,
                        encode_options const& opts = encode_options())
{
    mapnik::vector_tile_impl::backend_pbf backend(tile, opts.multiplier);
    mapnik::vector_tile_impl::processor<mapnik::vector_tile_impl::backend_pbf> proc(
        backend, map, req, opts.scale_factor, opts.offset_x, opts.offset_y, opts.tolerance, opts.image_format,
        opts.scaling);
    proc.apply(opts.scale_denom);
}

inline vector_tile::Tile encode(mapnik::Map const& map,
                                mapnik::request const& req,
                                encode_options const& opts = encode_options())
{
    vector_tile::Tile tile;
    encode_into(tile, map, req, opts);
    return tile;
}

inline mapnik::Map map_256()
{
    return mapnik::Map(256, 256, "epsg:3857");
}

inline mapnik::request request_256(int buffer_size = 0)
{
    mapnik::request req(256, 256, mapnik::box2d<double>(0, 0, 256, 256));
    req.set_buffer_size(buffer_size);
    return req;
}

inline std::vector<unsigned> words(vector_tile::Tile_Feature const& feature)
{
    return {feature.geometry().begin(), feature.geometry().end()};
}

inline std::vector<unsigned> tags(vector_tile::Tile_Feature const& feature)
{
    return {feature.tags().begin(), feature.tags().end()};
}

inline std::vector<std::string> keys(vector_tile::Tile_Layer const& layer)
{
    return {layer.keys().begin(), layer.keys().end()};
}

} // namespace test_map

#endif
