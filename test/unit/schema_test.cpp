/*
 * Checks the protobuf wire form of vector tile messages: the exact bytes written for layers,
 * features and values, how tags and geometry types read back, which input fails to parse, and how
 * a message behaves when merged into itself. Written bytes are compared as spaced uppercase hex,
 * and input bytes are built from byte lists.
 */
#include "wire.hpp"

#include "vector_tile.pb.h"

#include <catch/catch.hpp>

// Fields come out in field-number order, not in the order they were set. Extent is field 5 (key
// 28), with 4096 as the varint 80 20. Version is field 15 (key 78). Inside a tile the layer
// becomes field 3 (1A) with its length, 0C for 12 bytes.
TEST_CASE("a layer writes its version after its extent")
{
    vector_tile::Tile tile;
    vector_tile::Tile_Layer & layer = *tile.add_layers();
    layer.set_name("layer");
    layer.set_version(1);
    layer.set_extent(4096);
    CHECK(wire(layer) == "0A 05 6C 61 79 65 72 28 80 20 78 01");
    CHECK(wire(tile) == "1A 0C 0A 05 6C 61 79 65 72 28 80 20 78 01");
}

TEST_CASE("a feature writes packed tags and geometry, and nothing for empty lists")
{
    vector_tile::Tile_Feature feature;
    feature.set_id(1);
    feature.add_tags(0);
    feature.add_tags(0);
    feature.set_type(vector_tile::Tile::POINT);
    for (unsigned word : {9u, 50u, 34u}) feature.add_geometry(word);
    // Tags and geometry are written packed: 12 02 is field 2 holding two bytes, and 22 03 is field
    // 4 holding three.
    CHECK(wire(feature) == "08 01 12 02 00 00 18 01 22 03 09 32 22");

    vector_tile::Tile_Feature empty;
    empty.set_id(1);
    // Tag and geometry lists that were never filled write nothing, so only the id remains.
    CHECK(wire(empty) == "08 01");
}

TEST_CASE("presence, not value, decides what is written")
{
    vector_tile::Tile_Feature typed;
    typed.set_type(vector_tile::Tile::UNKNOWN);
    // UNKNOWN has the value 0, yet once set it is still written, as 18 00.
    CHECK(wire(typed) == "18 00");
    CHECK(wire(vector_tile::Tile_Feature()) == "");

    vector_tile::Tile_Layer unset;
    unset.set_name("a");
    CHECK(wire(unset) == "0A 01 61");

    // Each case fills one value and gives its expected bytes. A negative int_value takes ten
    // varint bytes, while sint_value zigzags -1 to 01.
    struct value_case
    {
        void (*fill)(vector_tile::Tile_Value &);
        char const* bytes;
    } const cases[] = {
        {[](vector_tile::Tile_Value & v) { v.set_int_value(-1); }, "20 FF FF FF FF FF FF FF FF FF 01"},
        {[](vector_tile::Tile_Value & v) { v.set_sint_value(-1); }, "30 01"},
        {[](vector_tile::Tile_Value & v) { v.set_float_value(1.5f); }, "15 00 00 C0 3F"},
        {[](vector_tile::Tile_Value & v) { v.set_bool_value(true); }, "38 01"},
        {[](vector_tile::Tile_Value & v) { v.set_int_value(2); v.set_string_value("a"); }, "0A 01 61 20 02"},
    };
    for (auto const& c : cases)
    {
        vector_tile::Tile_Value value;
        c.fill(value);
        CHECK(wire(value) == c.bytes);
    }
}

TEST_CASE("tags read in packed, unpacked and mixed form")
{
    // Tags may arrive as separate varints (key 10), as one packed run (key 12), or as both; every
    // form appends in the order it appears on the wire.
    struct
    {
        std::string bytes;
        std::vector<unsigned> tags;
    } const cases[] = {
        {bytes_of({0x10, 0x05, 0x10, 0x07}), {5, 7}},
        {bytes_of({0x12, 0x02, 0x05, 0x07}), {5, 7}},
        {bytes_of({0x10, 0x05, 0x12, 0x02, 0x07, 0x08}), {5, 7, 8}},
    };
    for (auto const& c : cases)
    {
        vector_tile::Tile_Feature feature;
        REQUIRE(feature.ParseFromString(c.bytes));
        CHECK(std::vector<unsigned>(feature.tags().begin(), feature.tags().end()) == c.tags);
    }
}

TEST_CASE("a geometry type above 3 is dropped on reading")
{
    vector_tile::Tile_Feature feature;
    // 4 is not a value of the enum, so the parser leaves the type unset instead of storing it.
    REQUIRE(feature.ParseFromString(bytes_of({0x18, 0x04})));
    CHECK(feature.type() == vector_tile::Tile::UNKNOWN);
    CHECK_FALSE(feature.has_type());
}

TEST_CASE("a tile whose layer has no version fails to parse")
{
    vector_tile::Tile tile;
    tile.add_layers()->set_name("layer");
    std::string bytes;
    // The partial serialize writes the layer without its required version, which the strict parse
    // below then rejects.
    REQUIRE(tile.SerializePartialToString(&bytes));
    CHECK(hex(bytes) == "1A 07 0A 05 6C 61 79 65 72");
    vector_tile::Tile parsed;
    CHECK_FALSE(parsed.ParseFromString(bytes));
}

TEST_CASE("fields in and beyond the tile's extension range are read past")
{
    // field 16 (varint 1), then field 9000 (varint 2)
    vector_tile::Tile tile;
    // Both keys are multi-byte varints, and the parse must skip both fields without adding a
    // layer.
    REQUIRE(tile.ParseFromString(bytes_of({0x80, 0x01, 0x01, 0xC0, 0xB2, 0x04, 0x02})));
    CHECK(tile.layers_size() == 0);
}

TEST_CASE("merging a message into itself raises protobuf's fatal error and changes nothing")
{
    // Without the error a merge into itself reads storage it has just
    // freed. An empty message merges into itself harmlessly either way, so
    // each section first makes sure, on an empty one, that the error is
    // raised, and ends before merging one with content if it is not.
    SECTION("a feature")
    {
        vector_tile::Tile_Feature empty;
        REQUIRE_THROWS_AS(empty.MergeFrom(empty), google::protobuf::FatalException const&);
        vector_tile::Tile_Feature feature;
        for (unsigned word : {9u, 50u, 34u}) feature.add_geometry(word);
        REQUIRE_THROWS_AS(feature.MergeFrom(feature), google::protobuf::FatalException const&);
        // After the throw the bytes equal those from before the merge, so the geometry is neither
        // doubled nor lost.
        CHECK(wire(feature) == "22 03 09 32 22");
    }
    SECTION("a tile")
    {
        vector_tile::Tile empty;
        REQUIRE_THROWS_AS(empty.MergeFrom(empty), google::protobuf::FatalException const&);
        vector_tile::Tile tile;
        vector_tile::Tile_Layer & layer = *tile.add_layers();
        layer.set_name("layer");
        layer.set_version(1);
        REQUIRE_THROWS_AS(tile.MergeFrom(tile), google::protobuf::FatalException const&);
        // The layer written here is the single one from before the merge, with no extent set.
        CHECK(wire(tile) == "1A 09 0A 05 6C 61 79 65 72 78 01");
    }
}
