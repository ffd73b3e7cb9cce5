#ifndef TOLVEK_CHECKS_COMPARE_IMAGES_HPP
#define TOLVEK_CHECKS_COMPARE_IMAGES_HPP

// Counts the pixels in which two RGBA images differ by more than a threshold
// on some channel (alpha only when asked). Images of different sizes differ
// in every pixel of the larger one (at least 1).
// load_image, and through it the file-taking overloads, reads a file with
// mapnik's image readers. It throws mapnik::image_reader_exception when the
// file's name gives no image type or mapnik has no reader for it, and lets
// through whatever mapnik throws while reading.

#include <mapnik/image.hpp>

#include <string>

namespace testing {

mapnik::image_rgba8 load_image(std::string const& path);

unsigned compare_images(mapnik::image_rgba8 const& image1,
                        mapnik::image_rgba8 const& image2,
                        int threshold,
                        bool alpha);

unsigned compare_images(mapnik::image_rgba8 const& image,
                        std::string const& path,
                        int threshold,
                        bool alpha);

unsigned compare_images(std::string const& path1,
                        std::string const& path2,
                        int threshold,
                        bool alpha);

} // namespace testing

#endif
