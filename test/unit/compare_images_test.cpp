/*
 * Tests testing::compare_images, which returns how many pixels differ between two RGBA images
 * given directly or as file paths. A pixel counts once when any channel it checks differs by more
 * than the threshold, and alpha is checked only on request. When the sizes differ, every pixel of
 * the larger image counts. The cases pin the threshold's edges, a pixel's place within a row,
 * random images against a plain rewrite of the rule, mismatched sizes, images read from files, and
 * the reader's error messages.
 */
#include "compare_images.hpp"

#include <mapnik/image_reader.hpp>
#include <mapnik/image_util.hpp>

#include <catch/catch.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using testing::compare_images;

namespace {

// Packs red into the lowest byte and alpha into the highest, the same channel order plain_count
// reads with a shift of 8 * k.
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
            // k runs over red, green and blue, plus alpha when asked. The break counts a pixel
            // once however many of its channels differ.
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

// Returns the message of an image_reader_exception thrown by call, or a marker when nothing is
// thrown. Any other exception passes on to the test.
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
    // A random number in the name gives each scratch_dir its own directory with high likelihood.
    // The destructor removes the directory with everything written inside it.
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
    // Black against white differs by 255 in every channel, so a threshold of 254 counts the pixel
    // and 255 or above does not.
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
                // Under a negative threshold every channel difference exceeds it, even zero. So
                // all width * 2 pixels of the two-row images count, for example 14 at width 7.
                unsigned const expected = c.threshold < 0 ? width * 2 : c.expected;
                CHECK(compare_images(a, b, c.threshold, c.alpha) == expected);
                // Swapping the images must give the same count, since only absolute differences
                // matter.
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
    // A fixed seed makes the random images the same on every run.
    std::mt19937 random(20140704);
    std::uniform_int_distribution<int> channel(0, 255);
    std::uniform_int_distribution<int> choice(0, 5);
    // 300 lies above any possible channel difference, so nothing counts. -3 lies below all of
    // them, so every pixel counts.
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
                        // b takes a's value shifted by zero, by the threshold, by one past it or
                        // by their negatives, or redrawn at random. Under a negative threshold
                        // near is 0, so only shifts of 0 and ±1 and random values occur.
                        int const offsets[] = {0, near, near + 1, -near, -near - 1, channel(random) - ca[k]};
                        cb[k] = ca[k] + offsets[choice(random)];
                        // Clamping into 0..255 can shorten the chosen shift. plain_count measures
                        // the clamped values too, so the two counts still have to agree.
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

TEST_CASE("compare_images counts every pixel of the larger image when the sizes differ")
{
    std::uint32_t const red = rgba(255, 0, 0, 255);
    struct
    {
        std::size_t width1, height1, width2, height2;
        unsigned expected;
    } const cases[] = {
        {4, 4, 5, 4, 20},
        {4, 4, 4, 5, 20},
        {4, 5, 5, 4, 20},   // as many pixels, other shape
        {1, 1, 256, 256, 65536},
        {0, 4, 3, 2, 6},
        {0, 4, 0, 5, 1},    // no pixels on either side, still no match
        {0, 4, 4, 0, 1},
        {0, 4, 0, 4, 0},    // same size, nothing to compare
        {4, 0, 4, 0, 0},
    };
    // The expected count is the larger image's pixel count. 4 x 4 against 5 x 4 gives 20, and 0 x
    // 4 against 3 x 2 gives 6. Two empty images of different shape still give 1, while equal sizes
    // with no pixels give 0.
    for (auto const& c : cases)
    {
        INFO(c.width1 << " x " << c.height1 << " against " << c.width2 << " x " << c.height2);
        // Identical pixels: only the sizes can differ.
        mapnik::image_rgba8 const a = filled(c.width1, c.height1, red);
        mapnik::image_rgba8 const b = filled(c.width2, c.height2, red);
        // The threshold makes no difference here, -1 included: the sizes differ, or there are no
        // pixels to compare.
        for (int threshold : {-1, 16, 255})
        {
            CHECK(compare_images(a, b, threshold, true) == c.expected);
            CHECK(compare_images(b, a, threshold, false) == c.expected);
        }
    }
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
    // (0, 0) now differs only in alpha and (8, 4) only in colour, so the count is 2 with alpha and
    // 1 without.
    changed(0, 0) = rgba(10, 200, 30, 0);
    changed(8, 4) = rgba(10, 200, 30, 255);
    CHECK(compare_images(changed, png, 16, true) == 2);
    CHECK(compare_images(changed, png, 16, false) == 1);

    std::string const other = dir.file("other.png");
    mapnik::save_to_file(changed, other, "png32");
    CHECK(compare_images(png, other, 16, true) == 2);
    CHECK(compare_images(other, png, 16, true) == 2);
    CHECK(compare_images(png, png, 16, true) == 0);

    // A picture of another size matches nothing, read from a file too.
    std::string const turned = dir.file("turned.png");
    mapnik::save_to_file(filled(5, 9, rgba(10, 200, 30, 255)), turned, "png32");
    // 5 x 9 against 9 x 5 has the same number of pixels but another size, so all 45 pixels count.
    CHECK(compare_images(image, turned, 16, true) == 45);
    CHECK(compare_images(png, turned, 16, true) == 45);
}

TEST_CASE("compare_images says why it cannot type or read a file")
{
    scratch_dir dir;
    mapnik::image_rgba8 const image = filled(2, 2, rgba(1, 2, 3, 255));
    std::string const good = dir.file("good.png");
    mapnik::save_to_file(image, good, "png32");
    std::string const untyped = dir.file("image.bmp");
    std::string const no_reader = dir.file("image.pdf");
    std::string const missing_png = dir.file("missing.png");
    std::string const not_jpeg = dir.file("not_a.jpeg");
    // A file named as a JPEG that holds only text.
    std::ofstream(not_jpeg) << "not a jpeg";
    // A header that reads, with the pixel data cut off after it.
    std::string const truncated = dir.file("truncated.png");
    {
        mapnik::image_rgba8 noise(64, 64);
        std::mt19937 random(7);
        for (std::size_t y = 0; y < noise.height(); ++y)
        {
            for (std::size_t x = 0; x < noise.width(); ++x) noise(x, y) = random();
        }
        // Random pixels keep the encoded file large, so halving it leaves the header whole.
        std::string const bytes = mapnik::save_to_string(noise, "png32");
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }

    // The test expects a .bmp path to fail at type detection and a .pdf path to be typed but to
    // have no reader. Each message ends with the path.
    CHECK(message_of([&] { compare_images(image, untyped, 16, true); }) == "Failed to detect type of: " + untyped);
    CHECK(message_of([&] { compare_images(image, no_reader, 16, true); }) == "Failed to load: " + no_reader);
    // mapnik's own reader errors arrive as mapnik gives them.
    struct
    {
        std::string path, type;
    } const unreadable[] = {{missing_png, "png"}, {not_jpeg, "jpeg"}, {truncated, "png"}};
    for (auto const& file : unreadable)
    {
        INFO(file.path);
        // Reading the file directly through mapnik records the message that compare_images must
        // pass on unchanged, whether the other side is an image or a readable file.
        std::string const mapnik_says = message_of([&] {
            std::unique_ptr<mapnik::image_reader> reader(mapnik::get_image_reader(file.path, file.type));
            mapnik::image_rgba8 picture(reader->width(), reader->height());
            reader->read(0, 0, picture);
        });
        CHECK(mapnik_says != "(nothing thrown)");
        CHECK(message_of([&] { compare_images(image, file.path, 16, true); }) == mapnik_says);
        CHECK(message_of([&] { compare_images(good, file.path, 16, true); }) == mapnik_says);
    }

    // File against file reads the second file first.
    CHECK(message_of([&] { compare_images(untyped, no_reader, 16, true); }) == "Failed to load: " + no_reader);
    CHECK(message_of([&] { compare_images(no_reader, untyped, 16, true); }) ==
          "Failed to detect type of: " + untyped);
    // Here the second file reads fine, so the first file's detection error is the one thrown.
    CHECK(message_of([&] { compare_images(untyped, good, 16, true); }) == "Failed to detect type of: " + untyped);
}
