#ifndef TOLVEK_BOX_PROJECTION_HPP
#define TOLVEK_BOX_PROJECTION_HPP

// The boxes of a layer's query and clip, projected between the map's
// projection and the layer's.

#include <mapnik/box2d.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>
#include <mapnik/util/noncopyable.hpp>

#include <array>
#include <cstddef>

namespace mapnik { namespace vector_tile_impl {

// Projects a box into one that holds the image of the box's inside, not only
// of its edges. A box with a point that has no image (where PROJ fails, or
// gives infinite coordinates, which mapnik reports as success) does not
// project, and is left as it was.
//
// Between one projection and itself, and between lon/lat and spherical
// mercator, mapnik's own box forms are used: there the image of a box is
// bounded by its edges. Any other pair goes through PROJ: a grid over the
// box, whose every point must project and whose images reach where the inside
// of the box reaches further than its edges (the far side of a transverse
// mercator's meridian), and PROJ's bounds of the densified edges, which add a
// pole inside the box and the longitudes across the antimeridian. A box over
// which the projection is nearly affine, as a tile of some kilometres is,
// has neither: a coarse grid alone, widened by how far its rows and columns
// bend, holds its image.
//
// Where a box crosses the seam of the projection it is projected into (the
// antimeridian of lon/lat, the edge of a mercator or Mollweide world), its
// image lies at both edges of that world. The seam shows as PROJ's bounds of
// a lon/lat image that run from west to an east that is not greater, or as
// neighbours of the grid whose images lie more than half the image's width
// apart.
class box_projection : private mapnik::util::noncopyable
{
public:
    // The image of a box in the layer's projection, in one or two parts: two
    // where the box crosses the layer's seam, the first east of it and the
    // second west. A part is open (its edge infinite) towards a seam, beyond
    // which nothing lies but what wraps around to the other side.
    using parts = std::array<mapnik::box2d<double>, 2>;

    // `prj` was built from the two projections, the map's first; it must
    // outlive the box projection.
    box_projection(mapnik::proj_transform const& prj,
                   mapnik::projection const& map_projection,
                   mapnik::projection const& layer_projection);
    ~box_projection();

    // From the map's projection into the layer's: the parts of the image,
    // and how many there are; none where the box does not project. `bend`,
    // where given, gets how far from affine the projection is over the box:
    // the largest second difference of a grid of 5 x 5 points' images, as a
    // share of their extent (0 for mapnik's box forms, infinite where the
    // grid does not project).
    std::size_t forward(mapnik::box2d<double> const& box, parts & image, double * bend = nullptr) const;
    // From the map's projection into the layer's, one box holding every part.
    bool forward(mapnik::box2d<double> & box) const;
    // From the layer's projection into the map's, one box holding every part.
    bool backward(mapnik::box2d<double> & box) const;

    // A box in the layer's projection cut where the map's seam crosses it
    // (as a line of one x in the layer's units, the meridian of a map's
    // antimeridian), into pieces whose images each lie on one side of it;
    // the box itself, where no seam crosses it.
    std::size_t split_at_seam(mapnik::box2d<double> const& box, parts & pieces) const;
    // How far from affine, as a share of the image's size, a grid of 5 x 5
    // points' images may be for the projection to count as nearly affine
    // over the box: a box that small holds no seam, pole or fold.
    static constexpr double affine_tolerance = 1e-3;

    // Whether the boxes are mapnik's own, exact ones.
    bool exact() const { return transformation == nullptr; }

private:
    // The image's parts, each finite, with whether they are open towards
    // the seam.
    struct image_of_box;
    bool project(mapnik::box2d<double> const& box, bool into_layer, image_of_box & image) const;
    bool project(mapnik::box2d<double> & box, bool into_layer) const;
    bool project_nearly_affine(mapnik::box2d<double> const& box, bool into_layer, image_of_box & image) const;

    mapnik::proj_transform const& prj;
    bool const layer_geographic;
    bool const map_geographic;
    // Only for a pair mapnik has no exact box form for.
    PJ_CONTEXT * context = nullptr;
    PJ * transformation = nullptr;
};

}} // namespace mapnik::vector_tile_impl

#endif
