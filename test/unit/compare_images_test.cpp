#include "compare_images.hpp"

#include <mapnik/image_reader.hpp>
#include <mapnik/image_util.hpp>

#include <catch/catch.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>

using testing::compare_images;

namespace {

std::uint32_t rgba(int r, int g, int b, int a)
{
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}

mapnik::image_rgba8 filled(std::size_t width, std::size_t height, std::uint32_t pixel)
{
    mapnik::image_rgba8 image(width, height);
    image.set(pixel);
    return image;
}

// The rule written out plainly, one pixel and one channel at a time.
unsigned plain_count(mapnik::image_rgba8 const& a, mapnik::image_rgba8 const& b, int threshold, bool alpha)
{
    unsigned count = 0;
    for (std::size_t y = 0; y < a.height(); ++y)
    {
        for (std::size_t x = 0; x < a.width(); ++x)
        {
            for (int k = 0; k < (alpha ? 4 : 3); ++k)
            {
                int const ca = (a(x, y) >> (8 * k)) & 0xff;
                int const cb = (b(x, y) >> (8 * k)) & 0xff;
                if (std::abs(ca - cb) > threshold)
                {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

std::string message_of(std::function<void()> const& call)
{
    try
    {
        call();
    }
    catch (mapnik::image_reader_exception const& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

// A directory of its own for files a test writes, removed afterwards.
struct scratch_dir
{
    std::filesystem::path path;
    scratch_dir()
        : path(std::filesystem::temp_directory_path() /
               ("compare_images_test." + std::to_string(std::random_device()())))
    {
        std::filesystem::create_directories(path);
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    std::string file(std::string const& name) const { return (path / name).string(); }
};

} // namespace

TEST_CASE("compare_images counts a pixel when a channel differs by more than the threshold")
{
    std::uint32_t const base = rgba(100, 100, 100, 100);
    struct
    {
        std::uint32_t other;
        int threshold;
        bool alpha;
        unsigned expected;
    } const cases[] = {
        {base, 16, true, 0},
        {rgba(116, 100, 100, 100), 16, true, 0},   // exactly the threshold passes
        {rgba(117, 100, 100, 100), 16, true, 1},
        {rgba(83, 100, 100, 100), 16, true, 1},    // either direction
        {rgba(100, 117, 100, 100), 16, true, 1},
        {rgba(100, 100, 117, 100), 16, true, 1},
        {rgba(200, 0, 200, 100), 16, true, 1},     // several channels, one pixel
        {rgba(100, 100, 100, 117), 16, true, 1},
        {rgba(100, 100, 100, 117), 16, false, 0},  // alpha ignored when asked
        {rgba(100, 100, 100, 255), 16, false, 0},
        {base, -1, true, 1},                       // a negative threshold: every pixel
        {base, -1, false, 1},
        {rgba(100, 100, 100, 101), 0, true, 1},
        {rgba(100, 100, 100, 100), 0, true, 0},
        {rgba(255, 100, 100, 100), 1000, true, 0},
    };
    std::uint32_t const black = rgba(0, 0, 0, 0);
    std::uint32_t const white = rgba(255, 255, 255, 255);
    struct
    {
        std::uint32_t a, b;
        int threshold;
        unsigned expected;
    } const extremes[] = {
        {black, white, 254, 1},
        {black, white, 255, 0},
        {white, black, 254, 1},
        {white, black, 256, 0},
    };
    // Widths that put the differing pixel in a full group of four and in the
    // remainder of a row.
    for (std::size_t width : {1u, 4u, 7u, 8u})
    {
        for (std::size_t x : {std::size_t(0), width - 1})
        {
            for (auto const& c : cases)
            {
                INFO("width " << width << " x " << x << " other " << std::hex << c.other << std::dec
                              << " threshold " << c.threshold << " alpha " << c.alpha);
                mapnik::image_rgba8 a = filled(width, 2, base);
                mapnik::image_rgba8 b = filled(width, 2, base);
                b(x, 1) = c.other;
                unsigned const expected = c.threshold < 0 ? width * 2 : c.expected;
                CHECK(compare_images(a, b, c.threshold, c.alpha) == expected);
                CHECK(compare_images(b, a, c.threshold, c.alpha) == expected);
            }
            for (auto const& c : extremes)
            {
                INFO("width " << width << " x " << x << " threshold " << c.threshold);
                mapnik::image_rgba8 a = filled(width, 1, c.a);
                mapnik::image_rgba8 b = filled(width, 1, c.a);
                b(x, 0) = c.b;
                CHECK(compare_images(a, b, c.threshold, true) == c.expected);
            }
        }
    }
}

TEST_CASE("compare_images counts as the plain rule on random images")
{
    std::mt19937 random(20140704);
    std::uniform_int_distribution<int> channel(0, 255);
    std::uniform_int_distribution<int> choice(0, 5);
    for (int threshold : {-3, 0, 1, 16, 100, 254, 255, 300})
    {
        for (std::size_t width : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 16u, 17u, 31u, 64u, 67u})
        {
            mapnik::image_rgba8 a(width, 3);
            mapnik::image_rgba8 b(width, 3);
            for (std::size_t y = 0; y < a.height(); ++y)
            {
                for (std::size_t x = 0; x < width; ++x)
                {
                    int ca[4], cb[4];
                    for (int k = 0; k < 4; ++k)
                    {
                        ca[k] = channel(random);
                        // Mostly distances at or next to the threshold.
                        int const near = threshold < 0 ? 0 : threshold;
                        int const offsets[] = {0, near, near + 1, -near, -near - 1, channel(random) - ca[k]};
                        cb[k] = ca[k] + offsets[choice(random)];
                        cb[k] = cb[k] < 0 ? 0 : cb[k] > 255 ? 255 : cb[k];
                    }
                    a(x, y) = rgba(ca[0], ca[1], ca[2], ca[3]);
                    b(x, y) = rgba(cb[0], cb[1], cb[2], cb[3]);
                }
            }
            for (bool alpha : {true, false})
            {
                INFO("threshold " << threshold << " width " << width << " alpha " << alpha);
                CHECK(compare_images(a, b, threshold, alpha) == plain_count(a, b, threshold, alpha));
            }
        }
    }
}

TEST_CASE("compare_images gives 0 for images of different or empty sizes")
{
    std::uint32_t const red = rgba(255, 0, 0, 255);
    std::uint32_t const blue = rgba(0, 0, 255, 255);
    CHECK(compare_images(filled(4, 4, red), filled(5, 4, blue), 16, true) == 0);
    CHECK(compare_images(filled(4, 4, red), filled(4, 5, blue), 16, true) == 0);
    CHECK(compare_images(filled(0, 4, red), filled(0, 4, blue), -1, true) == 0);
    CHECK(compare_images(filled(4, 0, red), filled(4, 0, blue), -1, true) == 0);
}

TEST_CASE("compare_images reads an expected image from a file")
{
    scratch_dir dir;
    mapnik::image_rgba8 image = filled(9, 5, rgba(10, 200, 30, 255));
    image(8, 4) = rgba(250, 0, 0, 255);
    std::string const png = dir.file("expected.png");
    mapnik::save_to_file(image, png, "png32");

    CHECK(compare_images(image, png, 16, true) == 0);
    mapnik::image_rgba8 changed = image;
    changed(0, 0) = rgba(10, 200, 30, 0);
    changed(8, 4) = rgba(10, 200, 30, 255);
    CHECK(compare_images(changed, png, 16, true) == 2);
    CHECK(compare_images(changed, png, 16, false) == 1);

    std::string const other = dir.file("other.png");
    mapnik::save_to_file(changed, other, "png32");
    CHECK(compare_images(png, other, 16, true) == 2);
    CHECK(compare_images(other, png, 16, true) == 2);
    CHECK(compare_images(png, png, 16, true) == 0);
}

TEST_CASE("compare_images names the file it cannot type or read")
{
    scratch_dir dir;
    mapnik::image_rgba8 const image = filled(2, 2, rgba(1, 2, 3, 255));
    std::string const good = dir.file("good.png");
    mapnik::save_to_file(image, good, "png32");
    std::string const untyped = dir.file("image.bmp");
    std::string const no_reader = dir.file("image.pdf");
    std::string const missing_png = dir.file("missing.png");
    std::string const not_jpeg = dir.file("not_a.jpeg");
    std::ofstream(not_jpeg) << "not a jpeg";

    CHECK(message_of([&] { compare_images(image, untyped, 16, true); }) == "Failed to detect type of: " + untyped);
    CHECK(message_of([&] { compare_images(image, no_reader, 16, true); }) == "Failed to load: " + no_reader);
    // mapnik's own reader errors keep their text, after the file's name.
    for (std::string const& unreadable : {missing_png, not_jpeg})
    {
        std::string const message = message_of([&] { compare_images(image, unreadable, 16, true); });
        std::string const head = "Failed to load: " + unreadable + ": ";
        CHECK(message.substr(0, head.size()) == head);
        CHECK(message.size() > head.size());
    }

    // File against file reads the second file first.
    CHECK(message_of([&] { compare_images(untyped, no_reader, 16, true); }) == "Failed to load: " + no_reader);
    CHECK(message_of([&] { compare_images(no_reader, untyped, 16, true); }) ==
          "Failed to detect type of: " + untyped);
    CHECK(message_of([&] { compare_images(untyped, good, 16, true); }) == "Failed to detect type of: " + untyped);
}
