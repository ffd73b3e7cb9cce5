#ifndef TOLVEK_PROCESSOR_HPP
#define TOLVEK_PROCESSOR_HPP

// The tile encoder: writes the layers of a mapnik map, for one request,
// through its backend into a tile. Vector features are clipped to the tile's
// buffered box in the layer's projection, projected into the map's
// projection, mapped into the request's pixel grid, clipped there again where
// the layer's boxes are not exact, and encoded as command streams; a raster
// layer's first raster is resampled into the tile and stored as image bytes.

#include "box_projection.hpp"
#include "encode_geometry.hpp"
#include "layer_boxes.hpp"
#include "layer_features.hpp"
#include "pixel_rules.hpp"
#include "projected_path.hpp"
#include "raster_window.hpp"
#include "transformation_cache.hpp"
#include "vector_tile.pb.h"
#include "warp_mesh.hpp"

#include <mapnik/box2d.hpp>
#include <mapnik/datasource.hpp>
#include <mapnik/feature.hpp>
#include <mapnik/feature_layer_desc.hpp>
#include <mapnik/featureset.hpp>
#include <mapnik/geometry.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_compositing.hpp>
#include <mapnik/image_scaling.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/map.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>
#include <mapnik/query.hpp>
#include <mapnik/raster.hpp>
#include <mapnik/request.hpp>
#include <mapnik/scale_denominator.hpp>
#include <mapnik/vertex_adapters.hpp>
#include <mapnik/view_transform.hpp>
#include <mapnik/warp.hpp>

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

// The part [begin, end) of a run of `length` pixels, placed from pixel
// `origin` of the tile on, that falls on the tile's `tile_length` pixels;
// counted from the run's start.
struct pixel_range
{
    std::int64_t begin;
    std::int64_t end;

    std::int64_t size() const { return end - begin; }
};

