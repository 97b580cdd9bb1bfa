// The renderer's geometry state: submeshes (pool ranges with bounds, layout and default material),
// models (meshes of submeshes), instances (one submesh placed with one material) with their side
// arrays, GPU records, transform records and bone palettes, and the blendshape system.
//
// The renderer record embeds one RendererGeometry; the material side (references, draw templates,
// per-material instance lists) plugs in through RendererMaterialLink.
//
//   RendererGeometry* g = renderer_geometry_create(&desc, &alloc, &link);
//   u64 sub = renderer_submesh_add_blob(g, blob, material, 0);
//   ModelSubmeshEntry e = {sub, 0};  u64 model = create_model(g, &e, 1);
//   RendererInstanceDesc d = {};  d.submesh = sub;  u64 inst = renderer_instantiate(g, &d);
//   renderer_destroy_model(g, model);   // its submeshes' instances go first
//
// Main thread.
#pragma once

#include "qv/src/engine/rendering/blendshapes.h"
#include "qv/src/engine/rendering/renderer_instances.h"

#define RENDERER_MSG_EMPTY_MODEL "create_model: empty submesh list"
#define RENDERER_MSG_MODEL_SUBMESH "create_model: invalid submesh handle (%)"
#define RENDERER_MSG_MODEL_LIMIT "renderer: model count exceeds max_models (%)"
#define RENDERER_MSG_INSTANCE_SUBMESH "instantiate: invalid submesh handle"
#define RENDERER_MSG_INSTANCE_SKINNED "step 1: skinned instances not yet supported"
#define RENDERER_MSG_INSTANCE_MATERIAL "instantiate: no valid material"
#define RENDERER_MSG_INSTANCE_LIMIT "renderer: submesh instance count exceeds max_submesh_instances"
#define RENDERER_MSG_TRANSFORM_POOL "renderer: transform pool overflow (bump max_transform_records)"

// A 64-bit handle (generation << 32 | slot) whose generation is set: it names something.
inline b32 handle_has_generation(u64 h) { return (h >> 32) != 0; }

struct RendererMaterialInfo {
    u32 buffer_view;  // first word of the material's data
    b32 transparent;  // the transparent flag of its base pipeline
};

// The material references of the renderer (owned elsewhere). Null functions: nothing resolves,
// template 0, no links.
struct RendererMaterialLink {
    void* user;
    // 1 when material names a live reference whose shared material resolves.
    b32 (*resolve)(void* user, u64 material, RendererMaterialInfo* out);
    u16 (*draw_template)(void* user, u64 material, u64 submesh);
    void (*link_instance)(void* user, u64 material, u64 instance);
    void (*unlink_instance)(void* user, u64 material, u64 instance);
};

struct RendererGeometryDesc {
    u32 max_submeshes;          // default 4096 (also the pool's allocation slots)
    u32 max_models;             // default 1024
    u32 max_submesh_instances;  // default 16384
    u32 max_transform_records;  // default 16384
    u32 max_bones;              // matrices per frame (default 4096)
    u32 batch_slots;            // draw-data and transform records reserved past the instances' for batches
    b32 gbuffer;                // previous transforms and bones kept in second halves
    b32 shadows;                // shadow flags of instances take effect
    GeometryPoolDesc pool;      // name default "renderer: geometry"
    BlendshapeSystemDesc blendshapes;
};

struct RendererSubmesh {
    GeometryRange range;
    u32 blendshape_base;  // 0xFFFFFFFF without blendshapes
    u64 material;         // used when an instance names none
};

// A growable list of 64-bit handles or records, as the model records keep them.
struct RendererList {
    u32 capacity;
    u32 count;
    u32 reserved[2];
    void* items;
    Allocator* allocator;
};

struct RendererMesh {
    RendererList submeshes;  // u64 handles
    b32 skinned;
    u64 blendshape_source;   // a set of the blendshape system; 0 = none
    u32 blendshape_user;
    i32 attach_joint;        // -1: not attached
    mat4 attach_local;
    u32 reserved;
};

struct RendererModel {
    RendererList meshes;     // RendererMesh records
    aabb bounds;
    u32 bone_count;          // joints + skin binds: the palette a model instance gets
    u32 attached_meshes;     // meshes hanging from a joint
    b32 skeleton;            // the model has joints
    u32 reserved;
};

struct ModelSubmeshEntry {
    u64 submesh;
    u64 material;  // 0: keep the submesh's material
};

struct RendererInstance {
    vec3 position;
    quat rotation;
    vec3 scale;
    aabb world_bounds;
    u16 draw_template;
    u8 flags;
    u8 pass_mask;      // bit 0 base pass; bit k the material's extra pass k - 1 (0xFF when made)
    u8 cascade_dirty;  // 15: all four cascades redraw
    u8 shadow_lod;     // bits 0-3: the shadow views its LOD row casts into; bit 7: a row only shadows draw
    u8 mask;
};

