// Models from cooked assets and model instances: the upload of a ModelBlobAsset (submeshes with
// their materials, skinning and joint-attachment checks, blendshape sets), model instances with
// their transform record, bone palette and LOD rows, and the per-frame LOD switch.
//
//   u64 model = upload_model_asset(r, assets, asset, 0);         // 0 when the blob is damaged (logged)
//   ModelInstanceDesc d = {};  d.model = model;
//   u64 mi = model_instantiate(r, &d);
//   add_lod(r, assets, mi, coarse_asset, 0.2f);                  // row 1 shown below 20 % coverage
//   set_bones(r, mi, matrices, count);
//   renderer_destroy_model_instance(r, mi);
//
// Main thread; renderer_models_prepare runs on the main lane of renderer_update.
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_geometry.h"
#include "qv/src/lib/offset_allocator.h"

#define RENDERER_MODEL_MSG_NOT_LOADED \
    "renderer: upload_model_asset '%' is not loaded — a model asset must be resident before it is uploaded"
#define RENDERER_MODEL_MSG_UNKNOWN_ASSET "<unknown model asset>"
// A damaged model blob: the asset's path, then one of the causes below.
#define RENDERER_MODEL_MSG_DAMAGED "renderer: upload_model_asset '%' refused: %"
#define RENDERER_MODEL_CAUSE_ARRAY "% array holds elements of % bytes (type hash %), expected % (% bytes)"
#define RENDERER_MODEL_CAUSE_MIXED "mesh % mixes skinned and static submeshes"
#define RENDERER_MODEL_CAUSE_NO_SKELETON "mesh % is skinned but the model has no skeleton"
#define RENDERER_MODEL_CAUSE_ATTACH_RANGE "mesh % attach joint % out of range (% joints)"
#define RENDERER_MODEL_CAUSE_SKINNED_ATTACHED "mesh % is both skinned and joint-attached"
#define RENDERER_MODEL_CAUSE_SUBMESH "mesh % submesh % does not decode"
#define RENDERER_MODEL_CAUSE_ORDER_COUNT "the joint order holds % entries for % joints"
#define RENDERER_MODEL_CAUSE_ORDER_ENTRY "joint order entry % names joint %, out of range (% joints)"
#define RENDERER_MODEL_CAUSE_BIND_RANGE "skin bind % follows joint %, out of range (% joints)"
#define RENDERER_MODEL_MSG_INVALID_MODEL "model_instantiate: invalid model handle"
#define RENDERER_MODEL_MSG_SOURCE_NO_PALETTE "instantiate: bone_source owns no palette"
#define RENDERER_MODEL_MSG_BORROWED_EXTRA "instantiate: a borrowed palette cannot carry extra bones"
#define RENDERER_MODEL_MSG_BONE_OVERFLOW "renderer: bone palette overflow (bump max_bones)"
#define RENDERER_MODEL_MSG_INSTANCE_LIMIT "renderer: model instance count exceeds max_model_instances (%)"
#define RENDERER_MODEL_MSG_ADD_LOD "add_lod: upload failed"
#define RENDERER_MODEL_MSG_SET_BONES_RANGE_BORROWED "set_bones_range: palette is borrowed; write it on its owner"

#define RENDERER_MODEL_NO_PALETTE 0xFFFFFFFFu

struct ModelBlobAsset;

struct ModelInstanceDesc {
    u64 model;
    RendererTransform transform;  // a scale of (0, 0, 0): the identity
    b32 cast_shadows;             // only with shadows on
    b32 static_shadow;            // only with shadows on
    i16 sort_priority;
    u32 extra_bones;              // bones after the model's own
    u64 bone_source;              // model instance whose palette this one borrows; generation 0 = none
    u8 render_lists;              // 0 means 1
};

struct ModelLodEntry {
    u64 asset;  // ModelBlobAsset handle
    f32 switch_coverage;
};

// One level of detail: the model instantiated as submesh instances, one row per mesh.
struct RendererModelLod {
    u64 model;
    f32 switch_coverage;
    u32 mesh_count;
    RendererMeshRow* meshes;
    u8 shadow_lod;  // 15: no shadow view chose the row
};

struct RendererModelInstance {
    u64 model;  // row 0's
    RendererTransform transform;
    aabb world_bounds;
    aabb local_bounds;
    u32 lod_capacity, lod_count, lod_max;
    RendererModelLod* lods;
    Allocator* allocator;
    u32 current_lod;
    u32 visible;
    u32 cast_shadows;
    u32 static_shadow;
    i16 sort_priority;
    u32 palette_first;  // RENDERER_MODEL_NO_PALETTE without one
    u32 model_bones;
    u32 extra_bones;
    u32 borrowed;
    OffsetAllocation palette_alloc;
    OffsetAllocation transform_alloc;
    u32 pose_dirty;
    u64 bones_frame;
    u32 weights_written;
    u32 transform_dirty;
    f32 coverage;
    u8 render_lists;
    u8 shadow_lod_rows[4];  // the LOD row each shadow view chose last
    u8 shadow_lod_active;   // some row carries a shadow byte other than 15
};

