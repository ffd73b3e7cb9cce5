#ifndef TOLVEK_WARP_MESH_HPP
#define TOLVEK_WARP_MESH_HPP

// The mesh of mapnik's warp, computed as the warp computes it. mapnik's
// reproject_and_scale_raster draws each cell of a mesh over the source
// through an affine transformation taken from three of the cell's corners.
// Where the projection bends a cell, its fourth corner lands beside the
// corner's true image; and the warp passes over a cell whose transformation
// agg does not take as valid, one with a zero scale term: where the cell's
// top corners meet (every cell along a lon/lat raster's edge at the pole),
// where its top edge lies exactly along a column of the target or its right
// edge exactly along a row (the cells on and beside a meridian that a polar
// map draws along one of its axes). A cell that spans the map's seam (the
// meridian at a shifted mercator's edge) has its corners at both edges of
// the map's world, and the warp would draw it across everything between.

#include <mapnik/box2d.hpp>
#include <mapnik/image.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/raster.hpp>
#include <mapnik/view_transform.hpp>

#pragma GCC diagnostic push
#include <mapnik/warning_ignore_agg.hpp>
#include "agg_trans_affine.h"
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace mapnik { namespace vector_tile_impl { namespace detail {

// The mesh of the warp of `source` into `target` with the warp's offsets and
// a mesh size, its points in the target's pixels.
class warp_mesh
{
public:
    warp_mesh(mapnik::raster const& target,
              mapnik::raster const& source,
              mapnik::proj_transform const& prj,
              double offset_x,
              double offset_y,
              unsigned size)
        : size(size),
          width(mapnik::util::get<mapnik::image_rgba8>(source.data_).width()),
          height(mapnik::util::get<mapnik::image_rgba8>(source.data_).height()),
          nx(static_cast<std::size_t>(std::ceil(width / double(size) + 1))),
          ny(static_cast<std::size_t>(std::ceil(height / double(size) + 1))),
          to_source(static_cast<int>(width), static_cast<int>(height), source.ext_),
          target_width(static_cast<double>(mapnik::util::get<mapnik::image_rgba8>(target.data_).width())),
          target_height(static_cast<double>(mapnik::util::get<mapnik::image_rgba8>(target.data_).height())),
          to_target(static_cast<int>(mapnik::util::get<mapnik::image_rgba8>(target.data_).width()),
                    static_cast<int>(mapnik::util::get<mapnik::image_rgba8>(target.data_).height()), target.ext_,
                    offset_x, offset_y),
          xs(nx * ny),
          ys(nx * ny)
    {
        for (std::size_t j = 0; j < ny; ++j)
        {
            for (std::size_t i = 0; i < nx; ++i)
            {
                xs[j * nx + i] = static_cast<double>(std::min(i * size, width));
                ys[j * nx + i] = static_cast<double>(std::min(j * size, height));
                to_source.backward(&xs[j * nx + i], &ys[j * nx + i]);
            }
        }
        prj.backward(xs.data(), ys.data(), nullptr, nx * ny);
        for (std::size_t k = 0; k < nx * ny; ++k) to_target.forward(&xs[k], &ys[k]);
    }

    // The columns of cells of which some cell spans the map's seam: the true
    // image of its centre lies far from the middle of its corners' images,
    // at one of the edges its corners lie at.
    std::vector<bool> seam_columns(mapnik::proj_transform const& prj) const
    {
        // The images of the cells' centres, all at once.
        std::vector<double> centre_xs((nx - 1) * (ny - 1));
        std::vector<double> centre_ys((nx - 1) * (ny - 1));
        for (std::size_t j = 0; j + 1 < ny; ++j)
        {
            for (std::size_t i = 0; i + 1 < nx; ++i)
            {
                std::size_t const k = j * (nx - 1) + i;
                centre_xs[k] = static_cast<double>(i * size + std::min((i + 1) * size, width)) / 2;
                centre_ys[k] = static_cast<double>(j * size + std::min((j + 1) * size, height)) / 2;
                to_source.backward(&centre_xs[k], &centre_ys[k]);
            }
        }
        prj.backward(centre_xs.data(), centre_ys.data(), nullptr, centre_xs.size());
        for (std::size_t k = 0; k < centre_xs.size(); ++k) to_target.forward(&centre_xs[k], &centre_ys[k]);

        std::vector<bool> columns(nx - 1);
        for (std::size_t j = 0; j + 1 < ny; ++j)
        {
            for (std::size_t i = 0; i + 1 < nx; ++i)
            {
                if (columns[i]) continue;
                auto const c = corners(i, j);
                double const mx = (xs[c[0]] + xs[c[1]] + xs[c[2]] + xs[c[3]]) / 4;
                double const my = (ys[c[0]] + ys[c[1]] + ys[c[2]] + ys[c[3]]) / 4;
                std::size_t const k = j * (nx - 1) + i;
                double const off = std::hypot(centre_xs[k] - mx, centre_ys[k] - my);
                double const across = std::max(std::hypot(xs[c[2]] - xs[c[0]], ys[c[2]] - ys[c[0]]),
                                               std::hypot(xs[c[3]] - xs[c[1]], ys[c[3]] - ys[c[1]]));
                columns[i] = off > 2.0 && off > across / 4;
            }
        }
        return columns;
    }

    // How far, in target pixels, the warp puts a cell's fourth corner from
    // its image, at most over the cells it draws on the target. A cell whose
    // corner lands further away than the cell is wide lies across a seam,
    // where no finer mesh helps.
    double bend() const
    {
        double most = 0;
        for (std::size_t j = 0; j + 1 < ny; ++j)
        {
            for (std::size_t i = 0; i + 1 < nx; ++i)
            {
                if (!drawn(i, j) || !on_target(i, j)) continue;
                auto const c = corners(i, j);
                double const dx = xs[c[0]] + xs[c[2]] - xs[c[1]] - xs[c[3]];
                double const dy = ys[c[0]] + ys[c[2]] - ys[c[1]] - ys[c[3]];
                double const off = std::hypot(dx, dy);
                double const across = std::max(std::hypot(xs[c[2]] - xs[c[0]], ys[c[2]] - ys[c[0]]),
                                               std::hypot(xs[c[3]] - xs[c[1]], ys[c[3]] - ys[c[1]]));
                if (off <= across) most = std::max(most, off);
            }
        }
        return most;
    }

    // After the warp of `source` into `target` with this mesh: gives each
    // transparent pixel of `target` whose centre lies in a cell the warp
    // passed over, or in a neighbour of one, the source pixel under that
    // centre. The warp rounds each cell's corners down to whole pixels, so a
    // drawn cell beside an undrawn one may leave a sliver of its own pixels
    // uncovered that the undrawn cell's rounded corners would have covered.
    // The pixels of every other cell stay as the warp drew them. A cell whose
    // image has no area (rows of a lon/lat raster beyond mercator's last
    // latitude, all on the tile's edge) has no pixels.
    // The cells of the columns `passed` were left out of the warp, as the
    // warp passes over cells: their pixels are filled likewise.
    void fill_undrawn(mapnik::raster & target,
                      mapnik::raster const& source,
                      mapnik::proj_transform const& prj,
                      std::vector<bool> const& passed) const
    {
        std::size_t const cells_x = nx - 1;
        std::size_t const cells_y = ny - 1;
        std::vector<bool> undrawn(cells_x * cells_y);
        bool any = false;
        for (std::size_t j = 0; j < cells_y; ++j)
        {
            for (std::size_t i = 0; i < cells_x; ++i)
            {
                if ((passed[i] || !drawn(i, j)) && covers_area(i, j)) undrawn[j * cells_x + i] = any = true;
            }
        }
        if (!any) return;

        std::vector<bool> refill(cells_x * cells_y);
        mapnik::box2d<double> area;
        for (std::size_t j = 0; j < cells_y; ++j)
        {
            for (std::size_t i = 0; i < cells_x; ++i)
            {
                bool near_undrawn = false;
                for (std::size_t v = j > 0 ? j - 1 : 0; v < std::min(j + 2, cells_y); ++v)
                {
                    for (std::size_t u = i > 0 ? i - 1 : 0; u < std::min(i + 2, cells_x); ++u)
                    {
                        near_undrawn = near_undrawn || undrawn[v * cells_x + u];
                    }
                }
                if (!near_undrawn) continue;
                refill[j * cells_x + i] = true;
                // A corner without an image bounds no pixels.
                for (std::size_t k : corners(i, j))
                {
                    if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) continue;
                    if (area.valid()) area.expand_to_include(xs[k], ys[k]);
                    else area.init(xs[k], ys[k], xs[k], ys[k]);
                }
            }
        }
        // The image of a cell across the seam runs from its corners to the
        // edges of the map's world, beyond the box of its corners.
        mapnik::image_rgba8 & to = mapnik::util::get<mapnik::image_rgba8>(target.data_);
        if (std::find(passed.begin(), passed.end(), true) != passed.end())
        {
            area.init(0, 0, static_cast<double>(to.width()), static_cast<double>(to.height()));
        }
        if (!area.valid()) return;

        // The transparent pixels about those cells, their centres taken into
        // the source's pixels all at once.
        mapnik::image_rgba8 const& from = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        auto const first = [](double v, std::size_t limit) {
            return static_cast<std::size_t>(std::clamp(std::floor(v) - 1.0, 0.0, static_cast<double>(limit)));
        };
        auto const last = [](double v, std::size_t limit) {
            return static_cast<std::size_t>(std::clamp(std::ceil(v) + 1.0, 0.0, static_cast<double>(limit)));
        };
        std::vector<std::uint32_t *> pixels;
        std::vector<double> px;
        std::vector<double> py;
        for (std::size_t y = first(area.miny(), to.height()); y < last(area.maxy(), to.height()); ++y)
        {
            for (std::size_t x = first(area.minx(), to.width()); x < last(area.maxx(), to.width()); ++x)
            {
                if (to(x, y) != 0) continue;
                double cx = x + 0.5;
                double cy = y + 0.5;
                to_target.backward(&cx, &cy);
                pixels.push_back(&to(x, y));
                px.push_back(cx);
                py.push_back(cy);
            }
        }
        if (pixels.empty()) return;
        prj.forward(px.data(), py.data(), nullptr, pixels.size());
        for (std::size_t k = 0; k < pixels.size(); ++k)
        {
            to_source.forward(&px[k], &py[k]);
            if (!(px[k] >= 0 && px[k] < width && py[k] >= 0 && py[k] < height)) continue;
            auto const column = static_cast<std::size_t>(px[k]);
            auto const row = static_cast<std::size_t>(py[k]);
            if (refill[row / size * cells_x + column / size]) *pixels[k] = from(column, row);
        }
    }

private:
    // Clockwise from the top left, as the warp takes them.
    std::array<std::size_t, 4> corners(std::size_t i, std::size_t j) const
    {
        return {j * nx + i, j * nx + i + 1, (j + 1) * nx + i + 1, (j + 1) * nx + i};
    }

    // Whether the box of the cell's corners meets the target.
    bool on_target(std::size_t i, std::size_t j) const
    {
        double x0 = std::numeric_limits<double>::infinity();
        double y0 = x0;
        double x1 = -x0;
        double y1 = -x0;
        for (std::size_t k : corners(i, j))
        {
            x0 = std::min(x0, xs[k]);
            x1 = std::max(x1, xs[k]);
            y0 = std::min(y0, ys[k]);
            y1 = std::max(y1, ys[k]);
        }
        return x1 >= 0 && y1 >= 0 && x0 <= target_width && y0 <= target_height;
    }

    bool covers_area(std::size_t i, std::size_t j) const
    {
        auto const c = corners(i, j);
        double twice = 0;
        for (int k = 0; k < 4; ++k)
        {
            twice += xs[c[k]] * ys[c[(k + 1) % 4]] - xs[c[(k + 1) % 4]] * ys[c[k]];
        }
        return std::abs(twice) > 1e-6;
    }

    // Whether the warp draws cell (i, j): the warp's own test.
    bool drawn(std::size_t i, std::size_t j) const
    {
        double polygon[8];
        auto const c = corners(i, j);
        for (int k = 0; k < 4; ++k)
        {
            polygon[2 * k] = xs[c[k]];
            polygon[2 * k + 1] = ys[c[k]];
        }
        return agg::trans_affine(polygon, static_cast<double>(i * size), static_cast<double>(j * size),
                                 static_cast<double>(std::min((i + 1) * size, width)),
                                 static_cast<double>(std::min((j + 1) * size, height)))
            .is_valid();
    }

    unsigned size;
    std::size_t width;
    std::size_t height;
    std::size_t nx;
    std::size_t ny;
    mapnik::view_transform to_source;
    double target_width;
    double target_height;
    mapnik::view_transform to_target;
    std::vector<double> xs;
    std::vector<double> ys;
};

}}} // namespace mapnik::vector_tile_impl::detail

#endif
