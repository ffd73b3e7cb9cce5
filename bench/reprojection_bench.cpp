// The tile encoder on a layer in another projection than the map's: 2,000
// points and 200 lines of 20 vertices around ten towns of Great Britain, in
// the British National Grid (epsg:27700) under a mercator map, against the
// same data in the map's projection; one tile per iteration, each thread
// with its own map, timed after the thread's first tile. Also the tiles per
// second of 1 and 8 threads, a map of the same data in 20 projections, and
// maps of 16 and 48 layers, each in a transverse mercator of its own central
// meridian: the cost per layer and the memory a thread keeps for them.

#include "bench_data.hpp"
#include "map_tile.hpp"

#include <benchmark/benchmark.h>

#include <mapnik/feature.hpp>
#include <mapnik/geometry.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/memory_datasource.hpp>
#include <mapnik/params.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace geom = mapnik::geometry;

struct town
{
    double lon, lat;
};

// Manchester first: the benchmarked tiles hold it.
constexpr std::array<town, 10> towns{{{-2.2426, 53.4808},
                                      {-0.1276, 51.5072},
                                      {-1.8904, 52.4862},
                                      {-1.5491, 53.8008},
                                      {-4.2518, 55.8642},
                                      {-3.1883, 55.9533},
                                      {-2.5879, 51.4545},
                                      {-1.6178, 54.9783},
                                      {-3.1791, 51.4816},
                                      {1.2974, 52.6309}}};

// The data in lon/lat: around each town 200 points and 20 wandering lines.
std::vector<geom::geometry<double>> make_lonlat_data()
{
    std::mt19937 rng(1);
    std::normal_distribution<double> spread(0.0, 0.05);
    std::uniform_real_distribution<double> turn(-0.5, 0.5);
    std::vector<geom::geometry<double>> data;
    for (town const& t : towns)
    {
        for (int i = 0; i < 200; ++i) data.emplace_back(geom::point<double>(t.lon + spread(rng), t.lat + spread(rng)));
        for (int i = 0; i < 20; ++i)
        {
            geom::line_string<double> line;
            double x = t.lon + spread(rng);
            double y = t.lat + spread(rng);
            double heading = 0.3 * i;
            for (int v = 0; v < 20; ++v)
            {
                line.emplace_back(x, y);
                heading += turn(rng);
                x += 0.004 * std::cos(heading);
                y += 0.0025 * std::sin(heading);
            }
            data.emplace_back(std::move(line));
        }
    }
    return data;
}

struct project_vertices
{
    mapnik::proj_transform const& prj;

    void operator()(geom::point<double> & p) const
    {
        double z = 0;
        prj.forward(p.x, p.y, z);
    }
    void operator()(geom::line_string<double> & line) const
    {
        for (auto & p : line) (*this)(p);
    }
    template <typename Other>
    void operator()(Other &) const {}
};

// The data in the projection `srs`, projected once per process.
std::vector<geom::geometry<double>> const& data_in(std::string const& srs)
{
    static std::mutex mutex;
    static std::map<std::string, std::vector<geom::geometry<double>>> projected;
    std::lock_guard<std::mutex> const lock(mutex);
    auto found = projected.find(srs);
    if (found != projected.end()) return found->second;
    static std::vector<geom::geometry<double>> const lonlat = make_lonlat_data();
    std::vector<geom::geometry<double>> data = lonlat;
    mapnik::projection const from("epsg:4326");
    mapnik::projection const to(srs);
    mapnik::proj_transform const prj(from, to);
    for (auto & g : data) mapnik::util::apply_visitor(project_vertices{prj}, g);
    return projected.emplace(srs, std::move(data)).first->second;
}

mapnik::layer layer_in(std::string const& srs)
{
    mapnik::parameters params;
    params["type"] = "memory";
    auto ds = std::make_shared<mapnik::memory_datasource>(params);
    mapnik::value_integer id = 1;
    for (auto const& g : data_in(srs))
    {
        auto feature = std::make_shared<mapnik::feature_impl>(std::make_shared<mapnik::context_type>(), id++);
        feature->set_geometry(geom::geometry<double>(g));
        ds->push(feature);
    }
    mapnik::layer layer(srs, srs);
    layer.set_datasource(ds);
    return layer;
}

mapnik::Map map_of(std::vector<std::string> const& layer_srs)
{
    mapnik::Map map(256, 256, "epsg:3857");
    for (std::string const& srs : layer_srs) map.add_layer(layer_in(srs));
    return map;
}

