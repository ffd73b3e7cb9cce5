#ifndef TOLVEK_READ_VISIBLE_RASTER_HPP
#define TOLVEK_READ_VISIBLE_RASTER_HPP

// Reads the part of a tile feature's raster image that a query can see.

#include <mapnik/box2d.hpp>
#include <mapnik/raster.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace mapnik { namespace vector_tile_impl {

// The largest image a raster may declare, in pixels (8192 x 8192, 256 MiB as
// RGBA). Reading allocates what the image's header declares, and a header of
// a few bytes can declare gigabytes.
constexpr std::uint64_t max_raster_pixels = std::uint64_t(1) << 26;

// The image covers `tile_box` (mercator metres). Returns a raster of the
// whole pixels that lie in `tile_box` intersected with `unbuffered_box`,
// placed at their own box, or null when mapnik gives no reader for a type it
// recognises, the image is empty or declares more than max_raster_pixels, or
// no visible part is more than half a pixel wide and high. Errors of mapnik's
// image readers (bytes of no known type among them) pass unchanged.
std::shared_ptr<mapnik::raster> read_visible_raster(std::string const& image_bytes,
                                                    mapnik::box2d<double> const& tile_box,
                                                    mapnik::box2d<double> const& unbuffered_box);

}} // namespace mapnik::vector_tile_impl

#endif
