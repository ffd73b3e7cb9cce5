#ifndef TOLVEK_PROJECTED_PATH_HPP
#define TOLVEK_PROJECTED_PATH_HPP

// A path in a layer's projection, read in the request's pixels.

#include <mapnik/proj_transform.hpp>
#include <mapnik/vertex.hpp>
#include <mapnik/view_transform.hpp>

#include <cmath>

namespace mapnik { namespace vector_tile_impl {

// Projects each vertex of a path from the layer's projection into the map's
// and maps it into pixels. A vertex without an image is dropped, and a line-to
// that follows it is delivered as a move-to. mapnik reports success also when
// PROJ gives a point infinite coordinates: those have no image either.
template <typename Path>
class projected_path
{
public:
    projected_path(mapnik::view_transform const& transform, Path & path, mapnik::proj_transform const& prj)
        : transform(transform), path(path), prj(prj) {}

    void rewind(unsigned pos) { path.rewind(pos); }

    unsigned vertex(double * x, double * y)
    {
        bool dropped = false;
        for (;;)
        {
            unsigned command = path.vertex(x, y);
            if (command == mapnik::SEG_END) return command;
            double z = 0.0;
            if (prj.backward(*x, *y, z) && std::isfinite(*x) && std::isfinite(*y))
            {
                if (dropped && command == mapnik::SEG_LINETO) command = mapnik::SEG_MOVETO;
                transform.forward(x, y);
                return command;
            }
            dropped = true;
        }
    }

private:
    mapnik::view_transform const& transform;
    Path & path;
    mapnik::proj_transform const& prj;
};

}} // namespace mapnik::vector_tile_impl

#endif
