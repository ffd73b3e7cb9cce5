// Spoils an expected picture by a known amount for the raster check
// program's runs on spoiled inputs:
//   move_channel IN OUT FORMAT CHANNEL DISTANCE [X Y]
// reads the picture IN, moves channel CHANNEL (0 red, 1 green, 2 blue,
// 3 alpha) of pixel (X, Y), or of every pixel when no pixel is given, by
// DISTANCE, up from values below 128 and down from the others so that any
// DISTANCE up to 128 fits, and writes the result to OUT in mapnik's FORMAT.
// DISTANCE 0 writes the picture unchanged.

#include "compare_images.hpp"

#include <mapnik/image.hpp>
#include <mapnik/image_util.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

void move_channel(std::uint32_t & pixel, int channel, int distance)
{
    int const shift = 8 * channel;
    int const value = static_cast<int>((pixel >> shift) & 0xff);
    int const moved = value < 128 ? value + distance : value - distance;
    pixel = (pixel & ~(std::uint32_t(0xff) << shift)) | std::uint32_t(moved) << shift;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 6 && argc != 8)
    {
        std::fputs("usage: move_channel IN OUT FORMAT CHANNEL DISTANCE [X Y]\n", stderr);
        return 2;
    }
    try
    {
        mapnik::image_rgba8 picture = testing::load_image(argv[1]);
        int const channel = std::stoi(argv[4]);
        int const distance = std::stoi(argv[5]);
        if (channel < 0 || channel > 3 || distance < 0 || distance > 128)
        {
            throw std::invalid_argument("channel must lie in 0..3 and distance in 0..128");
        }
        if (argc == 8)
        {
            std::size_t const x = std::stoul(argv[6]);
            std::size_t const y = std::stoul(argv[7]);
            if (x >= picture.width() || y >= picture.height())
            {
                throw std::out_of_range("pixel outside the picture");
            }
            move_channel(picture(x, y), channel, distance);
        }
        else
        {
            for (std::size_t y = 0; y < picture.height(); ++y)
            {
                for (std::size_t x = 0; x < picture.width(); ++x)
                {
                    move_channel(picture(x, y), channel, distance);
                }
            }
        }
        mapnik::save_to_file(picture, argv[2], argv[3]);
    }
    catch (std::exception const& e)
    {
        std::fprintf(stderr, "move_channel: %s\n", e.what());
        return 1;
    }
    return 0;
}
