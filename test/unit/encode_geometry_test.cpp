/*
 * Tests encode_geometry, which pulls vertices from a path, writes them to a Tile_Feature as
 * command words and zigzag deltas, and returns how many records it took. The cursor passed by
 * reference carries the last written position from one call to the next, so several paths of one
 * feature share deltas. A tolerance drops small moves, with exceptions the cases pin down, and a
 * fix-up at the finish still writes the last vertex. Coordinates are scaled by the multiplier and
 * rounded, and a command or value that does not fit throws.
 */
#include "encode_geometry.hpp"

#include <catch/catch.hpp>

#include <limits>
#include <vector>

using mapnik::vector_tile_impl::encode_geometry;

namespace {

// A vertex source over a list of records, answering end once they are used up.
struct record_path
{
    // Each record is replayed as given, command included, so a test can feed sequences that an
    // ordinary path would not produce, such as a leading close or an unknown command.
    std::vector<mapnik::vertex2d> records;
    std::size_t pos = 0;

    void rewind(unsigned) { pos = 0; }
    unsigned vertex(double * x, double * y)
    {
        // Past the last record, every call answers SEG_END and leaves x and y untouched.
        if (pos == records.size()) return mapnik::SEG_END;
        *x = records[pos].x;
        *y = records[pos].y;
        return records[pos++].cmd;
    }
};

mapnik::vertex2d M(double x, double y) { return {x, y, mapnik::SEG_MOVETO}; }
mapnik::vertex2d L(double x, double y) { return {x, y, mapnik::SEG_LINETO}; }
mapnik::vertex2d const C{0, 0, mapnik::SEG_CLOSE};

// Copies the geometry words so a whole encoding compares as one vector.
std::vector<unsigned> words(vector_tile::Tile_Feature const& feature)
{
    return {feature.geometry().begin(), feature.geometry().end()};
}

} // namespace

