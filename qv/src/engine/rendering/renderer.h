// The renderer: one record that owns every renderer store (feature registry, pipeline rows,
// materials, geometry, draw templates and buckets, targets) sized once at start-up, and the
// per-frame entry that prepares the features, drains pending meshes and records the frame's
// passes with the features' record functions at the twelve phases.
//
//   RendererInitDesc d = {};  d.output_target = rt.id;  d.output_width = 160;  d.output_height = 90;
//   Renderer* r = renderer_init(&d);            // after gpu_init, main lane
//   u64 sub = create_submesh(r, &mesh);         // SubMeshDesc with 16-bit indices
//   RendererFrameDesc f = {};  f.clear_color[0] = 0.2f;  f.frame_time = seconds;  // the caller's clock
//   gpu_begin_frame(); renderer_update(r, &f); gpu_end_frame();   // every lane calls renderer_update
//   seconds += 1.0f / 60;
//
// Time: `frame_time` is the caller's clock in seconds, the time of this frame (the game passes its
// elapsed seconds), handed unchanged to prepare callbacks, record functions and the scene block.
// It grows by the frame's step from one frame to the next; a caller that repeats a value holds
// time still. Whatever animates by a time (water waves, cloud weather, grass, the final pass's
// pulses) reads the clock itself; whatever integrates over time (exposure adaptation, the
// temporal upscaler's exposure, the stylized sky's scroll) takes its step as this frame's clock
// minus the last frame's it saw (feature_time_step). Particles take their step from their own
// frame arguments.
//   renderer_destroy(r);
//
// Main lane unless an operation says otherwise.
#pragma once

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/draw_buckets.h"
#include "qv/src/engine/rendering/draw_templates.h"
#include "qv/src/engine/rendering/features/bloom.h"
#include "qv/src/engine/rendering/features/exposure.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/features/reflection_probes.h"
#include "qv/src/engine/rendering/features/shadow_settings.h"
#include "qv/src/engine/rendering/features/ssr.h"
#include "qv/src/engine/rendering/features/water.h"
#include "qv/src/engine/rendering/renderer_geometry.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_options.h"
#include "qv/src/engine/rendering/renderer_passes.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_transients.h"
#include "qv/src/engine/rendering/sky_atmosphere.h"

struct Arena;
struct AssetSystem;
struct RendererVisibility;

// Start-up
#define RENDERER_MSG_NO_GPU                                                                                    \
    "renderer_init: gpu_init was never called. An app that renders cannot run under --headless "            \
    "(QV_HEADLESS_NO_GPU skips it); build with `qvbuild linux --null-gpu` to run headless instead."
#define RENDERER_MSG_NO_HW_COVERAGE \
    "renderer: hardware alpha-to-coverage is unavailable into the HDR target here; using the shader mask"
#define RENDERER_MSG_TRANSPARENT_CLAMP \
    "renderer: max_transparent_instances % exceeds % (the sort key's 16-bit draw index); clamped"
#define RENDERER_MSG_PREPASS_NORMALS "renderer: prepass_normals (gtao_enabled) at 1 sample requires depth_prepass"
#define RENDERER_MSG_STRUCTURE_PASS \
    "renderer: % samples with prepass_normals: the pre-pass is the single-sample structure pass, the lit pass is not depth-primed"
