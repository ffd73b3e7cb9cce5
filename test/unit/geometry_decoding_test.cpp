// The geometry check program's decoder, on hand-made command streams,
// including some the encoder never writes.

#include "geometry_decoding.hpp"

#include <catch/catch.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace {

// Builds a feature whose geometry is exactly the given words, in order, so the decoder can be fed
// streams the encoder never writes.
vector_tile::Tile_Feature feature_of(std::initializer_list<std::uint32_t> words)
{
    vector_tile::Tile_Feature feature;
    for (std::uint32_t word : words) feature.add_geometry(word);
    return feature;
}

// Renders the path through show_path, one line per command, which is the form every expected text
// in these cases takes.
std::string text_of(mapnik::path_type const& path)
{
    mapnik::vertex_adapter vertices(path);
    return show_path(vertices);
}

} // namespace

TEST_CASE("decode_geometry reads command words, deltas and close-paths from a cursor at (0, 0)")
{
    // A label, the raw words, the divisor applied to every delta, and the expected rendering. Word
    // 9 is move-to (low three bits 1) with count 9 >> 3 = 1, and zigzag 2 and 1 are +1 and -1, so
    // {9, 2, 1} moves to (1, -1). With divisor 4, the words 8 and 3 give 4 / 4 = 1 and -2 / 4 =
    // -0.5. Word 23 is close-path (7) with count 2.
    struct
    {
        char const* what;
        std::initializer_list<std::uint32_t> words;
        double divisor;
        char const* text;
    } const cases[] = {
        {"no words", {}, 1, ""},
        {"a move-to adds both deltas, y included", {9, 2, 1}, 1, "move_to(1,-1)\n"},
        {"every delta is divided by the divisor", {9, 8, 3}, 4, "move_to(1,-0.5)\n"},
        {"words with count 0 are skipped, whatever their command", {3, 0, 7, 9, 2, 1, 2, 10, 2, 2}, 1,
         "move_to(1,-1)\nline_to(2,0)\n"},
        {"a close-path word with count 2 closes twice when words follow it", {9, 0, 0, 10, 2, 0, 23, 9, 2, 2}, 1,
         "move_to(0,0)\nline_to(1,0)\nclose_path(0,0)\nclose_path(0,0)\nmove_to(2,1)\n"},
        {"a close-path word with count 2 closes once as the last word", {9, 0, 0, 10, 2, 0, 23}, 1,
         "move_to(0,0)\nline_to(1,0)\nclose_path(0,0)\n"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        mapnik::path_type path(mapnik::path_type::types::Polygon);
        double x = 0;
        double y = 0;
        // The cursor is passed by reference and starts at (0, 0), so the first deltas land as
        // absolute coordinates.
        decode_geometry(feature_of(c.words), path, x, y, c.divisor);
        CHECK(text_of(path) == c.text);
    }
}

TEST_CASE("decode_geometry goes on from the caller's cursor and appends to the path")
{
    mapnik::path_type path(mapnik::path_type::types::LineString);
    // A vertex already in the path shows that decoding appends instead of clearing.
    path.move_to(5, 5);
    double x = 10;
    double y = 20;
    // From (10, 20), the deltas +1 and -1 give (11, 19), which are written back into x and y.
    decode_geometry(feature_of({9, 2, 1}), path, x, y, 1);
    CHECK(text_of(path) == "move_to(5,5)\nmove_to(11,19)\n");
    CHECK(x == 11);
    CHECK(y == 19);

    // An empty feature adds no vertex and leaves the cursor where the previous call put it.
    decode_geometry(feature_of({}), path, x, y, 1);
    CHECK(path.size() == 2);
    CHECK(x == 11);
    CHECK(y == 19);
}

TEST_CASE("decode_geometry takes words of 2^31 and more back to the deltas the encoder wrote")
{
    mapnik::path_type path(mapnik::path_type::types::LineString);
    double x = 0;
    double y = 0;
    // Deltas 2^30 and -2^31, then 2^31 - 1 and -2^30 - 1.
    decode_geometry(feature_of({9, 0x80000000u, 0xFFFFFFFFu, 10, 0xFFFFFFFEu, 0x80000001u}), path, x, y, 1);
    mapnik::vertex_adapter vertices(path);
    REQUIRE(vertices.size() == 2);
    double vx = 0;
    double vy = 0;
    // The second vertex sits at x 3221225471 and y -3221225473, both outside the 32-bit range; the
    // exact matches show that the cursor sums are not wrapped.
    CHECK(vertices.vertex(std::size_t(0), &vx, &vy) == mapnik::SEG_MOVETO);
    CHECK(vx == 1073741824.0);
    CHECK(vy == -2147483648.0);
    CHECK(vertices.vertex(std::size_t(1), &vx, &vy) == mapnik::SEG_LINETO);
    CHECK(vx == 1073741824.0 + 2147483647.0);
    CHECK(vy == -2147483648.0 - 1073741825.0);
    CHECK(x == vx);
    CHECK(y == vy);
}

TEST_CASE("decode_geometry refuses unknown commands and truncated streams, keeping what it decoded")
{
    // Each case gives the words, the full exception text, the path decoded before the throw, and
    // the cursor left behind.
    struct
    {
        std::initializer_list<std::uint32_t> words;
        char const* message;
        char const* text;
        double x, y;
    } const cases[] = {
        {{9, 0, 0, 8 | 3}, "Unknown command type (decode_geometry): 3", "move_to(0,0)\n", 0, 0},
        {{8 | 0}, "Unknown command type (decode_geometry): 0", "", 0, 0},
        {{9}, "Truncated geometry stream (decode_geometry)", "", 0, 0},
        {{9, 2}, "Truncated geometry stream (decode_geometry)", "", 0, 0},
        {{9, 2, 2, 18, 2, 2, 2}, "Truncated geometry stream (decode_geometry)", "move_to(1,1)\nline_to(2,2)\n", 2, 2},
    };
    // Nonzero counts of command 0 or 3 (words 8 and 8 | 3) are refused, unlike the zero-count
    // words skipped above. In {9, 2, 2, 18, 2, 2, 2}, the move-to reaches (1, 1) and word 18 is a
    // line-to of count 2. Its first pair reaches (2, 2), its second has only one word left, so the
    // decoder throws with two vertices kept and the cursor at (2, 2).
    for (auto const& c : cases)
    {
        INFO(c.message << " after " << c.text);
        mapnik::path_type path(mapnik::path_type::types::LineString);
        double x = 0;
        double y = 0;
        // CHECK_THROWS_WITH compares the whole what() text, not a prefix.
        CHECK_THROWS_WITH(decode_geometry(feature_of(c.words), path, x, y, 1), c.message);
        CHECK(text_of(path) == c.text);
        CHECK(x == c.x);
        CHECK(y == c.y);
    }
}
