#include "open_raster.hpp"

#include <stdexcept>

std::unique_ptr<mapnik::image_reader> open_raster(std::string const& bytes)
{
    std::unique_ptr<mapnik::image_reader> reader;
    try
    {
        reader.reset(mapnik::get_image_reader(bytes.data(), bytes.size()));
    }
    catch (mapnik::image_reader_exception const&)
    {
        // Bytes whose type mapnik cannot tell, or that the reader of their
        // type rejects at once: no reader either way.
    }
    if (!reader)
    {
        throw std::runtime_error("could not open image bytes");
    }
    return reader;
}
