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

// One mesh: 108 bytes, alignment 4 (a file format).
QV_REFLECT() struct MeshBlobAsset {
    StringBlob name;
    BlobArray<SubMeshBlobAsset> submeshes;
    BlobPtr blendshape_targets;  // 24-byte records, written by the blendshape stage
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
