#ifndef TOLVEK_RASTER_PATH_HPP
#define TOLVEK_RASTER_PATH_HPP

// The tile encoder's raster path: the rasters a layer's datasource hands for
// the tile's boxes, resampled into one image of the request's size and
// stored as image bytes on one feature. A datasource that cuts its raster to
// the query (GDAL's) hands one raster for each side of a seam; one that
// holds a raster whole hands that raster for both, and it is drawn once.

#include "box_projection.hpp"
#include "layer_features.hpp"
#include "pixel_rules.hpp"
#include "raster_window.hpp"
#include "warp_mesh.hpp"

#include <mapnik/box2d.hpp>
#include <mapnik/feature.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_compositing.hpp>
#include <mapnik/image_scaling.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/raster.hpp>
#include <mapnik/view_transform.hpp>
#include <mapnik/warp.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mapnik { namespace vector_tile_impl {

namespace detail {

// The part [begin, end) of a run of `length` pixels, placed from pixel
// `origin` of the tile on, that falls on the tile's `tile_length` pixels;
// counted from the run's start.
struct pixel_range
{
    std::int64_t begin;
    std::int64_t end;

    std::int64_t size() const { return end - begin; }
};

inline pixel_range on_tile(std::int64_t origin, std::int64_t length, unsigned tile_length)
{
    std::int64_t const begin = std::clamp<std::int64_t>(-origin, 0, length);
    return {begin, std::clamp<std::int64_t>(static_cast<std::int64_t>(tile_length) - origin, begin, length)};
}

} // namespace detail

// What the raster path needs of the request and the encoder.
struct raster_settings
{
    mapnik::view_transform const& transform;
    unsigned width;
    unsigned height;
    mapnik::scaling_method_e scaling_method;
    std::string const& layer_name;
};

// Resamples one layer's source rasters, one over the other, into a tile
// image of the request's size.
class raster_path
{
public:
    raster_path(raster_settings const& settings, mapnik::proj_transform const& prj, box_projection const& boxes)
        : transform(settings.transform),
          width(settings.width),
          height(settings.height),
          scaling_method(settings.scaling_method),
          layer_name(settings.layer_name),
          prj(prj),
          boxes(boxes),
          tile_image(settings.width, settings.height) {}

    // Resamples `source` over the tile image; false where its pixel box
    // rounds to nothing or it was drawn before. A source whose extent has no
    // image in the map's projection as a whole, or none in 32-bit pixels (a
    // world raster under a polar or transverse map), is drawn from the part
    // of it that lands on the tile, in pieces that have one.
    bool draw(mapnik::raster & source)
    {
        if (&source == drawn) return false;
        if (!source.data_.template is<mapnik::image_rgba8>())
        {
            throw std::runtime_error("Layer " + layer_name +
                                     ": the source raster is not RGBA8, which the tile encoder cannot encode");
        }
        drawn = &source;
        char const* failure = nullptr;
        if (std::optional<placement> const placed = place(source, failure)) return resample(source, *placed);
        // No point of the tile has an image in the source's units: nothing
        // lands on it.
        std::optional<piece> const on_tile = piece_on_tile(source);
        if (!on_tile) return false;
        if (!draw_pieces(source, *on_tile)) throw std::runtime_error("Layer " + layer_name + failure);
        return true;
    }

    // The tile image, demultiplied.
    mapnik::image_rgba8 const& finish()
    {
        demultiply(tile_image);
        return tile_image;
    }

private:
    // Where a source lands: its extent in the map's units and in the
    // request's pixels, with the pixel edges it covers.
    struct placement
    {
        mapnik::box2d<double> target_box;
        mapnik::box2d<double> pixel_box;
        std::int64_t x0;
        std::int64_t y0;
        std::int64_t raster_width;
        std::int64_t raster_height;
    };

