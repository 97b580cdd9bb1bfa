// Mesh upload: turns a finished PgMesh into renderer submeshes of at most 65,535 vertices
// with derived tangents, uv coordinates scaled to texture space, optional baked direction and
// height shading in the vertex colours, and 16-bit indices. A larger mesh is split greedily
// in triangle order; a vertex shared by two parts is copied into both.
//
//   PgSubmeshSink sink = {...};                          // the renderer's submesh creation
//   PgMeshParts parts = pg_mesh_upload_plain(&sink, &mesh, 1.0f);
//   for (u32 i = 0; i < parts.count; ++i) model_add(parts.handles[i]);
//
// The handle array and the extracted parts live in the mesh's arena; scratch comes from the
// calling lane's other temporary arena. Runs on the thread that may create submeshes.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"
#include "qv/src/engine/rendering/geometry_decode.h"

#define PG_MESH_UPLOAD_MAX_VERTICES 65535u

#define PG_MESH_UPLOAD_MSG_NO_GEOMETRY "pg_mesh_upload: this part has no geometry, so the model is built without it"
#define PG_MESH_UPLOAD_MSG_SPLIT "pg_mesh: % verts exceeded the u16 limit, split into % submeshes"
#define PG_MESH_UPLOAD_MSG_PART "pg_mesh: % verts % tris  uv u[% .. %] v[% .. %]  charts %"
// Contract violations (assertions).
#define PG_MESH_UPLOAD_MSG_EMPTY "pg_mesh_upload: empty mesh"
#define PG_MESH_UPLOAD_MSG_TOO_LARGE "pg_mesh_upload: part exceeds the u16 index limit"
#define PG_MESH_UPLOAD_MSG_OVERFLOW "pg_mesh_upload: split overflow"
#define PG_MESH_UPLOAD_MSG_COUNT_CHANGED "pg_mesh_upload: split count changed"

// Where submeshes go: the renderer's submesh creation, which copies the described arrays during
// the call and returns a 64-bit submesh handle.
struct PgSubmeshSink {
    u64 (*create_submesh)(void* user, const SubMeshDesc* desc);
    void* user;
};

// Submesh handles of one upload, in the mesh's arena.
struct PgMeshParts {
    u64* handles;
    u32 count;
};

// Optional baked shading: a height ramp along an axis times a per-direction factor.
struct PgUploadShading {
    i32 axis;              // 0 x, 1 y, 2 z
    f32 low;               // low >= high: the mesh's own extent along the axis
    f32 high;
    f32 floor;             // shade at the bottom of the ramp; <= 0 = 1
    f32 exponent;          // <= 0 = 1
    f32 weights[6];        // +x, -x, +y, -y, +z, -z; each <= 0 = 1
};

// The whole mesh as one part or, above 65,535 vertices, as split parts. An empty mesh (or one
// without a whole triangle that needs splitting) warns and gives no parts.
PgMeshParts pg_mesh_upload(const PgSubmeshSink* renderer, PgMesh* mesh, f32 uv_scale, const PgUploadShading* shading);
PgMeshParts pg_mesh_upload_plain(const PgSubmeshSink* renderer, PgMesh* mesh, f32 uv_scale);
// One submesh from a mesh of 1 to 65,535 vertices.
u64 pg_mesh_upload_part(const PgSubmeshSink* renderer, const PgMesh* mesh, f32 uv_scale,
                        const PgUploadShading* shading);
// Packs the triangles into parts of at most 65,535 vertices and uploads each into handles; with
// null handles it only counts. Returns the part count.
u32 pg_mesh_split_u16(const PgMesh* mesh, const PgSubmeshSink* renderer, f32 uv_scale, const PgUploadShading* shading,
                      u64* handles, u32 capacity);
// A new mesh in the source's arena holding the source vertices whose remap entry is set, at
// their new numbers, and the given indices; no charts.
PgMesh* pg_mesh_extract(const PgMesh* mesh, const u32* remap, const u32* new_indices, u32 vertex_count,
                        u32 index_count);
// Tangents (w = handedness) of the mesh's vertices from its triangles and uvs, into out.
void pg_mesh_tangents(const PgMesh* mesh, vec4* out);
