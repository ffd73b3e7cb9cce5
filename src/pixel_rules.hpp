#ifndef TOLVEK_PIXEL_RULES_HPP
#define TOLVEK_PIXEL_RULES_HPP

// The tile encoder's own premultiply and demultiply rules, in place, on
// integers. A pixel is 4 bytes: colour at bytes 0 to 2, alpha at byte 3.
// Alpha never changes.

#include <mapnik/image.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mapnik { namespace vector_tile_impl {

// a = 255: unchanged; a = 0: colour 0; otherwise c = (c * a + 255) >> 8.
inline void premultiply_pixel(std::uint8_t * p)
{
    unsigned const a = p[3];
    if (a == 255) return;
    for (int i = 0; i < 3; ++i)
    {
        p[i] = a == 0 ? 0 : static_cast<std::uint8_t>((p[i] * a + 255) >> 8);
    }
}

// a = 255: unchanged; a = 0: colour 0; otherwise c = min(255, c * 255 / a).
inline void demultiply_pixel(std::uint8_t * p)
{
    unsigned const a = p[3];
    if (a == 255) return;
    for (int i = 0; i < 3; ++i)
    {
        p[i] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, p[i] * 255u / a));
    }
}

inline void premultiply(mapnik::image_rgba8 & image)
{
    std::uint8_t * bytes = image.bytes();
    std::size_t const n = image.width() * image.height();
    for (std::size_t i = 0; i < n; ++i) premultiply_pixel(bytes + 4 * i);
}

// Premultiplies an image not marked premultiplied, and marks it as what it
// now is, so that encoding a datasource's raster again does not premultiply
// it twice.
inline void premultiply_once(mapnik::image_rgba8 & image)
{
    if (image.get_premultiplied()) return;
    premultiply(image);
    image.set_premultiplied(true);
}

inline void demultiply(mapnik::image_rgba8 & image)
{
    std::uint8_t * bytes = image.bytes();
    std::size_t const n = image.width() * image.height();
    for (std::size_t i = 0; i < n; ++i) demultiply_pixel(bytes + 4 * i);
}

}} // namespace mapnik::vector_tile_impl

#endif
