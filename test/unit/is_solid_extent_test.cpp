/*
 * Tests the solid-tile check on tiles built in memory. stream turns a list of absolute vertices
 * and closes into one polygon feature's command words, add_layer and add_feature place them in a
 * tile, and is_solid_extent then reports whether the tile is solid and what it left in the key.
 * line_intersects and line_intersects_box are tested first, segment by segment. Whole-tile cases
 * follow for area, vertices in the inner box, key naming across layers, a non-default extent,
 * malformed streams, and deltas beyond 2^30.
 */
#include "geometry_command.hpp"
#include "is_solid_extent.hpp"

#include <catch/catch.hpp>

#include <string>
#include <vector>

using namespace mapnik::vector_tile_impl;

namespace {

// A vertex or a close of a hand-written path, absolute tile coordinates.
struct rec
{
    char cmd; // 'M', 'L' or 'C'
    // Ignored for 'C' records, which add no parameters and leave the cursor where it was.
    int x, y;
};

// The command stream of a path, one command word per run.
std::vector<std::uint32_t> stream(std::vector<rec> const& path)
{
    std::vector<std::uint32_t> out;
    int cx = 0, cy = 0;
    // The index in out of the current run's command word, which is rewritten as the run grows.
    std::size_t word = 0;
    char run = 0;
    for (auto const& r : path)
    {
        // A run ends whenever the letter changes, so consecutive 'L' records share one line-to
        // word, while an 'M' after a 'C' opens a fresh move-to.
        if (r.cmd != run)
        {
            word = out.size();
            out.push_back(0);
            run = r.cmd;
        }
        std::uint32_t const c = r.cmd == 'M' ? move_to : r.cmd == 'L' ? line_to : close_path;
        // count_of reads back the run's count so far, so each record raises it by one. full_square
        // gives a move-to of count 1, a line-to of count 3 and a close-path of count 1.
        out[word] = command_word(c, count_of(out[word]) + 1);
        if (r.cmd != 'C')
        {
            // Deltas from the previous vertex. A close leaves cx and cy alone, so a following
            // ring's move-to is relative to the last vertex drawn, not to the ring's start.
            out.push_back(zigzag(r.x - cx));
            out.push_back(zigzag(r.y - cy));
            cx = r.x;
            cy = r.y;
        }
    }
    return out;
}

void add_feature(vector_tile::Tile_Layer & layer, std::vector<std::uint32_t> const& words)
{
    auto * f = layer.add_features();
    // Every feature is marked as a polygon, whatever its words hold.
    f->set_type(vector_tile::Tile_GeomType_POLYGON);
    for (auto w : words) f->add_geometry(w);
}

vector_tile::Tile_Layer & add_layer(vector_tile::Tile & tile, std::string const& name)
{
    auto * layer = tile.add_layers();
    layer->set_name(name);
    layer->set_version(1);
    return *layer;
}

// The ring along all four edges of a 4096 extent, the base of the solid cases.
std::vector<rec> const full_square = {{'M', 0, 0}, {'L', 4096, 0}, {'L', 4096, 4096}, {'L', 0, 4096}, {'C', 0, 0}};

} // namespace