    std::optional<placement> place(mapnik::raster const& source, char const*& failure) const
    {
        // A raster extent that does not project would be placed as if it
        // were in the map's units.
        mapnik::box2d<double> target_box(source.ext_);
        if (!boxes.backward(target_box))
        {
            failure = ": the raster's extent does not project into the map's projection";
            return std::nullopt;
        }
        // The projected extent bounds the images of points along and inside
        // it, which may miss some of the image: where the source spans the
        // map's seam, the part beside the seam at each edge of the map's
        // world. The warp places every pixel where the projection puts it,
        // wherever the target starts: a reprojected source is warped over the
        // whole tile, from where the extent begins if that lies beyond it.
        if (!prj.equal() && !prj.is_known()) target_box.expand_to_include(transform.extent());

        double px0 = target_box.minx();
        double py0 = target_box.miny();
        double px1 = target_box.maxx();
        double py1 = target_box.maxy();
        transform.forward(&px0, &py0);
        transform.forward(&px1, &py1);
        mapnik::box2d<double> const pixel_box(px0, py0, px1, py1); // ordered by box2d

        // Pixel edges are 32-bit, as in mapnik's own raster rendering.
        std::int64_t edges[4];
        double const corners[4] = {pixel_box.minx(), pixel_box.miny(), pixel_box.maxx(), pixel_box.maxy()};
        for (int i = 0; i < 4; ++i)
        {
            double const edge = std::floor(corners[i] + 0.5);
            if (!(edge >= std::numeric_limits<std::int32_t>::min() && edge <= std::numeric_limits<std::int32_t>::max()))
            {
                failure = ": the raster's pixel box is out of range";
                return std::nullopt;
            }
            edges[i] = static_cast<std::int64_t>(edge);
        }
        return placement{target_box, pixel_box, edges[0], edges[1], edges[2] - edges[0], edges[3] - edges[1]};
    }

    // How many source pixels beyond those it needs a resampling reads.
    double filter_margin(mapnik::raster const& source) const
    {
        return std::ceil(detail::filter_radius(scaling_method, source.get_filter_factor())) + 2.0;
    }

    // A piece of a source: its pixels [columns) x [rows).
    struct piece
    {
        detail::pixel_span columns;
        detail::pixel_span rows;
    };

    // The box of the layer's units that holds the image of the window
    // [window) of tile pixels, where no box projection gives one (the
    // window reaches beyond the map's world, or the source has no image as a
    // whole): the images of a grid over the window, widened by a step of
    // the grid, so that a pole inside the window is held. Invalid where no
    // point of the grid has an image.
    mapnik::box2d<double> image_of_window(mapnik::box2d<double> const& window) const
    {
        constexpr int steps = 32;
        std::vector<double> xs;
        std::vector<double> ys;
        for (int j = 0; j <= steps; ++j)
        {
            for (int i = 0; i <= steps; ++i)
            {
                double x = window.minx() + window.width() * i / steps;
                double y = window.miny() + window.height() * j / steps;
                transform.backward(&x, &y);
                xs.push_back(x);
                ys.push_back(y);
            }
        }
        prj.forward(xs.data(), ys.data(), nullptr, xs.size());
        auto const index = [](int i, int j) { return static_cast<std::size_t>(j * (steps + 1) + i); };
        auto const projected = [&](std::size_t k) {
            return std::isfinite(xs[k]) && std::isfinite(ys[k]) && std::abs(xs[k]) < 1e30 && std::abs(ys[k]) < 1e30;
        };
        mapnik::box2d<double> region;
        double step_x = 0;
        double step_y = 0;
        auto const step = [&](std::size_t k, std::size_t next) {
            if (!projected(next)) return;
            step_x = std::max(step_x, std::abs(xs[next] - xs[k]));
            step_y = std::max(step_y, std::abs(ys[next] - ys[k]));
        };
        for (int j = 0; j <= steps; ++j)
        {
            for (int i = 0; i <= steps; ++i)
            {
                std::size_t const k = index(i, j);
                if (!projected(k)) continue;
                if (region.valid()) region.expand_to_include(xs[k], ys[k]);
                else region.init(xs[k], ys[k], xs[k], ys[k]);
                if (i < steps) step(k, index(i + 1, j));
                if (j < steps) step(k, index(i, j + 1));
            }
        }
        if (region.valid())
        {
            region.init(region.minx() - step_x, region.miny() - step_y, region.maxx() + step_x, region.maxy() + step_y);
        }
        return region;
    }

