// Mesh import: one triangle primitive (or one piece of a cut primitive) becomes one submesh
// record of the model blob, with its compressed index and vertex streams, bounds and material.
//
//   SubMeshBlobAsset* subs = (SubMeshBlobAsset*)blob_builder_alloc_array(&bb, &mesh->submeshes, ...);
//   gltf_import_submesh(&bb, &subs[i], &piece, "/hero/skin_mat.qvt", "body", remap, radii, ibm, joints);
//
// Runs on the importing lane; scratch comes from the lane temporary arena the builder does not use.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"

struct Allocator;
struct BlobBuilder;
struct GltfPrimitive;

#define MESH_IMPORT_MSG_INDEX_RANGE "import: submesh index out of range (% vertices), vertex streams skipped"

#define GLTF_MATERIAL_NAME_CAPACITY 160u
#define GLTF_NAME_MAX_BYTES 127u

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

// One submesh's share of a blendshape: the vertices the target moves there, their numbers and
// 12-bit displacements against the target's box, entropy coded. 64 bytes, alignment 4.
QV_REFLECT() struct BlendshapeTargetSubmesh {
    u32 submesh_index;
    u32 affected_vertex_count;  // K, at least 1
    vec3 delta_min;
    vec3 delta_extent;               // at least 1e-7 per axis
    BlobArray<u8> compressed_indices;  // K 16-bit vertex-number differences
    BlobArray<u8> compressed_deltas;   // 3K quantised displacements, x y z per vertex
};

// One morph target of a mesh: 24 bytes, alignment 4.
QV_REFLECT() struct BlendshapeTarget {
    StringBlob name;
    BlobArray<BlendshapeTargetSubmesh> submeshes;  // one per submesh the target moves
};

static_assert(sizeof(BlendshapeTargetSubmesh) == 64 && offsetof(BlendshapeTargetSubmesh, compressed_deltas) == 48,
              "BlendshapeTargetSubmesh is 64 bytes");
static_assert(sizeof(BlendshapeTarget) == 24, "BlendshapeTarget is 24 bytes");

// One mesh: 108 bytes, alignment 4 (a file format).
QV_REFLECT() struct MeshBlobAsset {
    StringBlob name;
    BlobArray<SubMeshBlobAsset> submeshes;
    BlobArray<BlendshapeTarget> blendshape_targets;
    u32 attach_joint_plus_one;   // 0: hangs from no joint
    mat4 attach_local;           // relative to that joint; identity when not attached
};

static_assert(sizeof(SubMeshBlobAsset) == 120 && alignof(SubMeshBlobAsset) == 4, "SubMeshBlobAsset is 120 bytes");
static_assert(offsetof(SubMeshBlobAsset, index_format) == 32 && offsetof(SubMeshBlobAsset, aabb_min) == 44 &&
                  offsetof(SubMeshBlobAsset, uv_extent) == 76 && offsetof(SubMeshBlobAsset, compressed_indices) == 84 &&
                  offsetof(SubMeshBlobAsset, flags) == 100 && offsetof(SubMeshBlobAsset, compressed_vertices) == 104,
              "SubMeshBlobAsset layout");
static_assert(sizeof(MeshBlobAsset) == 108 && alignof(MeshBlobAsset) == 4, "MeshBlobAsset is 108 bytes");
static_assert(offsetof(MeshBlobAsset, blendshape_targets) == 24 && offsetof(MeshBlobAsset, attach_joint_plus_one) == 40 &&
                  offsetof(MeshBlobAsset, attach_local) == 44,
              "MeshBlobAsset layout");

// Fills target (inside the builder's blob) from prim (at most 65535 vertices, 16-bit indices).
// remap (prim->vertex_count entries), radii, inverse_bind (16 floats per joint) may be null.
void gltf_import_submesh(BlobBuilder* builder, SubMeshBlobAsset* target, const GltfPrimitive* prim,
                         const char* material_path, const char* name, u32* remap, f32* radii,
                         const f32* inverse_bind, u32 joint_count);
// Base name of a material's asset into out (GLTF_MATERIAL_NAME_CAPACITY bytes): the name with
// characters unsafe in file names as '_', at most 127 bytes, or "material_<index>"; "_skinned" added.
void gltf_material_asset_name(char* out, const char* material_name, u32 material_index, b32 skinned);
// Copies name into out (at least 128 bytes) with unsafe characters as '_' and at most 127 bytes.
void gltf_import_safe_file_name(char* out, const char* name);

// ---------------------------------------------------------------------------
// Blendshapes

#define BLENDSHAPE_MOVED_EPSILON 1e-7f

// A target's encoded share of one submesh, waiting for the mesh's target list.
struct GltfBlendshapePending {
    u32 submesh_index;
    u32 target_index;
    u32 vertex_count;  // K
    vec3 delta_min;
    vec3 delta_extent;
    u8* indices;
    u32 indices_size;
    u8* deltas;
    u32 deltas_size;
};

struct GltfBlendshapePendingList {
    GltfBlendshapePending* items;
    u32 count;
    u32 capacity;  // doubles when full
};

// Appends one entry per morph target of prim that moves a vertex. remap may be null (identity).
void gltf_import_blendshape_deltas(const GltfPrimitive* prim, u32 submesh_index, const u32* remap, u32 vertex_count,
                                   GltfBlendshapePendingList* pending, Allocator* allocator);
// Writes the mesh's targets (one per name) from the pending entries.
void gltf_import_blendshape_targets(BlobBuilder* builder, BlobArray<BlendshapeTarget>* field,
                                    char* const* target_names, u32 target_count, const GltfBlendshapePending* pending,
                                    u32 pending_count, Allocator* allocator);