#define RENDERER_MSG_FEATURE_ABSENT "renderer: feature % is not part of this build; skipped"
#define RENDERER_MSG_NO_BUILTIN_VARIANT "renderer: no % variant for this renderer's mode in this build; skipped"
// Frame
#define RENDERER_MSG_OVERLAY_SUSPENDED "renderer_overlay_suspend without renderer_overlay_resume"
#define RENDERER_MSG_PHASE_INVALID "invalid stage"
// Submeshes
#define RENDERER_MSG_SUBMESH_NO_VERTICES "vertex count is zero"
#define RENDERER_MSG_SUBMESH_INDEX_FORMAT "only u16 indices supported"
#define RENDERER_MSG_SUBMESH_U16_LIMIT "submesh exceeds the u16 index limit"
#define RENDERER_MSG_SUBMESH_LIMIT "renderer: submesh count exceeds max_submeshes"
#define RENDERER_MSG_JOINTS_UNSKINNED "submesh update_joints: submesh is not skinned"
#define RENDERER_MSG_JOINTS_COUNT "submesh update_joints: vertex count mismatch"
#define RENDERER_MSG_PROMOTE_COLORS "update_joints promotion: submesh has colors but desc lacks them"
#define RENDERER_MSG_PROMOTE_UV1 "update_joints promotion: submesh has uv1 but desc lacks them"
#define RENDERER_MSG_PROMOTE_AUX "update_joints promotion: submesh has aux but desc lacks it"
#define RENDERER_MSG_PROMOTE_OUTLINE "update_joints promotion: submesh has outline normals but desc lacks them"
// Instances
#define RENDERER_MSG_BONES_BORROWED "set_bones: palette is borrowed; write it on its owner"
// Materials from assets
#define RENDERER_MSG_NO_PREPASS_RECORD                                                                         \
    "renderer: feature % draws an opaque material with the depth pre-pass on but records no DEPTH_PREPASS: its "  \
    "depth is missing (record DEPTH_PREPASS, or create the material skips_depth_prepass)"
#define RENDERER_MSG_TEXTURE_REF_TYPE \
    "material '%': property '%' references a % asset, not a texture -- value ignored"

#define RENDERER_TRANSPARENT_LIMIT 32768u
#define RENDERER_MAX_PASSES_PER_INSTANCE 5u
#define RENDERER_FRAME_SCOPES_MAX 48u
#define RENDERER_LIGHTING_SLOT_COUNT 14u

// Zero means default; renderer_init_desc_defaults resolves the defaults (W = max_submesh_instances).
struct RendererInitDesc {
    u32 sample_count;                   // 1; forced to 1 with gbuffer_enabled
    u32 alpha_coverage;                 // RENDERER_ALPHA_COVERAGE_MASK; 1 = hardware where supported
    u64 vertex_buffer_size;             // the geometry pool's default (8 MiB)
    u64 index_buffer_size;              // the geometry pool's default (4 MiB)
    u32 material_buffer_size;           // 262144 bytes
    u64 vertex_buffer_reserve_size;     // 0: no growth
    u64 index_buffer_reserve_size;      // 0: no growth
    u32 material_buffer_reserve_size;   // 0: no growth
    u8 buffer_reserve_mode;             // 2: growable buffers made at their full reserve
    u32 max_draw_buckets;               // 256
    u32 max_bones;                      // 1024
    u32 max_lights;                     // 0: no clustered-lights feature
    u32 max_decals;                     // the decals feature's default
    u32 max_submeshes;                  // 4096
    u32 max_submesh_instances;          // 8192 (W)
    u32 max_transform_records;          // W
    u32 max_batch_instances;            // 0: no batch pool
    u32 max_instance_batches;           // 64
    u32 max_visible_instances;          // W
    u32 max_passes_per_instance;        // 1; above 5 becomes 5
    u32 max_bone_palettes;              // max_model_instances
    u32 max_shadow_caster_instances;    // W
    u32 max_transparent_instances;      // max(W / 16, 1024); above 32768 clamped (logged)
    u8 model_instance_part_capacity;    // 8
    u32 max_materials;                  // 1024
    u32 max_models;                     // 256
    u32 max_model_instances;            // 1024
    u64 output_target;                  // GpuRenderTarget id; 0 = the swap chain
    u32 output_width, output_height;    // size of output_target (without one: the swap chain's, 1280 x 720)
    u32 shadows_enabled;
    ShadowSystemDesc shadow_settings;   // the "qv_shadows" feature's atlas, cascades and filter
    u32 scene_color_copy;
    f32 scene_copy_scale;               // 0.5; outside (0, 1]: 0.5 (not positive) or 1
    u32 bloom_enabled;
    u32 dof_enabled;
    u32 lens_flare_enabled;
    u32 god_rays_enabled;
    u32 exposure_enabled;
    u32 atmosphere_enabled;
    SkyAtmosphereParams atmosphere;     // used when bottom_radius_km < top_radius_km, else the Earth defaults
    u32 fog_enabled;
    u32 clouds_enabled;
    u32 ssr_enabled;
    SsrParams ssr_params;               // used when max_steps is non-zero, else the defaults
    u32 water_detail_enabled;
    WaterParams water;                  // used when wave_count is non-zero, else the defaults
    u32 reflection_probes_enabled;
    RendererReflectionProbesInitDesc reflection_probes;  // the "qv_reflection_probes" feature's sizes (zero: defaults)
    BloomParams bloom_params;           // zero: half-resolution start, 6 levels (width and height are the render size's)
    AutoExposureParams exposure_params; // used when limit_min_ev < limit_max_ev, else the defaults
    BlendshapeSystemDesc blendshapes;
    AssetSystem* assets;                // null: no material assets, hot reload or asset textures
    u32 gbuffer_enabled;
    u32 view_modes;
    f32 render_scale;                   // 1; above 1 becomes 1
    u32 depth_prepass;
    u32 gtao_enabled;                   // implies prepass_normals
    u32 prepass_normals;
    u32 upscale_no_hardware;
    u32 upscale_mobile;
    u32 upscale_desktop;
    u32 upscale_extra_input;
    u32 upscaling;                      // honoured only with gbuffer_enabled
    u32 upscale_quality;                // 5 is stored when upscaling is off
    f32 upscale_render_scale;           // positive: wins over render_scale
    u32 hardware_upscaler;
    u64 arena_reserve;                  // 64 MiB
};

