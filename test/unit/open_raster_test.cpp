/*
 * Checks open_raster, which turns a tile's raster bytes into a mapnik image reader. A 3 by 2
 * picture saved as PNG and as JPEG reads back at its size. Bytes that mapnik makes no reader for
 * end in a std::runtime_error carrying open_raster's own message.
 */
#include "open_raster.hpp"

#include <mapnik/image.hpp>
#include <mapnik/image_util.hpp>

#include <catch/catch.hpp>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

TEST_CASE("open_raster reads the picture in a tile's raster bytes")
{
    mapnik::image_rgba8 picture(3, 2);
    picture.set(0xff336699);
    // One pixel differs from the rest, so the picture is not a single flat colour.
    picture(2, 1) = 0xff000000;
    for (std::string const format : {"png32", "jpeg"})
    {
        INFO(format);
        std::unique_ptr<mapnik::image_reader> reader = open_raster(mapnik::save_to_string(picture, format));
        REQUIRE(reader);
        CHECK(reader->width() == 3);
        CHECK(reader->height() == 2);
    }
}

TEST_CASE("open_raster fails with its own error when mapnik makes no reader for the bytes")
{
    std::string const cases[] = {
        "",
        "not an image",
        std::string("\xff\xd8\xff\xe0", 4) + "then no JPEG at all",
    };
    for (std::string const& bytes : cases)
    {
        INFO("bytes \"" << bytes << "\"");
        // The default text makes a call that throws nothing fail the check with a readable value.
        std::string message = "(nothing thrown)";
        try
        {
            open_raster(bytes);
        }
        catch (std::runtime_error const& e)
        {
            message = e.what();
        }
        catch (std::exception const& e)
        {
            message = std::string("another exception: ") + e.what();
        }
        CHECK(message == "could not open image bytes");
    }
}
