#ifndef TOLVEK_TO_TILE_VALUE_HPP
#define TOLVEK_TO_TILE_VALUE_HPP

// Turns Unicode attribute text into the UTF-8 string value of a tile value.

#include "vector_tile.pb.h"

#include <mapnik/value_types.hpp>

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>
#include <string>

namespace mapnik { namespace vector_tile_impl {

struct to_tile_value
{
    explicit to_tile_value(vector_tile::Tile_Value * target)
        : target(target) {}

    // Up to 255 UTF-8 bytes go through a buffer on the stack; longer text,
    // and text of exactly 256 bytes (no room for the terminating zero), is
    // converted again into a heap buffer of the reported length + 1.
    void operator()(mapnik::value_unicode_string const& text) const
    {
        std::string bytes;
        if (text.length() > 0)
        {
            char buffer[256];
            UErrorCode error = U_ZERO_ERROR;
            int32_t length = 0;
            u_strToUTF8(buffer, sizeof(buffer), &length, text.getBuffer(), text.length(), &error);
            if (error == U_BUFFER_OVERFLOW_ERROR || error == U_STRING_NOT_TERMINATED_WARNING)
            {
                std::unique_ptr<char[]> heap(new char[static_cast<std::size_t>(length) + 1]);
                error = U_ZERO_ERROR;
                u_strToUTF8(heap.get(), length + 1, &length, text.getBuffer(), text.length(), &error);
                if (U_SUCCESS(error)) bytes.assign(heap.get(), static_cast<std::size_t>(length));
            }
            else if (U_SUCCESS(error))
            {
                bytes.assign(buffer, static_cast<std::size_t>(length));
            }
            // Any other failure (a lone surrogate, for instance): the reported
            // length is not to be trusted, so the string stays empty.
        }
        target->set_string_value(bytes);
    }

    vector_tile::Tile_Value * target;
};

}} // namespace mapnik::vector_tile_impl

#endif
