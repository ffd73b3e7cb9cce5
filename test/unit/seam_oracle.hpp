#ifndef TOLVEK_TEST_UNIT_SEAM_ORACLE_HPP
#define TOLVEK_TEST_UNIT_SEAM_ORACLE_HPP

// What a tile of a layer in another projection than the map's should show,
// from PROJ called directly, point by point and pixel by pixel, against what
// the encoder wrote: points missing, misplaced or beyond the buffer, and
// polygon and line pixels missing or spurious.

#include "map_builder.hpp"

#include <mapnik/box2d.hpp>
#include <mapnik/geometry.hpp>
#include <mapnik/memory_datasource.hpp>

#include <proj.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace seam_oracle {

namespace geom = mapnik::geometry;

// PROJ's transformation from the map's projection into the layer's,
// longitude first.
class transformation
{
public:
    transformation(std::string const& map_srs, std::string const& layer_srs)
        : context(proj_context_create(), proj_context_destroy), pj(nullptr, proj_destroy)
    {
        // A point without an image is an answer here, not an error to log.
        proj_log_level(context.get(), PJ_LOG_NONE);
        PJ * const crs_to_crs = proj_create_crs_to_crs(context.get(), map_srs.c_str(), layer_srs.c_str(), nullptr);
        if (!crs_to_crs) throw std::runtime_error("no transformation from " + map_srs + " to " + layer_srs);
        pj.reset(proj_normalize_for_visualization(context.get(), crs_to_crs));
        proj_destroy(crs_to_crs);
        if (!pj) throw std::runtime_error("no transformation from " + map_srs + " to " + layer_srs);
    }

    // False where the point has no finite image.
    bool into_layer(double & x, double & y) const { return project(PJ_FWD, x, y); }
    bool into_map(double & x, double & y) const { return project(PJ_INV, x, y); }

private:
    bool project(PJ_DIRECTION direction, double & x, double & y) const
    {
        proj_errno_reset(pj.get());
        PJ_COORD const c = proj_trans(pj.get(), direction, proj_coord(x, y, 0, 0));
        x = c.xy.x;
        y = c.xy.y;
        return std::isfinite(x) && std::isfinite(y);
    }

    std::unique_ptr<PJ_CONTEXT, PJ_CONTEXT * (*)(PJ_CONTEXT *)> context;
    std::unique_ptr<PJ, PJ * (*)(PJ *)> pj;
};

unsigned const multiplier = 16;
int const buffer = 16;

// One layer of the given features, in its projection, encoded for a
// 256 x 256 tile of the map with 16 pixels of buffer and 16 tile units a
// pixel. A datasource built without a box check hands out every feature
// whatever the query's box.
inline vector_tile::Tile encode(std::string const& map_srs,
                                std::string const& layer_srs,
                                mapnik::box2d<double> const& extent,
                                std::vector<geom::geometry<double>> const& geometries,
                                bool bbox_check = true)
{
    mapnik::parameters params;
    params["type"] = "memory";
    if (!bbox_check) params["bbox_check"] = "false";
    auto ds = std::make_shared<mapnik::memory_datasource>(params);
    for (std::size_t i = 0; i < geometries.size(); ++i)
    {
        ds->push(test_map::feature(static_cast<mapnik::value_integer>(i), geometries[i]));
    }
    mapnik::Map map(256, 256, map_srs);
    map.add_layer(test_map::layer("layer", ds, layer_srs));
    mapnik::request req(256, 256, extent);
    req.set_buffer_size(buffer);
    test_map::encode_options opts;
    opts.multiplier = multiplier;
    return test_map::encode(map, req, opts);
}

// A feature's paths in request pixels (y down), and whether its command
// stream begins with a move-to.
struct decoded
{
    std::vector<std::vector<geom::point<double>>> paths;
    bool starts_with_move = false;
};

inline decoded decode(vector_tile::Tile_Feature const& f)
{
    decoded d;
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto const unzigzag = [](std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); };
    d.starts_with_move = f.geometry_size() > 0 && (f.geometry(0) & 7) == 1;
    for (int i = 0; i < f.geometry_size();)
    {
        std::uint32_t const word = f.geometry(i++);
        std::uint32_t const command = word & 7;
        if (command == 7)
        {
            if (!d.paths.empty() && !d.paths.back().empty()) d.paths.back().push_back(d.paths.back().front());
            continue;
        }
        for (std::uint32_t n = word >> 3; n > 0 && i + 1 < f.geometry_size(); --n)
        {
            x += unzigzag(f.geometry(i++));
            y += unzigzag(f.geometry(i++));
            if (command == 1 || d.paths.empty()) d.paths.emplace_back();
            d.paths.back().push_back({static_cast<double>(x) / multiplier, static_cast<double>(y) / multiplier});
        }
    }
    return d;
}