// The tile at zoom z that holds the first town.
bench::tile_address tile_at_first_town(unsigned z)
{
    constexpr double pi = 3.14159265358979323846;
    double const tiles = std::ldexp(1.0, static_cast<int>(z));
    double const lat = towns[0].lat * pi / 180;
    return {static_cast<unsigned>(std::floor((towns[0].lon + 180) / 360 * tiles)),
            static_cast<unsigned>(std::floor((1 - std::asinh(std::tan(lat)) / pi) / 2 * tiles)), z};
}

// Encodes the tile at zoom z once before timing, as a thread's first tile,
// and then once per iteration.
void encode_tiles(benchmark::State & state, mapnik::Map const& map, unsigned z)
{
    bench::tile_address const address = tile_at_first_town(z);
    int features = 0;
    auto const encode = [&] {
        vector_tile::Tile tile;
        bench::encode_map_tile(map, address.x, address.y, address.z, 256, 0, tile);
        features = bench::feature_count(tile);
    };
    encode();
    for (auto _ : state) encode();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("tile " + std::to_string(address.x) + "/" + std::to_string(address.y) + "/" +
                   std::to_string(address.z) + ", " + std::to_string(features) + " features");
}

std::string layer_srs(benchmark::State const& state)
{
    return state.range(1) != 0 ? "epsg:27700" : "epsg:3857";
}

void encode_reprojected_tile(benchmark::State & state)
{
    encode_tiles(state, map_of({layer_srs(state)}), static_cast<unsigned>(state.range(0)));
}

BENCHMARK(encode_reprojected_tile)
    ->ArgNames({"z", "bng"})
    ->ArgsProduct({{6, 10, 14}, {0, 1}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Tiles per second, over all threads.
BENCHMARK(encode_reprojected_tile)
    ->ArgNames({"z", "bng"})
    ->Args({10, 1})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void encode_tile_of_20_projections(benchmark::State & state)
{
    encode_tiles(state,
                 map_of({"epsg:4326",  "epsg:3857",  "epsg:27700", "epsg:32629", "epsg:32630",
                         "epsg:32631", "epsg:25829", "epsg:25830", "epsg:25831", "epsg:3035",
                         "epsg:3034",  "epsg:4258",  "epsg:2157",  "epsg:29903", "epsg:4277",
                         "epsg:3395",  "epsg:23029", "epsg:23030", "epsg:23031", "epsg:4230"}),
                 static_cast<unsigned>(state.range(0)));
}

BENCHMARK(encode_tile_of_20_projections)->ArgName("z")->Arg(6)->Arg(10)->Unit(benchmark::kMillisecond);

// Transverse mercators about n central meridians spread evenly from 24 W to
// 24 E, so that maps of different n share the range of their distortion.
std::vector<std::string> meridian_projections(int n)
{
    std::vector<std::string> srs;
    for (int k = 0; k < n; ++k)
    {
        srs.push_back("+proj=tmerc +lon_0=" + std::to_string(-24 + k * 48 / n) + " +datum=WGS84 +units=m +no_defs");
    }
    return srs;
}

int meridians(benchmark::State const& state)
{
    return static_cast<int>(state.range(1));
}

void encode_tile_of_meridians(benchmark::State & state)
{
    encode_tiles(state, map_of(meridian_projections(meridians(state))), static_cast<unsigned>(state.range(0)));
    state.counters["per_layer"] =
        benchmark::Counter(meridians(state), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(encode_tile_of_meridians)
    ->ArgNames({"z", "meridians"})
    ->ArgsProduct({{6, 10, 14}, {16, 48}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Bytes the allocator has handed out and not yet taken back, on all threads.
double heap_in_use()
{
    struct mallinfo2 const info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// What a thread still holds after its first tile of the map of meridians:
// the growth of the heap and of the resident set over that tile, on a fresh
// thread that ends after the measure (and so releases what it kept).
void memory_kept_for_meridians(benchmark::State & state)
{
    mapnik::Map const map = map_of(meridian_projections(meridians(state)));
    bench::tile_address const address = tile_at_first_town(static_cast<unsigned>(state.range(0)));
    double heap = 0;
    double resident = 0;
    for (auto _ : state)
    {
        std::thread([&] {
            double const heap_before = heap_in_use();
            double const resident_before = resident_bytes();
            {
                vector_tile::Tile tile;
                bench::encode_map_tile(map, address.x, address.y, address.z, 256, 0, tile);
            }
            heap += heap_in_use() - heap_before;
            resident += resident_bytes() - resident_before;
        }).join();
    }
    double const megabytes = 1e6 * static_cast<double>(state.iterations());
    state.counters["heap_MB"] = heap / megabytes;
    state.counters["resident_MB"] = resident / megabytes;
}

BENCHMARK(memory_kept_for_meridians)
    ->ArgNames({"z", "meridians"})
    ->ArgsProduct({{10}, {16, 48}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