    // The pixels of `source` under the image of the tile, with the margin
    // the filter reads; nothing where no point of the tile has an image in
    // the source's units.
    std::optional<piece> piece_on_tile(mapnik::raster const& source) const
    {
        mapnik::box2d<double> const region =
            image_of_window(mapnik::box2d<double>(0, 0, static_cast<double>(width), static_cast<double>(height)));
        if (!region.valid()) return std::nullopt;
        mapnik::image_rgba8 const& image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        mapnik::box2d<double> const& ext = source.ext_;
        double const margin = filter_margin(source);
        double const columns_per_unit = image.width() / ext.width();
        double const rows_per_unit = image.height() / ext.height();
        piece const on_tile{
            detail::covering((region.minx() - ext.minx()) * columns_per_unit,
                             (region.maxx() - ext.minx()) * columns_per_unit, 0.0, 1.0, margin, image.width()),
            detail::covering((ext.maxy() - region.maxy()) * rows_per_unit, (ext.maxy() - region.miny()) * rows_per_unit,
                             0.0, 1.0, margin, image.height())};
        if (on_tile.columns.last <= on_tile.columns.first || on_tile.rows.last <= on_tile.rows.first)
        {
            return std::nullopt;
        }
        return on_tile;
    }

    // Draws the piece of `source` if it has an image; otherwise its halves
    // (overlapping by the filter's margin), down to pieces of 16 pixels,
    // which are passed over: where the map's projection has no image for
    // some of the source (beyond a transverse mercator's reach, a Lambert
    // azimuthal map's antipode), what lies next to it is drawn. False where
    // no piece was drawn.
    bool draw_pieces(mapnik::raster & source, piece const& p)
    {
        mapnik::image_rgba8 & image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        premultiply_once(image);
        // The whole source has no image: it was tried first.
        detail::source_part const part = detail::cut(detail::whole(image), p.columns, p.rows);
        if (part.image.get() != &image)
        {
            mapnik::raster cut = detail::raster_of(part, source);
            char const* ignored = nullptr;
            if (std::optional<placement> const placed = place(cut, ignored)) return resample(cut, *placed);
        }

        std::int64_t const columns = p.columns.last - p.columns.first;
        std::int64_t const rows = p.rows.last - p.rows.first;
        if (columns <= 16 && rows <= 16) return false;
        // Each half smaller than the piece, whatever the filter's reach.
        auto const overlap = [&](std::int64_t size) {
            return std::min(static_cast<std::int64_t>(filter_margin(source)), size / 4);
        };
        piece first = p;
        piece second = p;
        if (columns >= rows)
        {
            std::int64_t const middle = p.columns.first + columns / 2;
            first.columns.last = middle + overlap(columns);
            second.columns.first = middle - overlap(columns);
        }
        else
        {
            std::int64_t const middle = p.rows.first + rows / 2;
            first.rows.last = middle + overlap(rows);
            second.rows.first = middle - overlap(rows);
        }
        bool const drawn_first = draw_pieces(source, first);
        return draw_pieces(source, second) || drawn_first;
    }

