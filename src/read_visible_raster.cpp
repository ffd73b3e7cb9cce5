#include "read_visible_raster.hpp"

#include <mapnik/image.hpp>
#include <mapnik/image_reader.hpp>
#include <mapnik/view_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mapnik { namespace vector_tile_impl {

namespace {

// Nearest pixel edge, kept within 0 .. limit before it becomes an integer.
int pixel_edge(double pixel, int limit)
{
    return static_cast<int>(std::min(std::max(std::floor(pixel + 0.5), 0.0), static_cast<double>(limit)));
}

} // namespace

std::shared_ptr<mapnik::raster> read_visible_raster(std::string const& image_bytes,
                                                    mapnik::box2d<double> const& tile_box,
                                                    mapnik::box2d<double> const& unbuffered_box)
{
    std::unique_ptr<mapnik::image_reader> reader(mapnik::get_image_reader(image_bytes.data(), image_bytes.size()));
    if (!reader) return nullptr;
    unsigned const width = reader->width();
    unsigned const height = reader->height();
    // Within the pixel limit both sides also fit an int.
    if (width == 0 || height == 0 || std::uint64_t(width) * height > max_raster_pixels) return nullptr;

    // A query that misses the tile sees nothing of it (mapnik's intersection
    // of disjoint boxes is its unbounded default box).
    if (!tile_box.intersects(unbuffered_box)) return nullptr;
    mapnik::view_transform const to_pixels(static_cast<int>(width), static_cast<int>(height), tile_box);
    mapnik::box2d<double> const visible = to_pixels.forward(tile_box.intersect(unbuffered_box));
    if (!(visible.width() > 0.5 && visible.height() > 0.5)) return nullptr;

    int const x0 = pixel_edge(visible.minx(), static_cast<int>(width));
    int const y0 = pixel_edge(visible.miny(), static_cast<int>(height));
    int const x1 = pixel_edge(visible.maxx(), static_cast<int>(width));
    int const y1 = pixel_edge(visible.maxy(), static_cast<int>(height));
    if (x1 <= x0 || y1 <= y0) return nullptr;

    mapnik::image_rgba8 image(x1 - x0, y1 - y0);
    reader->read(static_cast<unsigned>(x0), static_cast<unsigned>(y0), image);
    mapnik::box2d<double> const raster_box = to_pixels.backward(mapnik::box2d<double>(x0, y0, x1, y1));
    return std::make_shared<mapnik::raster>(raster_box, std::move(image), 1.0);
}

}} // namespace mapnik::vector_tile_impl
