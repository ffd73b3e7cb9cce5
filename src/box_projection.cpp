#include "box_projection.hpp"

#include <proj.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace mapnik { namespace vector_tile_impl {

namespace {

mapnik::box2d<double> joined(mapnik::box2d<double> a, mapnik::box2d<double> const& b)
{
    a.expand_to_include(b);
    return a;
}

bool is_finite(mapnik::box2d<double> const& box)
{
    return std::isfinite(box.minx()) && std::isfinite(box.miny()) && std::isfinite(box.maxx()) &&
           std::isfinite(box.maxy());
}

// Points per edge of the grid, and per edge of PROJ's densified bounds.
constexpr int grid_size = 21;
// Points per edge of the grid that tells whether the projection is nearly
// affine over the box; every fifth of the grid's.
constexpr int coarse_size = 5;
// Points per edge of the grid that finds the map's seam in a box.
constexpr int seam_grid_size = 3;

// The images of size x size points spread evenly over a box, its corners
// among them, row by row from the south-west corner.
template <int size>
struct grid_images
{
    static constexpr std::size_t points = size * size;
    std::array<double, points> xs;
    std::array<double, points> ys;
    // Of every point.
    mapnik::box2d<double> image;

    // The point i of the grid over a box, before projection.
    static PJ_COORD point(std::size_t i, mapnik::box2d<double> const& box)
    {
        double const s = static_cast<double>(i % size) / (size - 1);
        double const t = static_cast<double>(i / size) / (size - 1);
        return proj_coord(box.minx() * (1.0 - s) + box.maxx() * s, box.miny() * (1.0 - t) + box.maxy() * t, 0, 0);
    }

    // False where a point has no image.
    bool project(PJ * transformation, PJ_DIRECTION direction, mapnik::box2d<double> const& box)
    {
        for (std::size_t i = 0; i < points; ++i)
        {
            PJ_COORD const p = point(i, box);
            xs[i] = p.xy.x;
            ys[i] = p.xy.y;
        }
        proj_trans_generic(transformation, direction, xs.data(), sizeof(double), points, ys.data(), sizeof(double),
                           points, nullptr, 0, 0, nullptr, 0, 0);
        for (std::size_t i = 0; i < points; ++i)
        {
            if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
            image.expand_to_include(xs[i], ys[i]);
        }
        return true;
    }
};

// A seam between two points: its images seen from either side, and the
// last points before it on either side.
struct seam_images
{
    bool found = false;
    double east = 0;
    double west = 0;
    PJ_COORD a;
    PJ_COORD b;
};

// Halves the segment from a to b, whose images lie either side of `middle`,
// until its ends are as close as doubles get: their images are the seam's.
// Nothing where a point on the way has no image.
seam_images seam_between(PJ * transformation, PJ_DIRECTION direction, PJ_COORD a, PJ_COORD b, double middle)
{
    double image_a = proj_trans(transformation, direction, a).xy.x;
    double image_b = proj_trans(transformation, direction, b).xy.x;
    bool const a_east = image_a > middle;
    if (!std::isfinite(image_a) || !std::isfinite(image_b) || a_east == (image_b > middle)) return {};
    for (int step = 0; step < 64; ++step)
    {
        PJ_COORD const m = proj_coord(0.5 * (a.xy.x + b.xy.x), 0.5 * (a.xy.y + b.xy.y), 0, 0);
        if ((m.xy.x == a.xy.x || m.xy.x == b.xy.x) && (m.xy.y == a.xy.y || m.xy.y == b.xy.y)) break;
        double const image = proj_trans(transformation, direction, m).xy.x;
        if (!std::isfinite(image)) return {};
        if ((image > middle) == a_east)
        {
            a = m;
            image_a = image;
        }
        else
        {
            b = m;
            image_b = image;
        }
    }
    return {true, a_east ? image_a : image_b, a_east ? image_b : image_a, a, b};
}

} // namespace

struct box_projection::image_of_box
{
    parts boxes;
    std::size_t count = 0;
    // Open towards the seam: the outer edges of two parts, both edges of one.
    bool open = false;
    // The coarse grid's largest second difference over the image's size;
    // infinite where the grid does not project, 0 for mapnik's box forms.
    double bend = std::numeric_limits<double>::infinity();
};

box_projection::box_projection(mapnik::proj_transform const& prj,
                               mapnik::projection const& map_projection,
                               mapnik::projection const& layer_projection)
    : prj(prj), layer_geographic(layer_projection.is_geographic()), map_geographic(map_projection.is_geographic())
{
    if (prj.equal() || prj.is_known()) return;
    // A context of its own: PROJ's objects are not to be shared between
    // threads, and the encoder may run on several.
    context = proj_context_create();
    PJ * const crs_to_crs = proj_create_crs_to_crs(context, map_projection.params().c_str(),
                                                   layer_projection.params().c_str(), nullptr);
    // Longitude first, as mapnik's points are.
    if (crs_to_crs) transformation = proj_normalize_for_visualization(context, crs_to_crs);
    proj_destroy(crs_to_crs);
    if (!transformation)
    {
        proj_context_destroy(context);
        throw std::runtime_error("no transformation from '" + map_projection.params() + "' to '" +
                                 layer_projection.params() + "'");
    }
}