inline pixel_range on_tile(std::int64_t origin, std::int64_t length, unsigned tile_length)
{
    std::int64_t const begin = std::clamp<std::int64_t>(-origin, 0, length);
    return {begin, std::clamp<std::int64_t>(static_cast<std::int64_t>(tile_length) - origin, begin, length)};
}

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
            encode_raster(map_layer, *feature, prj, boxes, width, height);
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

    void encode_raster(mapnik::layer const& map_layer,
                       mapnik::feature_impl const& feature,
                       mapnik::proj_transform const& prj,
                       box_projection const& boxes,
                       unsigned width,
                       unsigned height)
    {
        mapnik::raster & source = *feature.get_raster();
        if (!source.data_.template is<mapnik::image_rgba8>())
        {
            throw std::runtime_error("Layer " + map_layer.name() +
                                     ": the source raster is not RGBA8, which the tile encoder cannot encode");
        }
        mapnik::image_rgba8 & source_image = mapnik::util::get<mapnik::image_rgba8>(source.data_);

        // A raster extent that does not project would be placed as if it
        // were in the map's units.
        mapnik::box2d<double> target_box(source.ext_);
        if (!boxes.backward(target_box))
        {
            throw std::runtime_error("Layer " + map_layer.name() +
                                     ": the raster's extent does not project into the map's projection");
        }

        double px0 = target_box.minx();
        double py0 = target_box.miny();
        double px1 = target_box.maxx();
        double py1 = target_box.maxy();
        transform.forward(&px0, &py0);
        transform.forward(&px1, &py1);
        mapnik::box2d<double> const pixel_box(px0, py0, px1, py1); // ordered by box2d

        // Pixel edges are 32-bit, as in mapnik's own raster rendering.
        auto const pixel_edge = [&map_layer](double v) {
            double const edge = std::floor(v + 0.5);
            if (!(edge >= std::numeric_limits<std::int32_t>::min() && edge <= std::numeric_limits<std::int32_t>::max()))
            {
                throw std::runtime_error("Layer " + map_layer.name() + ": the raster's pixel box is out of range");
            }
            return static_cast<std::int64_t>(edge);
        };
        std::int64_t const x0 = pixel_edge(pixel_box.minx());
        std::int64_t const y0 = pixel_edge(pixel_box.miny());
        std::int64_t const raster_width = pixel_edge(pixel_box.maxx()) - x0;
        std::int64_t const raster_height = pixel_edge(pixel_box.maxy()) - y0;
        if (raster_width <= 0 || raster_height <= 0) return;

        if (!source_image.get_premultiplied())
        {
            premultiply(source_image);
            // Marked as what it now is, so that encoding the datasource's
            // raster again does not premultiply it twice.
            source_image.set_premultiplied(true);
        }

        // The resampled raster is raster_width x raster_height pixels with its
        // top-left corner at tile pixel (x0, y0), but only the window of it
        // that lands on the tile image is computed: a world raster at zoom 14
        // would be millions of pixels wide. The window's pixels sample the
        // source where the whole raster's pixels would, so the filters find
        // their neighbours beyond its edges.
        detail::pixel_range const columns = detail::on_tile(x0, raster_width, width);
        detail::pixel_range const rows = detail::on_tile(y0, raster_height, height);
        mapnik::image_rgba8 tile_image(width, height);
        if (columns.size() > 0 && rows.size() > 0)
        {
            // The window's box keeps the target box's top-left corner and
            // scale, and its far edges where the window reaches them; where
            // the window starts goes into the offsets.
            mapnik::box2d<double> window_box(target_box);
            if (columns.size() < raster_width)
            {
                window_box.set_maxx(target_box.minx() + target_box.width() * columns.size() / raster_width);
            }
            if (rows.size() < raster_height)
            {
                window_box.set_miny(target_box.maxy() - target_box.height() * rows.size() / raster_height);
            }
            mapnik::raster target(window_box,
                                  mapnik::image_rgba8(static_cast<int>(columns.size()), static_cast<int>(rows.size())),
                                  source.get_filter_factor());
            mapnik::image_rgba8 & target_image = mapnik::util::get<mapnik::image_rgba8>(target.data_);
            target_image.set_premultiplied(false);

            // Tile pixels per source pixel, over the whole raster.
            double const mx = pixel_box.width() / source_image.width();
            double const my = pixel_box.height() / source_image.height();
            window_source const window = source_of_window(
                source, prj, boxes,
                mapnik::box2d<double>(static_cast<double>(x0 + columns.begin), static_cast<double>(y0 + rows.begin),
                                      static_cast<double>(x0 + columns.end), static_cast<double>(y0 + rows.end)),
                mx, my);
            detail::source_part const part = window.part;
            if (prj.equal())
            {
                // The part starts at its own place in the whole resampled
                // raster.
                mapnik::scale_image_agg(target_image, *part.image, scaling_method, mx / part.scale_x,
                                        my / part.scale_y, columns.begin - part.column * mx,
                                        rows.begin - part.row * my, source.get_filter_factor());
            }
            else
            {
                // One affine cell of the warp spans at most 16 tile pixels,
                // and the projection is exact at the cells' corners.
                double const cell = 16.0 / std::max(window.magnification_x / part.scale_x,
                                                    window.magnification_y / part.scale_y);
                double const largest = std::max(part.image->width(), part.image->height());
                auto const mesh_size = static_cast<unsigned>(std::clamp(std::floor(cell), 1.0, largest));
                double const offset_x = pixel_box.minx() - x0 + columns.begin;
                double const offset_y = pixel_box.miny() - y0 + rows.begin;
                auto const warp = [&](mapnik::raster const& from) {
                    // Between lon/lat and mercator the image of every cell
                    // is a rectangle of the tile: none is bent, and the warp
                    // passes over none that has pixels.
                    std::optional<detail::warp_mesh> mesh;
                    unsigned size = mesh_size;
                    if (!prj.is_known())
                    {
                        // Where the projection bends a cell's image (around
                        // a pole) so that the warp places its far corner more
                        // than half a pixel off, finer cells, down to an
                        // eighth.
                        mesh.emplace(target, from, prj, offset_x, offset_y, size);
                        for (int finer = 0; finer < 3 && size > 1 && mesh->bend() > 0.5; ++finer)
                        {
                            size /= 2;
                            mesh.emplace(target, from, prj, offset_x, offset_y, size);
                        }
                    }
                    mapnik::reproject_and_scale_raster(target, from, prj, offset_x, offset_y, size, scaling_method);
                    if (mesh) mesh->fill_undrawn(target, from, prj);
                };
                if (part.image.get() == &source_image)
                {
                    warp(source);
                }
                else
                {
                    warp(mapnik::raster(detail::extent_of(part, source.ext_, source_image), std::move(*part.image),
                                        source.get_filter_factor()));
                }
            }
            mapnik::composite(tile_image, target_image, mapnik::src_over, 1.0f, static_cast<int>(x0 + columns.begin),
                              static_cast<int>(y0 + rows.begin));
        }
        demultiply(tile_image);

        backend.start_tile_feature(feature);
        backend.current_feature->set_raster(mapnik::save_to_string(tile_image, image_format));
    }

    // The part of the source raster that a window of the tile reads, and
    // the tile pixels per source pixel about the window.
    struct window_source
    {
        detail::source_part part;
        double magnification_x;
        double magnification_y;
    };

    // For the window [window) of tile pixels: the source cut to the pixels
    // the window reads, with the margin the filter reads, and refined where a
    // source pixel spans more than 512 tile pixels. In the map's projection
    // the source is only cut where it is refined, so that everything else
    // is resampled as it always was. Where the window has no image in the
    // layer's projection, the whole source.
    window_source source_of_window(mapnik::raster & source,
                                   mapnik::proj_transform const& prj,
                                   box_projection const& boxes,
                                   mapnik::box2d<double> const& window,
                                   double mean_x,
                                   double mean_y) const
    {
        mapnik::image_rgba8 & image = mapnik::util::get<mapnik::image_rgba8>(source.data_);
        detail::source_part part = detail::whole(image);
        mapnik::box2d<double> on_source = transform.backward(window);
        if (!boxes.forward(on_source)) return {part, mean_x, mean_y};
        double const c0 = (on_source.minx() - source.ext_.minx()) / source.ext_.width() * image.width();
        double const c1 = (on_source.maxx() - source.ext_.minx()) / source.ext_.width() * image.width();
        double const r0 = (source.ext_.maxy() - on_source.maxy()) / source.ext_.height() * image.height();
        double const r1 = (source.ext_.maxy() - on_source.miny()) / source.ext_.height() * image.height();
        double mx = window.width() / (c1 - c0);
        double my = window.height() / (r1 - r0);
        if (!(std::isfinite(mx) && std::isfinite(my) && mx > 0 && my > 0)) return {part, mean_x, mean_y};
        if (!prj.equal())
        {
            // A projection magnifies unevenly (mercator some ten times more
            // at 85 degrees than at the equator): take the most that
            // neighbours of a grid of 9 x 9 points over the window show.
            auto const on_grid = [&](int i, int j) {
                double x = window.minx() + window.width() * i / 8;
                double y = window.miny() + window.height() * j / 8;
                double z = 0;
                transform.backward(&x, &y);
                prj.forward(x, y, z);
                return mapnik::coord2d((x - source.ext_.minx()) / source.ext_.width() * image.width(),
                                       (source.ext_.maxy() - y) / source.ext_.height() * image.height());
            };
            auto const apart = [](mapnik::coord2d const& a, mapnik::coord2d const& b) {
                return std::hypot(a.x - b.x, a.y - b.y);
            };
            for (int j = 0; j <= 8; ++j)
            {
                for (int i = 0; i <= 8; ++i)
                {
                    mapnik::coord2d const p = on_grid(i, j);
                    if (i < 8) mx = std::max(mx, window.width() / 8 / apart(p, on_grid(i + 1, j)));
                    if (j < 8) my = std::max(my, window.height() / 8 / apart(p, on_grid(i, j + 1)));
                }
            }
            if (!(std::isfinite(mx) && std::isfinite(my))) return {part, mean_x, mean_y};
        }

        double const radius = detail::filter_radius(scaling_method, source.get_filter_factor());
        auto const margin = [radius](double part_pixels_per_tile_pixel) {
            return std::ceil(radius * std::max(1.0, part_pixels_per_tile_pixel)) + 2.0;
        };
        // The pixels of a grid of `scale` pixels per source pixel and
        // `size` pixels in all that the window reads.
        auto const columns = [&](double scale, std::int64_t size) {
            return detail::covering(c0, c1, part.column, scale, margin(scale / mx), size);
        };
        auto const rows = [&](double scale, std::int64_t size) {
            return detail::covering(r0, r1, part.row, scale, margin(scale / my), size);
        };
        while (mx / part.scale_x > 512.0 || my / part.scale_y > 512.0)
        {
            unsigned const kx = detail::refinement(mx / part.scale_x);
            unsigned const ky = detail::refinement(my / part.scale_y);
            part = detail::refine(part, kx, ky, columns(part.scale_x * kx, part.image->width() * kx),
                                  rows(part.scale_y * ky, part.image->height() * ky), scaling_method,
                                  source.get_filter_factor());
        }
        auto const cut = [&](detail::source_part const& p) {
            return detail::cut(p, columns(p.scale_x, p.image->width()), rows(p.scale_y, p.image->height()));
        };
        if (!prj.equal()) part = cut(part);
        return {part, mx, my};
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