struct ModelInstanceUpdate {
    b32 has_transform;
    RendererTransform transform;
    b32 has_visible;
    b32 visible;
    b32 has_cast_shadows;
    b32 cast_shadows;
};

// The model instances of a renderer (made at the first model_instantiate).
struct RendererModelInstances {
    HandleArray instances;
    OffsetAllocator bone_pool;  // over max_bones
};

// Upload
u64 upload_model_asset(Renderer* r, AssetSystem* assets, u64 asset, int deferred);
// The rules upload_model_asset checks a model blob against before it makes anything (arrays of
// the expected types; skinned and static submeshes apart; attach joints in range; a skeleton
// whose evaluation order and skin binds the animation runtime can walk); 0, logged at ERROR
// naming path and the cause, when one is broken.
b32 renderer_model_blob_check(const ModelBlobAsset* m, const char* path);
// 0 when the blob does not decode (nothing is made then).
u64 renderer_create_submesh_from_blob(Renderer* r, const SubMeshBlobAsset* blob, AssetSystem* assets, int deferred);
u64 renderer_find_model_for_asset(Renderer* r, u64 asset);
RendererModel* renderer_get_model(Renderer* r, u64 model);

// Model instances
u64 model_instantiate(Renderer* r, const ModelInstanceDesc* desc);
void renderer_destroy_model_instance(Renderer* r, u64 instance);
RendererModelInstance* renderer_get_model_instance(Renderer* r, u64 instance);
void add_lod(Renderer* r, AssetSystem* assets, u64 instance, u64 asset, f32 switch_coverage);
void set_lods(Renderer* r, AssetSystem* assets, u64 instance, const ModelLodEntry* entries, u32 count);
b32 model_instance_lods_match(Renderer* r, u64 instance, const ModelLodEntry* entries, u32 count);
u32 model_instance_pick_lod(const RendererModelInstance* mi, u32 current, f32 coverage);
void set_bones(Renderer* r, u64 instance, const f32* matrices, u32 count);
void set_bones_range(Renderer* r, u64 instance, u32 first, const f32* matrices, u32 count);
b32 model_instance_bones_written(Renderer* r, u64 instance);
// bones: 4x4 column-major model-space matrices.
void model_instance_sync_bone_attachments(Renderer* r, u64 instance, const mat4* bones, u32 bone_count);
void model_instance_set_transform(Renderer* r, u64 instance, const RendererTransform* transform);
void model_instance_set_visible(Renderer* r, u64 instance, b32 visible);
// Sets (only while the model instance is visible) or clears the visible flag of every submesh
// instance of one LOD row; a row past the instance's rows does nothing.
void renderer_lod_row_set_visible(Renderer* r, const RendererModelInstance* mi, u32 row, u32 on);
void model_instance_set_cast_shadows(Renderer* r, u64 instance, b32 casts);
void model_instance_set_sort_priority(Renderer* r, u64 instance, i16 priority);
void model_instance_set_material(Renderer* r, u64 instance, u64 material);
void model_instance_set_pose_bounds(Renderer* r, u64 instance, const aabb* bounds);
void model_instance_set_static_shadow(Renderer* r, u64 instance, b32 is_static);
void model_instance_set_render_lists(Renderer* r, u64 instance, u8 mask);
void model_instance_set_projection_override(Renderer* r, u64 instance, b32 on);
// Every submesh instance of every row: its pass mask (bit 0 base pass, bit k extra pass k - 1),
// its draw byte (draw-data word 14 bits 24..31).
void model_instance_set_pass_mask(Renderer* r, u64 instance, u8 mask);
void model_instance_set_draw_byte(Renderer* r, u64 instance, u8 value);
void model_instance_set_submesh_material(Renderer* r, u64 instance, u32 mesh, u32 submesh, u64 material);
// That mesh's weights in every row that has it (count: the blendshape asset's target count).
void blendshapes_set_weights(Renderer* r, u64 instance, u32 mesh, const f32* weights, u32 count);
void model_instance_apply(Renderer* r, u64 instance, const ModelInstanceUpdate* update);
// Every submesh instance of every row, in row order (the walk the setters share).
typedef void (*ModelInstanceVisitFn)(Renderer* r, u64 submesh_instance, void* user);
void model_instance_each_submesh_instance(Renderer* r, const RendererModelInstance* mi, ModelInstanceVisitFn fn, void* user);

// The root transform onto the row's instances that share the model instance's transform record.
void model_row_push_transform(Renderer* r, const RendererModelInstance* mi, u32 row);
// The model instance's world box (and its local box, which a pose may have replaced) onto the
// skinned submesh instances of the row.
void model_row_push_bounds(Renderer* r, const RendererModelInstance* mi, u32 row);

// Main lane, once per frame before the instance build: coverage, LOD switch, transform push.
void renderer_models_prepare(Renderer* r, const Camera* camera);
