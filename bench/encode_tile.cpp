// Encodes one tile from a vector file, as many times as asked, and tells how
// long a tile took on average, how big it is and how many features it holds.
// Each repetition is timed from opening the file to the serialised tile, so
// the time includes reading the file.

#include "map_tile.hpp"

#include <google/protobuf/stubs/common.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Printed for any argument error, with exit code 2.
char const* const usage =
    "usage: encode_tile [--out TILE_FILE] [--tolerance N] VECTOR_FILE X Y Z TILE_SIZE REPETITIONS\n"
    "  VECTOR_FILE  a shapefile (.shp) or GeoJSON file (.geojson, .json) in spherical mercator\n"
    "  X Y Z        the tile address; TILE_SIZE its width in pixels (the extent is 4096)\n"
    "  --out        writes the tile to TILE_FILE\n"
    "  --tolerance  drops vertices closer than N tile units (default 0: keeps every vertex)\n";

// std::stoul throws for empty or non-numeric text but accepts a leading minus sign and stops at
// trailing characters, so both are rejected here: "12x" and "-3" throw.
unsigned to_unsigned(std::string const& text)
{
    std::size_t end = 0;
    unsigned long const value = std::stoul(text, &end);
    if (end != text.size() || text[0] == '-') throw std::invalid_argument(text);
    return static_cast<unsigned>(value);
}

// The layer name is the file name without its directory and from its first dot on:
// "data/world.v2.shp" gives "world".
std::string layer_name_of(std::string const& path)
{
    std::size_t const slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.find('.'));
}

// The fields without initialisers are all set by parse before it returns.
struct options
{
    std::string vector_file;
    unsigned x, y, z, tile_size, repetitions;
    unsigned tolerance = 0;
    std::string out_file;
};

options parse(int argc, char** argv)
{
    options opts;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        std::string const arg = argv[i];
        // An option given as the last argument has no value, so it is kept as a positional
        // argument instead.
        if ((arg == "--out" || arg == "--tolerance") && i + 1 < argc)
        {
            std::string const value = argv[++i];
            if (arg == "--out") opts.out_file = value;
            else opts.tolerance = to_unsigned(value);
        }
        else
        {
            positional.push_back(arg);
        }
    }
    // Options may stand anywhere among the six positional arguments, which keep their own order.
    if (positional.size() != 6) throw std::invalid_argument("six arguments expected");
    opts.vector_file = positional[0];
    opts.x = to_unsigned(positional[1]);
    opts.y = to_unsigned(positional[2]);
    opts.z = to_unsigned(positional[3]);
    opts.tile_size = to_unsigned(positional[4]);
    opts.repetitions = to_unsigned(positional[5]);
    // Zero repetitions would make the mean below a division by zero.
    if (opts.tile_size == 0 || opts.repetitions == 0) throw std::invalid_argument("zero");
    return opts;
}

} // namespace

int main(int argc, char** argv)
{
    options opts;
    try
    {
        // Any exception from parsing, stoul's included, ends in the usage text and exit code 2,
        // apart from the 1 used for failures while encoding.
        opts = parse(argc, argv);
    }
    catch (std::exception const&)
    {
        std::cerr << usage;
        return 2;
    }

    try
    {
        std::string const layer_name = layer_name_of(opts.vector_file);
        std::string bytes;
        int features = 0;
        std::chrono::duration<double, std::milli> elapsed(0);
        // Each repetition reopens the file and rebuilds the map, so reading is timed along with
        // encoding; only the last tile's bytes and feature count are kept.
        for (unsigned r = 0; r < opts.repetitions; ++r)
        {
            auto const start = std::chrono::steady_clock::now();
            mapnik::Map const map = bench::mercator_map(bench::open_vector_file(opts.vector_file), layer_name,
                                                        opts.tile_size);
            vector_tile::Tile tile;
            bench::encode_map_tile(map, opts.x, opts.y, opts.z, opts.tile_size, opts.tolerance, tile);
            tile.SerializeToString(&bytes);
            elapsed += std::chrono::steady_clock::now() - start; // freeing the map and tile is not counted
            features = bench::feature_count(tile);
        }

        std::cout << "mean time per tile: " << elapsed.count() / opts.repetitions << " ms\n"
                  << "tile size: " << bytes.size() << " bytes\n"
                  << "features: " << features << "\n";
        // The tile is written after the report, so a failed write still leaves the timings printed
        // but exits with 1.
        if (!opts.out_file.empty())
        {
            std::ofstream out(opts.out_file, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) throw std::runtime_error("cannot write " + opts.out_file);
        }
    }
    catch (std::exception const& e)
    {
        std::cerr << "encode_tile: " << e.what() << "\n";
        return 1;
    }
    // Frees protobuf's global data; reached only when parsing and encoding both succeeded.
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
