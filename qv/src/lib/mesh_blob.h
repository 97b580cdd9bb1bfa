// Cooked mesh records and the topology both ends of the mesh coding share: the importer
// writes the compressed index stream and the predicted vertex streams along a traversal of
// the triangle connectivity, and the renderer rebuilds the same corner table and traversal
// from the decoded indices to undo the prediction.
//
//   u8* s = ...mesh_index_buffer_bound(count) bytes...;  u32 len = mesh_encode_index_buffer(idx, count, s, &a);
//   if (!mesh_decode_index_buffer(s, len, count, out)) { /* short or cut stream */ }
//   MeshCornerTable t;  mesh_corner_table_build(&t, out, count, vertex_count, &a);
//   u32 points = mesh_traversal_order(&t, vertex_count, point_of_vertex, corner_of_point, &a);
//   // or, as the renderer does: indices and table in one call, predictors with the order
//   if (mesh_decode_connectivity(s, len, count, vertex_count, out, &t, &a) != MESH_CONNECTIVITY_OK) { ... }
//   mesh_traversal_order(&t, vertex_count, point_of_vertex, corner_of_point, &a, predictors);
//
// Every rule here is a file format (quirks included): cooked meshes decode in later builds.
// Any thread; working memory comes from the given Allocator.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"

#define MESH_INDEX_STREAM_HEADER 0xE1u

#define SUBMESH_FLAG_SKINNED 1u
#define SUBMESH_FLAG_UV1 2u
#define SUBMESH_FLAG_JOINTS16 4u
#define SUBMESH_FLAG_COLORS 8u

#define MESH_BITS_POSITION 11u
#define MESH_BITS_NORMAL 8u
#define MESH_BITS_TANGENT 8u
#define MESH_BITS_UV 12u
#define MESH_BITS_COLOR 8u
#define MESH_BITS_JOINT 8u
#define MESH_BITS_WEIGHT 8u

struct Allocator;

// One submesh: 120 bytes, alignment 4 (a file format).
QV_REFLECT() struct SubMeshBlobAsset {
    StringBlob name;                   // the mesh's name when it has one submesh, else the material's
    BlobAssetRef material;             // material asset path; typed as MaterialBlobAsset even when empty
    u32 index_format;                  // GPU_INDEX_FORMAT_U16 (0) after the split
    u32 index_count;
    u32 vertex_count;                  // of the input, unused vertices included
    vec3 aabb_min;
    vec3 aabb_max;
    vec2 uv_min;
    vec2 uv_extent;                    // at least 1e-6 per axis
    BlobArray<u8> compressed_indices;  // index stream; empty without indices
    u32 flags;                         // SUBMESH_FLAG_*
    BlobArray<u8> compressed_vertices; // vertex stream container; empty when the indices were refused
};

// The deltas of one morph target on one submesh: 64 bytes (a file format).
QV_REFLECT() struct BlendshapeTargetSubmesh {
    u32 submesh_index;
    u32 affected_vertex_count;
    vec3 delta_min;
    vec3 delta_extent;
    BlobArray<u8> compressed_indices;  // entropy16 stream of index differences
    BlobArray<u8> compressed_deltas;   // entropy16 stream of x, y, z codes in [-2048, 2047]
};

// One morph target: 24 bytes (a file format).
QV_REFLECT() struct BlendshapeTarget {
    StringBlob name;
    BlobArray<BlendshapeTargetSubmesh> submeshes;
};

// One mesh: 108 bytes, alignment 4 (a file format).
QV_REFLECT() struct MeshBlobAsset {
    StringBlob name;
    BlobArray<SubMeshBlobAsset> submeshes;
    BlobArray<BlendshapeTarget> blendshape_targets;
    u32 attach_joint_plus_one;   // 0: hangs from no joint
    mat4 attach_local;           // relative to that joint; identity when not attached
};

