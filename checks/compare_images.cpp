#include "compare_images.hpp"

#include <mapnik/image_reader.hpp>
#include <mapnik/image_util.hpp>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace testing {

namespace {

// Whether channel k of a and b differ by more than threshold, for the three
// colour channels and, when alpha is set, the fourth.
bool pixel_differs(std::uint32_t a, std::uint32_t b, int threshold, bool alpha)
{
    int const channels = alpha ? 4 : 3;
    for (int k = 0; k < channels; ++k)
    {
        int const ca = static_cast<int>((a >> (8 * k)) & 0xff);
        int const cb = static_cast<int>((b >> (8 * k)) & 0xff);
        if (std::abs(ca - cb) > threshold) return true;
    }
    return false;
}

// Differing pixels of one row, four at a time on SSE2 lanes. The lanes
// compare channel differences as unsigned bytes, so the threshold must lie
// in 0..255 (a larger one lets nothing count, as 255 does).
unsigned count_row(std::uint32_t const* row1, std::uint32_t const* row2, std::size_t width,
                   int threshold, bool alpha)
{
    __m128i const limit = _mm_set1_epi8(static_cast<char>(threshold > 255 ? 255 : threshold));
    __m128i const channel_mask = _mm_set1_epi32(alpha ? -1 : 0x00ffffff);
    __m128i const zero = _mm_setzero_si128();
    __m128i lane_counts = zero;
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4)
    {
        __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(row1 + x));
        __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(row2 + x));
        __m128i const distance = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
        // Non-zero exactly in the channels whose distance exceeds the limit.
        __m128i const excess = _mm_and_si128(_mm_subs_epu8(distance, limit), channel_mask);
        // All ones in a lane whose pixel does not count; subtracting the
        // negated mask adds one per counting pixel.
        __m128i const same = _mm_cmpeq_epi32(excess, zero);
        lane_counts = _mm_sub_epi32(lane_counts, _mm_xor_si128(same, _mm_set1_epi32(-1)));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lane_counts);
    unsigned count = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; x < width; ++x)
    {
        if (pixel_differs(row1[x], row2[x], threshold, alpha)) ++count;
    }
    return count;
}

} // namespace

// The picture in the file at path. What mapnik throws while making the
// reader or reading reaches the caller as it is.
mapnik::image_rgba8 load_image(std::string const& path)
{
    boost::optional<std::string> type = mapnik::type_from_filename(path);
    if (!type)
    {
        throw mapnik::image_reader_exception("Failed to detect type of: " + path);
    }
    std::unique_ptr<mapnik::image_reader> reader(mapnik::get_image_reader(path, *type));
    if (!reader)
    {
        throw mapnik::image_reader_exception("Failed to load: " + path);
    }
    mapnik::image_rgba8 image(reader->width(), reader->height());
    reader->read(0, 0, image);
    return image;
}

unsigned compare_images(mapnik::image_rgba8 const& image1,
                        mapnik::image_rgba8 const& image2,
                        int threshold,
                        bool alpha)
{
    std::size_t const width = image1.width();
    std::size_t const height = image1.height();
    if (width != image2.width() || height != image2.height())
    {
        // A picture of another size differs everywhere: every pixel of the
        // larger one counts, and at least one, so that two sizes without
        // pixels do not read as a match either.
        std::size_t const larger = std::max(width * height, image2.width() * image2.height());
        return static_cast<unsigned>(std::max(larger, std::size_t(1)));
    }
    if (threshold < 0)
    {
        // Every distance, 0 included, exceeds a negative threshold.
        return static_cast<unsigned>(width * height);
    }
    unsigned count = 0;
    for (std::size_t y = 0; y < height; ++y)
    {
        count += count_row(image1.get_row(y), image2.get_row(y), width, threshold, alpha);
    }
    return count;
}

unsigned compare_images(mapnik::image_rgba8 const& image,
                        std::string const& path,
                        int threshold,
                        bool alpha)
{
    mapnik::image_rgba8 const expected = load_image(path);
    return compare_images(image, expected, threshold, alpha);
}

unsigned compare_images(std::string const& path1,
                        std::string const& path2,
                        int threshold,
                        bool alpha)
{
    // The second file first: with both bad, its failure is the one reported.
    mapnik::image_rgba8 const image2 = load_image(path2);
    mapnik::image_rgba8 const image1 = load_image(path1);
    return compare_images(image2, image1, threshold, alpha);
}

} // namespace testing
