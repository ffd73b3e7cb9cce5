// testing::compare_images on two 512 x 512 images of random pixels.

#include "compare_images.hpp"

#include <benchmark/benchmark.h>

#include <mapnik/image.hpp>

#include <cstdint>
#include <random>

namespace {

constexpr unsigned size = 512;

// Each pixel takes a full 32-bit draw, so alpha is random too, and a given seed gives the same
// image on every run.
mapnik::image_rgba8 random_image(unsigned seed)
{
    std::mt19937 random(seed);
    mapnik::image_rgba8 image(size, size);
    for (unsigned y = 0; y < size; ++y)
    {
        std::uint32_t * row = image.get_row(y);
        for (unsigned x = 0; x < size; ++x) row[x] = static_cast<std::uint32_t>(random());
    }
    return image;
}

void compare_512_images(benchmark::State & state)
{
    // The benchmark's argument chooses whether compare_images also weighs alpha; everything else
    // is the same in both runs.
    bool const alpha = state.range(0) != 0;
    mapnik::image_rgba8 const first = random_image(1);
    mapnik::image_rgba8 const second = random_image(2);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(testing::compare_images(first, second, 16, alpha));
    }
    // Items are pixels: 512 x 512 = 262144 per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * size * size);
}

BENCHMARK(compare_512_images)->ArgName("alpha")->Arg(0)->Arg(1);

} // namespace
