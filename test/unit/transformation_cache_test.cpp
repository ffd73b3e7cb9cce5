#include "map_builder.hpp"
#include "spherical_mercator.hpp"
#include "transformation_cache.hpp"

#include <catch/catch.hpp>

#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

using namespace test_map;

// A thread keeps the transformations it built for the tiles that follow; a
// new thread starts without any, so a tile encoded on a thread of its own is
// encoded as if nothing had been kept.

namespace {

// Points, a line and a polygon over Great Britain, given in lon/lat and
// stored in `srs`.
mapnik::layer britain_in(std::string const& srs)
{
    mapnik::projection const lonlat("epsg:4326");
    mapnik::projection const projection(srs);
    mapnik::proj_transform const prj(lonlat, projection);
    auto const at = [&prj](double lon, double lat) {
        double z = 0;
        REQUIRE(prj.forward(lon, lat, z));
        return geom::point<double>(lon, lat);
    };
    auto ds = memory_ds();
    ds->push(feature(1, at(-2.24, 53.48)));
    ds->push(feature(2, mpoint({at(-0.13, 51.51), at(-3.19, 55.95), at(-1.55, 53.80)})));
    ds->push(feature(3, line({at(-4.25, 55.86), at(-2.59, 51.45), at(1.30, 52.63), at(-1.62, 54.98)})));
    ds->push(feature(4, polygon(ring({at(-3.0, 52.0), at(-1.0, 52.0), at(-1.0, 54.0), at(-3.0, 54.0), at(-3.0, 52.0)}))));
    return layer(srs, ds, srs);
}

struct tile_request
{
    std::string map_srs;
    std::vector<std::string> layer_srs;
    mapnik::box2d<double> extent;
};

mapnik::box2d<double> mercator_tile(int x, int y, int z)
{
    double minx, miny, maxx, maxy;
    mapnik::vector_tile_impl::spherical_mercator(256).xyz(x, y, z, minx, miny, maxx, maxy);
    return {minx, miny, maxx, maxy};
}

mapnik::Map map_of(std::string const& map_srs, std::vector<std::string> const& layer_srs)
{
    mapnik::Map map(256, 256, map_srs);
    for (std::string const& srs : layer_srs) map.add_layer(britain_in(srs));
    return map;
}

// The tile's layers, each serialised on its own.
std::vector<std::string> encode_layers(mapnik::Map const& map, mapnik::box2d<double> const& extent)
{
    mapnik::request req(256, 256, extent);
    req.set_buffer_size(8);
    encode_options opts;
    opts.multiplier = 16;
    vector_tile::Tile const tile = encode(map, req, opts);
    std::vector<std::string> layers;
    for (auto const& l : tile.layers()) layers.push_back(l.SerializeAsString());
    return layers;
}

// Each layer of the request alone, on a thread of its own.
std::vector<std::string> encode_each_layer_afresh(tile_request const& r)
{
    std::vector<std::string> layers;
    for (std::string const& srs : r.layer_srs)
    {
        mapnik::Map const map = map_of(r.map_srs, {srs});
        std::thread([&] {
            for (std::string & l : encode_layers(map, r.extent)) layers.push_back(std::move(l));
        }).join();
    }
    REQUIRE(layers.size() == r.layer_srs.size()); // every layer has data in the tile
    return layers;
}

// Maps that share one of the two definitions: a cache that knew a pair by
// one side only would hand one map the other's transformations.
std::vector<tile_request> const requests{
    {"epsg:3857", {"epsg:27700", "epsg:32630", "epsg:4326"}, mercator_tile(31, 20, 6)},
    {"epsg:3857", {"epsg:32630"}, mercator_tile(505, 331, 10)},
    {"epsg:4326", {"epsg:27700", "epsg:32630"}, {-6.0, 50.0, 2.0, 58.0}},
    {"epsg:27700", {"epsg:4326", "epsg:3857"}, {0.0, 0.0, 700000.0, 1000000.0}},
};

// Transverse mercators about n meridians, one degree apart from `first`.
std::vector<std::string> transverse_mercators(int first, std::size_t n)
{
    std::vector<std::string> srs;
    for (std::size_t k = 0; k < n; ++k)
    {
        srs.push_back("+proj=tmerc +lon_0=" + std::to_string(first + static_cast<int>(k)) +
                      " +datum=WGS84 +units=m +no_defs");
    }
    return srs;
}

std::vector<mapnik::Map> maps_of_requests()
{
    std::vector<mapnik::Map> maps;
    for (tile_request const& r : requests) maps.push_back(map_of(r.map_srs, r.layer_srs));
    return maps;
}

} // namespace

