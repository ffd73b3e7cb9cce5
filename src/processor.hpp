#ifndef TOLVEK_PROCESSOR_HPP
#define TOLVEK_PROCESSOR_HPP

// The tile encoder: writes the layers of a mapnik map, for one request,
// through its backend into a tile. Vector features are clipped to the tile's
// buffered box in the layer's projection, projected into the map's
// projection, mapped into the request's pixel grid, clipped there again where
// the layer's boxes are not exact, and encoded as command streams; a raster
// layer goes the raster path (raster_path.hpp).

#include "box_projection.hpp"
#include "encode_geometry.hpp"
#include "layer_boxes.hpp"
#include "layer_features.hpp"
#include "projected_path.hpp"
#include "raster_path.hpp"
#include "transformation_cache.hpp"
#include "vector_tile.pb.h"

#include <mapnik/box2d.hpp>
#include <mapnik/datasource.hpp>
#include <mapnik/feature.hpp>
#include <mapnik/feature_layer_desc.hpp>
#include <mapnik/featureset.hpp>
#include <mapnik/geometry.hpp>
#include <mapnik/image_scaling.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/map.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>
#include <mapnik/query.hpp>
#include <mapnik/request.hpp>
#include <mapnik/scale_denominator.hpp>
#include <mapnik/vertex_adapters.hpp>
#include <mapnik/view_transform.hpp>

