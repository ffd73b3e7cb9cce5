#ifndef TOLVEK_GEOMETRY_COMMAND_HPP
#define TOLVEK_GEOMETRY_COMMAND_HPP

// The words of a geometry command stream: command words (command in the low
// three bits, repeat count above them) and zigzag-encoded coordinate deltas.

#include <cstdint>

namespace mapnik { namespace vector_tile_impl {

enum command : std::uint32_t
{
    move_to = 1,
    line_to = 2,
    close_path = 7
};

// The count field has 29 bits.
constexpr std::uint32_t max_command_count = (1u << 29) - 1;

inline constexpr std::uint32_t command_word(std::uint32_t cmd, std::uint32_t count)
{
    return (cmd & 7u) | (count << 3);
}

inline constexpr std::uint32_t command_of(std::uint32_t word) { return word & 7u; }
inline constexpr std::uint32_t count_of(std::uint32_t word) { return word >> 3; }

inline constexpr std::uint32_t zigzag(std::int32_t delta)
{
    return (static_cast<std::uint32_t>(delta) << 1) ^ static_cast<std::uint32_t>(delta >> 31);
}

// Inverse of zigzag for every 32-bit word (logical shift of the unsigned
// word, so deltas of 2^30 and more come back intact).
inline constexpr std::int32_t unzigzag(std::uint32_t word)
{
    return static_cast<std::int32_t>((word >> 1) ^ (0u - (word & 1u)));
}

}} // namespace mapnik::vector_tile_impl

#endif