TEST_CASE("processor: transformations kept by a thread give each map's layers the bytes of a fresh encoding")
{
    std::vector<std::vector<std::string>> expected;
    for (tile_request const& r : requests) expected.push_back(encode_each_layer_afresh(r));
    std::vector<mapnik::Map> const maps = maps_of_requests();
    // Twice, so that every pair is met again after the others.
    for (int round = 0; round < 2; ++round)
    {
        for (std::size_t i = 0; i < requests.size(); ++i)
        {
            INFO("round " << round << ", request " << i);
            CHECK(encode_layers(maps[i], requests[i].extent) == expected[i]);
        }
    }
}

TEST_CASE("processor: tiles encoded on 8 threads at once equal those encoded on one")
{
    std::vector<mapnik::Map> const maps = maps_of_requests();
    std::vector<std::vector<std::string>> expected;
    for (std::size_t i = 0; i < requests.size(); ++i) expected.push_back(encode_layers(maps[i], requests[i].extent));
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < 4 * requests.size(); ++k)
            {
                std::size_t const i = (k + t) % requests.size();
                if (encode_layers(maps[i], requests[i].extent) != expected[i]) ++differing;
            }
        });
    }
    for (auto & thread : threads) thread.join();
    CHECK(differing == 0);
}

TEST_CASE("processor: a map with more layer projections than a thread keeps encodes each layer rightly")
{
    // Transverse mercators about meridians 0 to 35 E: more pairs than are
    // kept, so the map's own pair and the first layers' are dropped while
    // the map is being encoded.
    tile_request const r{"epsg:3857", transverse_mercators(0, mapnik::vector_tile_impl::transformation_cache_size + 4),
                         mercator_tile(31, 20, 6)};
    std::vector<std::string> const expected = encode_each_layer_afresh(r);
    mapnik::Map const map = map_of(r.map_srs, r.layer_srs);
    for (int round = 0; round < 2; ++round)
    {
        INFO("round " << round);
        CHECK(encode_layers(map, r.extent) == expected);
    }
}

TEST_CASE("processor: a thread builds each pair of a map with more layer projections than it keeps once")
{
    using mapnik::vector_tile_impl::transformations_built_on_this_thread;
    tile_request const r{"epsg:3857", transverse_mercators(-24, mapnik::vector_tile_impl::transformation_cache_size + 16),
                         mercator_tile(31, 20, 6)};
    mapnik::Map const map = map_of(r.map_srs, r.layer_srs);
    // The map's own pair and one for each layer, built on each thread's
    // first tile and never again.
    std::vector<std::size_t> const expected(3, r.layer_srs.size() + 1);
    for (std::size_t threads : {1, 4})
    {
        INFO(threads << " threads at once");
        std::vector<std::vector<std::size_t>> built(threads);
        std::vector<std::thread> running;
        for (std::size_t t = 0; t < threads; ++t)
        {
            running.emplace_back([&, t] {
                for (std::size_t tile = 0; tile < expected.size(); ++tile)
                {
                    encode_layers(map, r.extent);
                    built[t].push_back(transformations_built_on_this_thread());
                }
            });
        }
        for (auto & thread : running) thread.join();
        for (auto const& b : built) CHECK(b == expected);
    }
}

TEST_CASE("processor: a thread lets go of a map's many pairs once it has encoded two other tiles")
{
    using mapnik::vector_tile_impl::transformation_cache_size;
    std::size_t const many_layers = transformation_cache_size + 16;
    mapnik::Map const many = map_of("epsg:3857", transverse_mercators(-24, many_layers));
    tile_request const& few = requests[0];
    mapnik::Map const few_map = map_of(few.map_srs, few.layer_srs);
    std::vector<std::size_t> kept;
    std::thread([&] {
        encode_layers(many, mercator_tile(31, 20, 6));
        kept.push_back(mapnik::vector_tile_impl::transformations_kept_on_this_thread());
        for (int tile = 0; tile < 2; ++tile)
        {
            encode_layers(few_map, few.extent);
            kept.push_back(mapnik::vector_tile_impl::transformations_kept_on_this_thread());
        }
    }).join();
    // All pairs of the large map (its own pair is also the small map's), then
    // those of both maps while the large one was encoded last, then the small
    // map's and of the others only as many as a thread keeps in any case.
    std::vector<std::size_t> const expected{many_layers + 1, many_layers + 1 + few.layer_srs.size(),
                                            few.layer_srs.size() + 1 + transformation_cache_size};
    CHECK(kept == expected);
}