TEST_CASE("line_intersects: end points touch, parallel segments never meet")
{
    // Touching counts as meeting, whether end on end or end on interior. Parallel and collinear
    // segments, even overlapping ones, and a segment that is a single point give false.
    struct
    {
        int x1, y1, x2, y2, x3, y3, x4, y4;
        bool meet;
        char const* what;
    } const cases[] = {
        {0, 0, 10, 10, 0, 10, 10, 0, true, "crossing"},
        {0, 0, 10, 0, 10, 0, 10, 10, true, "sharing only an end point"},
        {0, 0, 10, 0, 5, 0, 5, 10, true, "one end on the other's interior"},
        {0, 0, 10, 0, 5, 1, 5, 10, false, "missing by one"},
        {0, 0, 10, 0, 5, 0, 15, 0, false, "collinear overlapping"},
        {0, 0, 10, 0, 0, 1, 10, 1, false, "parallel"},
        {0, 0, 4, 4, 5, 5, 0, 10, false, "would cross when extended"},
        {0, 0, 0, 0, 0, 0, 5, 5, false, "a point: d is 0"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        CHECK(line_intersects(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4) == c.meet);
        // The relation is symmetric.
        CHECK(line_intersects(c.x3, c.y3, c.x4, c.y4, c.x1, c.y1, c.x2, c.y2) == c.meet);
    }
}

TEST_CASE("line_intersects_box tests each edge of the box")
{
    // The box sits 2 units in from every side of a 4096 extent.
    mapnik::box2d<int> const inner(2, 2, 4094, 4094);
    // A segment lying along an edge is parallel to it and does not count, but one that reaches a
    // corner meets the perpendicular edge there. A zero-length segment meets nothing, even on a
    // corner.
    struct
    {
        int x0, y0, x1, y1;
        bool meet;
        char const* what;
    } const cases[] = {
        {0, 0, 4096, 4096, true, "diagonal through the corners"},
        {0, 2048, 10, 2048, true, "across the west edge"},
        {2048, 4096, 2048, 4090, true, "across the north edge"},
        {0, 0, 1, 1, false, "outside the box"},
        {10, 10, 20, 20, false, "inside, touching no edge"},
        {10, 2, 20, 2, false, "along the south edge: parallel"},
        {5, 5, 5, 5, false, "zero length on nothing"},
        {2, 2, 2, 2, false, "zero length on a corner"},
        {0, 4094, 2, 4094, true, "ending on the north-west corner"},
        {-10, -10, 5000, -10, false, "below the box"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        CHECK(line_intersects_box(c.x0, c.y0, c.x1, c.y1, inner) == c.meet);
    }
}

TEST_CASE("is_solid_extent: solid and not solid tiles, and the key")
{
    struct
    {
        // Absolute tile coordinates, turned into command words by stream.
        std::vector<rec> path;
        bool solid;
        char const* what;
    } const cases[] = {
        {full_square, true, "the full square ring"},
        {{{'M', 1, 0}, {'L', 4095, 0}, {'L', 4095, 4096}, {'L', 1, 4096}, {'C', 0, 0}}, true,
         "box 4094 by 4096, area 16769024, not below the threshold"},
        {{{'M', 0, 0}, {'L', 4096, 0}}, false, "a line along the edge has area 0"},
        {{{'M', 1, 1}}, false, "a vertex at (1, 1)"},
        {{{'M', 0, 0}, {'L', 4096, 4096}}, false, "a segment through the inner box"},
        {{{'M', -10, -10}, {'L', -5, -10}, {'L', -5, -5}, {'C', 0, 0},
          {'M', 5000, 5000}, {'L', 5010, 5000}, {'L', 5010, 5010}, {'C', 0, 0}}, false,
         "the jump between two outside rings counts as a segment"},
        {{{'M', 0, 0}, {'L', 4095, 0}, {'L', 4095, 4095}, {'L', 0, 4095}, {'C', 0, 0}}, true,
         "vertices on x = E - 1 and y = E - 1 are not inside"},
        {{{'M', -100, -100}, {'L', 5000, -100}, {'L', 5000, 5000}, {'L', -100, 5000}, {'C', 0, 0}}, true,
         "a ring around the extent"},
        {{}, false, "no geometry (a raster feature)"},
    };
    for (auto const& c : cases)
    {
        INFO(c.what);
        vector_tile::Tile tile;
        // One layer named "layer" holding one polygon feature. An empty path yields a feature with
        // no geometry words.
        add_feature(add_layer(tile, "layer"), stream(c.path));
        std::string key = "before";
        CHECK(is_solid_extent(tile, key) == c.solid);
        // The key starts as "before" and holds the layer's name only when the tile is solid.
        CHECK(key == (c.solid ? "layer" : "before"));
    }
}

TEST_CASE("is_solid_extent: keys of layers and tiles without layers")
{
    vector_tile::Tile tile;
    std::string key = "untouched";
    // A tile without layers counts as solid, and the key is not touched.
    CHECK(is_solid_extent(tile, key));
    CHECK(key == "untouched");

    add_feature(add_layer(tile, "first"), stream(full_square));
    add_layer(tile, "empty");
    auto & second = add_layer(tile, "second");
    for (int i = 0; i < 3; ++i) add_feature(second, stream(full_square));
    CHECK(is_solid_extent(tile, key));
    // The first layer's name replaces the key, and later names follow after "-". The featureless
    // "empty" adds nothing, and the three features of "second" add its name once.
    CHECK(key == "first-second");

    // A first layer without features leaves the key as it was and the next
    // layer's name is appended.
    vector_tile::Tile tile2;
    add_layer(tile2, "nothing");
    add_feature(add_layer(tile2, "solid"), stream(full_square));
    key = "held";
    CHECK(is_solid_extent(tile2, key));
    CHECK(key == "held-solid");

    // A failure in a later feature of a layer keeps that layer's name.
    vector_tile::Tile tile3;
    auto & l = add_layer(tile3, "one");
    add_feature(l, stream(full_square));
    // A lone vertex at (1, 1) makes this second feature fail.
    add_feature(l, stream({{'M', 1, 1}}));
    key.clear();
    CHECK_FALSE(is_solid_extent(tile3, key));
    CHECK(key == "one");
}

TEST_CASE("is_solid_extent: extent other than 4096")
{
    vector_tile::Tile tile;
    auto & layer = add_layer(tile, "small");
    // The bounds follow the layer's extent: a square filling 256 passes here, though it covers a
    // tiny part of 4096.
    layer.set_extent(256);
    add_feature(layer, stream({{'M', 0, 0}, {'L', 256, 0}, {'L', 256, 256}, {'L', 0, 256}, {'C', 0, 0}}));
    std::string key;
    CHECK(is_solid_extent(tile, key));
    // One failing feature makes the whole tile not solid, even after a solid one.
    add_feature(layer, stream({{'M', 0, 0}, {'L', 255, 0}, {'L', 255, 100}, {'L', 0, 100}, {'C', 0, 0}}));
    CHECK_FALSE(is_solid_extent(tile, key));
}

TEST_CASE("is_solid_extent: bad command words and truncated streams")
{
    struct
    {
        std::vector<std::uint32_t> words;
        char const* error; // nullptr: no exception, not solid
    } const cases[] = {
        {{11, 0, 0}, "Unknown command type (is_solid_extent): 3"},
        {{command_word(4, 2)}, "Unknown command type (is_solid_extent): 4"},
        {{3}, nullptr},                          // command 3, count 0: passed over
        {{command_word(6, 0), 15}, nullptr},     // count 0, then a close-path
        {{command_word(move_to, 1), 2}, "Truncated geometry stream (is_solid_extent)"},
        {{command_word(move_to, 2), 0, 0}, "Truncated geometry stream (is_solid_extent)"},
        {{command_word(move_to, 1)}, "Truncated geometry stream (is_solid_extent)"},
    };
    // Word 11 is command 3 with count 1, and a nonzero count of command 3 or 4 throws. A zero
    // count is passed over whatever its command, and a lone close-path leaves a feature that is
    // simply not solid. A move-to of count 2 followed by one pair runs out of words on its second
    // vertex.
    for (auto const& c : cases)
    {
        vector_tile::Tile tile;
        add_feature(add_layer(tile, "layer"), c.words);
        std::string key;
        if (c.error)
        {
            INFO(c.error);
            CHECK_THROWS_WITH(is_solid_extent(tile, key), c.error);
        }
        else
        {
            CHECK_FALSE(is_solid_extent(tile, key));
        }
        // Nothing is written to the key, whether the check throws or returns false.
        CHECK(key.empty());
    }
}

TEST_CASE("is_solid_extent decodes deltas of 2^30 and more intact")
{
    // A ring far around the extent whose edges are deltas of more than 2^30
    // (zigzag words of 2^31 and more); its area, in the wrapping 32-bit
    // product, is 2079219236, above the threshold.
    int const far = 541000003;
    vector_tile::Tile tile;
    add_feature(add_layer(tile, "layer"),
                stream({{'M', -far, -far}, {'L', far, -far}, {'L', far, far}, {'L', -far, far}, {'C', 0, 0}}));
    std::string key;
    CHECK(is_solid_extent(tile, key));
}