struct RendererFrameDesc {
    const Camera* camera;  // may be null
    f32 clear_color[3];    // sRGB
    f32 clear_alpha;
    f32 frame_time;        // the caller's clock, seconds (see Time above)
    u32 no_clear;          // keep the targets' previous contents
};

struct RendererPhaseParams {
    const Camera* camera;
    u8 camera_block[64];
    u32 width, height;
    f32 frame_time;  // the frame desc's clock, seconds
    u32 phase;
    GpuTexture post_color;
    GpuTexture extra_input;
    GpuTexture gbuffer_color1, gbuffer_color2;
    GpuTexture upscaler_color5, upscaler_color3;
    GpuTexture scene_depth;
    GpuTexture scene_color;
    GpuTexture shadow_atlas_depth;
    u32 prepass_normals;
    GpuTexture structure_normals;
    u32 frame_counter;
    u32 shadow_view_count;
    i32 shadow_view_index;
    mat4 shadow_view_proj[4];
    f32 main_light_direction[3];
    u32 static_flag;
    u32 view_mask;
    vec4 shadow_bias[4];
    u8 shadow_view_records[4][96];
};

struct RendererPrepareParams {
    const Camera* camera;
    u32 output_width, output_height;
    f32 frame_time;  // the frame desc's clock, seconds
};

struct AssetMaterialPair {
    u64 asset;
    u64 material;
};

// Called with an instance's world bounds when a static shadow caster may have moved.
typedef void (*RendererCasterBoundsFn)(void* user, const aabb* bounds);
// The GPU texture made for a texture asset; a null texture when there is none (yet).
typedef GpuTexture (*RendererAssetTextureFn)(void* user, u64 asset);

