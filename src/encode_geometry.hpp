#ifndef TOLVEK_ENCODE_GEOMETRY_HPP
#define TOLVEK_ENCODE_GEOMETRY_HPP

// Writes one mapnik path into a feature's geometry command stream.

#include "geometry_command.hpp"
#include "vector_tile.pb.h"

#include <mapnik/vertex.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace mapnik { namespace vector_tile_impl {

namespace detail {

// floor(v * multiplier + 0.5): halves go upward. A result outside the 32-bit
// range (or NaN) cannot be written in the format.
inline std::int32_t to_tile_unit(double v, unsigned multiplier)
{
    double const a = v * static_cast<double>(multiplier) + 0.5;
    // floor(a) fits 32 bits exactly when a lies in [min, max + 1); NaN does not.
    if (!(a >= std::numeric_limits<std::int32_t>::min() && a < std::numeric_limits<std::int32_t>::max() + 1.0))
    {
        throw std::runtime_error("Coordinate out of range (backend_pbf): " + std::to_string(v));
    }
    // The floor without a call into the maths library: truncation, then one
    // step down for negative fractions.
    std::int64_t r = static_cast<std::int64_t>(a);
    if (static_cast<double>(r) > a) --r;
    return static_cast<std::int32_t>(r);
}

// A delta must itself fit the 32-bit format.
inline std::int32_t to_delta(std::int64_t d)
{
    if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
    {
        throw std::runtime_error("Delta out of range (backend_pbf): " + std::to_string(d));
    }
    return static_cast<std::int32_t>(d);
}

inline bool at_least(std::int64_t d, unsigned tolerance)
{
    return static_cast<std::uint64_t>(d < 0 ? -d : d) >= tolerance;
}

// The records read ahead of the one being processed: up to 8, on the stack,
// taken from the front by moving an index rather than the records.
class look_ahead
{
public:
    std::size_t size() const { return back - front; }
    bool empty() const { return back == front; }
    mapnik::vertex2d const& operator[](std::size_t i) const { return records[front + i]; }
    void pop_front() { ++front; }

    // Reads records from the path until 8 are held or the path answers end
    // (not stored).
    template <typename Path>
    void refill(Path & path)
    {
        std::size_t const held = size();
        for (std::size_t i = 0; i < held; ++i) records[i] = records[front + i];
        front = 0;
        back = held;
        while (back < records.size())
        {
            double x = 0;
            double y = 0;
            unsigned const cmd = path.vertex(&x, &y);
            if (cmd == mapnik::SEG_END) break;
            records[back++] = mapnik::vertex2d(x, y, cmd);
        }
    }

private:
    std::array<mapnik::vertex2d, 8> records;
    std::size_t front = 0;
    std::size_t back = 0;
};

} // namespace detail

