#ifndef TOLVEK_CHECKS_GEOMETRY_DECODING_HPP
#define TOLVEK_CHECKS_GEOMETRY_DECODING_HPP

// Decoding a feature's command stream back into a mapnik path, printing a
// path as text, and the encode-decode-print chain the cases compare.

#include "vector_tile.pb.h"

#include <mapnik/path.hpp>

#include <iostream>
#include <sstream>
#include <string>

// Appends the decoded vertices to `geometry`; (x, y) is the caller's cursor,
// every delta is divided by `divisor` before it is added.
void decode_geometry(vector_tile::Tile_Feature const& feature,
                     mapnik::path_type & geometry,
                     double & x,
                     double & y,
                     double divisor);

// One line per vertex: "move_to(x,y)", "line_to(x,y)" or "close_path(x,y)".
template <typename Path>
std::string show_path(Path & path)
{
    std::ostringstream out;
    path.rewind(0);
    double x = 0;
    double y = 0;
    unsigned cmd;
    while ((cmd = path.vertex(&x, &y)) != mapnik::SEG_END)
    {
        switch (cmd)
        {
        case mapnik::SEG_MOVETO: out << "move_to("; break;
        case mapnik::SEG_LINETO: out << "line_to("; break;
        case mapnik::SEG_CLOSE: out << "close_path("; break;
        default: std::clog << "unhandled cmd " << cmd << "\n"; break;
        }
        out << x << "," << y << ")\n";
    }
    return out.str();
}

// Encodes `geometry`, decodes it back and prints it.
std::string compare(mapnik::path_type const& geometry, unsigned tolerance = 0, unsigned multiplier = 1);

#endif
