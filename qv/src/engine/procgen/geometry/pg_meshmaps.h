// Mesh maps: per-texel position, normal, first uv, weathering masks, ambient occlusion,
// curvature and thickness of a procedural mesh, baked into its atlas (`uvs1`, from
// pg_mesh_atlas_pack). Rays are cast through a bounding-volume hierarchy over the triangles that
// lives inside the maps record. Unfilled texels beside filled ones are filled by dilation.
//
//   PgMeshMapsDesc d = {};                      // 512 texels, 24 occlusion rays, ...
//   PgMeshMaps maps;
//   pg_meshmaps(&maps, &mesh, &d, &allocator);  // one lane
//   // or, called by every lane of the frame with the same arguments:
//   pg_meshmaps_lanes(&maps, &mesh, &d, &allocator);
//
// The arrays of the record come from the caller's allocator and are never freed here; the mesh
// must not change during the bake. Both forms give the same maps whatever the lane count.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_MESHMAPS_MSG_NO_UV1 "pg_meshmaps: no uv1 - run pg_mesh_atlas_pack first"
#define PG_MESHMAPS_MSG_EMPTY "pg_meshmaps: empty mesh"
#define PG_BVH_MSG_STACK "pg_bvh: traversal stack"
#define PG_MESHMAPS_MSG_BELOW_FLOOR                                                                                 \
    "pg_meshmaps: % texels/m is below the % floor - this atlas cannot resolve the maps; give the prop its own atlas " \
    "or leave it on a tiling material"
#define PG_MESHMAPS_MSG_SUMMARY "pg_meshmaps: %x% atlas, % tris, % nodes (depth %), % texels (% pct), % texels/m, % ms"

// The value of a texel that no triangle covers and dilation did not fill.
#define PG_MESHMAPS_EMPTY_TEXEL {255, 128, 255, 255}
#define PG_BVH_STACK 64u

// Zero (or, for the floats, not above 0) takes the default.
struct PgMeshMapsDesc {
    u32 resolution;            // atlas width and height in texels; 0 = 512
    u32 ao_rays;               // occlusion rays per texel; 0 = 24
    f32 ao_distance;           // occlusion ray length, metres; 1.0
    u32 curvature_rays;        // curvature rays per texel; 0 = 12
    f32 curvature_distance;    // curvature ray length, metres; 0.03
    f32 thickness_distance;    // thickness ray length, metres; 0.35
    u32 dilate_passes;         // 0 = 8
    u32 ground_plane;          // 1: a ground square at ground_height occludes rays; 0 = off
    f32 ground_height;         // y of the ground square
    f32 min_texels_per_metre;  // density floor of the warning; 96
    u32 seed;                  // decorrelates the per-texel ray rotation; 0
};

// Leaf: first indexes tri_order, count 1..4. Interior: first = left child, right = right child,
// count 0.
struct PgBvhNode {
    vec3 min, max;
    u32 first, right, count;
};

struct PgBvh {
    vec3* tri_origin;  // first corner
    vec3* tri_edge1;   // second corner minus first
    vec3* tri_edge2;   // third corner minus first
    u32 tri_count;
    PgBvhNode* nodes;  // room for 2 x tri_count + 2
    u32 node_count;
    u32 max_depth;
    u32* tri_order;    // triangle numbers in leaf order
};

// RGBA8 per texel of `texels`: R occlusion (255 open), G curvature (about 128 flat), B 255,
// A thickness (255 when nothing is hit within thickness_distance).
struct PgMeshMaps {
    PgMeshMapsDesc desc;  // the caller's, as given (defaults are applied where read)
    Allocator allocator;  // every array below comes from it
    PgBvh bvh;
    vec3* positions;       // per texel, row-major (column + row x resolution)
    vec3* normals;
    vec2* uvs;             // first uv set
    vec4* weather;
    u8* coverage;          // 1 where a triangle was rasterised
    u8* dilated_coverage;  // 1 where rasterised or filled by dilation (made by the dilation)
    u8* texels;            // 4 per texel
    u32 resolution;        // effective
    u32 texel_count;
    u32 covered_texels;
    f32 coverage_ratio;    // covered texels / texel count
    f32 texels_per_metre;
    u32 stat_tris, stat_nodes, stat_depth;
    u32 below_floor;
    f64 seconds;
};

// The effective values of a description (null: all defaults).
PgMeshMapsDesc pg_meshmaps_desc_defaults(const PgMeshMapsDesc* desc);

// The whole bake on the calling lane.
void pg_meshmaps(PgMeshMaps* maps, const PgMesh* mesh, const PgMeshMapsDesc* desc, Allocator* allocator);
// The same bake with every lane of the frame taking part; every lane calls it with the same
// arguments (it holds four all-lane barriers).
void pg_meshmaps_lanes(PgMeshMaps* maps, const PgMesh* mesh, const PgMeshMapsDesc* desc, Allocator* allocator);

// Ray queries on a built tree. 1 when a triangle is hit at 1e-4 < t < max_distance.
b32 pg_bvh_occluded(const PgMeshMaps* maps, vec3 origin, vec3 direction, f32 max_distance);
// The nearest hit distance in (1e-4, max_distance), or -1.
f32 pg_bvh_closest(const PgMeshMaps* maps, vec3 origin, vec3 direction, f32 max_distance);
