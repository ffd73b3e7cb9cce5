/*
 * Test helpers for building tile layers by hand and printing decoded geometries. add_feature
 * appends a typed feature whose geometry is the given words, and returns it so the caller can add
 * ids or tags. wkt prints a mapnik geometry as WKT text.
 */
#ifndef TOLVEK_TEST_UNIT_TILE_LAYER_HPP
#define TOLVEK_TEST_UNIT_TILE_LAYER_HPP

// Hand-made tile layers and a readable form of decoded geometries.

#include "vector_tile.pb.h"

#include <mapnik/geometry.hpp>
#include <mapnik/util/geometry_to_wkt.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>

inline vector_tile::Tile_Feature & add_feature(vector_tile::Tile_Layer & layer,
                                               vector_tile::Tile_GeomType type,
                                               std::initializer_list<std::uint32_t> words)
{
    vector_tile::Tile_Feature & feature = *layer.add_features();
    feature.set_type(type);
    // The words are stored as given, in order and unchecked, so the caller must supply command and
    // parameter integers that are already encoded.
    for (std::uint32_t word : words) feature.add_geometry(word);
    return feature;
}

inline std::string wkt(mapnik::geometry::geometry<double> const& geometry)
{
    // The empty alternative gets a fixed marker here and never reaches to_wkt.
    if (geometry.is<mapnik::geometry::geometry_empty>()) return "EMPTY";
    std::string text;
    mapnik::util::to_wkt(text, geometry);
    return text;
}

#endif
