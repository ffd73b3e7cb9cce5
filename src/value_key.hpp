#ifndef TOLVEK_VALUE_KEY_HPP
#define TOLVEK_VALUE_KEY_HPP

// Hash and equality for the layer writer's value index, keyed on the value's
// kind and value. mapnik 3.1's own equality and hash merge the integer 1, the
// double 1.0 and the boolean true; here they stay apart.

#include <mapnik/value.hpp>
#include <mapnik/value_hash.hpp>

#include <cstddef>
#include <cstring>

namespace mapnik { namespace vector_tile_impl {

struct value_kind_hash
{
    std::size_t operator()(mapnik::value const& v) const
    {
        std::size_t const kind = static_cast<std::size_t>(v.which());
        std::size_t const h = mapnik::mapnik_hash_value(v);
        return h ^ (kind + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};

namespace detail {

struct same_value
{
    template <typename T, typename U>
    bool operator()(T const&, U const&) const { return false; }

    template <typename T>
    bool operator()(T const& a, T const& b) const { return a == b; }

    // Doubles by their bits: -0.0 and 0.0 stay apart, and a NaN finds itself.
    bool operator()(mapnik::value_double const& a, mapnik::value_double const& b) const
    {
        return std::memcmp(&a, &b, sizeof(a)) == 0;
    }
};

} // namespace detail

struct value_kind_equal
{
    bool operator()(mapnik::value const& a, mapnik::value const& b) const
    {
        return a.which() == b.which() && mapnik::util::apply_visitor(detail::same_value(), a, b);
    }
};

}} // namespace mapnik::vector_tile_impl

#endif
