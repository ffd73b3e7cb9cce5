/*
 * Turns a feature's command stream back into path vertices and runs the round trip the cases
 * compare. decode_geometry reads a command word, then two delta parameters for each counted
 * move_to or line_to, which it adds to the caller's cursor. compare encodes a path from a zero
 * cursor and decodes it from a zero cursor with the multiplier as divisor, so the printed text is
 * in the input's units.
 */
#include "geometry_decoding.hpp"

#include "encode_geometry.hpp"
#include "geometry_command.hpp"

#include <stdexcept>

using namespace mapnik::vector_tile_impl;

void decode_geometry(vector_tile::Tile_Feature const& feature,
                     mapnik::path_type & geometry,
                     double & x,
                     double & y,
                     double divisor)
{
    int const size = feature.geometry_size();
    int k = 0;
    std::uint32_t cmd = 0;
    std::uint32_t n = 0;
    while (k < size)
    {
        if (n == 0)
        {
            std::uint32_t const word = feature.geometry(k++);
            cmd = command_of(word);
            n = count_of(word);
            // A zero count uses up only the command word.
            if (n == 0) continue;
        }
        --n;
        if (cmd == move_to || cmd == line_to)
        {
            // Both parameters must be present before either is read.
            if (size - k < 2)
            {
                throw std::runtime_error("Truncated geometry stream (decode_geometry)");
            }
            // With divisor 4, a decoded delta of 10 moves the cursor by 2.5.
            x += unzigzag(feature.geometry(k)) / divisor;
            y += unzigzag(feature.geometry(k + 1)) / divisor;
            k += 2;
            geometry.push_vertex(x, y, static_cast<mapnik::CommandType>(cmd));
        }
        else if (cmd == close_path)
        {
            geometry.close_path();
        }
        else
        {
            throw std::runtime_error("Unknown command type (decode_geometry): " + std::to_string(cmd));
        }
    }
}

std::string compare(mapnik::path_type const& geometry, unsigned tolerance, unsigned multiplier)
{
    vector_tile::Tile_Feature feature;
    std::int32_t cursor_x = 0;
    std::int32_t cursor_y = 0;
    mapnik::vertex_adapter path(geometry);
    encode_geometry(path, static_cast<vector_tile::Tile_GeomType>(geometry.type()), feature,
                    cursor_x, cursor_y, tolerance, multiplier);
    mapnik::path_type decoded(mapnik::path_type::types::Polygon);
    double x = 0;
    double y = 0;
    decode_geometry(feature, decoded, x, y, static_cast<double>(multiplier));
    mapnik::vertex_adapter decoded_path(decoded);
    return show_path(decoded_path);
}
