#ifndef TOLVEK_CHECKS_OPEN_RASTER_HPP
#define TOLVEK_CHECKS_OPEN_RASTER_HPP

// A reader for a tile's raster bytes. Throws std::runtime_error "could not
// open image bytes" when mapnik can make none for them: it cannot tell their
// image type, has no reader for that type, or the reader refuses the bytes.
// Errors while reading the picture come later, from the reader itself.

#include <mapnik/image_reader.hpp>

#include <memory>
#include <string>

std::unique_ptr<mapnik::image_reader> open_raster(std::string const& bytes);

#endif
