#ifndef TOLVEK_SPHERICAL_MERCATOR_HPP
#define TOLVEK_SPHERICAL_MERCATOR_HPP

// The box of a tile address (column x, row y, zoom z) in spherical mercator
// metres: 2^z by 2^z tiles, column 0 at longitude -180, row 0 at the north.

#include <mapnik/well_known_srs.hpp>

#include <cmath>

namespace mapnik { namespace vector_tile_impl {

class spherical_mercator
{
public:
    explicit spherical_mercator(double tile_size)
        : tile_size(tile_size) {}

    // Writes the west, south, east and north edges.
    void xyz(int x, int y, int z, double & minx, double & miny, double & maxx, double & maxy) const
    {
        // Pixel box of the tile in the world image; pixel rows grow southwards.
        double const px_west = x * tile_size;
        double const py_south = (y + 1.0) * tile_size;
        double const px_east = (x + 1.0) * tile_size;
        double const py_north = y * tile_size;
        double const world = std::ldexp(1.0, z) * tile_size;
        double const half = 0.5 * world;
        double west = longitude(px_west, world, half);
        double south = latitude(py_south, world, half);
        double east = longitude(px_east, world, half);
        double north = latitude(py_north, world, half);
        to_metres(west, south);
        to_metres(east, north);
        minx = west;
        miny = south;
        maxx = east;
        maxy = north;
    }

private:
    static double longitude(double px, double world, double half)
    {
        return (px - half) / (world / 360.0);
    }

    static double latitude(double py, double world, double half)
    {
        return (2 * std::atan(std::exp((py - half) / (world / -6.283185307179586))) + -1.5707963267948966) *
               57.29577951308232;
    }

    // Degrees to metres, clamped to the square mercator world.
    static void to_metres(double & lon, double & lat)
    {
        if (lon > 180.0) lon = 180.0;
        else if (lon < -180.0) lon = -180.0;
        if (lat > mapnik::MAX_LATITUDE) lat = mapnik::MAX_LATITUDE;
        else if (lat < -mapnik::MAX_LATITUDE) lat = -mapnik::MAX_LATITUDE;
        lon = lon * 111319.49079327358;
        lat = (std::log(std::tan((lat + 90.0) * 0.008726646259971648)) * 57.29577951308232) * 111319.49079327358;
    }

    double tile_size;
};

}} // namespace mapnik::vector_tile_impl

#endif
