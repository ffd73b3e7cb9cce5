// The geometry encoding cases: hand-made paths encoded, decoded back and
// printed, against the expected texts.

#include "geometry_decoding.hpp"

#include "encode_geometry.hpp"

#include <catch/catch.hpp>

using mapnik::path_type;
using mapnik::vector_tile_impl::encode_geometry;

TEST_CASE("test 1", "should round trip without changes")
{
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(1, 1);
    g.line_to(100, 100);
    g.close_path();
    // With tolerance 0 and multiplier 1 every vertex stays, and the close prints as (0,0), as
    // every close_path in these expected texts does.
    std::string expected("move_to(0,0)\n"
                         "line_to(1,1)\n"
                         "line_to(100,100)\n"
                         "close_path(0,0)\n");
    CHECK(compare(g) == expected);
}

TEST_CASE("test 2", "should drop coincident line_to moves")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.line_to(3, 3);
    g.line_to(3, 3);
    g.line_to(3, 3);
    g.line_to(3, 3);
    g.line_to(4, 4);
    // Under tolerance 1 the three extra copies of (3,3) collapse into one, while the last vertex
    // (4,4) stays.
    std::string expected("move_to(0,0)\n"
                         "line_to(3,3)\n"
                         "line_to(4,4)\n");
    CHECK(compare(g,1) == expected);
}

TEST_CASE("test 2b", "should drop vertices")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.line_to(0, 0);
    g.line_to(1, 1);
    // Unlike the repeats after a line_to in test 2, a zero-length line_to straight after the
    // move_to is expected to survive tolerance 1.
    std::string expected("move_to(0,0)\n"
                         "line_to(0,0)\n"
                         "line_to(1,1)\n");
    CHECK(compare(g,1) == expected);
}

TEST_CASE("test 3", "should not drop first move_to or last vertex in line")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.line_to(1, 1);
    g.move_to(0, 0);
    g.line_to(1, 1);
    // Even tolerance 1000, far above every distance here, keeps both parts whole: each move_to and
    // the last vertex of each part remain.
    std::string expected("move_to(0,0)\n"
                         "line_to(1,1)\n"
                         "move_to(0,0)\n"
                         "line_to(1,1)\n");
    CHECK(compare(g,1000) == expected);
}

TEST_CASE("test 4", "should not drop first move_to or last vertex in polygon")
{
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(1, 1);
    g.move_to(0, 0);
    g.line_to(1, 1);
    g.close_path();
    // The input closes only the second part, and so does the expected text; the first part gets no
    // close of its own.
    std::string expected("move_to(0,0)\n"
                         "line_to(1,1)\n"
                         "move_to(0,0)\n"
                         "line_to(1,1)\n"
                         "close_path(0,0)\n");
    CHECK(compare(g,1000) == expected);
}

TEST_CASE("test 5", "can drop duplicate move_to")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.move_to(1, 1);
    g.line_to(4, 4);
    g.line_to(5, 5);
    // Under tolerance 2 the second move_to, which comes before any line_to, is expected to vanish
    // along with (4,4), leaving only the first point and the last vertex.
    std::string expected("move_to(0,0)\n"
                         "line_to(5,5)\n");
    CHECK(compare(g,2) == expected);
}

TEST_CASE("test 5b", "can drop duplicate move_to")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.move_to(1, 1);
    g.line_to(2, 2);
    // With a single line_to, dropping the second move_to leaves a two-vertex line from (0,0) to
    // (2,2).
    std::string expected("move_to(0,0)\n"
                         "line_to(2,2)\n");
    CHECK(compare(g,3) == expected);
}

TEST_CASE("test 5c", "can drop duplicate move_to but not second")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.move_to(1, 1);
    g.line_to(2, 2);
    g.move_to(3, 3);
    g.line_to(4, 4);
    // A move_to after a line_to starts a second part and is kept; only the move_to that directly
    // follows another move_to goes.
    std::string expected("move_to(0,0)\n"
                         "line_to(2,2)\n"
                         "move_to(3,3)\n"
                         "line_to(4,4)\n");
    CHECK(compare(g,3) == expected);
}

TEST_CASE("test 6", "should not drop last line_to if repeated")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.line_to(2, 2);
    g.line_to(1000, 1000);
    g.line_to(1001, 1001);
    g.line_to(1001, 1001);
    // Tolerance 2 keeps (2,2) but drops (1000,1000) and one of the two copies of (1001,1001); the
    // last vertex appears once.
    std::string expected("move_to(0,0)\n"
                         "line_to(2,2)\n"
                         "line_to(1001,1001)\n");
    CHECK(compare(g,2) == expected);
}

TEST_CASE("test 7", "ensure proper handling of skipping + close commands")
{
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(2, 2);
    g.close_path();
    g.move_to(5, 5);
    g.line_to(10, 10);
    g.line_to(21, 21);
    g.close_path();
    // Each ring keeps its own move_to and last vertex; only the inner (10,10) of the second ring
    // is dropped under tolerance 100, and the first ring's close stays ahead of the second
    // move_to.
    std::string expected("move_to(0,0)\n"
                         "line_to(2,2)\n"
                         "close_path(0,0)\n"
                         "move_to(5,5)\n"
                         "line_to(21,21)\n"
                         "close_path(0,0)\n");
    CHECK(compare(g,100) == expected);
}

TEST_CASE("test 8", "should drop repeated close commands")
{
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(2, 2);
    g.close_path();
    g.close_path();
    g.close_path();
    // Only the first of the three closes remains; the ring itself has nothing to drop.
    std::string expected("move_to(0,0)\n"
                         "line_to(2,2)\n"
                         "close_path(0,0)\n");
    CHECK(compare(g,100) == expected);
}

