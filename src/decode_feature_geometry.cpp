#include "decode_feature_geometry.hpp"
#include "geometry_command.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mapnik { namespace vector_tile_impl {

namespace {

using point_type = mapnik::geometry::point<double>;
using path_type = mapnik::geometry::line_string<double>;
using paths_type = std::vector<path_type>;

// Room for `more` elements past the vector's size, growing its capacity at
// least twofold, so that many small requests cost no more than push_back's
// own growth.
template <typename Vector>
void make_room(Vector & v, std::size_t more)
{
    std::size_t const wanted = v.size() + more;
    if (wanted > v.capacity()) v.reserve(std::max(wanted, 2 * v.capacity()));
}

mapnik::geometry::geometry<double> points_geometry(paths_type && paths)
{
    mapnik::geometry::multi_point<double> points;
    for (auto const& path : paths) points.insert(points.end(), path.begin(), path.end());
    if (points.empty()) return mapnik::geometry::geometry_empty();
    if (points.size() == 1) return point_type(points.front());
    return points;
}

mapnik::geometry::geometry<double> lines_geometry(paths_type && paths)
{
    if (paths.empty()) return mapnik::geometry::geometry_empty();
    if (paths.size() == 1) return std::move(paths.front());
    mapnik::geometry::multi_line_string<double> lines;
    for (auto & path : paths) lines.push_back(std::move(path));
    return lines;
}

mapnik::geometry::geometry<double> polygon_geometry(paths_type && paths, bool split)
{
    if (paths.empty()) return mapnik::geometry::geometry_empty();
    if (split && paths.size() > 1)
    {
        mapnik::geometry::multi_polygon<double> polygons;
        for (auto & path : paths)
        {
            polygons.emplace_back();
            polygons.back().set_exterior_ring(std::move(path));
        }
        return polygons;
    }
    mapnik::geometry::polygon<double> polygon;
    polygon.set_exterior_ring(std::move(paths.front()));
    for (auto it = paths.begin() + 1; it != paths.end(); ++it) polygon.add_hole(std::move(*it));
    return polygon;
}

} // namespace

feature_geometry decode_feature_geometry(vector_tile::Tile_Feature const& feature,
                                         double origin_x, double origin_y, double scale,
                                         bool split)
{
    feature_geometry result;
    paths_type paths;
    double x = origin_x;
    double y = origin_y;
    // The envelope's edges, kept here rather than in the box for speed; they
    // start as the empty box's.
    double min_x = result.envelope.minx();
    double min_y = result.envelope.miny();
    double max_x = result.envelope.maxx();
    double max_y = result.envelope.maxy();
    point_type start(0.0, 0.0);
    auto const& words = feature.geometry();
    int const size = words.size();
    int k = 0;
    std::uint32_t cmd = 0;
    std::uint32_t remaining = 0;
    while (k < size)
    {
        if (remaining == 0)
        {
            std::uint32_t const word = words.Get(k++);
            cmd = command_of(word);
            remaining = count_of(word);
            if (remaining == 0) continue;
            // Room for the word's vertices at once, but never for more than
            // the words left can hold; a line-to's sub-path also gets room for
            // a closing point.
            std::size_t const vertices = std::min<std::size_t>(remaining, static_cast<std::size_t>(size - k) / 2);
            if (cmd == move_to)
            {
                make_room(paths, vertices);
            }
            else if (cmd == line_to && !paths.empty())
            {
                make_room(paths.back(), vertices + 1);
            }
        }
        --remaining;
        if (cmd == move_to || cmd == line_to)
        {
            if (size - k < 2) throw std::runtime_error("Truncated geometry stream (tile_featureset)");
            x += static_cast<double>(unzigzag(words.Get(k))) / scale;
            y -= static_cast<double>(unzigzag(words.Get(k + 1))) / scale;
            k += 2;
            if (cmd == move_to)
            {
                start = point_type(x, y);
                paths.emplace_back();
            }
            else if (paths.empty())
            {
                // A line-to before any move-to starts the sub-path, and its
                // close returns here, not to some unrelated point.
                start = point_type(x, y);
                paths.emplace_back();
            }
            paths.back().add_coord(x, y);
            if (x < min_x) min_x = x;
            if (x > max_x) max_x = x;
            if (y < min_y) min_y = y;
            if (y > max_y) max_y = y;
        }
        else if (cmd == close_path)
        {
            // One close per word, whatever its count: repeats would only
            // append the start point again, and a five-byte word could ask
            // for 2^29 of them.
            remaining = 0;
            // Before any vertex there is nothing to close.
            if (!paths.empty()) paths.back().push_back(start);
        }
        else
        {
            throw std::runtime_error("Unknown command type (tile_featureset): " + std::to_string(cmd));
        }
    }

    result.envelope.set_minx(min_x);
    result.envelope.set_miny(min_y);
    result.envelope.set_maxx(max_x);
    result.envelope.set_maxy(max_y);

    switch (feature.type())
    {
    case vector_tile::Tile::POINT:
        result.geometry = points_geometry(std::move(paths));
        break;
    case vector_tile::Tile::LINESTRING:
        result.geometry = lines_geometry(std::move(paths));
        break;
    case vector_tile::Tile::POLYGON:
        result.geometry = polygon_geometry(std::move(paths), split);
        break;
    default:
        break; // UNKNOWN: no geometry, only the envelope
    }
    return result;
}

}} // namespace mapnik::vector_tile_impl
