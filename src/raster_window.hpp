#ifndef TOLVEK_RASTER_WINDOW_HPP
#define TOLVEK_RASTER_WINDOW_HPP

// The part of a source raster that the tile encoder resamples into a tile's
// window. mapnik's resamplers hold source positions in 1/256 of a source
// pixel and their rasterizer holds target positions in 24.8 fixed point, so
// a raster magnified far beyond the tile is first cut to the pixels the
// window reads and, where one source pixel spans hundreds of tile pixels,
// refined by whole factors into a finer grid: the last resampling then works
// at a magnification where 1/256 of a pixel is well under a tile pixel.

#include <mapnik/box2d.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_scaling.hpp>
#include <mapnik/raster.hpp>
#include <mapnik/util/variant.hpp>

#pragma GCC diagnostic push
#include <mapnik/warning_ignore_agg.hpp>
#include <mapnik/image_scaling_traits.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace mapnik { namespace vector_tile_impl { namespace detail {

// Takes the place of agg's filter table to learn which filter mapnik
// chooses for a scaling method.
struct filter_radius_of
{
    double radius = 0.0; // nearest neighbour: no filter

    template <typename Filter>
    void calculate(Filter const& filter, bool)
    {
        radius = filter.radius();
    }
};

// How far around a sample point, in source pixels at a magnification of 1 or
// more, mapnik's filter for the scaling method reads.
inline double filter_radius(mapnik::scaling_method_e method, double filter_factor)
{
    filter_radius_of filter;
    mapnik::detail::set_scaling_method(filter, method, filter_factor);
    return filter.radius;
}

// A part of a source raster's grid: its pixel (0, 0) starts at `column`,
// `row` of the source's own pixels, and it has `scale_x` by `scale_y` pixels
// per source pixel. The whole source is held, not copied.
struct source_part
{
    std::shared_ptr<mapnik::image_rgba8> image;
    double column;
    double row;
    double scale_x;
    double scale_y;
};

inline source_part whole(mapnik::image_rgba8 & source)
{
    return {std::shared_ptr<mapnik::image_rgba8>(std::shared_ptr<void>(), &source), 0.0, 0.0, 1.0, 1.0};
}

// The part as a raster of its own, over its share of the extent of
// `source`, from whose image it was taken; its pixels are moved out of it.
inline mapnik::raster raster_of(source_part const& part, mapnik::raster const& source)
{
    mapnik::image_rgba8 const& image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
    mapnik::box2d<double> const& extent = source.ext_;
    double const column_width = extent.width() / image.width();
    double const row_height = extent.height() / image.height();
    double const minx = extent.minx() + part.column * column_width;
    double const maxy = extent.maxy() - part.row * row_height;
    mapnik::box2d<double> const box(minx, maxy - part.image->height() / part.scale_y * row_height,
                                    minx + part.image->width() / part.scale_x * column_width, maxy);
    return mapnik::raster(box, std::move(*part.image), source.get_filter_factor());
}

// The pixels [first, last) of an axis of `size` pixels that cover the span
// [lo, hi) of source pixels, with `margin` more on each side.
struct pixel_span
{
    std::int64_t first;
    std::int64_t last;
};

inline pixel_span covering(double lo, double hi, double origin, double scale, double margin, std::int64_t size)
{
    double const n = static_cast<double>(size);
    double const first = std::clamp(std::floor((lo - origin) * scale) - margin, 0.0, n);
    double const last = std::clamp(std::ceil((hi - origin) * scale) + margin, first, n);
    return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)};
}

// The part's pixels [columns) x [rows), the part itself when that is all of it.
inline source_part cut(source_part const& part, pixel_span columns, pixel_span rows)
{
    mapnik::image_rgba8 const& from = *part.image;
    if (columns.first == 0 && rows.first == 0 && columns.last == static_cast<std::int64_t>(from.width()) &&
        rows.last == static_cast<std::int64_t>(from.height()))
    {
        return part;
    }
    auto image = std::make_shared<mapnik::image_rgba8>(static_cast<int>(columns.last - columns.first),
                                                       static_cast<int>(rows.last - rows.first));
    for (std::int64_t y = rows.first; y < rows.last; ++y)
    {
        auto const* row = from.get_row(static_cast<std::size_t>(y), static_cast<std::size_t>(columns.first));
        std::copy(row, row + image->width(), image->get_row(static_cast<std::size_t>(y - rows.first)));
    }
    image->set_premultiplied(from.get_premultiplied());
    return {image, part.column + columns.first / part.scale_x, part.row + rows.first / part.scale_y, part.scale_x,
            part.scale_y};
}

// The pixels [columns) x [rows) of the part with each of its pixels refined
// into kx by ky pixels, resampled by mapnik's own filter, which reads the
// part beyond them. At whole ratios under 256 and whole offsets the
// resampler's 1/256 grid meets every pixel edge, so nearest neighbour
// repeats each pixel exactly.
inline source_part refine(source_part const& part,
                          unsigned kx,
                          unsigned ky,
                          pixel_span columns,
                          pixel_span rows,
                          mapnik::scaling_method_e method,
                          double filter_factor)
{
    mapnik::image_rgba8 const& from = *part.image;
    auto image = std::make_shared<mapnik::image_rgba8>(static_cast<int>(columns.last - columns.first),
                                                       static_cast<int>(rows.last - rows.first));
    image->set_premultiplied(from.get_premultiplied());
    mapnik::scale_image_agg(*image, from, method, kx, ky, static_cast<double>(columns.first),
                            static_cast<double>(rows.first), filter_factor);
    double const scale_x = part.scale_x * kx;
    double const scale_y = part.scale_y * ky;
    return {image, part.column + columns.first / scale_x, part.row + rows.first / scale_y, scale_x, scale_y};
}

// The whole factor that brings a magnification (target pixels per part
// pixel) down to 256 or less; at most 128, so that each step is exact.
inline unsigned refinement(double magnification)
{
    return static_cast<unsigned>(std::clamp(std::ceil(magnification / 256.0), 1.0, 128.0));
}

}}} // namespace mapnik::vector_tile_impl::detail

#endif
