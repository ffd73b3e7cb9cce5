#ifndef TOLVEK_RASTER_PATH_HPP
#define TOLVEK_RASTER_PATH_HPP

// The tile encoder's raster path: the rasters a layer's datasource hands for
// the tile's boxes, resampled into one image of the request's size and
// stored as image bytes on one feature. A datasource that cuts its raster to
// the query (GDAL's) hands one raster for each side of a seam; one that
// holds a raster whole hands that raster for both, and it is drawn once.

#include "box_projection.hpp"
#include "layer_boxes.hpp"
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

    // Resamples `source`, asked for with the box `asked` of the layer's
    // units, over the tile image; false where its pixel box rounds to
    // nothing or it was drawn whole before. A source whose whole extent has
    // no image in the map's projection, or none in 32-bit pixels (a world
    // raster under a polar or transverse map), is drawn from the part of it
    // that lands on the tile.
    bool draw(mapnik::raster & source, mapnik::box2d<double> const& asked)
    {
        if (&source == drawn_whole) return false;
        if (!source.data_.template is<mapnik::image_rgba8>())
        {
            throw std::runtime_error("Layer " + layer_name +
                                     ": the source raster is not RGBA8, which the tile encoder cannot encode");
        }
        char const* failure = nullptr;
        if (std::optional<placement> const placed = place(source, failure))
        {
            drawn_whole = &source;
            return resample(source, *placed);
        }
        if (std::unique_ptr<mapnik::raster> part = on_tile_part(source, asked))
        {
            char const* ignored = nullptr;
            if (std::optional<placement> const placed = place(*part, ignored)) return resample(*part, *placed);
        }
        throw std::runtime_error("Layer " + layer_name + failure);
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

    // The pixels of `source` that land on the tile, with the margin the
    // filter reads: those under the images of a grid over the tile, widened
    // by a step of the grid (so that a pole inside the tile is held), within
    // the box the source was asked for. Where an edge of that part still
    // has points without an image in the map's projection (the pole a
    // Lambert azimuthal map puts all around its rim), the edge moves in by
    // a pixel, a few times. Nothing where the part is the whole source.
    std::unique_ptr<mapnik::raster> on_tile_part(mapnik::raster & source, mapnik::box2d<double> const& asked) const
    {
        constexpr int steps = 32;
        std::vector<double> xs;
        std::vector<double> ys;
        for (int j = 0; j <= steps; ++j)
        {
            for (int i = 0; i <= steps; ++i)
            {
                double x = static_cast<double>(width) * i / steps;
                double y = static_cast<double>(height) * j / steps;
                transform.backward(&x, &y);
                xs.push_back(x);
                ys.push_back(y);
            }
        }
        prj.forward(xs.data(), ys.data(), nullptr, xs.size());
        auto const projected = [&](int i, int j) {
            std::size_t const k = static_cast<std::size_t>(j * (steps + 1) + i);
            return std::isfinite(xs[k]) && std::isfinite(ys[k]) && std::abs(xs[k]) < 1e30 && std::abs(ys[k]) < 1e30;
        };
        mapnik::box2d<double> region;
        double step_x = 0;
        double step_y = 0;
        for (int j = 0; j <= steps; ++j)
        {
            for (int i = 0; i <= steps; ++i)
            {
                if (!projected(i, j)) continue;
                std::size_t const k = static_cast<std::size_t>(j * (steps + 1) + i);
                if (region.valid()) region.expand_to_include(xs[k], ys[k]);
                else region.init(xs[k], ys[k], xs[k], ys[k]);
                if (i < steps && projected(i + 1, j))
                {
                    step_x = std::max(step_x, std::abs(xs[k + 1] - xs[k]));
                    step_y = std::max(step_y, std::abs(ys[k + 1] - ys[k]));
                }
                if (j < steps && projected(i, j + 1))
                {
                    std::size_t const below = k + steps + 1;
                    step_x = std::max(step_x, std::abs(xs[below] - xs[k]));
                    step_y = std::max(step_y, std::abs(ys[below] - ys[k]));
                }
            }
        }
        if (!region.valid()) return nullptr;
        region.init(region.minx() - step_x, region.miny() - step_y, region.maxx() + step_x, region.maxy() + step_y);
        if (asked.valid()) region.clip(asked);
        region.clip(source.ext_);
        if (!region.valid() || region.width() <= 0 || region.height() <= 0) return nullptr;

        mapnik::image_rgba8 & image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        mapnik::box2d<double> const& ext = source.ext_;
        double const margin = std::ceil(detail::filter_radius(scaling_method, source.get_filter_factor())) + 2.0;
        auto const span = [margin](double lo, double hi, std::int64_t size) {
            return detail::covering(lo, hi, 0.0, 1.0, margin, size);
        };
        detail::pixel_span columns =
            span((region.minx() - ext.minx()) / ext.width() * image.width(),
                 (region.maxx() - ext.minx()) / ext.width() * image.width(), image.width());
        detail::pixel_span rows = span((ext.maxy() - region.maxy()) / ext.height() * image.height(),
                                       (ext.maxy() - region.miny()) / ext.height() * image.height(), image.height());

        // Whether every point of an edge of the part projects.
        auto const edge_projects = [&](double x0, double y0, double x1, double y1) {
            for (int i = 0; i <= steps; ++i)
            {
                double x = x0 + (x1 - x0) * i / steps;
                double y = y0 + (y1 - y0) * i / steps;
                double z = 0;
                if (!prj.backward(x, y, z) || !std::isfinite(x) || !std::isfinite(y)) return false;
            }
            return true;
        };
        for (int tries = 0; tries < 4; ++tries)
        {
            double const west = ext.minx() + ext.width() * columns.first / image.width();
            double const east = ext.minx() + ext.width() * columns.last / image.width();
            double const north = ext.maxy() - ext.height() * rows.first / image.height();
            double const south = ext.maxy() - ext.height() * rows.last / image.height();
            bool const moved_west = !edge_projects(west, south, west, north) && ++columns.first < columns.last;
            bool const moved_east = !edge_projects(east, south, east, north) && --columns.last > columns.first;
            bool const moved_north = !edge_projects(west, north, east, north) && ++rows.first < rows.last;
            bool const moved_south = !edge_projects(west, south, east, south) && --rows.last > rows.first;
            if (!(moved_west || moved_east || moved_north || moved_south)) break;
        }
        if (columns.last <= columns.first || rows.last <= rows.first) return nullptr;
        if (columns.first == 0 && rows.first == 0 && columns.last == static_cast<std::int64_t>(image.width()) &&
            rows.last == static_cast<std::int64_t>(image.height()))
        {
            return nullptr;
        }

        if (!image.get_premultiplied())
        {
            premultiply(image);
            image.set_premultiplied(true);
        }
        detail::source_part const part = detail::cut(detail::whole(image), columns, rows);
        return std::make_unique<mapnik::raster>(detail::extent_of(part, ext, image), std::move(*part.image),
                                                source.get_filter_factor());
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

        if (!source_image.get_premultiplied())
        {
            premultiply(source_image);
            // Marked as what it now is, so that encoding the datasource's
            // raster again does not premultiply it twice.
            source_image.set_premultiplied(true);
        }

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
            window_source const window = source_of_window(
                source,
                mapnik::box2d<double>(static_cast<double>(x0 + columns.begin), static_cast<double>(y0 + rows.begin),
                                      static_cast<double>(x0 + columns.end), static_cast<double>(y0 + rows.end)),
                mx, my);
            detail::source_part const part = window.part;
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
                double const cell = 16.0 / std::max(window.magnification_x / part.scale_x,
                                                    window.magnification_y / part.scale_y);
                double const largest = std::max(part.image->width(), part.image->height());
                auto const mesh_size = static_cast<unsigned>(std::clamp(std::floor(cell), 1.0, largest));
                double const offset_x = pixel_box.minx() - x0 + columns.begin;
                double const offset_y = pixel_box.miny() - y0 + rows.begin;
                auto const warp = [&](mapnik::raster const& from) {
                    // Between lon/lat and mercator the image of every cell
                    // is a rectangle of the tile: none is bent, and the warp
                    // passes over none that has pixels.
                    std::optional<detail::warp_mesh> mesh;
                    unsigned size = mesh_size;
                    if (!prj.is_known())
                    {
                        // Where the projection bends a cell's image (around
                        // a pole) so that the warp places its far corner more
                        // than half a pixel off, finer cells, down to an
                        // eighth.
                        mesh.emplace(target, from, prj, offset_x, offset_y, size);
                        for (int finer = 0; finer < 3 && size > 1 && mesh->bend() > 0.5; ++finer)
                        {
                            size /= 2;
                            mesh.emplace(target, from, prj, offset_x, offset_y, size);
                        }
                    }
                    mapnik::reproject_and_scale_raster(target, from, prj, offset_x, offset_y, size, scaling_method);
                    if (mesh) mesh->fill_undrawn(target, from, prj);
                };
                if (part.image.get() == &source_image)
                {
                    warp(source);
                }
                else
                {
                    warp(mapnik::raster(detail::extent_of(part, source.ext_, source_image), std::move(*part.image),
                                        source.get_filter_factor()));
                }
            }
            mapnik::composite(tile_image, target_image, mapnik::src_over, 1.0f, static_cast<int>(x0 + columns.begin),
                              static_cast<int>(y0 + rows.begin));
        }
        return true;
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
    // is resampled as it always was. Where the window has no image in the
    // layer's projection, the whole source.
    window_source source_of_window(mapnik::raster & source,
                                   mapnik::box2d<double> const& window,
                                   double mean_x,
                                   double mean_y) const
    {
        mapnik::image_rgba8 & image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        detail::source_part part = detail::whole(image);
        mapnik::box2d<double> on_source = transform.backward(window);
        if (!boxes.forward(on_source)) return {part, mean_x, mean_y};
        double const c0 = (on_source.minx() - source.ext_.minx()) / source.ext_.width() * image.width();
        double const c1 = (on_source.maxx() - source.ext_.minx()) / source.ext_.width() * image.width();
        double const r0 = (source.ext_.maxy() - on_source.maxy()) / source.ext_.height() * image.height();
        double const r1 = (source.ext_.maxy() - on_source.miny()) / source.ext_.height() * image.height();
        double mx = window.width() / (c1 - c0);
        double my = window.height() / (r1 - r0);
        if (!(std::isfinite(mx) && std::isfinite(my) && mx > 0 && my > 0)) return {part, mean_x, mean_y};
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
            if (!(std::isfinite(mx) && std::isfinite(my))) return {part, mean_x, mean_y};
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
        return {part, mx, my};
    }

    mapnik::view_transform const& transform;
    unsigned width;
    unsigned height;
    mapnik::scaling_method_e scaling_method;
    std::string const& layer_name;
    mapnik::proj_transform const& prj;
    box_projection const& boxes;
    mapnik::image_rgba8 tile_image;
    // The source last drawn whole: a datasource that holds its raster whole
    // hands it for each box it is asked for.
    mapnik::raster const* drawn_whole = nullptr;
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
                         layer_boxes const& chosen,
                         mapnik::feature_ptr const& first,
                         layer_features & features)
{
    raster_path path(settings, prj, boxes);
    bool drawn = false;
    mapnik::feature_ptr feature = first;
    while (feature)
    {
        std::size_t const part = features.part();
        if (feature->get_raster()) drawn = path.draw(*feature->get_raster(), chosen.asked[part]) || drawn;
        // The rest of this box's features are not drawn.
        while ((feature = features.next()) && features.part() == part) {}
    }
    if (!drawn) return;
    backend.start_tile_feature(*first);
    backend.current_feature->set_raster(mapnik::save_to_string(path.finish(), image_format));
}

}} // namespace mapnik::vector_tile_impl

#endif // TOLVEK_RASTER_PATH_HPP