// Even-odd over every ring.
template <typename Rings>
bool inside(Rings const& rings, double x, double y)
{
    bool in = false;
    for (auto const& ring : rings)
    {
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        {
            auto const& a = ring[i];
            auto const& b = ring[j];
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
        }
    }
    return in;
}

inline std::vector<geom::linear_ring<double>> rings_of(geom::polygon<double> const& p)
{
    std::vector<geom::linear_ring<double>> rings{p.exterior_ring};
    for (auto const& hole : p.interior_rings) rings.push_back(hole);
    return rings;
}

// Map units of a pixel position of the request.
inline void map_of_pixel(mapnik::box2d<double> const& extent, double px, double py, double & x, double & y)
{
    x = extent.minx() + px * extent.width() / 256.0;
    y = extent.maxy() - py * extent.height() / 256.0;
}

struct tally
{
    std::size_t expected = 0; // pixels or points that should be there
    std::size_t missing = 0;
    std::size_t spurious = 0;  // pixels drawn that should not be; points beyond the buffer
    std::size_t misplaced = 0; // points
    std::size_t features_without_move = 0;

    tally & operator+=(tally const& o)
    {
        expected += o.expected;
        missing += o.missing;
        spurious += o.spurious;
        misplaced += o.misplaced;
        features_without_move += o.features_without_move;
        return *this;
    }
};

inline std::size_t without_move(vector_tile::Tile const& tile)
{
    std::size_t n = 0;
    for (auto const& l : tile.layers())
    {
        for (auto const& f : l.features()) n += decode(f).starts_with_move ? 0 : 1;
    }
    return n;
}

// The pixels of one tile, every `step`-th in each direction, where a polygon
// of the layer lies (each pixel centre taken into the layer's units and
// tested in the polygon) against where the tile's polygons lie. Pixels next
// to the polygon's edge (a neighbour of the sample grid differs) are not
// counted.
inline tally polygon_pixels(std::string const& map_srs,
                            std::string const& layer_srs,
                            mapnik::box2d<double> const& extent,
                            std::vector<geom::polygon<double>> const& polygons,
                            int step = 1)
{
    transformation const prj(map_srs, layer_srs);
    vector_tile::Tile const tile =
        encode(map_srs, layer_srs, extent, std::vector<geom::geometry<double>>(polygons.begin(), polygons.end()));
    // Each feature's rings, even-odd within the feature.
    std::vector<std::vector<std::vector<geom::point<double>>>> drawn;
    for (auto const& l : tile.layers())
    {
        for (auto const& f : l.features()) drawn.push_back(decode(f).paths);
    }
    auto const in_drawn = [&](double x, double y) {
        for (auto const& rings : drawn)
        {
            if (inside(rings, x, y)) return true;
        }
        return false;
    };
    mapnik::box2d<double> bounds;
    for (auto const& p : polygons)
    {
        for (auto const& v : p.exterior_ring)
        {
            if (bounds.valid()) bounds.expand_to_include(v.x, v.y);
            else bounds.init(v.x, v.y, v.x, v.y);
        }
    }
    auto const in_source = [&](double x, double y) {
        if (!bounds.contains(x, y)) return false;
        for (auto const& p : polygons)
        {
            if (inside(rings_of(p), x, y)) return true;
        }
        return false;
    };
    int const n = 256 / step + 2; // one sample beyond each edge
    std::vector<char> truth(static_cast<std::size_t>(n * n));
    auto const centre = [&](int i) { return (i - 1) * step + 0.5 * step; };
    for (int j = 0; j < n; ++j)
    {
        for (int i = 0; i < n; ++i)
        {
            double x = 0;
            double y = 0;
            map_of_pixel(extent, centre(i), centre(j), x, y);
            truth[static_cast<std::size_t>(j * n + i)] = prj.into_layer(x, y) && in_source(x, y);
        }
    }
    tally t;
    t.features_without_move = without_move(tile);
    for (int j = 1; j + 1 < n; ++j)
    {
        for (int i = 1; i + 1 < n; ++i)
        {
            char const expected = truth[static_cast<std::size_t>(j * n + i)];
            bool edge = false;
            for (int dj = -1; dj <= 1; ++dj)
            {
                for (int di = -1; di <= 1; ++di) edge = edge || truth[static_cast<std::size_t>((j + dj) * n + i + di)] != expected;
            }
            if (edge) continue;
            bool const shown = in_drawn(centre(i), centre(j));
            if (expected) ++t.expected;
            if (expected && !shown) ++t.missing;
            if (!expected && shown) ++t.spurious;
        }
    }
    return t;
}

using pixel_set = std::set<std::pair<int, int>>;