TEST_CASE("test 9a", "should not drop last vertex")
{
    path_type g(path_type::types::LineString);
    g.move_to(0, 0);
    g.line_to(9, 0);
    g.line_to(0, 10);
    // Every coordinate step here is under 11, so (9,0) goes, but the last vertex (0,10) is kept.
    std::string expected("move_to(0,0)\n"
                         "line_to(0,10)\n");
    CHECK(compare(g,11) == expected);
}

TEST_CASE("test 9b", "should not drop last vertex")
{
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(10, 0);
    g.line_to(0, 10);
    g.close_path();
    // As a polygon, (10,0) is dropped the same way and the ring keeps its close.
    std::string expected("move_to(0,0)\n"
                         "line_to(0,10)\n"
                         "close_path(0,0)\n");
    CHECK(compare(g,11) == expected);
}

TEST_CASE("test 9c", "should not drop last vertex")
{
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(0, 10);
    g.close_path();
    // With only a move_to, one line_to and the close there is nothing to drop, even at tolerance
    // 11.
    std::string expected("move_to(0,0)\n"
                         "line_to(0,10)\n"
                         "close_path(0,0)\n");
    CHECK(compare(g,11) == expected);
}

TEST_CASE("test 10", "should skip repeated close and coincident line_to commands")
{
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(10, 10);
    g.line_to(10, 10);
    g.line_to(20, 20);
    g.line_to(20, 20);
    g.close_path();
    g.close_path();
    g.close_path();
    g.close_path();
    g.move_to(0, 0);
    g.line_to(10, 10);
    g.line_to(20, 20);
    g.close_path();
    g.close_path();
    // Under tolerance 1 the duplicate line_to vertices and three of the four closes go from the
    // first ring, one of the two closes from the second, and the two rings come out identical.
    std::string expected("move_to(0,0)\n"
                         "line_to(10,10)\n"
                         "line_to(20,20)\n"
                         "close_path(0,0)\n"
                         "move_to(0,0)\n"
                         "line_to(10,10)\n"
                         "line_to(20,20)\n"
                         "close_path(0,0)\n");
    CHECK(compare(g,1) == expected);
}

TEST_CASE("test 11", "should correctly encode multiple paths")
{
    vector_tile::Tile_Feature feature;
    std::int32_t x = 0;
    std::int32_t y = 0;
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(-10, -10);
    g.line_to(-20, -20);
    g.close_path();
    mapnik::vertex_adapter va(g);
    encode_geometry(va, static_cast<vector_tile::Tile_GeomType>(g.type()), feature, x, y, 10000, 1);
    // After the first call the cursor holds the last vertex written, (-20,-20); the inner
    // (-10,-10) was dropped under tolerance 10000.
    CHECK(x == -20);
    CHECK(y == -20);
    path_type g2(path_type::types::Polygon);
    g2.move_to(1000, 1000);
    g2.line_to(1010, 1010);
    g2.line_to(1020, 1020);
    g2.close_path();
    mapnik::vertex_adapter va2(g2);
    // The second ring goes into the same feature from that cursor; since decode_geometry adds each
    // delta to its cursor, the ring's move_to must be stored as an offset of (1020,1020) from
    // (-20,-20).
    encode_geometry(va2, static_cast<vector_tile::Tile_GeomType>(g2.type()), feature, x, y, 10000, 1);
    CHECK(x == 1020);
    CHECK(y == 1020);
    path_type decoded(path_type::types::Polygon);
    double x0 = 0;
    double y0 = 0;
    // Decoding starts from (0,0), as the first encode did, so the deltas add back up to absolute
    // coordinates.
    decode_geometry(feature, decoded, x0, y0, 1.0);
    mapnik::vertex_adapter decoded_path(decoded);
    std::string actual = show_path(decoded_path);
    std::string expected("move_to(0,0)\n"
                         "line_to(-20,-20)\n"
                         "close_path(0,0)\n"
                         "move_to(1000,1000)\n"
                         "line_to(1020,1020)\n"
                         "close_path(0,0)\n");
    CHECK(actual == expected);
}

TEST_CASE("test 12", "should correctly encode multiple paths")
{
    vector_tile::Tile_Feature feature;
    std::int32_t x = 0;
    std::int32_t y = 0;
    path_type g(path_type::types::Polygon);
    g.move_to(0, 0);
    g.line_to(100, 0);
    g.line_to(100, 100);
    g.line_to(0, 100);
    g.line_to(0, 5);
    g.line_to(0, 0);
    g.close_path();
    g.move_to(20, 20);
    g.line_to(20, 60);
    g.line_to(60, 60);
    g.line_to(60, 20);
    g.line_to(25, 20);
    g.line_to(20, 20);
    g.close_path();
    mapnik::vertex_adapter va(g);
    // Tolerance 10 is expected to drop only (0,5) in the outer ring and (25,20) in the inner one,
    // each 5 from the vertex that follows it; the explicit return to each ring's start stays.
    encode_geometry(va, static_cast<vector_tile::Tile_GeomType>(g.type()), feature, x, y, 10, 1);
    path_type decoded(path_type::types::Polygon);
    double x0 = 0;
    double y0 = 0;
    decode_geometry(feature, decoded, x0, y0, 1.0);
    mapnik::vertex_adapter decoded_path(decoded);
    std::string actual = show_path(decoded_path);
    std::string expected("move_to(0,0)\n"
                         "line_to(100,0)\n"
                         "line_to(100,100)\n"
                         "line_to(0,100)\n"
                         "line_to(0,0)\n"
                         "close_path(0,0)\n"
                         "move_to(20,20)\n"
                         "line_to(20,60)\n"
                         "line_to(60,60)\n"
                         "line_to(60,20)\n"
                         "line_to(20,20)\n"
                         "close_path(0,0)\n");
    CHECK(actual == expected);
}
