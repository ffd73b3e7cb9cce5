/*
 * Checks that spherical_mercator maps a tile address x, y, z to its Web Mercator box in metres.
 * Rows are counted from the north, the box is the same at any tile size, and addresses off the
 * grid are clamped to the world's edge.
 */
#include "spherical_mercator.hpp"

#include <catch/catch.hpp>

using mapnik::vector_tile_impl::spherical_mercator;

TEST_CASE("spherical_mercator gives the box of a tile address")
{
    // Half the world's width in metres, so zoom 0 spans -edge to edge on both axes.
    double const edge = 20037508.342789244;
    struct
    {
        int x, y, z;
        double tile_size;
        double minx, miny, maxx, maxy;
    } const cases[] = {
        {0, 0, 0, 256, -edge, -edge, edge, edge},
        {0, 0, 0, 512, -edge, -edge, edge, edge},
        {0, 0, 1, 512, -edge, 0, 0, edge},
        {1, 1, 1, 256, 0, -edge, edge, 0},
        {0, 1, 2, 256, -edge, 0, -edge / 2, edge / 2},
        // a column outside the grid is clamped to the world's edge
        {-1, 0, 0, 256, -edge, -edge, -edge, edge},
        // rows outside the grid are clamped to the north or south edge
        {0, -1, 0, 256, -edge, edge, edge, edge},
        {0, 1, 0, 256, -edge, -edge, edge, -edge},
    };
    for (auto const& c : cases)
    {
        INFO(c.x << " " << c.y << " " << c.z << " @" << c.tile_size);
        double minx, miny, maxx, maxy;
        spherical_mercator(c.tile_size).xyz(c.x, c.y, c.z, minx, miny, maxx, maxy);
        CHECK(minx == Approx(c.minx).margin(1e-6));
        CHECK(miny == Approx(c.miny).margin(1e-6));
        CHECK(maxx == Approx(c.maxx).margin(1e-6));
        CHECK(maxy == Approx(c.maxy).margin(1e-6));
    }
}

TEST_CASE("spherical_mercator puts the equator within rounding of zero")
{
    double minx, miny, maxx, maxy;
    spherical_mercator(256).xyz(0, 0, 1, minx, miny, maxx, maxy);
    // Tile (0, 0, 1) ends at the equator and at the prime meridian; x must come out exactly 0
    // while y may carry rounding.
    CHECK(std::abs(miny) < 1e-9);
    CHECK(maxx == 0);
}
