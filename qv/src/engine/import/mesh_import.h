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
#include "qv/src/lib/mesh_blob.h"

struct Allocator;
struct BlobBuilder;
struct GltfPrimitive;
struct GltfImport;

#define MESH_IMPORT_MSG_INDEX_RANGE "import: submesh index out of range (% vertices), vertex streams skipped"
// The model's name and the list of what it holds that the import does not take.
#define GLTF_IMPORT_MSG_LEFT_OUT "glb import: % is imported without what this importer does not take: %"

#define GLTF_MATERIAL_NAME_CAPACITY 160u
#define GLTF_NAME_MAX_BYTES 127u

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
// Makes names[i] (safe, at most 127 bytes, in a GLTF_MATERIAL_NAME_CAPACITY buffer) unique against
// names[0..i), letter case ignored: "_<i>" appended (the name cut to keep 127 bytes), else
// "<fallback>_<i>" and then "_<n>" added.
void gltf_import_make_unique_name(char** names, u32 i, const char* fallback);

// Gives each triangle primitive of the document what the renderer draws from, before the other
// passes: the mesh's default morph weights applied to the shape, flat normals (a vertex per
// corner) where it has no normals, and the list 0, 1, 2, ... where it has no indices. Arrays it
// replaces come from allocator (the import's).
void gltf_import_complete_primitives(GltfImport* imp, Allocator* allocator);
// One WARN (GLTF_IMPORT_MSG_LEFT_OUT) naming the primitive modes other than triangles and the
// used extensions the import does not read; nothing when there are none.
void gltf_import_report_left_out(const GltfImport* imp);
// Gives every further node that shows a static mesh a copy of its own (appended to the meshes),
// so that the bake places one copy by each node's matrix. Skinned meshes and meshes a hidden node
// shows stay shared. Runs after the skin passes, before gltf_import_bake_static_meshes.
void gltf_import_copy_shared_meshes(GltfImport* imp, Allocator* allocator);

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

// 1 when every morph target of every mesh holds finite displacements (positions, normals,
// tangents); else 0 after gltf_import_fail naming the first mesh and target that does not.
b32 gltf_import_blendshapes_finite(GltfImport* imp, Allocator* allocator);
// Appends one entry per morph target of prim that moves a vertex. remap may be null (identity).
void gltf_import_blendshape_deltas(const GltfPrimitive* prim, u32 submesh_index, const u32* remap, u32 vertex_count,
                                   GltfBlendshapePendingList* pending, Allocator* allocator);
// Writes the mesh's targets (one per name) from the pending entries.
void gltf_import_blendshape_targets(BlobBuilder* builder, BlobArray<BlendshapeTarget>* field,
                                    char* const* target_names, u32 target_count, const GltfBlendshapePending* pending,
                                    u32 pending_count, Allocator* allocator);