box_projection::~box_projection()
{
    proj_destroy(transformation);
    proj_context_destroy(context);
}

std::size_t box_projection::forward(mapnik::box2d<double> const& box, parts & image, double * bend) const
{
    image_of_box projected;
    bool const projects = project(box, true, projected);
    if (bend) *bend = projected.bend;
    if (!projects) return 0;
    image = projected.boxes;
    if (projected.open)
    {
        double const far = std::numeric_limits<double>::infinity();
        image[0].set_maxx(far);
        image[projected.count - 1].set_minx(-far);
    }
    return projected.count;
}

bool box_projection::forward(mapnik::box2d<double> & box) const { return project(box, true); }

bool box_projection::backward(mapnik::box2d<double> & box) const { return project(box, false); }

bool box_projection::project(mapnik::box2d<double> & box, bool into_layer) const
{
    image_of_box image;
    if (!project(box, into_layer, image)) return false;
    box = joined(image.boxes[0], image.boxes[image.count - 1]);
    return true;
}

std::size_t box_projection::split_at_seam(mapnik::box2d<double> const& box, parts & pieces) const
{
    pieces[0] = box;
    if (!transformation) return 1;
    // Points without an image (beyond a pole) tell nothing of the seam; a
    // seam that crosses the box crosses each row, between two neighbours.
    grid_images<seam_grid_size> coarse;
    coarse.project(transformation, PJ_INV, box);
    auto const& xs = coarse.xs;
    double west = std::numeric_limits<double>::infinity();
    double east = -west;
    for (double x : xs)
    {
        if (!std::isfinite(x)) continue;
        west = std::min(west, x);
        east = std::max(east, x);
    }
    double const half_width = 0.5 * (east - west);
    if (!std::isfinite(half_width)) return 1;
    for (std::size_t i = 0; i + 1 < coarse.points; ++i)
    {
        if ((i + 1) % seam_grid_size == 0 || !(std::abs(xs[i] - xs[i + 1]) > half_width)) continue;
        seam_images const seam = seam_between(transformation, PJ_INV, coarse.point(i, box), coarse.point(i + 1, box),
                                              0.5 * (xs[i] + xs[i + 1]));
        // Neighbours far apart where the images bunch, not a seam.
        if (!seam.found || std::abs(seam.east - seam.west) <= half_width) return 1;
        pieces[0].set_maxx(std::min(seam.a.xy.x, seam.b.xy.x));
        pieces[1] = box;
        pieces[1].set_minx(std::max(seam.a.xy.x, seam.b.xy.x));
        return 2;
    }
    return 1;
}

bool box_projection::project_nearly_affine(mapnik::box2d<double> const& box,
                                           bool into_layer,
                                           image_of_box & image) const
{
    grid_images<coarse_size> coarse;
    if (!coarse.project(transformation, into_layer ? PJ_FWD : PJ_INV, box)) return false;
    auto const& xs = coarse.xs;
    auto const& ys = coarse.ys;
    // The largest second difference along the grid's rows and columns.
    double bend = 0;
    auto const bent = [&](std::size_t a, std::size_t b, std::size_t c) {
        bend = std::max({bend, std::abs(xs[a] - 2 * xs[b] + xs[c]), std::abs(ys[a] - 2 * ys[b] + ys[c])});
    };
    for (std::size_t row = 0; row < coarse_size; ++row)
    {
        for (std::size_t column = 0; column < coarse_size; ++column)
        {
            std::size_t const i = row * coarse_size + column;
            if (column + 2 < coarse_size) bent(i, i + 1, i + 2);
            if (row + 2 < coarse_size) bent(i, i + coarse_size, i + 2 * coarse_size);
        }
    }
    double const size = std::max(coarse.image.width(), coarse.image.height());
    image.bend = bend / size;
    if (!(bend <= affine_tolerance * size)) return false;
    // Between two points of the grid an edge's image bulges by about an
    // eighth of the second difference; the whole of it is margin enough.
    image.boxes[0] = coarse.image;
    image.boxes[0].pad(bend);
    image.count = 1;
    return true;
}