    // Resamples the source over the tile image; false where its pixel box
    // rounds to nothing.
    bool resample(mapnik::raster & source, placement const& placed)
    {
        mapnik::image_rgba8 & source_image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        mapnik::box2d<double> const& target_box = placed.target_box;
        mapnik::box2d<double> const& pixel_box = placed.pixel_box;
        std::int64_t const x0 = placed.x0;
        std::int64_t const y0 = placed.y0;
        std::int64_t const raster_width = placed.raster_width;
        std::int64_t const raster_height = placed.raster_height;
        if (raster_width <= 0 || raster_height <= 0) return false;

        premultiply_once(source_image);

        // The resampled raster is raster_width x raster_height pixels with its
        // top-left corner at tile pixel (x0, y0), but only the window of it
        // that lands on the tile image is computed: a world raster at zoom 14
        // would be millions of pixels wide. The window's pixels sample the
        // source where the whole raster's pixels would, so the filters find
        // their neighbours beyond its edges.
        detail::pixel_range const columns = detail::on_tile(x0, raster_width, width);
        detail::pixel_range const rows = detail::on_tile(y0, raster_height, height);
        if (columns.size() > 0 && rows.size() > 0)
        {
            // The window's box keeps the target box's top-left corner and
            // scale, and its far edges where the window reaches them; where
            // the window starts goes into the offsets.
            mapnik::box2d<double> window_box(target_box);
            if (columns.size() < raster_width)
            {
                window_box.set_maxx(target_box.minx() + target_box.width() * columns.size() / raster_width);
            }
            if (rows.size() < raster_height)
            {
                window_box.set_miny(target_box.maxy() - target_box.height() * rows.size() / raster_height);
            }
            mapnik::raster target(window_box,
                                  mapnik::image_rgba8(static_cast<int>(columns.size()), static_cast<int>(rows.size())),
                                  source.get_filter_factor());
            mapnik::image_rgba8 & target_image = mapnik::util::get<mapnik::image_rgba8>(target.data_);
            target_image.set_premultiplied(false);

            // Tile pixels per source pixel, over the whole raster.
            double const mx = pixel_box.width() / source_image.width();
            double const my = pixel_box.height() / source_image.height();
            std::optional<window_source> const window = source_of_window(
                source,
                mapnik::box2d<double>(static_cast<double>(x0 + columns.begin), static_cast<double>(y0 + rows.begin),
                                      static_cast<double>(x0 + columns.end), static_cast<double>(y0 + rows.end)),
                mx, my);
            if (!window) return true;
            detail::source_part const part = window->part;
            if (prj.equal())
            {
                // The part starts at its own place in the whole resampled
                // raster.
                mapnik::scale_image_agg(target_image, *part.image, scaling_method, mx / part.scale_x,
                                        my / part.scale_y, columns.begin - part.column * mx,
                                        rows.begin - part.row * my, source.get_filter_factor());
            }
            else
            {
                // One affine cell of the warp spans at most 16 tile pixels,
                // and the projection is exact at the cells' corners.
                double const cell = 16.0 / std::max(window->magnification_x / part.scale_x,
                                                    window->magnification_y / part.scale_y);
                double const largest = std::max(part.image->width(), part.image->height());
                auto const mesh_size = static_cast<unsigned>(std::clamp(std::floor(cell), 1.0, largest));
                double const offset_x = pixel_box.minx() - x0 + columns.begin;
                double const offset_y = pixel_box.miny() - y0 + rows.begin;
                if (part.image.get() == &source_image)
                {
                    warp(target, source, offset_x, offset_y, mesh_size);
                }
                else
                {
                    mapnik::raster from = detail::raster_of(part, source);
                    warp(target, from, offset_x, offset_y, mesh_size);
                }
            }
            mapnik::composite(tile_image, target_image, mapnik::src_over, 1.0f, static_cast<int>(x0 + columns.begin),
                              static_cast<int>(y0 + rows.begin));
        }
        return true;
    }