// The tile's pixels a run of points passes through, sampled at most a
// quarter of a pixel apart; `at(s)` gives the point at s in [0, 1] in
// pixels, or false where it has none.
template <typename At>
void trace(pixel_set & pixels, At const& at)
{
    double s = 0;
    double step = 1e-3;
    double px = 0;
    double py = 0;
    bool had = false;
    while (s <= 1.0)
    {
        double x = 0;
        double y = 0;
        if (at(s, x, y))
        {
            double const apart = had ? std::hypot(x - px, y - py) : 0.0;
            if (apart > 0.25 && step > 1e-12)
            {
                s -= step;
                step *= 0.5;
                s += step;
                continue;
            }
            if (x >= 0 && x < 256 && y >= 0 && y < 256)
            {
                pixels.insert({static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))});
            }
            px = x;
            py = y;
            had = true;
            if (apart < 0.1 && step < 1e-3) step *= 2;
        }
        else
        {
            had = false;
        }
        s += step;
    }
}

// Pixels of one tile a line of the layer passes through (every point of it
// taken into the map with PROJ) against those the tile's lines pass through;
// a pixel next to one of the other set counts as found.
inline tally line_pixels(std::string const& map_srs,
                         std::string const& layer_srs,
                         mapnik::box2d<double> const& extent,
                         geom::line_string<double> const& line)
{
    transformation const prj(map_srs, layer_srs);
    vector_tile::Tile const tile = encode(map_srs, layer_srs, extent, {line});
    pixel_set expected;
    for (std::size_t k = 0; k + 1 < line.size(); ++k)
    {
        trace(expected, [&](double s, double & x, double & y) {
            x = line[k].x + s * (line[k + 1].x - line[k].x);
            y = line[k].y + s * (line[k + 1].y - line[k].y);
            if (!prj.into_map(x, y)) return false;
            x = (x - extent.minx()) * 256.0 / extent.width();
            y = (extent.maxy() - y) * 256.0 / extent.height();
            return true;
        });
    }
    pixel_set drawn;
    tally t;
    t.features_without_move = without_move(tile);
    for (auto const& l : tile.layers())
    {
        for (auto const& f : l.features())
        {
            for (auto const& path : decode(f).paths)
            {
                for (std::size_t k = 0; k + 1 < path.size(); ++k)
                {
                    trace(drawn, [&](double s, double & x, double & y) {
                        x = path[k].x + s * (path[k + 1].x - path[k].x);
                        y = path[k].y + s * (path[k + 1].y - path[k].y);
                        return true;
                    });
                }
            }
        }
    }
    auto const near = [](pixel_set const& set, std::pair<int, int> const& p) {
        for (int dy = -1; dy <= 1; ++dy)
        {
            for (int dx = -1; dx <= 1; ++dx)
            {
                if (set.count({p.first + dx, p.second + dy})) return true;
            }
        }
        return false;
    };
    t.expected = expected.size();
    for (auto const& p : expected) t.missing += near(drawn, p) ? 0 : 1;
    for (auto const& p : drawn) t.spurious += near(expected, p) ? 0 : 1;
    return t;
}

// Points of the layer in one tile: each taken into the map with PROJ and
// into the request's pixels; visible when it lands in the buffered tile.
// Missing: visible and not written; spurious: written and not visible;
// misplaced: written more than a pixel from where it lands.
inline tally point_check(std::string const& map_srs,
                         std::string const& layer_srs,
                         mapnik::box2d<double> const& extent,
                         std::vector<geom::point<double>> const& points)
{
    transformation const prj(map_srs, layer_srs);
    std::vector<geom::geometry<double>> geometries(points.begin(), points.end());
    vector_tile::Tile const tile = encode(map_srs, layer_srs, extent, geometries);
    tally t;
    t.features_without_move = without_move(tile);
    std::vector<int> written(points.size(), 0);
    std::vector<geom::point<double>> where(points.size());
    for (auto const& l : tile.layers())
    {
        for (auto const& f : l.features())
        {
            auto const d = decode(f);
            if (f.id() >= points.size() || d.paths.size() != 1 || d.paths[0].size() != 1)
            {
                ++t.misplaced;
                continue;
            }
            ++written[f.id()];
            where[f.id()] = d.paths[0][0];
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        double x = points[i].x;
        double y = points[i].y;
        bool visible = prj.into_map(x, y);
        x = (x - extent.minx()) * 256.0 / extent.width();
        y = (extent.maxy() - y) * 256.0 / extent.height();
        visible = visible && x >= -buffer && x <= 256 + buffer && y >= -buffer && y <= 256 + buffer;
        if (visible) ++t.expected;
        if (visible && !written[i]) ++t.missing;
        if (!visible && written[i]) ++t.spurious;
        if (written[i] > 1 ||
            (visible && written[i] && std::hypot(where[i].x - x, where[i].y - y) > 1.0))
        {
            ++t.misplaced;
        }
    }
    return t;
}

} // namespace seam_oracle

#endif