struct Renderer {
    Arena* arena;  // "renderer: shared"
    Allocator allocator;
    RendererInitDesc desc;  // effective values
    RendererFeatureRegistry features;
    RendererPipelineRegistry pipelines;
    RendererMaterials materials;
    RendererGeometry* geometry;
    RendererDrawTemplates templates;
    RendererDrawBuckets buckets;
    RendererViewSettings view;
    RendererViewPassState view_pass;
    RendererPassLayout pass_layout;
    RendererSceneCopy scene_copy;
    RendererTransientPool transients;
    // Per instance slot: the material lists the materials walk (lent to RendererMaterials).
    u32* instance_next;
    u32* instance_prev;
    u64* instance_material;
    u64* projection_override;  // one bit per instance slot
    u32 projection_override_count;
    // Targets and buffers
    GpuRenderTarget output_target;  // 0 = the swap chain
    b32 has_output_target;
    f32 pixel_ratio;
    // The window as the frame last saw it (only without an output target): logical size and pixel ratio.
    u32 window_width, window_height;
    f32 window_pixel_ratio;
    GpuRenderTarget hdr_target;
    u32 hdr_color_count;
    GpuRenderTarget structure_target;
    GpuRenderTarget default_depth;
    GpuBuffer neutral_storage;  // "renderer: neutral storage block", 256 bytes
    // Modes settled at start-up
    u32 sample_count;
    u32 alpha_coverage;
    b32 gbuffer;
    b32 view_modes;
    b32 upscaling;
    u32 upscale_quality;
    b32 hardware_upscaler;
    b32 temporal_upscaler_active;
    b32 prepass_normals;
    b32 structure_separate;
    b32 prepass_runs;
    b32 depth_primed;
    u32 max_transparent_instances;
    u32 max_passes_per_instance;
    u32 batch_pool_size;
    u32 lighting_hashes[RENDERER_LIGHTING_SLOT_COUNT];
    u32 storage_block_hashes[8];
    u32 storage_block_count;
    f32 ev100;
    f32 exposure_multiplier;
    // Frame state
    u32 frame_counter;
    b32 prepared;
    b32 depth_resolved;
    u32 depth_resolve_count;  // resolves since start-up
    u32 current_phase;        // the current feature is features.current_feature
    u32 gpu_profiling;        // 0 off; 1 pass and feature scopes; 2 also per bucket and overlay feature
    u32 profile_level_seen;   // the "gpu_profile" level gpu_profiling last followed
    b32 opaque_profiled;      // the opaque pass is timed: HDR_OPAQUE features switch its scope
    b32 overlay_profiled;     // the overlay pass is timed per feature (profiling level 2)
    u32 active_counts[RENDERER_PHASE_COUNT];
    u32 depth_reader_mask;    // bit p: an active feature of phase p reads DEPTH
    b32 overlay_suspended;
    u32 transparent_draw_count;
    // What the last frame recorded, in order: pass scopes "g.%" and feature scopes "f.%".
    const char* frame_scopes[RENDERER_FRAME_SCOPES_MAX];
    u32 frame_scope_count;
    char frame_scope_text[RENDERER_FRAME_SCOPES_MAX][96];  // the names behind frame_scopes
    u32 depth_resolve_phase;  // phase before which the last frame resolved depth; RENDERER_PHASE_COUNT = none
    // Materials from assets
    AssetMaterialPair* asset_materials;
    u32 asset_material_count;
    u32 asset_material_capacity;
    RendererAssetTextureFn asset_texture;
    void* asset_texture_user;
    // Shadow cache notifications (the shadow provider's)
    RendererCasterBoundsFn caster_bounds_changed;
    void* caster_bounds_user;
    u8 active_render_lists;
    u64* bones_owned;  // one bit per instance slot: the palette is the instance's own
    RendererFeatureHandle final_feature;
    RendererFeatureHandle view_modes_feature;
    RendererVisibility* visibility;  // the frame's visible instance lists (renderer_visibility.h)
    RendererFrameSettings* settings;  // frame settings, named blocks, the lighting block, asset textures
    RendererCameraBlock camera_block;  // the last frame's camera and the override that replaces it
    struct RendererModelInstances* model_instances;  // renderer_models.h; made at the first model_instantiate
    struct RendererShadowFrame* shadow_frame;  // renderer_shadows.h: shadow views, buckets and passes
};