    // Warps `from` into `target` in cells of `mesh_size` source pixels.
    void warp(mapnik::raster & target,
              mapnik::raster & from,
              double offset_x,
              double offset_y,
              unsigned mesh_size) const
    {
        // Between lon/lat and mercator the image of every cell is a
        // rectangle of the tile: none is bent, none spans a seam, and the
        // warp passes over none that has pixels.
        if (prj.is_known())
        {
            mapnik::reproject_and_scale_raster(target, from, prj, offset_x, offset_y, mesh_size, scaling_method);
            return;
        }
        // Where the projection bends the image of a cell on the target
        // (around a pole) so that the warp places its far corner more than
        // half a pixel off, finer cells, down to an eighth.
        unsigned size = mesh_size;
        std::optional<detail::warp_mesh> mesh;
        mesh.emplace(target, from, prj, offset_x, offset_y, size);
        for (int finer = 0; finer < 3 && size > 1 && mesh->bend() > 0.5; ++finer)
        {
            size /= 2;
            mesh.emplace(target, from, prj, offset_x, offset_y, size);
        }
        // The columns of cells between those that span the map's seam are
        // warped on their own; those are filled as the cells the warp
        // passes over.
        std::vector<bool> const seams = mesh->seam_columns(prj);
        mapnik::image_rgba8 & image = mapnik::util::get<mapnik::image_rgba8>(from.data_);
        std::size_t const cells = seams.size();
        for (std::size_t first = 0; first < cells;)
        {
            if (seams[first])
            {
                ++first;
                continue;
            }
            std::size_t last = first;
            while (last < cells && !seams[last]) ++last;
            if (first == 0 && last == cells)
            {
                mapnik::reproject_and_scale_raster(target, from, prj, offset_x, offset_y, size, scaling_method);
            }
            else
            {
                auto const column = [&](std::size_t cell) {
                    return std::min<std::int64_t>(static_cast<std::int64_t>(cell * size), image.width());
                };
                detail::source_part const run = detail::cut(detail::whole(image), {column(first), column(last)},
                                                            {0, static_cast<std::int64_t>(image.height())});
                mapnik::raster piece = detail::raster_of(run, from);
                mapnik::reproject_and_scale_raster(target, piece, prj, offset_x, offset_y, size, scaling_method);
            }
            first = last;
        }
        mesh->fill_undrawn(target, from, prj, seams);
    }

    // The part of the source raster that a window of the tile reads, and
    // the tile pixels per source pixel about the window.
    struct window_source
    {
        detail::source_part part;
        double magnification_x;
        double magnification_y;
    };