// One node of a model (a glTF node): 108 bytes, alignment 4 (a file format).
QV_REFLECT() struct ModelNodeBlobAsset {
    StringBlob name;
    StringBlob extras;  // raw JSON text of "extras"
    i32 parent;         // -1 for a root
    u32 mesh;           // index into meshes; 0xFFFFFFFF none, out of range or hidden
    u32 flags;          // MODEL_NODE_FLAG_*
    vec3 local_position;
    quat local_rotation;
    vec3 local_scale;
    vec3 model_position;
    quat model_rotation;
    vec3 model_scale;
};
static_assert(sizeof(ModelNodeBlobAsset) == 108 && offsetof(ModelNodeBlobAsset, model_scale) == 96,
              "ModelNodeBlobAsset is 108 bytes");

#define MODEL_NODE_FLAG_JOINT 1u
#define MODEL_NODE_FLAG_HAS_MESH 2u

static_assert(sizeof(SubMeshBlobAsset) == 120 && alignof(SubMeshBlobAsset) == 4, "SubMeshBlobAsset is 120 bytes");
static_assert(offsetof(SubMeshBlobAsset, index_format) == 32 && offsetof(SubMeshBlobAsset, aabb_min) == 44 &&
                  offsetof(SubMeshBlobAsset, uv_extent) == 76 && offsetof(SubMeshBlobAsset, compressed_indices) == 84 &&
                  offsetof(SubMeshBlobAsset, flags) == 100 && offsetof(SubMeshBlobAsset, compressed_vertices) == 104,
              "SubMeshBlobAsset layout");
static_assert(sizeof(MeshBlobAsset) == 108 && alignof(MeshBlobAsset) == 4, "MeshBlobAsset is 108 bytes");
static_assert(offsetof(MeshBlobAsset, blendshape_targets) == 24 && offsetof(MeshBlobAsset, attach_joint_plus_one) == 40 &&
                  offsetof(MeshBlobAsset, attach_local) == 44,
              "MeshBlobAsset layout");
static_assert(sizeof(BlendshapeTargetSubmesh) == 64 && offsetof(BlendshapeTargetSubmesh, compressed_indices) == 32 &&
                  offsetof(BlendshapeTargetSubmesh, compressed_deltas) == 48,
              "BlendshapeTargetSubmesh layout");
static_assert(sizeof(BlendshapeTarget) == 24, "BlendshapeTarget is 24 bytes");

// ---------------------------------------------------------------------------
// Index stream (16-entry edge and vertex FIFOs, one code byte per triangle, a 16-byte table)

// Capacity the encoder needs for index_count indices.
u32 mesh_index_buffer_bound(u32 index_count);
// Encodes the triangles into out (mesh_index_buffer_bound bytes; unchecked) and returns its length.
u32 mesh_encode_index_buffer(const u16* indices, u32 index_count, u8* out, Allocator* allocator);
// Decodes the whole triangles of index_count indices into out; the last index_count % 3 stay as
// they are. 0 when the stream is shorter than its code bytes and table or its data runs out
// (out is then all zero); every read stays inside the length bytes.
b32 mesh_decode_index_buffer(const u8* stream, u32 length, u32 index_count, u16* out);

// ---------------------------------------------------------------------------
// Connectivity

struct MeshCornerTable {
    const u16* indices;
    u32 index_count;
    u32 vertex_count;
    i32* opposite;       // per corner; -1 none (opposite[-1] and opposite[index_count + 1] read -1 too)
    i32* vertex_corner;  // per vertex, its last corner; -1 none
};

// Vertex-stream slots of the optional streams in the container (slots 0-3 are always there).
struct MeshStreamSlots {
    u32 uv1;
    u32 colors;
    u32 joints;
    u32 weights;
};