RendererInitDesc renderer_init_desc_defaults(const RendererInitDesc* desc);
// Never null; a null desc is the all-zero desc. Stops when gpu_init has not run.
Renderer* renderer_init(const RendererInitDesc* desc);
// Removes every feature, releases every store and target; the "rperf" command is unregistered.
void renderer_destroy(Renderer* r);

// Every lane of the current scope, once per frame. In a scope of one lane (the engine's frame) the
// geometry drain and the culling run as one lane job as wide as their size calls for (on this lane
// alone for small frames); a wide scope drains and culls on all its lanes.
void renderer_update(Renderer* r, const RendererFrameDesc* frame);
// A frame that is not drawn (main lane): the features' per-frame state advances as renderer_update
// would advance it (the sky's clock and clouds, read-backs that arrived), nothing is recorded for
// the frame's passes. The next frame drawn shows what it would after every frame drawn, but the
// auto exposure, which adapts over the time between the frames it measures.
void renderer_prepare_undrawn(Renderer* r, const RendererFrameDesc* frame);
void renderer_geometry_drain(Renderer* r);
void renderer_draw_frame(Renderer* r, const RendererFrameDesc* frame);
// Runs the record functions of one phase in list order (main lane).
void renderer_run_phase(Renderer* r, u32 phase, RendererPhaseParams* params);
// HDR_TRANSPARENT with its parameters (camera, main view block, render size, frame time), when it
// has active features; inside the transparent pass.
void renderer_run_transparent_phase(Renderer* r, const RendererFrameDesc* frame);
// Marks the start of the GPU timing scope `name` (the previous one ends there): a copy of the
// name joins the frame's scope list.
void renderer_note_scope(Renderer* r, const char* name);
// Resolves the HDR target's depth once per frame when it is multisampled.
void renderer_resolve_depth_once(Renderer* r);
// From an OVERLAY record fn: 1 (the pass ended, *out_target = the output target, 0 = the swap
// chain) when the overlay pass is open and not suspended, else 0.
u32 renderer_overlay_suspend(Renderer* r, u64* out_target);
// Fatal unless suspended; reopens the output keeping its contents.
void renderer_overlay_resume(Renderer* r);
// Inside the overlay pass: ends it, switches the timing scope to `name` and reopens the output
// keeping its colour and depth.
void renderer_overlay_scope(Renderer* r, const char* name);

// Features (main lane): the per-frame check of pipelines and enable functions.
void renderer_features_update(Renderer* r);
u32 renderer_phase_feature_count(const Renderer* r, u32 phase);
u32 renderer_feature_count(const Renderer* r);
u32 renderer_feature_reads(const Renderer* r);
u64 renderer_find_storage_buffer(const Renderer* r, u32 name_hash);

// Submeshes
u64 create_submesh(Renderer* r, const SubMeshDesc* desc);
void update_joints(Renderer* r, u64 submesh, const SubMeshDesc* desc);
void renderer_destroy_submesh(Renderer* r, u64 submesh);
GpuBuffer renderer_geometry_vertex_buffer(Renderer* r);
u32* renderer_geometry_vertex_data(Renderer* r);

