#ifndef TOLVEK_BOX_PROJECTION_HPP
#define TOLVEK_BOX_PROJECTION_HPP

// The boxes of a layer's query and clip, projected between the map's
// projection and the layer's.

#include <mapnik/box2d.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/projection.hpp>
#include <mapnik/util/noncopyable.hpp>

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
// pole inside the box and the longitudes across the antimeridian.
class box_projection : private mapnik::util::noncopyable
{
public:
    // `prj` was built from the two projections, the map's first; it must
    // outlive the box projection.
    box_projection(mapnik::proj_transform const& prj,
                   mapnik::projection const& map_projection,
                   mapnik::projection const& layer_projection);
    ~box_projection();

    // From the map's projection into the layer's.
    bool forward(mapnik::box2d<double> & box) const;
    // From the layer's projection into the map's.
    bool backward(mapnik::box2d<double> & box) const;

private:
    bool project(mapnik::box2d<double> & box, bool into_layer) const;

    mapnik::proj_transform const& prj;
    // Only for a pair mapnik has no exact box form for.
    PJ_CONTEXT * context = nullptr;
    PJ * transformation = nullptr;
};

}} // namespace mapnik::vector_tile_impl

#endif
