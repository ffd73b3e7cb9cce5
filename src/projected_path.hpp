#ifndef TOLVEK_PROJECTED_PATH_HPP
#define TOLVEK_PROJECTED_PATH_HPP

// A path in a layer's projection, read in the request's pixels.

#include <mapnik/box2d.hpp>
#include <mapnik/proj_transform.hpp>
#include <mapnik/vertex.hpp>
#include <mapnik/view_transform.hpp>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace mapnik { namespace vector_tile_impl {

// Projects each vertex of a path from the layer's projection into the map's
// and maps it into pixels. A vertex without an image is dropped, and a line-to
// that follows it is delivered as a move-to. mapnik reports success also when
// PROJ gives a point infinite coordinates: those have no image either.
//
// An edge whose image bends (its middle's image lies more than a quarter
// pixel off the middle of its ends' images) is halved, and its halves
// likewise, down to a thousandth of it: a parallel of lon/lat around a pole
// comes out as the circle it is there, not as its chord. An edge whose ends
// land in `near` pixels and lie less than `straight` pixels apart is known to
// be straight enough, and is not tried.
template <typename Path>
class projected_path
{
public:
    projected_path(mapnik::view_transform const& transform,
                   Path & path,
                   mapnik::proj_transform const& prj,
                   double straight = std::numeric_limits<double>::infinity(),
                   mapnik::box2d<double> const& near = mapnik::box2d<double>())
        : transform(transform),
          path(path),
          prj(prj),
          straight(straight),
          near(near),
          divided(straight < std::numeric_limits<double>::infinity())
    {
    }

    void rewind(unsigned pos)
    {
        path.rewind(pos);
        pending.clear();
        next = 0;
        last.cmd = mapnik::SEG_END;
        start.cmd = mapnik::SEG_END;
    }

    unsigned vertex(double * x, double * y)
    {
        if (next < pending.size())
        {
            *x = pending[next].x;
            *y = pending[next].y;
            return pending[next++].cmd;
        }
        bool dropped = false;
        for (;;)
        {
            unsigned command = path.vertex(x, y);
            if (command == mapnik::SEG_END) return command;
            double const layer_x = *x;
            double const layer_y = *y;
            if (image(*x, *y))
            {
                if (dropped && command == mapnik::SEG_LINETO) command = mapnik::SEG_MOVETO;
                if (!divided) return command;
                return divide_edge(command, layer_x, layer_y, x, y);
            }
            dropped = true;
            last.cmd = mapnik::SEG_END;
        }
    }

private:
    // A vertex of the layer's units (x, y) with its image *px, *py: the
    // images of the points its edge needs go first. A close is the edge back
    // to where the path began.
    unsigned divide_edge(unsigned command, double x, double y, double * px, double * py)
    {
        mapnik::vertex2d const image_of(*px, *py, command);
        mapnik::vertex2d const from = last;
        mapnik::vertex2d const from_image = last_image;
        if (command == mapnik::SEG_MOVETO)
        {
            start = {x, y, command};
            start_image = image_of;
        }
        last = command == mapnik::SEG_CLOSE ? start : mapnik::vertex2d(x, y, command);
        last_image = command == mapnik::SEG_CLOSE ? start_image : image_of;
        if (command == mapnik::SEG_MOVETO || from.cmd == mapnik::SEG_END ||
            (near.contains(from_image.x, from_image.y) && near.contains(last_image.x, last_image.y) &&
             std::hypot(last_image.x - from_image.x, last_image.y - from_image.y) < straight))
        {
            return command;
        }
        mapnik::vertex2d const& to = last;
        pending.clear();
        next = 0;
        divide(from.x, from.y, from_image, to.x, to.y, last_image, 10);
        if (pending.empty()) return command;
        pending.push_back(image_of);
        *px = pending[0].x;
        *py = pending[0].y;
        next = 1;
        return pending[0].cmd;
    }

    // Projects a point of the layer into pixels; false where it has no image.
    bool image(double & x, double & y) const
    {
        double z = 0.0;
        if (!prj.backward(x, y, z) || !std::isfinite(x) || !std::isfinite(y)) return false;
        transform.forward(&x, &y);
        return true;
    }

    // Adds to the pending vertices the images of the points of the edge
    // from (ax, ay) to (bx, by), in the layer's units, that its bend needs.
    void divide(double ax, double ay, mapnik::vertex2d const& a, double bx, double by, mapnik::vertex2d const& b,
                int depth)
    {
        if (depth == 0) return;
        double const mx = 0.5 * (ax + bx);
        double const my = 0.5 * (ay + by);
        mapnik::vertex2d m(mx, my, mapnik::SEG_LINETO);
        if (!image(m.x, m.y)) return;
        if (std::hypot(m.x - 0.5 * (a.x + b.x), m.y - 0.5 * (a.y + b.y)) <= 0.25) return;
        divide(ax, ay, a, mx, my, m, depth - 1);
        pending.push_back(m);
        divide(mx, my, m, bx, by, b, depth - 1);
    }

    mapnik::view_transform const& transform;
    Path & path;
    mapnik::proj_transform const& prj;
    double straight;
    mapnik::box2d<double> near;
    bool divided;
    // Divided: the last vertex delivered and the path's start, in the
    // layer's units (the command SEG_END where there is none, or it was
    // dropped) and in pixels, and the vertices still to deliver.
    mapnik::vertex2d last{0, 0, mapnik::SEG_END};
    mapnik::vertex2d last_image{0, 0, mapnik::SEG_END};
    mapnik::vertex2d start{0, 0, mapnik::SEG_END};
    mapnik::vertex2d start_image{0, 0, mapnik::SEG_END};
    std::vector<mapnik::vertex2d> pending;
    std::size_t next = 0;
};

}} // namespace mapnik::vector_tile_impl

#endif
