#ifndef TOLVEK_ADDON_REFERENCE_CHECKS_HPP
#define TOLVEK_ADDON_REFERENCE_CHECKS_HPP

// Checks of a definition GDAL has read, made before it is described.

#include <ogr_spatialref.h>
#include <proj.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace tolvek {

namespace detail {

struct context_destroy
{
    void operator()(PJ_CONTEXT* context) const { ::proj_context_destroy(context); }
};

struct object_destroy
{
    void operator()(PJ* object) const { ::proj_destroy(object); }
};

// A PROJ context of this thread's own for looking up codes in PROJ's
// database, quiet about codes it does not find. GDAL keeps its contexts
// to itself.
inline PJ_CONTEXT* lookup_context()
{
    thread_local std::unique_ptr<PJ_CONTEXT, context_destroy> const context([] {
        PJ_CONTEXT* made = proj_context_create();
        proj_log_func(made, nullptr, [](void*, int, char const*) {});
        return made;
    }());
    return context.get();
}

// The kinds of CRS that the identifier of a node may name.
struct node_kind
{
    std::string_view node;
    std::initializer_list<PJ_TYPE> types;
};

inline node_kind const node_kinds[] = {
    {"GEOGCS", {PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_GEOGRAPHIC_3D_CRS}},
    {"GEOGCRS", {PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_GEOGRAPHIC_3D_CRS}},
    {"BASEGEOGCRS", {PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_GEOGRAPHIC_3D_CRS}},
    {"GEODCRS", {PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_GEOGRAPHIC_3D_CRS, PJ_TYPE_GEOCENTRIC_CRS}},
    {"GEOCCS", {PJ_TYPE_GEOCENTRIC_CRS}},
    {"PROJCS", {PJ_TYPE_PROJECTED_CRS}},
    {"PROJCRS", {PJ_TYPE_PROJECTED_CRS}},
    {"VERT_CS", {PJ_TYPE_VERTICAL_CRS}},
    {"VERTCRS", {PJ_TYPE_VERTICAL_CRS}},
    {"COMPD_CS", {PJ_TYPE_COMPOUND_CRS}},
    {"COMPOUNDCRS", {PJ_TYPE_COMPOUND_CRS}},
};

// Whether an identifier (authority and code) may stay on a node: unless
// it names, in PROJ's database, a CRS of a kind the node is not.
inline bool identifier_fits(node_kind const& kind, char const* authority, char const* code)
{
    std::unique_ptr<PJ, object_destroy> const named(
        proj_create_from_database(lookup_context(), authority, code, PJ_CATEGORY_CRS, 0, nullptr));
    if (!named) return true;
    auto const type = proj_get_type(named.get());
    return std::find(kind.types.begin(), kind.types.end(), type) != kind.types.end();
}

inline void drop_misfit_identifiers(OGR_SRSNode& node)
{
    auto const kind = std::find_if(std::begin(node_kinds), std::end(node_kinds),
                                   [&](node_kind const& k) { return k.node == node.GetValue(); });
    if (kind != std::end(node_kinds)) {
        for (char const* identifier_node : {"AUTHORITY", "ID"}) {
            int const at = node.FindChild(identifier_node);
            if (at < 0) continue;
            OGR_SRSNode const* identifier = node.GetChild(at);
            if (identifier->GetChildCount() >= 2 &&
                !identifier_fits(*kind, identifier->GetChild(0)->GetValue(), identifier->GetChild(1)->GetValue()))
                node.DestroyChild(at);
        }
    }
    for (int child = 0; child < node.GetChildCount(); ++child) drop_misfit_identifiers(*node.GetChild(child));
}

}  // namespace detail

// GDAL's proj4 export has PROJ look up a CRS by its identifier, and PROJ 9.1
// crashes when that names a CRS of another kind (a geocentric CRS named by
// a geographic one). Identifiers that do so are dropped; those that name
// nothing in PROJ's database stay, as PROJ passes over them.
inline void drop_misfit_identifiers(OGRSpatialReference& srs)
{
    if (OGR_SRSNode* root = srs.GetRoot()) detail::drop_misfit_identifiers(*root);
}

// Whether what GDAL read is a coordinate operation (PROJ pipelines, init
// files of transformations, JSON of a Transformation) rather than a
// coordinate reference system: GDAL keeps those too, and describes them
// by their WKT 2 text.
inline bool is_coordinate_operation(OGRSpatialReference const& srs)
{
    OGR_SRSNode const* root = srs.GetRoot();
    if (!root) return false;
    std::string_view const keyword = root->GetValue();
    return keyword == "CONVERSION" || keyword == "COORDINATEOPERATION" || keyword == "CONCATENATEDOPERATION" ||
           keyword == "POINTMOTIONOPERATION";
}

}  // namespace tolvek

#endif