inline u32 geometry_corner_next(u32 c) { return c % 3 == 2 ? c - 2 : c + 1; }
inline u32 geometry_corner_prev(u32 c) { return c % 3 == 0 ? c + 2 : c - 1; }
// Both neighbours of corner c at once, from one multiply: c * (1/3 mod 2^32) tells c % 3 apart by
// range (below 0x55555556 for 0, from 0xAAAAAAAB for 2).
inline void geometry_corner_neighbours(u32 c, u32* next, u32* prev) {
    const u32 m = c * 0xAAAAAAABu;
    *next = m - 0x55555556u <= 0x55555554u ? c - 2 : c + 1;
    *prev = m <= 0x55555555u ? c + 2 : c - 1;
}

// The largest of count indices; 0 for none.
u32 geometry_max_index(const u16* indices, u32 count);
// 1, or 0 when an index is not below vertex_count (nothing built). Arrays from allocator.
b32 mesh_corner_table_build(MeshCornerTable* table, const u16* indices, u32 index_count, u32 vertex_count,
                                Allocator* allocator);
// What decoding an index stream together with its corner table found.
enum MeshConnectivityResult : u32 {
    MESH_CONNECTIVITY_OK = 0,
    MESH_CONNECTIVITY_CUT = 1,    // the stream is short or its data runs out: indices all zero
    MESH_CONNECTIVITY_RANGE = 2,  // an index is not below vertex_count: indices kept, no table
};
// mesh_decode_index_buffer and mesh_corner_table_build in one call that tells why it built no table:
// the same indices and, with MESH_CONNECTIVITY_OK, the same table. The last index_count % 3 indices
// are the caller's, as they are for the two calls.
MeshConnectivityResult mesh_decode_connectivity(const u8* stream, u32 length, u32 index_count, u32 vertex_count,
                                                u16* indices, MeshCornerTable* table, Allocator* allocator);
// Where a point's values are predicted from: three earlier points (b + c - a, the parallelogram
// across its corner), or with a == MESH_PREDICT_PREVIOUS the point before it.
#define MESH_PREDICT_PREVIOUS 0xFFFFFFFFu
// The predictor of point j > 0 of corner c (3 values, as above): the points of the triangle across
// c when there is one and all three are below j.
// The rule itself, over the table's fields (indices, opposite, index_count): 1 with out the points
// of the triangle across c (a at the opposite corner, then b next and c previous to it) when there
// is one and all three are below j; 0 with out untouched otherwise.
inline b32 mesh_predictor_across(const u16* indices, const i32* opposite, u32 index_count,
                                 const u32* point_of_vertex, u32 c, u32 j, u32* out) {
    const i32 o = c < index_count ? opposite[c] : -1;
    if (o < 0) return 0;
    u32 next, prev;
    geometry_corner_neighbours((u32)o, &next, &prev);
    const u32 pa = point_of_vertex[indices[o]], pb = point_of_vertex[indices[next]], pc = point_of_vertex[indices[prev]];
    if (pa >= j || pb >= j || pc >= j) return 0;
    out[0] = pa, out[1] = pb, out[2] = pc;
    return 1;
}
inline void mesh_point_predictor(const MeshCornerTable* table, const u32* point_of_vertex, u32 c, u32 j, u32* out) {
    out[0] = MESH_PREDICT_PREVIOUS, out[1] = out[2] = 0;
    mesh_predictor_across(table->indices, table->opposite, table->index_count, point_of_vertex, c, j, out);
}
// Gives every vertex a point (point_of_vertex[v]) and every point its corner; returns vertex_count.
// With predictors (3 per point: a, b, c), also every point's predictor.
u32 mesh_traversal_order(const MeshCornerTable* table, u32 vertex_count, u32* point_of_vertex,
                         u32* corner_of_point, Allocator* allocator, u32* predictors = nullptr);
// The same order with every point's predictor as 4 u16 (points and vertices are below 65536): the
// three points of the parallelogram, or j - 1 three times for point j predicted from the point before
// (0 for point 0), then the point's vertex.
u32 mesh_traversal_order_packed(const MeshCornerTable* table, u32 vertex_count, u32* point_of_vertex,
                                u32* corner_of_point, Allocator* allocator, u16* predictors);
MeshStreamSlots mesh_stream_slots(b32 has_uv1, b32 has_colors);
