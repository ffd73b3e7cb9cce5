/*
 * Decides whether a tile is solid by walking each feature's command stream in 32-bit wrapping
 * integers, without building geometry. A feature fails as soon as a vertex lies strictly inside
 * its layer's extent, or a segment crosses an edge of the inner box two units in from the extent.
 * Otherwise it fails when its bounding box's area is below (extent - 1)^2 - 32. is_solid_extent
 * checks every feature of every layer in order and returns false at the first failure.
 */
#include "is_solid_extent.hpp"

#include "geometry_command.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace mapnik { namespace vector_tile_impl {

bool line_intersects(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    // Differences in 32-bit integer arithmetic (wrapping), then single precision.
    auto diff = [](int a, int b) {
        // The unsigned subtraction wraps where a signed one would overflow; the wrapped value is
        // read back as signed before the conversion to float.
        return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)));
    };
    float const dx12 = diff(x2, x1);
    float const dy12 = diff(y2, y1);
    float const dx34 = diff(x4, x3);
    float const dy34 = diff(y4, y3);
    float const dx31 = diff(x1, x3);
    float const dy31 = diff(y1, y3);
    // Cross product of the two directions; zero means the segments are parallel, so collinear
    // overlaps are reported as not meeting.
    float const d = dx12 * dy34 - dy12 * dx34;
    if (d == 0.0f) return false;
    // t and u place the crossing point along each segment; both in [0, 1] means it lies on both
    // segments, end points included.
    float const t = (dx34 * dy31 - dy34 * dx31) / d;
    float const u = (dx12 * dy31 - dy12 * dx31) / d;
    return t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f;
}

bool line_intersects_box(int x0, int y0, int x1, int y1, mapnik::box2d<int> box)
{
    if (x0 == x1 && y0 == y1) return false;
    int const minx = box.minx();
    int const miny = box.miny();
    int const maxx = box.maxx();
    int const maxy = box.maxy();
    // The box's top, right, bottom and left edges in turn.
    return line_intersects(x0, y0, x1, y1, minx, maxy, maxx, maxy) ||
           line_intersects(x0, y0, x1, y1, maxx, maxy, maxx, miny) ||
           line_intersects(x0, y0, x1, y1, minx, miny, maxx, miny) ||
           line_intersects(x0, y0, x1, y1, minx, miny, minx, maxy);
}

namespace {

std::int32_t wrapping_add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// One feature against its layer; true when it passes.
bool feature_is_solid(vector_tile::Tile_Feature const& feature,
                      std::int32_t inside_limit,
                      mapnik::box2d<int> const& inner,
                      double threshold)
{
    int const size = feature.geometry_size();
    int pos = 0;
    std::uint32_t cmd = 0;
    std::uint32_t count = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool first = true;
    // The feature's bounding box, kept here so that its size can be taken in
    // wrapping arithmetic; it starts as mapnik's empty box does.
    std::int32_t min_x = std::numeric_limits<std::int32_t>::max();
    std::int32_t min_y = std::numeric_limits<std::int32_t>::max();
    std::int32_t max_x = -std::numeric_limits<std::int32_t>::max();
    std::int32_t max_y = -std::numeric_limits<std::int32_t>::max();
    while (true)
    {
        if (count == 0)
        {
            if (pos >= size) break;
            std::uint32_t const word = feature.geometry(pos++);
            cmd = command_of(word);
            count = count_of(word);
            if (count == 0) continue;
            if (cmd != move_to && cmd != line_to && cmd != close_path)
            {
                throw std::runtime_error("Unknown command type (is_solid_extent): " + std::to_string(cmd));
            }
        }
        if (cmd == close_path)
        {
            count = 0; // close-paths add no vertex and no segment
            continue;
        }
        if (size - pos < 2)
        {
            throw std::runtime_error("Truncated geometry stream (is_solid_extent)");
        }
        x = wrapping_add(x, unzigzag(feature.geometry(pos++)));
        y = wrapping_add(y, unzigzag(feature.geometry(pos++)));
        --count;

        // Strictly inside on both axes: with extent 4096, inside_limit is 4095, so (1, 1) fails
        // but (0, 5) or (4095, 9) does not.
        if (x > 0 && x < inside_limit && y > 0 && y < inside_limit) return false;
        if (first)
        {
            min_x = max_x = x;
            min_y = max_y = y;
            first = false;
        }
        else
        {
            // prev_x and prev_y are never reset at a move-to, so the jump from one sub-path's end
            // to the next move-to is tested as a segment too.
            if (line_intersects_box(prev_x, prev_y, x, y, inner)) return false;
            if (x < min_x) min_x = x;
            if (x > max_x) max_x = x;
            if (y < min_y) min_y = y;
            if (y > max_y) max_y = y;
        }
        prev_x = x;
        prev_y = y;
    }
    // For a feature with no vertices the box keeps its starting edges, and the wrapping width is
    // 2147483647 - (-2147483647) mod 2^32 = 2, the height likewise. The area is then 4, which
    // fails against extent 4096's threshold.
    std::uint32_t const width = static_cast<std::uint32_t>(max_x) - static_cast<std::uint32_t>(min_x);
    std::uint32_t const height = static_cast<std::uint32_t>(max_y) - static_cast<std::uint32_t>(min_y);
    double const area = static_cast<double>(static_cast<std::int32_t>(width * height));
    return !(threshold > area);
}

} // namespace

bool is_solid_extent(vector_tile::Tile const& tile, std::string & key)
{
    for (int i = 0; i < tile.layers_size(); ++i)
    {
        vector_tile::Tile_Layer const& layer = tile.layers(i);
        std::uint32_t const extent = layer.extent();
        // With extent 4096 the inner box is (2, 2)-(4094, 4094).
        std::int32_t const inner_max = static_cast<std::int32_t>(extent - 2u);
        std::int32_t const inside_limit = static_cast<std::int32_t>(extent - 1u);
        mapnik::box2d<int> const inner(2, 2, inner_max, inner_max);
        // Computed in unsigned 32-bit arithmetic before the conversion: for extent 4096, 4095 *
        // 4095 - 32 = 16768993.
        double const threshold = static_cast<double>((extent - 1u) * (extent - 1u)) + -32.0;
        for (int f = 0; f < layer.features_size(); ++f)
        {
            if (!feature_is_solid(layer.features(f), inside_limit, inner, threshold)) return false;
            // A layer's name joins the key only once its first feature has passed, so layers
            // without features add nothing.
            if (f == 0)
            {
                if (i == 0) key = layer.name();
                else key += "-" + layer.name();
            }
        }
    }
    return true;
}

}} // namespace mapnik::vector_tile_impl