// Instances
struct RendererInstanceUpdate {
    u32 set_transform;
    RendererTransform transform;
    u32 set_visible;
    u32 visible;
    u32 set_casts_shadow;
    u32 casts_shadow;
};
u64 renderer_instantiate(Renderer* r, const RendererInstanceDesc* desc);
void renderer_destroy_instance(Renderer* r, u64 instance);
// What every destruction path does before the slot is freed (reports, template, material list, bits).
void renderer_instance_leaving(Renderer* r, u64 instance);
RendererInstance* renderer_get_instance(Renderer* r, u64 instance);
void renderer_set_instance_transform(Renderer* r, u64 instance, const RendererTransform* transform);
// An instance's state as the sync from its entity writes it: the transform only when not null.
struct RendererInstanceState {
    u32 visible;
    u32 casts_shadow;
    i16 sort_priority;
    const RendererTransform* transform;
};
#define RENDERER_MOVES_MAX 64u
// Transform records moved by renderer_write_instance_local, waiting for renderer_publish_moves.
struct RendererMoves {
    u32 records[RENDERER_MOVES_MAX];
    u32 count;
};
// The visibility, shadow casting, sort priority and transform calls of one instance that several
// lanes may make at once for different instances, without a lock: only the instance's own records
// change, and a moved transform record is appended to moves (which must have room). Its upload
// range and motion wait for renderer_publish_moves, which the caller runs under its write lock.
// Returns 0, writing nothing, for an instance with the static shadow flag: its bounds reach the
// shadow cache, so the caller makes the plain calls under its lock.
b32 renderer_write_instance_local(Renderer* r, u64 instance, const RendererInstanceState* state, RendererMoves* moves);
void renderer_publish_moves(Renderer* r, RendererMoves* moves);
void renderer_set_instance_visible(Renderer* r, u64 instance, u32 visible);
void renderer_set_instance_cast_shadows(Renderer* r, u64 instance, u32 casts);
void renderer_set_instance_static_shadow(Renderer* r, u64 instance, u32 is_static);
void renderer_set_instance_material(Renderer* r, u64 instance, u64 material);
void renderer_set_instance_sort_priority(Renderer* r, u64 instance, i16 priority);
void renderer_set_instance_projection_override(Renderer* r, u64 instance, u32 on);
void renderer_set_instance_render_lists(Renderer* r, u64 instance, u8 mask);
// The passes of its material the instance draws in: bit 0 the base pass, bit k extra pass k - 1
// (stored as given; shadow and depth draws do not read it).
void renderer_set_instance_pass_mask(Renderer* r, u64 instance, u8 mask);
// Draw-data word 14 bits 24..31 (0xFF when made), uploaded with the instance's record.
void renderer_set_instance_draw_byte(Renderer* r, u64 instance, u8 value);
void renderer_set_instance_bones(Renderer* r, u64 instance, const f32* matrices, u32 count);
void renderer_update_instance(Renderer* r, u64 instance, const RendererInstanceUpdate* update);
u64 renderer_get_instance_material(Renderer* r, u64 instance);
u32 renderer_get_instance_template(Renderer* r, u64 instance);
b32 renderer_instance_uses_projection_override(const Renderer* r, u32 slot);

// Materials
u64 renderer_create_material(Renderer* r, const MaterialDesc* desc);
// Copy on write: the handle's record made private (clones re-template the instances); null when stale.
RendererMaterial* renderer_material_edit(Renderer* r, u64 material);
RendererMaterialRef* renderer_material_ref_get(Renderer* r, u64 material);
// Applies a cooked material's values; 0 when a texture reference is not resolved or not ready yet.
u32 renderer_apply_material_properties(Renderer* r, u64 material, AssetSystem* assets, const MaterialBlobAsset* blob);
void renderer_register_asset_material(Renderer* r, u64 asset, u64 material);
// The renderer's material for a material asset (handle with a generation) or for a blob alone
// (asset 0): made once per asset from the blob with its values and textures, registered and kept
// for hot reload; 0 when the blob makes none. A texture not ready yet is bound by the next
// renderer_reload_dirty_materials.
u64 renderer_material_for_asset(Renderer* r, AssetSystem* assets, u64 asset, const MaterialBlobAsset* blob);
u64 renderer_find_asset_material(Renderer* r, u64 asset);
// Releases the material registered for a material asset and forgets the pair; nothing when none.
void renderer_release_asset_material(Renderer* r, u64 asset);
void renderer_track_material_asset(Renderer* r, u64 material, u64 asset, u32 version);
void renderer_set_material_asset(Renderer* r, u64 material, u64 asset);
u64 renderer_get_material_asset(Renderer* r, u64 material);
void renderer_reload_dirty_materials(Renderer* r, AssetSystem* assets);
void renderer_reapply_material_asset(Renderer* r, AssetSystem* assets, u64 asset);
// Once per frame (renderer_update): materials idle since the last frame rejoin deduplication.
void renderer_merge_idle_materials(Renderer* r);