bool box_projection::project(mapnik::box2d<double> const& box, bool into_layer, image_of_box & image) const
{
    if (!transformation)
    {
        image.bend = 0;
        mapnik::box2d<double> projected(box);
        if (!(into_layer ? prj.forward(projected, 20) : prj.backward(projected, 20)) || !is_finite(projected))
        {
            return false;
        }
        image.boxes[0] = projected;
        image.count = 1;
        return true;
    }

    if (project_nearly_affine(box, into_layer, image)) return true;

    // The grid finds where the box has no image and where the image reaches
    // further inside the box than on its edges.
    PJ_DIRECTION const direction = into_layer ? PJ_FWD : PJ_INV;
    grid_images<grid_size> grid;
    if (!grid.project(transformation, direction, box)) return false;
    auto const& xs = grid.xs;
    mapnik::box2d<double> const& grid_image = grid.image;
    constexpr std::size_t points = grid.points;

    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
    if (!proj_trans_bounds(context, transformation, direction, box.minx(), box.miny(), box.maxx(), box.maxy(),
                           &west, &south, &east, &north, grid_size))
    {
        return false;
    }
    if (!is_finite(mapnik::box2d<double>(west, south, east, north))) return false;
    double const bottom = std::min(grid_image.miny(), south);
    double const top = std::max(grid_image.maxy(), north);

    // Neighbours of the grid whose images jump across more than half the
    // image's width have the seam between them; the widest jump's middle
    // parts the images east of it from those west of it. `step` is the
    // widest step between neighbours elsewhere.
    double const half_width = 0.5 * grid_image.width();
    double widest = 0;
    double middle = 0;
    double step = 0;
    auto const neighbours = [&](std::size_t a, std::size_t b) {
        double const apart = std::abs(xs[a] - xs[b]);
        if (apart <= half_width)
        {
            step = std::max(step, apart);
        }
        else if (apart > widest)
        {
            widest = apart;
            middle = 0.5 * (xs[a] + xs[b]);
        }
    };
    for (std::size_t row = 0; row < grid_size; ++row)
    {
        for (std::size_t column = 0; column < grid_size; ++column)
        {
            std::size_t const i = row * grid_size + column;
            if (column + 1 < grid_size) neighbours(i, i + 1);
            if (row + 1 < grid_size) neighbours(i, i + grid_size);
        }
    }

    // PROJ's bounds of a lon/lat image run from west to an east that is not
    // greater across the antimeridian, and from -180 to 180 where a pole
    // inside the box gives all longitudes (and grid neighbours far apart).
    bool const geographic = into_layer ? layer_geographic : map_geographic;
    bool const across = geographic ? west >= east || (widest > 0 && (west > -180.0 || east < 180.0)) : widest > 0;
    if (!across)
    {
        image.boxes[0] = joined(grid_image, mapnik::box2d<double>(west, south, east, north));
        image.count = 1;
        return true;
    }
    mapnik::box2d<double> east_part(grid_image.maxx(), bottom, std::max(grid_image.maxx(), east), top);
    mapnik::box2d<double> west_part(std::min(grid_image.minx(), west), bottom, grid_image.minx(), top);
    if (geographic)
    {
        east_part.init(west > east ? west : grid_image.maxx(), bottom, 180.0, top);
        west_part.init(-180.0, bottom, west > east ? east : grid_image.minx(), top);
    }
    if (widest == 0) middle = 0;
    for (std::size_t i = 0; i < points; ++i)
    {
        mapnik::box2d<double> & part = xs[i] > middle ? east_part : west_part;
        part.expand_to_include(xs[i], part.miny());
    }
    if (!geographic)
    {
        // The parts reach the seam, not only the last point of the grid
        // before it: between neighbours on either side, the seam's images.
        auto const to_seam = [&](std::size_t a, std::size_t b) {
            if (std::abs(xs[a] - xs[b]) <= half_width) return;
            seam_images const seam = seam_between(transformation, direction, grid.point(a, box), grid.point(b, box), middle);
            if (!seam.found) return;
            east_part.expand_to_include(seam.east, east_part.miny());
            west_part.expand_to_include(seam.west, west_part.miny());
        };
        for (std::size_t row = 0; row < grid_size; ++row)
        {
            for (std::size_t column = 0; column < grid_size; ++column)
            {
                std::size_t const i = row * grid_size + column;
                if (column + 1 < grid_size) to_seam(i, i + 1);
                if (row + 1 < grid_size) to_seam(i, i + grid_size);
            }
        }
    }
    if (!is_finite(east_part) || !is_finite(west_part)) return false;
    // Parts that meet, or lie closer than neighbours elsewhere, are one band
    // across the world.
    image.open = true;
    if (east_part.minx() - west_part.maxx() <= step)
    {
        image.boxes[0] = joined(east_part, west_part);
        image.count = 1;
        return true;
    }
    image.boxes = {east_part, west_part};
    image.count = 2;
    return true;
}

}} // namespace mapnik::vector_tile_impl