struct RendererInstanceInfo {
    u64 submesh;
    i32 bone_offset;  // -1: not skinned
    u32 zero;
    i16 sort_priority;
    u16 reserved;
    u64 material;
    OffsetAllocation transform;  // OA_NO_SPACE when borrowed
};

// One mesh of a model instance: its instance handles and its blendshape weights.
struct RendererMeshRow {
    RendererList instances;    // u64 handles
    u64 blendshape_instance;   // 0 without blendshapes
    u32 weight_offset;
};

struct RendererModelPlacement {
    RendererTransform root;
    u64 borrowed_transform;    // the model instance's shared record, for meshes not attached to a joint
    u32 bone_offset;           // RENDERER_NO_BONES when not skinned
    u32 lod_level;             // 0..7
    b32 visible;
    b32 casts_shadow;
    b32 static_shadow;
    u8 mask;
    i16 sort_priority;
};

enum RendererDefaultMaterial : u32 {
    RENDERER_DEFAULT_MATERIAL_PLAIN = 0,
    RENDERER_DEFAULT_MATERIAL_SKINNED = 1,
    RENDERER_DEFAULT_MATERIAL_BLENDSHAPE = 2,
};

struct RendererGeometry {
    Allocator allocator;
    u64 default_materials[3];  // RendererDefaultMaterial; set by the renderer at start-up
    RendererMaterialLink materials;
    RendererGeometryDesc desc;
    GeometryPool* pool;
    BlendshapeSystem* blendshapes;
    HandleArray submeshes;
    HandleArray models;
    HandleArray instances;
    // Indexed by instance slot.
    RendererTransform* transforms;
    aabb* local_bounds;
    RendererInstanceInfo* info;
    u64* transform_record;
    GpuStagedBuffer gpu_instances;  // RENDERER_GPU_INSTANCE_WORDS per slot
    OffsetAllocator transform_pool;
    GpuStagedBuffer gpu_transforms; // 12 words per record: current, then previous
    // With the G-buffer: per record, the packed transform the last frame drew with, and how many
    // more frames its previous half is rewritten (3 after a move, counting down once still).
    u32* previous_transforms;
    u8* transform_motion;
    u32 moving_records;
    RendererBones bones;
    u64* asset_models;              // pairs {asset, model}
    u32 asset_model_count;
    void (*shadow_cache_changed)(void* user, const aabb* world_bounds);
    void* shadow_cache_user;
};

RendererGeometryDesc renderer_geometry_desc_defaults(const RendererGeometryDesc* desc);
RendererGeometry* renderer_geometry_create(const RendererGeometryDesc* desc, Allocator* allocator,
                                           const RendererMaterialLink* materials, GpuBuffer neutral_storage);
void renderer_geometry_destroy(RendererGeometry* g);

// A submesh over a pool range (creation rules of the caller); returns its handle.
u64 renderer_submesh_add(RendererGeometry* g, const GeometryRange* range, u64 material);
// A cooked submesh into the pool (deferred: decoded at the next drain); 0 when the blob fails a check.
u64 renderer_submesh_add_blob(RendererGeometry* g, const SubMeshBlobAsset* blob, u64 material, int deferred);
RendererSubmesh* renderer_get_submesh(RendererGeometry* g, u64 submesh);

u64 create_model(RendererGeometry* g, const ModelSubmeshEntry* entries, u32 count);
RendererModel* renderer_model_get(RendererGeometry* g, u64 model);
// Its instances first, then the pool range and the slot; a stale handle does nothing.
void renderer_destroy_submesh(RendererGeometry* g, u64 submesh);
// Every submesh (with its instances), the meshes' blendshape sets, the slot and the asset pair.
void renderer_destroy_model(RendererGeometry* g, u64 model);
void renderer_register_model_asset(RendererGeometry* g, u64 asset, u64 model);
void renderer_destroy_model_asset(RendererGeometry* g, u64 asset);

// Motion of transform records (G-buffer only; nothing otherwise). A record written whole has no
// motion; one whose current half was rewritten moves; once per frame, before the transforms
// upload, each moving record's previous half gets the placement the last frame drew with.
void renderer_geometry_transform_settled(RendererGeometry* g, u32 record);
void renderer_geometry_transform_moved(RendererGeometry* g, u32 record);
void renderer_geometry_write_previous_transforms(RendererGeometry* g);

u64 renderer_instantiate(RendererGeometry* g, const RendererInstanceDesc* desc);
// borrowed_transform: the record index to share (null: the instance gets its own).
u64 renderer_instantiate_core(RendererGeometry* g, const RendererInstanceDesc* desc, const u64* borrowed_transform);
RendererInstance* renderer_instance_get(RendererGeometry* g, u64 instance);
void renderer_destroy_instance(RendererGeometry* g, u64 instance);
// One row per mesh of model into out_rows (room for the model's mesh count); returns the rows written.
u32 model_instantiate_meshes(RendererMeshRow* out_rows, RendererGeometry* g, const RendererModel* model,
                             const RendererModelPlacement* placement);
// The frame parity of the bone and transform halves (renderer update).
void renderer_geometry_set_frame(RendererGeometry* g, u64 frame_counter);