    // For the window [window) of tile pixels: the source cut to the pixels
    // the window reads, with the margin the filter reads, and refined where a
    // source pixel spans more than 512 tile pixels. In the map's projection
    // the source is only cut where it is refined, so that everything else
    // is resampled as it always was. Where no box projection gives the
    // window's image in the layer's projection, the image of a grid over it,
    // and nothing where that has no point.
    std::optional<window_source> source_of_window(mapnik::raster & source,
                                                  mapnik::box2d<double> const& window,
                                                  double mean_x,
                                                  double mean_y) const
    {
        mapnik::image_rgba8 & image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        detail::source_part part = detail::whole(image);
        mapnik::box2d<double> on_source = transform.backward(window);
        if (!boxes.forward(on_source))
        {
            // Between lon/lat and mercator a window beyond the world has no
            // image and the whole source is resampled, as it always was.
            if (prj.is_known()) return window_source{part, mean_x, mean_y};
            on_source = image_of_window(window);
            // No pixel of the window has an image in the source's units.
            if (!on_source.valid()) return std::nullopt;
        }
        double const c0 = (on_source.minx() - source.ext_.minx()) / source.ext_.width() * image.width();
        double const c1 = (on_source.maxx() - source.ext_.minx()) / source.ext_.width() * image.width();
        double const r0 = (source.ext_.maxy() - on_source.maxy()) / source.ext_.height() * image.height();
        double const r1 = (source.ext_.maxy() - on_source.miny()) / source.ext_.height() * image.height();
        double mx = window.width() / (c1 - c0);
        double my = window.height() / (r1 - r0);
        if (!(std::isfinite(mx) && std::isfinite(my) && mx > 0 && my > 0)) return window_source{part, mean_x, mean_y};
        if (!prj.equal())
        {
            // A projection magnifies unevenly (mercator some ten times more
            // at 85 degrees than at the equator): take the most that
            // neighbours of a grid of 9 x 9 points over the window show.
            auto const on_grid = [&](int i, int j) {
                double x = window.minx() + window.width() * i / 8;
                double y = window.miny() + window.height() * j / 8;
                double z = 0;
                transform.backward(&x, &y);
                prj.forward(x, y, z);
                return mapnik::coord2d((x - source.ext_.minx()) / source.ext_.width() * image.width(),
                                       (source.ext_.maxy() - y) / source.ext_.height() * image.height());
            };
            auto const apart = [](mapnik::coord2d const& a, mapnik::coord2d const& b) {
                return std::hypot(a.x - b.x, a.y - b.y);
            };
            for (int j = 0; j <= 8; ++j)
            {
                for (int i = 0; i <= 8; ++i)
                {
                    mapnik::coord2d const p = on_grid(i, j);
                    if (i < 8) mx = std::max(mx, window.width() / 8 / apart(p, on_grid(i + 1, j)));
                    if (j < 8) my = std::max(my, window.height() / 8 / apart(p, on_grid(i, j + 1)));
                }
            }
            if (!(std::isfinite(mx) && std::isfinite(my))) return window_source{part, mean_x, mean_y};
        }

        double const radius = detail::filter_radius(scaling_method, source.get_filter_factor());
        auto const margin = [radius](double part_pixels_per_tile_pixel) {
            return std::ceil(radius * std::max(1.0, part_pixels_per_tile_pixel)) + 2.0;
        };
        // The pixels of a grid of `scale` pixels per source pixel and
        // `size` pixels in all that the window reads.
        auto const columns = [&](double scale, std::int64_t size) {
            return detail::covering(c0, c1, part.column, scale, margin(scale / mx), size);
        };
        auto const rows = [&](double scale, std::int64_t size) {
            return detail::covering(r0, r1, part.row, scale, margin(scale / my), size);
        };
        while (mx / part.scale_x > 512.0 || my / part.scale_y > 512.0)
        {
            unsigned const kx = detail::refinement(mx / part.scale_x);
            unsigned const ky = detail::refinement(my / part.scale_y);
            part = detail::refine(part, kx, ky, columns(part.scale_x * kx, part.image->width() * kx),
                                  rows(part.scale_y * ky, part.image->height() * ky), scaling_method,
                                  source.get_filter_factor());
        }
        auto const cut = [&](detail::source_part const& p) {
            return detail::cut(p, columns(p.scale_x, p.image->width()), rows(p.scale_y, p.image->height()));
        };
        if (!prj.equal()) part = cut(part);
        return window_source{part, mx, my};
    }

    mapnik::view_transform const& transform;
    unsigned width;
    unsigned height;
    mapnik::scaling_method_e scaling_method;
    std::string const& layer_name;
    mapnik::proj_transform const& prj;
    box_projection const& boxes;
    mapnik::image_rgba8 tile_image;
    // The source last drawn: a datasource that holds its raster whole hands
    // it for each box it is asked for.
    mapnik::raster const* drawn = nullptr;
};

// Encodes a raster layer whose first feature, `first`, carries a raster:
// the first raster each of the layer's boxes brings, resampled into one
// image stored on one feature with the first feature's id and attributes.
// A layer none of whose rasters covers a pixel keeps no feature.
template <typename Backend>
void encode_raster_layer(Backend & backend,
                         raster_settings const& settings,
                         std::string const& image_format,
                         mapnik::proj_transform const& prj,
                         box_projection const& boxes,
                         mapnik::feature_ptr const& first,
                         layer_features & features)
{
    raster_path path(settings, prj, boxes);
    bool drawn = false;
    mapnik::feature_ptr feature = first;
    while (feature)
    {
        std::size_t const part = features.part();
        if (feature->get_raster()) drawn = path.draw(*feature->get_raster()) || drawn;
        // The rest of this box's features are not drawn, nor read after the
        // last box's first.
        if (features.last_part()) break;
        while ((feature = features.next()) && features.part() == part) {}
    }
    if (!drawn) return;
    backend.start_tile_feature(*first);
    backend.current_feature->set_raster(mapnik::save_to_string(path.finish(), image_format));
}

}} // namespace mapnik::vector_tile_impl

#endif // TOLVEK_RASTER_PATH_HPP