// Encodes `path` into `feature`, continuing from the caller's cursor, and
// returns the number of records taken from the path (move-to, line-to and
// close, whether written, dropped or folded).
//
// A vertex whose x and y deltas from the last written vertex are both below
// `tolerance` is dropped, unless it is the first of its command word or
// begins an axis-parallel edge at least `tolerance` long. When vertices were
// dropped, the last written vertex is moved onto the last dropped one before
// the next move-to and at the end of the path.
template <typename Path>
unsigned encode_geometry(Path & path,
                         vector_tile::Tile_GeomType geom_type,
                         vector_tile::Tile_Feature & feature,
                         std::int32_t & cursor_x,
                         std::int32_t & cursor_y,
                         unsigned tolerance,
                         unsigned multiplier)
{
    path.rewind(0);
    feature.set_type(geom_type);

    // The corner rule needs the record after the one processed.
    detail::look_ahead buffer;

    unsigned prev_cmd = mapnik::SEG_END; // no record processed yet
    int word_pos = -1;                   // open command word, none yet
    std::uint32_t count = 0;
    std::int32_t last_x = 0;
    std::int32_t last_y = 0;
    bool dropped = false;
    int drop_index = 0;
    unsigned processed = 0;
    // Whether a move-to or line-to came since the path began or was last
    // closed: a close of nothing (what a clipper leaves of a ring that lies
    // wholly outside its box) is not written, as the format has no close
    // without a move-to.
    bool drawing = false;

    auto close_word = [&]() {
        if (word_pos >= 0)
        {
            feature.set_geometry(word_pos, command_word(prev_cmd, count));
        }
    };
    auto open_word = [&]() {
        close_word();
        word_pos = feature.geometry_size();
        feature.add_geometry(0);
        count = 0;
    };
    // Moves the last written vertex (the pair just before the drop index)
    // onto the last dropped one.
    auto fix_up = [&]() {
        int const i = drop_index - 2;
        std::int32_t const px = detail::to_delta(std::int64_t(unzigzag(feature.geometry(i))) + last_x - cursor_x);
        std::int32_t const py = detail::to_delta(std::int64_t(unzigzag(feature.geometry(i + 1))) + last_y - cursor_y);
        cursor_x = last_x;
        cursor_y = last_y;
        feature.set_geometry(i, zigzag(px));
        feature.set_geometry(i + 1, zigzag(py));
    };

    for (;;)
    {
        if (buffer.size() <= 1)
        {
            buffer.refill(path);
            if (buffer.empty()) break;
        }
        mapnik::vertex2d const v = buffer[0];
        unsigned const cmd = v.cmd;
        if (cmd == mapnik::SEG_CLOSE && !drawing)
        {
            buffer.pop_front();
            ++processed;
            continue;
        }
        if (cmd != prev_cmd)
        {
            open_word();
        }
        if (cmd == mapnik::SEG_CLOSE)
        {
            ++count;
            drawing = false;
        }
        else if (cmd == mapnik::SEG_MOVETO || cmd == mapnik::SEG_LINETO)
        {
            drawing = true;
            if (cmd == mapnik::SEG_MOVETO && dropped && drop_index > 1)
            {
                fix_up();
            }
            if (count == max_command_count)
            {
                // The count field is full: go on under a new word of the same command.
                open_word();
            }
            last_x = detail::to_tile_unit(v.x, multiplier);
            last_y = detail::to_tile_unit(v.y, multiplier);
            std::int64_t const dx = std::int64_t(last_x) - cursor_x;
            std::int64_t const dy = std::int64_t(last_y) - cursor_y;
            bool keep = count == 0 || detail::at_least(dx, tolerance) || detail::at_least(dy, tolerance);
            if (!keep && buffer.size() > 1 && buffer[1].cmd == mapnik::SEG_LINETO)
            {
                // Keep a vertex that begins a long axis-parallel edge.
                std::int32_t const nx = detail::to_tile_unit(buffer[1].x, multiplier);
                std::int32_t const ny = detail::to_tile_unit(buffer[1].y, multiplier);
                keep = (last_x == nx && detail::at_least(std::int64_t(last_y) - ny, tolerance)) ||
                       (last_y == ny && detail::at_least(std::int64_t(last_x) - nx, tolerance));
            }
            if (keep)
            {
                std::int32_t const zx = detail::to_delta(dx);
                std::int32_t const zy = detail::to_delta(dy);
                feature.add_geometry(zigzag(zx));
                feature.add_geometry(zigzag(zy));
                cursor_x = last_x;
                cursor_y = last_y;
                ++count;
                dropped = false;
            }
            else
            {
                dropped = true;
                drop_index = feature.geometry_size();
            }
        }
        else
        {
            throw std::runtime_error("Unknown command type (backend_pbf): " + std::to_string(cmd));
        }
        buffer.pop_front();
        ++processed;
        prev_cmd = cmd;
    }
    if (dropped && drop_index > 1)
    {
        fix_up();
    }
    close_word();
    return processed;
}

}} // namespace mapnik::vector_tile_impl

#endif