TEST_CASE("encode_geometry writes command words, deltas, drops and fix-ups")
{
    struct
    {
        char const* what;
        std::vector<mapnik::vertex2d> records;
        unsigned tolerance;
        unsigned multiplier;
        std::vector<unsigned> words;
        unsigned processed;
        std::int32_t cursor_x, cursor_y;
    } const cases[] = {
        {"empty path", {}, 0, 1, {}, 0, 0, 0},
        {"tolerance 0 keeps all", {M(0, 0), L(1, 1), L(100, 100), C}, 0, 1,
         {9, 0, 0, 18, 2, 2, 198, 198, 15}, 4, 100, 100},
        {"closes fold into one word", {M(0, 0), L(2, 2), C, C, C}, 100, 1,
         {9, 0, 0, 10, 4, 4, 15}, 5, 2, 2},
        // What a clipper leaves of a ring wholly outside its box.
        {"a close of nothing is not written", {C}, 0, 1, {}, 1, 0, 0},
        {"a close before the first move-to is not written", {C, M(1, 1), L(2, 2), C}, 0, 1,
         {9, 2, 2, 10, 2, 2, 15}, 4, 2, 2},
        {"repeats dropped, delta equal to tolerance kept",
         {M(0, 0), L(3, 3), L(3, 3), L(3, 3), L(3, 3), L(4, 4)}, 1, 1,
         {9, 0, 0, 18, 6, 6, 2, 2}, 6, 4, 4},
        {"first line-to of a word kept though it does not move", {M(0, 0), L(0, 0), L(1, 1)}, 1, 1,
         {9, 0, 0, 18, 0, 0, 2, 2}, 3, 1, 1},
        {"two move-tos share one word", {M(0, 0), M(1, 1), L(4, 4), L(5, 5)}, 0, 1,
         {17, 0, 0, 2, 2, 18, 6, 6, 2, 2}, 4, 5, 5},
        {"dropped move-to lost, last vertex moved at the finish", {M(0, 0), M(1, 1), L(4, 4), L(5, 5)}, 2, 1,
         {9, 0, 0, 10, 10, 10}, 4, 5, 5},
        {"vertex beginning a long axis-parallel edge is kept",
         {M(0, 0), L(50, 0), L(55, 0), L(55, 100)}, 10, 1,
         {9, 0, 0, 26, 100, 0, 10, 0, 0, 200}, 4, 55, 100},
        {"vertex beginning a long horizontal edge is kept",
         {M(0, 0), L(0, 50), L(0, 55), L(100, 55)}, 10, 1,
         {9, 0, 0, 26, 0, 100, 0, 10, 200, 0}, 4, 100, 55},
        {"only a following line-to begins an edge",
         {M(0, 0), L(50, 0), L(55, 0), M(55, 100)}, 10, 1,
         {9, 0, 0, 10, 110, 0, 9, 0, 200}, 4, 55, 100},
        {"the edge's end is seen across a refill of the look-ahead",
         {M(0, 0), L(1, 0), L(2, 0), L(3, 0), L(4, 0), L(5, 0), L(6, 0), L(6, 1), L(6, 100)}, 10, 1,
         {9, 0, 0, 26, 2, 0, 10, 2, 0, 198}, 9, 6, 100},
        {"fix-up at the finish although a close follows the drop",
         {M(0, 0), L(2, 2), C, M(5, 5), L(10, 10), L(21, 21), C}, 100, 1,
         {9, 0, 0, 10, 4, 4, 15, 9, 6, 6, 10, 32, 32, 15}, 7, 21, 21},
        {"fix-up before the next move-to closes the ring where it began",
         {M(0, 0), L(100, 0), L(100, 100), L(0, 100), L(0, 5), L(0, 0), C, M(20, 20)}, 10, 1,
         {9, 0, 0, 34, 200, 0, 0, 200, 199, 0, 0, 199, 15, 9, 40, 40}, 8, 20, 20},
        {"rounding: halves go upward", {M(0.5, -0.5), L(2.49, -1.5)}, 0, 1,
         {9, 2, 0, 10, 2, 1}, 2, 2, -1},
        {"rounding with multiplier 16", {M(0.1, 0)}, 0, 16, {9, 4, 0}, 1, 2, 0},
    };
    // In the vector tile encoding, a command word is the command id plus the count shifted left by
    // 3, and each parameter is a zigzag delta. In "tolerance 0 keeps all", 9 is one move-to to 0,0
    // and 18 is two line-tos. Then 2,2 is a step of 1,1, 198,198 is a step of 99,99, and 15 is the
    // close.
    for (auto const& c : cases)
    {
        INFO(c.what);
        record_path path{c.records};
        vector_tile::Tile_Feature feature;
        // Each case starts its cursor at the origin, so the first move-to's parameters are its
        // absolute position.
        std::int32_t x = 0;
        std::int32_t y = 0;
        // processed counts every record read, closes and dropped vertices included. For example,
        // one move-to, one line-to and three closes give 5.
        CHECK(encode_geometry(path, vector_tile::Tile::POLYGON, feature, x, y, c.tolerance, c.multiplier) == c.processed);
        // In "rounding: halves go upward", 0.5 becomes 1 and -0.5 becomes 0, giving parameters 2,
        // 0. Then 2.49 becomes 2 and -1.5 becomes -1, a step of 1, -1 written as 2, 1.
        CHECK(words(feature) == c.words);
        CHECK(x == c.cursor_x);
        CHECK(y == c.cursor_y);
        CHECK(feature.type() == vector_tile::Tile::POLYGON);
    }
}

