/*
 * Unit tests for backend_pbf and to_tile_value. Each test builds a vector_tile::Tile through the
 * backend and inspects the message directly or through its wire bytes. start_tile_layer appends a
 * layer and makes it current. start_tile_feature then appends a feature to that layer, adds its
 * non-null attributes to the layer's key and value tables, and writes index pairs as tags. Each
 * layer has its own tables, and the backend's multiplier sets the extent of every layer it opens.
 */
#include "backend_pbf.hpp"
#include "map_builder.hpp"
#include "to_tile_value.hpp"
#include "wire.hpp"

#include <catch/catch.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using mapnik::vector_tile_impl::backend_pbf;
using mapnik::vector_tile_impl::to_tile_value;
using namespace test_map;

namespace {

using uvec = std::vector<unsigned>;
using svec = std::vector<std::string>;

// Builds a test feature with a point at (1, 1) and the given id. The attributes are added with
// put_new in list order.
mapnik::feature_ptr attributed(mapnik::value_integer id,
                               std::vector<std::pair<std::string, mapnik::value>> const& attrs)
{
    auto f = feature(id, geom::point<double>(1, 1));
    for (auto const& kv : attrs) f->put_new(kv.first, kv.second);
    return f;
}

// Runs one UTF-8 string into an ICU string and back out through to_tile_value, so a test can
// compare the bytes in with the bytes out. The REQUIRE fails the test if the value was not stored
// as a string.
std::string utf8_of(std::string const& utf8)
{
    vector_tile::Tile_Value v;
    to_tile_value{&v}(mapnik::value_unicode_string::fromUTF8(utf8));
    REQUIRE(v.has_string_value());
    return v.string_value();
}

} // namespace

TEST_CASE("backend_pbf opens layers with name, version and extent")
{
    struct
    {
        unsigned multiplier;
        std::uint32_t extent;
    } const cases[] = {{1, 256}, {16, 4096}, {2, 512}};
    for (auto const& c : cases)
    {
        vector_tile::Tile tile;
        backend_pbf backend(tile, c.multiplier);
        // Before any layer is started, both cursors are null.
        CHECK(backend.current_layer == nullptr);
        CHECK(backend.current_feature == nullptr);
        backend.start_tile_layer("roads");
        REQUIRE(tile.layers_size() == 1);
        CHECK(backend.current_layer == &tile.layers(0));
        CHECK(tile.layers(0).name() == "roads");
        CHECK(tile.layers(0).has_version());
        CHECK(tile.layers(0).version() == 1);
        CHECK(tile.layers(0).has_extent());
        CHECK(tile.layers(0).extent() == c.extent);
    }
    // Version and extent are on the wire although they equal the defaults:
    // 0A 01 'a' (name), 28 80 20 (extent 4096), 78 01 (version 1), in field order.
    vector_tile::Tile tile;
    backend_pbf backend(tile, 16);
    backend.start_tile_layer("a");
    CHECK(wire(tile.layers(0)) == "0A 01 61 28 80 20 78 01");
}

TEST_CASE("backend_pbf writes ids and tags against key and value tables")
{
    vector_tile::Tile tile;
    backend_pbf backend(tile, 16);
    backend.start_tile_layer("layer");

    // Attributes come in the context's (alphabetical) order.
    backend.start_tile_feature(*attributed(7, {{"name", text("a")}, {"kind", mapnik::value_integer(3)}}));
    CHECK(tile.layers(0).features(0).id() == 7);
    CHECK(keys(tile.layers(0)) == svec({"kind", "name"}));
    // Tags are pairs of key index and value index. kind is key 0 with the integer 3 as value 0,
    // and name is key 1 with "a" as value 1.
    CHECK(tags(tile.layers(0).features(0)) == uvec({0, 0, 1, 1}));
    CHECK(backend.cursor_x == 0);
    CHECK(backend.cursor_y == 0);

    // Same name and value again: shared entries. The same value under another
    // name: one value entry referenced from both.
    backend.start_tile_feature(*attributed(8, {{"name", text("a")}, {"other", text("a")}}));
    CHECK(keys(tile.layers(0)) == svec({"kind", "name", "other"}));
    CHECK(tile.layers(0).values_size() == 2);
    // name reuses key 1 and value 1. other is the new key 2, but its "a" points back at value 1,
    // so the value table holds only two entries.
    CHECK(tags(tile.layers(0).features(1)) == uvec({1, 1, 2, 1}));
    CHECK(backend.current_feature == &tile.layers(0).features(1));

    // All-null attributes: the id and no tags.
    backend.start_tile_feature(*attributed(9, {{"gone", mapnik::value()}, {"nothing", mapnik::value()}}));
    CHECK(tile.layers(0).features(2).id() == 9);
    // Null attributes add neither tags nor keys, so the key table stays at three.
    CHECK(tile.layers(0).features(2).tags_size() == 0);
    CHECK(tile.layers(0).keys_size() == 3);

    // Negative ids keep their 64 bits.
    backend.start_tile_feature(*attributed(-1, {}));
    // The signed id is stored as its two's-complement bits: -1 becomes 2^64 - 1 and the smallest
    // int64 becomes 2^63.
    CHECK(tile.layers(0).features(3).id() == std::numeric_limits<std::uint64_t>::max());
    backend.start_tile_feature(*attributed(std::numeric_limits<std::int64_t>::min(), {}));
    CHECK(tile.layers(0).features(4).id() == (std::uint64_t(1) << 63));

    // A second layer counts keys and values from 0 again.
    backend.start_tile_layer("second");
    backend.start_tile_feature(*attributed(1, {{"other", text("a")}}));
    REQUIRE(tile.layers_size() == 2);
    CHECK(keys(tile.layers(1)) == svec({"other"}));
    CHECK(tile.layers(1).values_size() == 1);
    // other was key 2 in the first layer but is key 0 here, and its value starts the second
    // layer's table at 0. The first layer's tables stay as they were.
    CHECK(tags(tile.layers(1).features(0)) == uvec({0, 0}));
    CHECK(tile.layers(0).keys_size() == 3);
}