#pragma GCC diagnostic push
#include <mapnik/warning_ignore_agg.hpp>
#include "agg_conv_clip_polygon.h"
#include "agg_conv_clip_polyline.h"
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace mapnik { namespace vector_tile_impl {

namespace detail {

// Whether a feature geometry has any part ("the geometries of a feature").
// An empty member of a collection counts: it is a part of type 0.
struct has_parts
{
    bool operator()(mapnik::geometry::geometry_empty const&) const { return false; }
    bool operator()(mapnik::geometry::point<double> const&) const { return true; }
    bool operator()(mapnik::geometry::line_string<double> const&) const { return true; }
    bool operator()(mapnik::geometry::polygon<double> const&) const { return true; }
    bool operator()(mapnik::geometry::multi_point<double> const& g) const { return !g.empty(); }
    bool operator()(mapnik::geometry::multi_line_string<double> const& g) const { return !g.empty(); }
    bool operator()(mapnik::geometry::multi_polygon<double> const& g) const { return !g.empty(); }
    bool operator()(mapnik::geometry::geometry_collection<double> const& g) const
    {
        for (auto const& member : g)
        {
            if (member.template is<mapnik::geometry::geometry_empty>()) return true;
            if (mapnik::util::apply_visitor(*this, member)) return true;
        }
        return false;
    }
};

// Hands each part of a feature geometry, in order, to the processor: parts
// whose envelope misses the clip boxes in the layer's units are skipped
// before any clipping or projection, and a line or polygon goes once for
// each piece of the boxes it meets; an empty member of a collection goes to
// the processor as a geometry of type 0.
template <typename Processor>
struct encode_parts
{
    Processor & processor;
    mapnik::proj_transform const& prj;
    layer_clip const& clip;

    template <typename Part>
    void part(Part const& p) const
    {
        clip.each(p, [&](clip_area const& area) { processor.handle_geometry(p, prj, area); });
    }

    void operator()(mapnik::geometry::geometry_empty const&) const {} // no parts
    void operator()(mapnik::geometry::point<double> const& g) const
    {
        clip_area area;
        if (clip.holds(g, area)) processor.handle_geometry(g, prj, area);
    }
    void operator()(mapnik::geometry::line_string<double> const& g) const { part(g); }
    void operator()(mapnik::geometry::polygon<double> const& g) const { part(g); }
    void operator()(mapnik::geometry::multi_point<double> const& g) const
    {
        for (auto const& p : g) (*this)(p);
    }
    void operator()(mapnik::geometry::multi_line_string<double> const& g) const
    {
        for (auto const& p : g) part(p);
    }
    void operator()(mapnik::geometry::multi_polygon<double> const& g) const
    {
        for (auto const& p : g) part(p);
    }
    void operator()(mapnik::geometry::geometry_collection<double> const& g) const
    {
        for (auto const& member : g)
        {
            if (member.template is<mapnik::geometry::geometry_empty>())
            {
                processor.handle_geometry(mapnik::geometry::geometry_empty(), prj, clip_area());
            }
            else
            {
                mapnik::util::apply_visitor(*this, member);
            }
        }
    }
};

} // namespace detail

template <typename T>
class processor
{
public:
    using backend_type = T;

    processor(T & backend,
              mapnik::Map const& map,
              mapnik::request const& request,
              double scale_factor,
              unsigned offset_x,
              unsigned offset_y,
              unsigned tolerance,
              std::string const& image_format,
              mapnik::scaling_method_e scaling_method)
        : backend(backend),
          map(map),
          request(request),
          scale_factor(scale_factor),
          transform(static_cast<int>(request.width()), static_cast<int>(request.height()), request.extent(),
                    static_cast<double>(offset_x), static_cast<double>(offset_y)),
          tolerance(tolerance),
          image_format(image_format),
          scaling_method(scaling_method) {}

    // Encodes every layer visible at the scale denominator; 0 or less asks
    // for the request's own.
    void apply(double scale_denom)
    {
        // Kept by the thread, as a layer's projection is; all of this map's
        // pairs are kept, however many.
        map_transformation_scope const this_map;
        std::shared_ptr<layer_transformations const> const map_to_itself = transformations_for(map.srs(), map.srs());
        mapnik::projection const& projection = map_to_itself->map_projection;
        if (scale_denom <= 0.0)
        {
            scale_denom = mapnik::scale_denominator(request.scale(), projection.is_geographic());
        }
        scale_denom *= scale_factor;
        for (mapnik::layer const& lyr : map.layers())
        {
            if (lyr.visible(scale_denom))
            {
                apply_to_layer(lyr, projection, request.scale(), scale_denom, request.width(), request.height(),
                               request.extent(), request.buffer_size());
            }
        }
    }

    void apply_to_layer(mapnik::layer const& map_layer,
                        mapnik::projection const& map_projection,
                        double request_scale,
                        double scale_denom,
                        unsigned width,
                        unsigned height,
                        mapnik::box2d<double> const& request_extent,
                        int buffer_size)
    {
        mapnik::datasource_ptr const ds = map_layer.datasource();
        if (!ds) return;

        std::shared_ptr<layer_transformations const> const transformations =
            transformations_for(map_projection.params(), map_layer.srs());
        mapnik::proj_transform const& prj = transformations->prj;
        box_projection const& boxes = transformations->boxes;

        mapnik::box2d<double> unbuffered_box(request_extent);
        mapnik::box2d<double> buffered_box(request_extent);
        int const b = map_layer.buffer_size() ? *map_layer.buffer_size() : buffer_size;
        double const pad = 2.0 * request_scale * b;
        buffered_box.width(request_extent.width() + pad);
        buffered_box.height(request_extent.height() + pad);

        boost::optional<mapnik::box2d<double>> const& maximum_extent = map.maximum_extent();
        if (maximum_extent)
        {
            buffered_box.clip(*maximum_extent);
            unbuffered_box.clip(*maximum_extent);
        }

        std::optional<layer_boxes> const chosen =
            choose_layer_boxes(boxes, prj, map_layer.envelope(), buffered_box, transform.forward(buffered_box),
                               unbuffered_box, map_layer.name());
        if (!chosen) return;

        mapnik::query q(chosen->asked[0],
                        mapnik::query::resolution_type(width / chosen->tile_width, height / chosen->tile_height),
                        scale_denom, request_extent);
        mapnik::layer_descriptor const descriptor = ds->get_descriptor();
        for (mapnik::attribute_descriptor const& desc : descriptor.get_descriptors())
        {
            q.add_property_name(desc.get_name());
        }

        layer_features features(*ds, std::move(q), chosen->asked, std::max<std::size_t>(chosen->clip.count, 1));
        mapnik::feature_ptr feature = features.next();
        if (!feature) return;

        backend.start_tile_layer(map_layer.name());

        if (feature->get_raster())
        {
            encode_raster_layer(backend, raster_settings{transform, width, height, scaling_method, map_layer.name()},
                                image_format, prj, boxes, feature, features);
            return;
        }

        do
        {
            mapnik::geometry::geometry<double> const& geom = feature->get_geometry();
            if (!mapnik::util::apply_visitor(detail::has_parts(), geom)) continue;
            backend.start_tile_feature(*feature);
            mapnik::util::apply_visitor(detail::encode_parts<processor>{*this, prj, chosen->clip}, geom);
            if (backend.current_feature->geometry_size() == 0)
            {
                backend.current_layer->mutable_features()->RemoveLast();
            }
        } while ((feature = features.next()));
    }

    // One part of a feature into the backend's current feature; returns what
    // encode_geometry returns, or 0 when nothing was encoded.
    unsigned handle_geometry(mapnik::geometry::point<double> const& geom,
                             mapnik::proj_transform const& prj,
                             detail::clip_area const& clip)
    {
        mapnik::geometry::point_vertex_adapter<double> va(geom);
        projected_path<decltype(va)> path(transform, va, prj);
        if (clip.pixels.valid())
        {
            double x = 0;
            double y = 0;
            if (path.vertex(&x, &y) == mapnik::SEG_END || !clip.pixels.contains(x, y)) return 0;
            // Encoded as projected here, rather than projected a second time.
            mapnik::geometry::point<double> const pixel(x, y);
            mapnik::geometry::point_vertex_adapter<double> projected(pixel);
            return encode(projected, vector_tile::Tile_GeomType_POINT);
        }
        return encode(path, vector_tile::Tile_GeomType_POINT);
    }

    unsigned handle_geometry(mapnik::geometry::line_string<double> const& geom,
                             mapnik::proj_transform const& prj,
                             detail::clip_area const& clip)
    {
        if (geom.size() < 2) return 0;
        reserve_words(geom.size(), 1);
        mapnik::geometry::line_string_vertex_adapter<double> va(geom);
        return clip_and_encode<agg::conv_clip_polyline>(va, prj, clip, vector_tile::Tile_GeomType_LINESTRING);
    }

    unsigned handle_geometry(mapnik::geometry::polygon<double> const& geom,
                             mapnik::proj_transform const& prj,
                             detail::clip_area const& clip)
    {
        std::size_t vertices = geom.exterior_ring.size();
        for (auto const& ring : geom.interior_rings) vertices += ring.size();
        if (vertices < 3) return 0;
        reserve_words(vertices, 1 + geom.interior_rings.size());
        mapnik::geometry::polygon_vertex_adapter<double> va(geom);
        return clip_and_encode<agg::conv_clip_polygon>(va, prj, clip, vector_tile::Tile_GeomType_POLYGON);
    }

    // A geometry of type 0.
    unsigned handle_geometry(mapnik::geometry::geometry_empty const&,
                             mapnik::proj_transform const&,
                             detail::clip_area const&)
    {
        throw std::runtime_error("unhandled geometry type");
    }

private:
    // At tolerance 0 every vertex is written: a pair of words each, and a
    // move-to, a line-to and a close word per path. Room for them at once
    // spares the stream its repeated growth (clipping may still add some).
    void reserve_words(std::size_t vertices, std::size_t paths)
    {
        if (tolerance != 0 || !backend.current_feature) return;
        auto & words = *backend.current_feature->mutable_geometry();
        std::size_t const wanted = static_cast<std::size_t>(words.size()) + 2 * vertices + 3 * paths;
        if (wanted <= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        {
            words.Reserve(static_cast<int>(wanted));
        }
    }

    // Clips a line or polygon in the layer's units, projects it, and encodes
    // it; clips it in pixels too where the clip says so. Inlined whole: the
    // path and clipper it shares with the clip in pixels would otherwise be
    // left out of line, and this is the path of every exact layer.
    template <template <typename> class Clipper, typename VertexAdapter>
    [[gnu::flatten]] unsigned clip_and_encode(VertexAdapter & va,
                                              mapnik::proj_transform const& prj,
                                              detail::clip_area const& clip,
                                              vector_tile::Tile_GeomType type)
    {
        if (clip.pixels.valid()) return clip_in_pixels_and_encode<Clipper>(va, prj, clip, type);
        Clipper<VertexAdapter> clipped(va);
        clipped.clip_box(clip.box.minx(), clip.box.miny(), clip.box.maxx(), clip.box.maxy());
        projected_path<decltype(clipped)> path(transform, clipped, prj);
        return encode(path, type);
    }

    // Clips a line or polygon in the layer's units where the clip has a box
    // there, projects it, clips it in pixels, and encodes it. Out of line, so
    // that it stays out of the exact layers' path.
    template <template <typename> class Clipper, typename VertexAdapter>
    [[gnu::noinline]] unsigned clip_in_pixels_and_encode(VertexAdapter & va,
                                                         mapnik::proj_transform const& prj,
                                                         detail::clip_area const& clip,
                                                         vector_tile::Tile_GeomType type)
    {
        auto const in_pixels = [&](auto & path) {
            Clipper<std::remove_reference_t<decltype(path)>> clipped(path);
            clipped.clip_box(clip.pixels.minx(), clip.pixels.miny(), clip.pixels.maxx(), clip.pixels.maxy());
            return encode(clipped, type);
        };
        if (!clip.box.valid())
        {
            projected_path<VertexAdapter> path(transform, va, prj, clip.straight, clip.pixels);
            return in_pixels(path);
        }
        Clipper<VertexAdapter> clipped(va);
        clipped.clip_box(clip.box.minx(), clip.box.miny(), clip.box.maxx(), clip.box.maxy());
        projected_path<decltype(clipped)> path(transform, clipped, prj, clip.straight, clip.pixels);
        return in_pixels(path);
    }

    template <typename Path>
    unsigned encode(Path & path, vector_tile::Tile_GeomType type)
    {
        if (!backend.current_feature) return 0;
        return encode_geometry(path, type, *backend.current_feature, backend.cursor_x, backend.cursor_y, tolerance,
                               backend.multiplier);
    }

    T & backend;
    mapnik::Map const& map;
    mapnik::request const& request;
    double scale_factor;
    mapnik::view_transform transform;
    unsigned tolerance;
    std::string image_format;
    mapnik::scaling_method_e scaling_method;
};

}} // namespace mapnik::vector_tile_impl

#endif