TEST_CASE("encode_geometry runs the cursor on across paths of one feature")
{
    vector_tile::Tile_Feature feature;
    std::int32_t x = 0;
    std::int32_t y = 0;
    record_path first{{M(0, 0), L(-10, -10), L(-20, -20), C}};
    // A tolerance of 10000 drops the middle vertex, so the single line-to goes straight to -20,-20
    // (zigzag 39), and the fix-up at the finish leaves the cursor there.
    encode_geometry(first, vector_tile::Tile::POLYGON, feature, x, y, 10000, 1);
    CHECK(x == -20);
    CHECK(y == -20);
    record_path second{{M(1000, 1000)}};
    encode_geometry(second, vector_tile::Tile::POLYGON, feature, x, y, 10000, 1);
    // The second path's move-to is a delta from -20,-20, not from the origin: 1020 each way, or
    // 2040 in zigzag form.
    CHECK(words(feature) == (std::vector<unsigned>{9, 0, 0, 10, 39, 39, 15, 9, 2040, 2040}));
}

TEST_CASE("encode_geometry reports an unknown command and keeps what it wrote")
{
    vector_tile::Tile_Feature feature;
    std::int32_t x = 0;
    std::int32_t y = 0;
    // The test expects command 3 to be unknown to encode_geometry, so the second record throws.
    record_path path{{M(1, 1), {2, 2, 3}}};
    CHECK_THROWS_WITH(encode_geometry(path, vector_tile::Tile::LINESTRING, feature, x, y, 0, 1),
                      "Unknown command type (backend_pbf): 3");
    CHECK(feature.type() == vector_tile::Tile::LINESTRING);
    // The words written before the throw stay in the feature, and the cursor stays at the first
    // vertex.
    CHECK(feature.geometry(0) == 9);
    CHECK(x == 1);
}

TEST_CASE("encode_geometry refuses coordinates and deltas outside 32 bits")
{
    // 2^31 is one past the largest int32.
    double const big = 2147483648.0;
    struct
    {
        std::vector<mapnik::vertex2d> records;
        unsigned multiplier;
        char const* message;
    } const cases[] = {
        {{M(big, 0)}, 1, "Coordinate out of range (backend_pbf): 2147483648.000000"},
        {{M(0, -big - 1)}, 1, "Coordinate out of range (backend_pbf): -2147483649.000000"},
        {{M(std::numeric_limits<double>::quiet_NaN(), 0)}, 1, "Coordinate out of range (backend_pbf): nan"},
        {{M(1e9, 0)}, 16, "Coordinate out of range (backend_pbf): 1000000000.000000"},
        {{M(-2000000000, 0), L(2000000000, 0)}, 1, "Delta out of range (backend_pbf): 4000000000"},
    };
    for (auto const& c : cases)
    {
        record_path path{c.records};
        vector_tile::Tile_Feature feature;
        std::int32_t x = 0;
        std::int32_t y = 0;
        // With multiplier 16, 1e9 scales past 2^31, but the message shows the unscaled value. The
        // last case has both ends in range but a difference of 4e9 between them.
        CHECK_THROWS_WITH(encode_geometry(path, vector_tile::Tile::LINESTRING, feature, x, y, 0, c.multiplier), c.message);
    }
}

