#ifndef TOLVEK_LAYER_BOXES_HPP
#define TOLVEK_LAYER_BOXES_HPP

// The boxes of one layer for one tile: what the layer is asked for, where its
// features are clipped, and the tile's size in the layer's units for the
// query's resolution.

#include "box_projection.hpp"

#include <mapnik/box2d.hpp>
#include <mapnik/geometry_envelope.hpp>
#include <mapnik/proj_transform.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace mapnik { namespace vector_tile_impl {

namespace detail {

// How the vector path clips one part of a feature: in the layer's units,
// before projection, and in the request's pixels, after it; an invalid box
// does not clip. An edge of a line or polygon whose image is longer than
// `straight` pixels is divided as it is projected, so that its image
// follows the curve the projection makes of it.
struct clip_area
{
    mapnik::box2d<double> box;
    mapnik::box2d<double> pixels;
    double straight = std::numeric_limits<double>::infinity();
};

// Where the vector path clips a layer. In the layer's units: the boxes the
// layer was asked for (one, or one each side of the layer's seam; none
// where no box in the layer's units holds the tile's image), and those cut
// again where the map's seam crosses them. A point goes on when it lies in
// a box; a line or polygon is clipped to each piece its envelope meets, so
// that no edge of it crosses a seam of either projection. In pixels: the
// buffered tile, wherever the layer's boxes are not exact, so that nothing
// far from the tile is written.
struct layer_clip
{
    std::array<mapnik::box2d<double>, 2> boxes;
    std::size_t count = 0;
    std::array<mapnik::box2d<double>, 4> pieces;
    std::size_t piece_count = 0;
    mapnik::box2d<double> pixels;
    double straight = std::numeric_limits<double>::infinity();

    // False where the point misses every box.
    bool holds(mapnik::geometry::point<double> const& point, clip_area & clip) const
    {
        clip = {{}, pixels, straight};
        if (count == 0) return true;
        mapnik::box2d<double> const envelope = mapnik::geometry::envelope(point);
        for (std::size_t i = 0; i < count; ++i)
        {
            if (envelope.intersects(boxes[i])) return true;
        }
        return false;
    }

    // Hands `handle` the clip of each piece the part meets.
    template <typename Part, typename Handle>
    void each(Part const& part, Handle && handle) const
    {
        clip_area clip{{}, pixels, straight};
        if (count == 0)
        {
            handle(clip);
            return;
        }
        mapnik::box2d<double> const envelope = mapnik::geometry::envelope(part);
        for (std::size_t i = 0; i < piece_count; ++i)
        {
            if (!envelope.intersects(pieces[i])) continue;
            clip.box = pieces[i];
            handle(clip);
        }
    }
};

// The warning for a layer extent that does not project back into the layer's
// projection: no line end, no flush, so two in a row run together.
inline void write_reprojection_warning(std::ostream & out,
                                       std::string const& layer_name,
                                       mapnik::box2d<double> const& layer_box)
{
    out << "feature_style_processor: Layer=" << layer_name << " extent=" << layer_box.to_string()
        << " in map projection " << " did not reproject properly back to layer projection";
}

// How much further than its image a box that went through the map's
// projection and back reaches, as a share of its size.
constexpr double hair = 1e-9;

// A layer's extent as the encoder takes it: one that is not a finite box
// (a datasource that measured a NaN coordinate) is unknown, and reaches
// as far as the tile's image does.
inline mapnik::box2d<double> known_extent(mapnik::box2d<double> const& envelope)
{
    if (std::isfinite(envelope.minx()) && std::isfinite(envelope.miny()) && std::isfinite(envelope.maxx()) &&
        std::isfinite(envelope.maxy()))
    {
        return envelope;
    }
    constexpr double far = 1e300;
    return {-far, -far, far, far};
}

// The longest edge, in pixels, whose image the projection keeps within a
// quarter pixel of straight over a tile `size` pixels wide, over which a
// grid of 5 x 5 points bends by `bend` of its size: an edge of length L
// bulges by about an eighth of the second difference times (L / step)^2;
// half of that length, to be safe. Only where the grid bends by at most a
// hundredth (a tile of some hundred kilometres): over a pole, a seam or a
// fold it bends by about its whole size, and around them an edge's ends may
// land close together however far apart they are.
inline double straight_edge(double bend, double size)
{
    double const step = size / 4;
    double const bend_pixels = bend * size;
    if (!(bend <= 0.01)) return 0;
    if (bend_pixels <= 0) return std::numeric_limits<double>::infinity();
    return 0.5 * step * std::sqrt(2.0 / bend_pixels);
}

} // namespace detail

struct layer_boxes
{
    // What the layer is asked for, in its units: the first part, or one each
    // side of a seam.
    std::array<mapnik::box2d<double>, 2> asked;
    detail::layer_clip clip;
    // The unbuffered tile's size in the layer's units, 1 where not positive.
    double tile_width;
    double tile_height;
};

