#ifndef TOLVEK_ADDON_READER_PROTOCOL_HPP
#define TOLVEK_ADDON_READER_PROTOCOL_HPP

// What the addon and its reader process say to each other over their
// channel, a stream socket. Each message is a frame: its payload's length
// (4 bytes, host order: both ends run on one machine) and the payload. The
// reader first says whether it is ready: an empty payload when it is, the
// reason when it could not confine itself. Then the addon sends a
// definition as a payload, and the reader answers with a description of
// it, or that it could not read it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvek::protocol {

// The descriptor of the reader's end of the channel in the reader.
constexpr int reader_channel = 3;

// The longest definition read; no real one comes near.
constexpr std::size_t max_definition = 16u << 20;

// The longest description accepted. It holds no echo of the definition,
// only what GDAL exports of it: the name, the authority and its code, the
// proj string and the pretty WKT. Each export of a definition holds each of
// its names and values once or twice at most, and the pretty WKT
// indents each line by its depth, which a description's few levels keep to
// a couple of dozen blanks. So four times the longest definition is
// more than a description can hold, with room for the few kilobytes that
// even the shortest definition exports.
constexpr std::size_t max_description = 4 * max_definition + (1u << 20);

// The longest reason a reader gives for not being ready.
constexpr std::size_t max_refusal = 4096;

// Waking a sleeping thread costs tens of microseconds, on a virtual machine
// about a hundred, and the cheapest readings take less: so each side asks
// again for about as long as a wakeup costs before it sleeps, the addon for
// its reply, the reader for the next definition, yielding its CPU to any
// other thread that wants it meanwhile. A longer wait costs a wakeup more
// at most; a longer spin would burn the CPU that other callers' readers
// need.
constexpr std::chrono::microseconds reply_spin{100};
constexpr std::chrono::microseconds request_spin{100};

constexpr std::size_t frame_header_size = sizeof(std::uint32_t);

// What GDAL found in a definition it read. Every text and the code are
// absent when GDAL found none.
struct description
{
    std::optional<std::string> proj4;
    std::optional<int> srid;
    std::optional<std::string> auth;
    std::optional<std::string> pretty_wkt;
    bool esri = false;
    std::optional<std::string> name;
    bool valid = false;
    bool is_geographic = false;
};

// A reply that does not decode: the reader is not the one this addon was
// built with, or it is no longer itself.
struct malformed_reply : std::runtime_error
{
    malformed_reply() : std::runtime_error("malformed reply from the reader") {}
};

inline std::string frame(std::string_view payload)
{
    auto const length = static_cast<std::uint32_t>(payload.size());
    std::string framed(frame_header_size, '\0');
    std::memcpy(framed.data(), &length, frame_header_size);
    framed.append(payload);
    return framed;
}

inline std::size_t payload_length(char const* header)
{
    std::uint32_t length;
    std::memcpy(&length, header, frame_header_size);
    return length;
}

namespace detail {

template <typename Number>
void put(std::string& out, Number number)
{
    out.append(reinterpret_cast<char const*>(&number), sizeof number);
}

inline void put(std::string& out, std::optional<std::string> const& text)
{
    out.push_back(text.has_value());
    if (!text) return;
    put(out, static_cast<std::uint32_t>(text->size()));
    out.append(*text);
}

inline void put(std::string& out, std::optional<int> const& number)
{
    out.push_back(number.has_value());
    if (number) put(out, static_cast<std::int32_t>(*number));
}

class reply_reader
{
public:
    explicit reply_reader(std::string_view reply) : rest_(reply) {}

    std::string_view take(std::size_t size)
    {
        if (size > rest_.size()) throw malformed_reply();
        auto const taken = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return taken;
    }
    template <typename Number>
    Number number()
    {
        Number value;
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    bool present() { return number<char>() != 0; }
    std::optional<std::string> text()
    {
        if (!present()) return std::nullopt;
        return std::string(take(number<std::uint32_t>()));
    }
    std::optional<int> integer()
    {
        if (!present()) return std::nullopt;
        return number<std::int32_t>();
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace detail

// The payload of a reply: a description, or nothing when the definition
// could not be read.
inline std::string encode(std::optional<description> const& found)
{
    std::string out;
    out.push_back(found.has_value());
    if (!found) return out;
    out.push_back(static_cast<char>(found->esri | found->valid << 1 | found->is_geographic << 2));
    detail::put(out, found->proj4);
    detail::put(out, found->srid);
    detail::put(out, found->auth);
    detail::put(out, found->pretty_wkt);
    detail::put(out, found->name);
    return out;
}

inline std::optional<description> decode(std::string_view reply)
{
    detail::reply_reader in(reply);
    if (!in.present()) {
        if (!in.done()) throw malformed_reply();
        return std::nullopt;
    }
    description found;
    auto const flags = in.number<char>();
    found.esri = flags & 1;
    found.valid = flags & 2;
    found.is_geographic = flags & 4;
    found.proj4 = in.text();
    found.srid = in.integer();
    found.auth = in.text();
    found.pretty_wkt = in.text();
    found.name = in.text();
    if (!in.done()) throw malformed_reply();
    return found;
}

}  // namespace tolvek::protocol

#endif