TEST_CASE("encode_geometry rounds every coordinate of the 32-bit range as floor(v * multiplier + 0.5)")
{
    struct
    {
        double v;
        unsigned multiplier;
        std::int32_t expected;
    } const cases[] = {
        {0.0, 1, 0},
        {-0.0, 1, 0},
        {0.4999999999999999, 1, 0},
        {0.49999999999999994, 1, 1}, // v + 0.5 rounds to 1.0 in double
        {-0.5, 1, 0},
        {-0.50000000000000011, 1, -1},
        {-1.5, 1, -1},
        {-1.6, 1, -2},
        {-2.5, 1, -2},
        {3.5, 1, 4},
        {-0.03125, 16, 0},
        {-0.09375, 16, -1},
        {2147483646.5, 1, 2147483647},
        {2147483647.4, 1, 2147483647},
        {-2147483648.0, 1, -2147483647 - 1},
        {-2147483648.5, 1, -2147483647 - 1},
        {134217727.90625, 16, 2147483647},
        {-134217728.03125, 16, -2147483647 - 1},
    };
    for (auto const& c : cases)
    {
        // Each value is written as a move-to from a zero cursor, so both the cursor and the
        // decoded first parameter equal the rounded value.
        INFO("v " << c.v << " multiplier " << c.multiplier);
        record_path path{{M(c.v, 0)}};
        vector_tile::Tile_Feature feature;
        std::int32_t x = 0;
        std::int32_t y = 0;
        encode_geometry(path, vector_tile::Tile::POINT, feature, x, y, 0, c.multiplier);
        CHECK(x == c.expected);
        CHECK(mapnik::vector_tile_impl::unzigzag(feature.geometry(1)) == c.expected);
    }
    // Just past either end of the range.
    for (double v : {2147483647.5, -2147483648.5000005})
    {
        INFO("v " << v);
        record_path path{{M(v, 0)}};
        vector_tile::Tile_Feature feature;
        std::int32_t x = 0;
        std::int32_t y = 0;
        // 2147483647.5 rounds to 2^31 and -2147483648.5000005 rounds to -2^31 - 1, each one past
        // the int32 range, so both throw.
        CHECK_THROWS_AS(encode_geometry(path, vector_tile::Tile::POINT, feature, x, y, 0, 1), std::runtime_error const&);
    }
}

TEST_CASE("encode_geometry keeps deltas of 2^30 and more intact")
{
    record_path path{{M(-1073741824, 0), L(1073741823, 0)}};
    vector_tile::Tile_Feature feature;
    std::int32_t x = 0;
    std::int32_t y = 0;
    encode_geometry(path, vector_tile::Tile::LINESTRING, feature, x, y, 0, 1);
    // -2^30 to 2^30 - 1 is a step of 2^31 - 1, whose zigzag form needs all 32 bits. geometry(4) is
    // that step's x, after the move-to's three words and the line-to's command word.
    CHECK(mapnik::vector_tile_impl::unzigzag(feature.geometry(1)) == -1073741824);
    CHECK(mapnik::vector_tile_impl::unzigzag(feature.geometry(4)) == 2147483647);
}

namespace {

// A long zigzag line without storing its records.
struct long_line
{
    // The number of records to yield. The first is a move-to and the rest are line-tos.
    std::uint32_t records;
    std::uint32_t pos = 0;

    void rewind(unsigned) { pos = 0; }
    unsigned vertex(double * x, double * y)
    {
        if (pos == records) return mapnik::SEG_END;
        *x = pos & 1;
        *y = 0;
        // x alternates 0, 1, 0, so every line-to moves by one and none is dropped at tolerance 0.
        return pos++ == 0 ? mapnik::SEG_MOVETO : mapnik::SEG_LINETO;
    }
};

} // namespace

TEST_CASE("encode_geometry starts a new command word when the 29-bit count is full", "[large]")
{
    using mapnik::vector_tile_impl::max_command_count;
    long_line path{max_command_count + 3}; // one move-to, then the count plus two line-tos
    vector_tile::Tile_Feature feature;
    // Reserving the full size up front spares the very large repeated field from regrowing during
    // the run.
    feature.mutable_geometry()->Reserve(2 * (max_command_count + 3) + 3);
    std::int32_t x = 0;
    std::int32_t y = 0;
    encode_geometry(path, vector_tile::Tile::LINESTRING, feature, x, y, 0, 1);
    // Three words for the move-to, then one full command word with two parameters for each of its
    // max_command_count line-tos, put the second word at 4 + 2 * max_command_count. That second
    // word covers the two line-tos left over, with four parameters.
    int const second_word = 3 + 1 + 2 * max_command_count;
    REQUIRE(feature.geometry_size() == second_word + 1 + 4);
    CHECK(feature.geometry(3) == mapnik::vector_tile_impl::command_word(2, max_command_count));
    CHECK(feature.geometry(second_word) == mapnik::vector_tile_impl::command_word(2, 2));
}