// From a record function: applies the material's pipeline, the shared uniform blocks, its draw
// parameters and its buffers and textures through `bindings`; 0 for a stale handle.
u32 renderer_bind_material(Renderer* r, u64 material, GpuBindings* bindings);
// The 16-byte draw parameters (the material's first data word, then zeros) into every slot of the
// row bound to _DrawParams; a null material gives word 0.
void renderer_apply_draw_params(const RendererPipelineRecord* row, const RendererMaterial* material);
struct MaterialPipelineState {
    u32 valid, depth_test, depth_write, is_transparent, cull_mode, status;
};
MaterialPipelineState renderer_material_pipeline_state(Renderer* r, u64 material);
u64 renderer_material_binding_id(const RendererMaterial* material);
u64 renderer_material_ext_binding_id(const RendererMaterial* material);
// Copies bytes of the property's words from the CPU copy of the material data; 0 when stale or no property.
u32 renderer_material_read_property(Renderer* r, u64 material, const MaterialProperty* property, void* dst, u32 bytes);
// Writes the kept value of every named property without a semantic through its setter.
void renderer_material_reapply_values(Renderer* r, u64 material);
u32 renderer_material_data_offset(Renderer* r, u64 material);
// extra_pass_count + 1 with *out_shared the material's shared record, or 0 (null) for a stale handle.
u32 renderer_material_pass_count(Renderer* r, u64 material, const RendererMaterial** out_shared);
u32 renderer_material_extra_pass_count(Renderer* r, u64 material);
GpuBuffer renderer_material_data_buffer(Renderer* r);
u32 renderer_material_count(const Renderer* r);
u32 renderer_material_record_count(const Renderer* r);
void renderer_material_counts(const Renderer* r, u32* live, u32* capacity);

// Adapts a pipeline description in place to the targets of the pass a phase records into.
void renderer_pipeline_desc_for_phase(const Renderer* r, u32 phase, GpuPipelineDesc* desc);

struct RendererSubmeshInfo {
    u32 vertex_first;
    u32 words_per_vertex;
    u32 index_first;
    u32 index_count;
    f32 bounds_min[3];
    f32 bounds_size[3];
    u32 format_flags;  // bit 0 uv1, 1 16-bit joints, 2 colours, 3 half-float colours, 4 aux, 5 outline normals
};
// All zero for a stale or null handle.
void renderer_get_submesh_info(Renderer* r, u64 submesh, RendererSubmeshInfo* out);
b32 renderer_gbuffer_enabled(const Renderer* r);
f32 renderer_get_exposure_ev100(const Renderer* r);
GpuBuffer renderer_geometry_index_buffer(Renderer* r);
u16* renderer_geometry_index_data(Renderer* r);

u32 renderer_draw_template_count(const Renderer* r);
u32 renderer_draw_template_live_count(const Renderer* r);
// 1 when every live draw template's base row, shadow row (when it has one) and its material's
// extra-pass rows have all their external storage buffers.
b32 renderer_draw_templates_buffers_ready(Renderer* r);
// The statistics of the last prepare (renderer_visibility.h).
const struct RendererPrepareStats* renderer_prepare_stats(const Renderer* r);
// The HDR target's sample count.
u32 renderer_get_sample_count(const Renderer* r);

struct RendererDeviceInfo {
    u32 mobile;         // 0 on this platform
    u32 adapter_kind;   // GpuAdapterKind
    u64 video_memory;   // bytes
    u64 output_pixels;  // output width x output height, in pixels
    u32 gpu_tier;       // gpu_tier_classify: 0 unknown, 1..4
};
void renderer_get_device_info(RendererDeviceInfo* out, const Renderer* r);