// The boxes of a layer with extent `envelope` (in its units) for a tile whose
// buffered box and unbuffered box are in the map's units, the buffered one
// also in pixels; nothing where the layer misses the tile.
inline std::optional<layer_boxes> choose_layer_boxes(box_projection const& boxes,
                                                     mapnik::proj_transform const& prj,
                                                     mapnik::box2d<double> const& envelope,
                                                     mapnik::box2d<double> const& buffered_box,
                                                     mapnik::box2d<double> const& buffered_pixels,
                                                     mapnik::box2d<double> unbuffered_box,
                                                     std::string const& layer_name)
{
    // The buffered box stays in the map's units; each comparison below
    // takes both of its boxes in one projection.
    mapnik::box2d<double> const extent = detail::known_extent(envelope);
    mapnik::box2d<double> layer_box = extent;
    layer_boxes chosen{{{layer_box, {}}}, {}, 0.0, 0.0};
    std::array<mapnik::box2d<double>, 2> & asked = chosen.asked;
    detail::layer_clip & clip = chosen.clip;
    if (!boxes.exact()) clip.pixels = buffered_pixels;
    // The parts of a box's image that meet the layer, their edges open
    // towards a seam ending at the layer's. A round trip through the map's
    // projection brings a box back a hair smaller, and a point on the
    // layer's edge would fall outside it: each part reaches a hair further.
    auto const clip_to = [&](box_projection::parts const& image, std::size_t count, bool round_trip) {
        for (std::size_t i = 0; i < count; ++i)
        {
            mapnik::box2d<double> part = image[i];
            if (!std::isfinite(part.minx())) part.set_minx(extent.minx());
            if (!std::isfinite(part.maxx())) part.set_maxx(extent.maxx());
            if (round_trip) part.pad(detail::hair * std::max(part.width(), part.height()));
            if (!part.intersects(extent)) continue;
            clip.boxes[clip.count++] = part;
        }
        return clip.count > 0;
    };
    bool forward_outcome = false;
    box_projection::parts image;
    double bend = 0;
    std::size_t const tile_parts = boxes.forward(buffered_box, image, &bend);
    if (tile_parts > 0 && clip_to(image, tile_parts, false))
    {
        for (std::size_t i = 0; i < clip.count; ++i)
        {
            asked[i] = extent;
            asked[i].clip(clip.boxes[i]);
        }
        forward_outcome = true;
    }
    else if (prj.equal() || (tile_parts > 0 && !boxes.exact()))
    {
        // The tile's whole image misses the layer.
        return std::nullopt;
    }
    else if (!boxes.backward(layer_box))
    {
        // A tile box that projects holds the tile's whole image, which
        // misses the layer; otherwise neither box says where the layer
        // lies: ask for the whole layer and clip in pixels.
        if (tile_parts > 0) return std::nullopt;
        clip.pixels = buffered_pixels;
    }
    else if (!buffered_box.intersects(layer_box))
    {
        return std::nullopt;
    }
    else
    {
        layer_box.clip(buffered_box);
        std::size_t const layer_parts = boxes.forward(layer_box, image);
        if (layer_parts > 0 && clip_to(image, layer_parts, !boxes.exact()))
        {
            asked = clip.boxes;
            if (!boxes.exact())
            {
                for (std::size_t i = 0; i < clip.count; ++i) asked[i].clip(extent);
            }
        }
        else
        {
            if (layer_parts == 0) detail::write_reprojection_warning(std::cerr, layer_name, layer_box);
            clip.pixels = buffered_pixels;
        }
    }

    // Where no box in the layer's units holds the tile's image, the layer's
    // extent is still cut where the map's seam crosses it.
    if (clip.count == 0 && !boxes.exact()) clip.boxes[clip.count++] = extent;
    for (std::size_t i = 0; i < clip.count; ++i)
    {
        box_projection::parts pieces;
        std::size_t const n = boxes.split_at_seam(clip.boxes[i], pieces);
        for (std::size_t k = 0; k < n; ++k) clip.pieces[clip.piece_count++] = pieces[k];
    }
    clip.straight = detail::straight_edge(bend, std::max(buffered_pixels.width(), buffered_pixels.height()));

    // The query's resolution, in pixels per unit of the layer: away from
    // a seam the tile's share of the buffered box's image, rather than a
    // second projection.
    double qw = unbuffered_box.width();
    double qh = unbuffered_box.height();
    if (forward_outcome && !boxes.exact() && tile_parts == 1 && std::isfinite(image[0].width()) &&
        buffered_box.width() > 0 && buffered_box.height() > 0)
    {
        qw *= image[0].width() / buffered_box.width();
        qh *= image[0].height() / buffered_box.height();
    }
    else if (forward_outcome && boxes.forward(unbuffered_box))
    {
        qw = unbuffered_box.width();
        qh = unbuffered_box.height();
    }
    if (qw <= 0) qw = 1.0;
    if (qh <= 0) qh = 1.0;
    chosen.tile_width = qw;
    chosen.tile_height = qh;
    return chosen;
}

}} // namespace mapnik::vector_tile_impl

#endif // TOLVEK_LAYER_BOXES_HPP