TEST_CASE("backend_pbf keys values on their kind: 1, 1.0, true and \"1\" are four entries")
{
    vector_tile::Tile tile;
    backend_pbf backend(tile, 1);
    backend.start_tile_layer("layer");
    backend.start_tile_feature(*attributed(1, {{"a_int", mapnik::value_integer(1)},
                                               {"b_double", mapnik::value_double(1.0)},
                                               {"c_bool", mapnik::value_bool(true)},
                                               {"d_text", text("1")},
                                               {"e_null", mapnik::value()}}));
    // The same four values again under other names, and 0.0 against -0.0.
    backend.start_tile_feature(*attributed(2, {{"f_bool", mapnik::value_bool(true)},
                                               {"g_text", text("1")},
                                               {"h_double", mapnik::value_double(1.0)},
                                               {"i_int", mapnik::value_integer(1)},
                                               {"j_zero", mapnik::value_double(0.0)},
                                               {"k_negzero", mapnik::value_double(-0.0)}}));
    auto const& layer = tile.layers(0);
    // Eleven attributes give six values. The null adds nothing. The second feature's true, "1",
    // 1.0 and integer 1 reuse entries 2, 3, 1 and 0, while 0.0 and -0.0 take entries 4 and 5 of
    // their own.
    REQUIRE(layer.values_size() == 6);
    CHECK(wire(layer.values(0)) == "20 01");                      // int_value 1
    CHECK(wire(layer.values(1)) == "19 00 00 00 00 00 00 F0 3F"); // double_value 1.0
    CHECK(wire(layer.values(2)) == "38 01");                      // bool_value true
    CHECK(wire(layer.values(3)) == "0A 01 31");                   // string_value "1"
    CHECK(wire(layer.values(4)) == "19 00 00 00 00 00 00 00 00");
    CHECK(wire(layer.values(5)) == "19 00 00 00 00 00 00 00 80");
    CHECK(tags(layer.features(0)) == uvec({0, 0, 1, 1, 2, 2, 3, 3}));
    // The second feature's keys start at 4 because e_null was never added to the key table. That
    // is also why the layer ends with ten keys for eleven names.
    CHECK(tags(layer.features(1)) == uvec({4, 2, 5, 3, 6, 1, 7, 0, 8, 4, 9, 5}));
    CHECK(keys(layer).size() == 10);
}

TEST_CASE("to_tile_value writes the full UTF-8 bytes of any length")
{
    std::string const s255(255, 'a');
    std::string const s256(256, 'b');
    std::string const s257(257, 'c');
    std::string const s4096(4096, 'd');
    // U+1F600 (4 bytes in UTF-8, a surrogate pair in UTF-16) and U+00E9 (2 bytes).
    std::string const astral = "\xF0\x9F\x98\x80";
    std::string const e_acute = "\xC3\xA9";
    std::string const astral_256 = std::string(252, 'x') + astral;    // exactly 256 bytes
    std::string const e_acute_257 = std::string(255, 'y') + e_acute;  // 257 bytes
    std::string const mixed = "caf" + e_acute + " " + astral + " \xE4\xB8\xAD";

    // Lengths on both sides of 256, and multi-byte characters that end a 256 or 257 byte string,
    // check that the bytes come back whole whatever the length.
    for (std::string const& s : {s255, s256, s257, s4096, astral, astral_256, e_acute_257, mixed})
    {
        INFO(s.size() << " bytes");
        CHECK(utf8_of(s) == s);
    }
    // An empty input still yields a string value, only an empty one.
    CHECK(utf8_of("").empty());

    // A lone surrogate: the implementer's choice, an empty string value.
    vector_tile::Tile_Value v;
    UChar const lone[] = {0xD800};
    to_tile_value{&v}(mapnik::value_unicode_string(lone, 1));
    CHECK(v.has_string_value());
    CHECK(v.string_value().empty());
}

TEST_CASE("backend_pbf stores Unicode attributes through to_tile_value")
{
    vector_tile::Tile tile;
    backend_pbf backend(tile, 1);
    backend.start_tile_layer("layer");
    std::string const long_text(257, 'z');
    // The empty text becomes a real value entry rather than being dropped like a null, and the 257
    // byte text comes through whole.
    backend.start_tile_feature(*attributed(1, {{"empty", text("")}, {"long", text(long_text)}}));
    auto const& layer = tile.layers(0);
    REQUIRE(layer.values_size() == 2);
    CHECK(layer.values(0).has_string_value());
    CHECK(layer.values(0).string_value().empty());
    CHECK(layer.values(1).string_value() == long_text);
}
