// UV atlas packing: every chart of a mesh is scaled from its world-unit uvs to texels at a
// chosen density, the cells (content plus a margin on every side) are packed on shelves in one
// square atlas, and everything shrinks uniformly until it fits. The result is the mesh's second
// uv set, `uvs1`, in 0..1 atlas coordinates.
//
//   PgAtlasDesc d = {};                  // 1024 texels, 256 texels/m, margin 2
//   f32 occupancy = pg_mesh_atlas_pack(&mesh, &d);
//
// Runs on the calling lane; scratch comes from the lane's temporary arena that is not the mesh's.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_ATLAS_MSG_SUMMARY "pg_geo atlas: % charts, %x%, % texels/m, % occupancy"

struct PgAtlasDesc {
    u32 resolution;        // atlas width and height in texels; 0 = 1024
    f32 texels_per_metre;  // wanted density; not above 0 = 256
    u32 margin;            // texels kept free on every side of each chart; 0 = 2
};

// The effective values of a description (null: all defaults).
PgAtlasDesc pg_atlas_desc_defaults(const PgAtlasDesc* desc);

// Gives every vertex of a chart its atlas coordinate in `uvs1` (grown to the vertex count,
// vertices outside every chart keep what they held) and returns the fraction of the atlas area
// covered by chart cells, margins included, at the final scale.
f32 pg_mesh_atlas_pack(PgMesh* mesh, const PgAtlasDesc* desc);
