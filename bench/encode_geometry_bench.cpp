// encode_geometry on long paths, at tolerance 0 (every vertex written) and
// at a tolerance of one pixel, which drops most of these vertices.

#include "encode_geometry.hpp"
#include "map_tile.hpp"

#include <benchmark/benchmark.h>

#include <mapnik/geometry.hpp>
#include <mapnik/vertex_adapters.hpp>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

using mapnik::vector_tile_impl::encode_geometry;

constexpr std::size_t path_vertices = 100000;

// A wandering line of short steps (about a tenth of a pixel) inside a
// 256-pixel tile.
mapnik::geometry::line_string<double> wandering_line()
{
    std::mt19937 random(1);
    std::normal_distribution<double> turn(0.0, 0.3);
    mapnik::geometry::line_string<double> line;
    double x = 128, y = 128, heading = 0;
    for (std::size_t i = 0; i < path_vertices; ++i)
    {
        heading += turn(random);
        x = std::fmod(x + 0.1 * std::cos(heading) + 256.0, 256.0);
        y = std::fmod(y + 0.1 * std::sin(heading) + 256.0, 256.0);
        line.emplace_back(x, y);
    }
    return line;
}

// A polygon whose exterior is a ragged circle of radius 100 pixels and whose
// one hole is a smaller one, together path_vertices vertices.
mapnik::geometry::polygon<double> ragged_polygon()
{
    std::mt19937 random(2);
    std::uniform_real_distribution<double> ragged(0.98, 1.02);
    auto ring = [&](double radius, std::size_t vertices, double direction) {
        mapnik::geometry::linear_ring<double> r;
        for (std::size_t i = 0; i < vertices; ++i)
        {
            double const angle = direction * 2 * M_PI * static_cast<double>(i) / static_cast<double>(vertices);
            double const rr = radius * ragged(random);
            r.emplace_back(128 + rr * std::cos(angle), 128 + rr * std::sin(angle));
        }
        r.push_back(r.front());
        return r;
    };
    mapnik::geometry::polygon<double> polygon;
    polygon.set_exterior_ring(ring(100, path_vertices * 4 / 5 - 1, 1.0));
    polygon.add_hole(ring(40, path_vertices / 5 - 1, -1.0));
    return polygon;
}

template <typename Path>
void encode_path(benchmark::State & state, Path & path, vector_tile::Tile_GeomType type)
{
    unsigned const tolerance = static_cast<unsigned>(state.range(0));
    vector_tile::Tile_Feature feature;
    for (auto _ : state)
    {
        feature.Clear();
        std::int32_t cursor_x = 0, cursor_y = 0;
        benchmark::DoNotOptimize(
            encode_geometry(path, type, feature, cursor_x, cursor_y, tolerance, bench::multiplier));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * path_vertices));
    // Words per vertex: 2 when every vertex is written.
    state.counters["words_per_vertex"] = static_cast<double>(feature.geometry_size()) / path_vertices;
}

void encode_long_line(benchmark::State & state)
{
    auto const line = wandering_line();
    mapnik::geometry::line_string_vertex_adapter<double> path(line);
    encode_path(state, path, vector_tile::Tile_GeomType_LINESTRING);
}

void encode_long_polygon(benchmark::State & state)
{
    auto const polygon = ragged_polygon();
    mapnik::geometry::polygon_vertex_adapter<double> path(polygon);
    encode_path(state, path, vector_tile::Tile_GeomType_POLYGON);
}

// Tolerances in tile units: 0, and one pixel.
BENCHMARK(encode_long_line)->ArgName("tolerance")->Arg(0)->Arg(bench::multiplier);
BENCHMARK(encode_long_polygon)->ArgName("tolerance")->Arg(0)->Arg(bench::multiplier);

} // namespace
