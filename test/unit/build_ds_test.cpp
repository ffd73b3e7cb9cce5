/*
 * Tests build_ds, which yields a vector datasource of one point feature, or of two when its flag
 * is set. The helpers read every feature through one wide query, turn a text attribute into UTF-8
 * and compare a point geometry exactly.
 */
#include "build_ds.hpp"

#include <mapnik/datasource.hpp>
#include <mapnik/feature.hpp>
#include <mapnik/geometry.hpp>
#include <mapnik/query.hpp>
#include <mapnik/unicode.hpp>

#include <catch/catch.hpp>

#include <string>
#include <vector>

namespace {

std::vector<mapnik::feature_ptr> all_features(mapnik::datasource const& ds)
{
    // The ±1e9 box covers every place these tests use, so the query returns every feature the
    // datasource holds.
    mapnik::query q(mapnik::box2d<double>(-1e9, -1e9, 1e9, 1e9));
    q.add_property_name("name");
    std::vector<mapnik::feature_ptr> features;
    mapnik::featureset_ptr fs = ds.features(q);
    REQUIRE(fs);
    for (mapnik::feature_ptr f = fs->next(); f; f = fs->next())
    {
        features.push_back(f);
    }
    return features;
}

std::string text(mapnik::feature_impl const& f, std::string const& key)
{
    std::string utf8;
    mapnik::to_utf8(f.get(key).get<mapnik::value_unicode_string>(), utf8);
    return utf8;
}

void check_point(mapnik::feature_impl const& f, double x, double y)
{
    // The REQUIRE stops the test before get when the geometry is not a point.
    REQUIRE(f.get_geometry().is<mapnik::geometry::point<double>>());
    auto const& p = f.get_geometry().get<mapnik::geometry::point<double>>();
    CHECK(p.x == x);
    CHECK(p.y == y);
}

} // namespace

TEST_CASE("build_ds makes one named point")
{
    auto ds = build_ds(0, 0, false);
    CHECK(ds->type() == mapnik::datasource::Vector);
    auto features = all_features(*ds);
    REQUIRE(features.size() == 1);
    mapnik::feature_impl const& f = *features[0];
    CHECK(f.id() == 1);
    CHECK(text(f, "name") == "null island");
    CHECK_FALSE(f.has_key("name2"));
    check_point(f, 0, 0);
}

TEST_CASE("build_ds adds a second point one unit further, sharing the context")
{
    struct
    {
        double x, y;
    } const places[] = {{0, 0}, {-3.25, 7.5}, {-180.5, -90.125}};
    // Each place and the place one unit further on are exact in double, so the exact comparisons
    // in check_point hold: -180.5 + 1 is -179.5 and -90.125 + 1 is -89.125.
    for (auto const& place : places)
    {
        INFO(place.x << "," << place.y);
        auto features = all_features(*build_ds(place.x, place.y, true));
        REQUIRE(features.size() == 2);
        mapnik::feature_impl const& first = *features[0];
        mapnik::feature_impl const& second = *features[1];
        CHECK(first.id() == 1);
        CHECK(second.id() == 1);
        check_point(first, place.x, place.y);
        check_point(second, place.x + 1.0, place.y + 1.0);
        CHECK(text(second, "name") == "null island");
        CHECK(text(second, "name2") == "null island 2");

        REQUIRE(first.context() == second.context());
        std::vector<std::pair<std::string, std::size_t>> columns(first.context()->begin(), first.context()->end());
        // The shared context maps column names to slots in the order they were added: name to 0
        // and name2 to 1.
        CHECK(columns == (std::vector<std::pair<std::string, std::size_t>>{{"name", 0}, {"name2", 1}}));
        // The first feature lists "name2" through the shared context, without a value.
        CHECK(first.has_key("name2"));
        CHECK(first.get("name2").is_null());
        CHECK(text(first, "name") == "null island");
    }
}
