// The renderer's per-frame inputs and the services around them: directional lights, exposure,
// quality and render scale, the temporal sources (jitter, main light, shadow provider), the scene
// uniform block, the named uniform blocks features feed pipelines with, the `_QvLighting` block
// assembled from fourteen of them, the render size, the asset-texture cache and transient targets.
//
//   RendererDirectionalLight sun = {};  sun.direction[1] = -1;  sun.color[0] = sun.color[1] = sun.color[2] = 1;
//   sun.intensity = 3;
//   renderer_set_directional_lights(r, &sun, 1);
//   renderer_set_uniforms(r, fog_feature, "_QvFogInput", &fog, sizeof fog);   // a lighting slot
//   GpuUniformRef lighting = renderer_lighting_uniforms(r);                   // once per GPU frame
//
// Main thread unless an operation says otherwise. The record lives behind Renderer::settings.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/gpu_tier.h"
#include "qv/src/engine/rendering/post_processing.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/renderer_target_layout.h"
#include "qv/src/lib/math_types.h"

struct Renderer;
struct RendererMaterial;
struct RendererPipelineRecord;
struct RendererViewUniforms;
struct AssetSystem;

// Frame settings
#define RENDERER_MSG_MAX_LIGHTS "max 4 directional lights, got %"
#define RENDERER_MSG_DEBUG_VIEW_CALLER "renderer_set_debug_view: call it from a record fn"
#define RENDERER_MSG_EXPOSURE_CALLER "renderer_set_exposure_ev100: outside draw_frame"
#define RENDERER_MSG_SHARPEN_CALLER "renderer_set_final_sharpen: only from an AFTER_RESOLVE record fn"
#define RENDERER_MSG_POST_COLOR_CALLER "renderer_set_post_color: only from an AFTER_RESOLVE record fn"
#define RENDERER_MSG_JITTER_CALLER "renderer_set_jitter_source: outside draw_frame"
#define RENDERER_MSG_JITTER_STALE "renderer_set_jitter_source: stale feature handle"
#define RENDERER_MSG_MAIN_LIGHT_CALLER "renderer_set_main_light_source: outside draw_frame"
#define RENDERER_MSG_MAIN_LIGHT_SLOT "renderer_set_main_light_source: the feature does not provide the MAIN_LIGHT slot"
#define RENDERER_MSG_OVERRIDE_CALLER "renderer_set_projection_override: outside draw_frame"
#define RENDERER_MSG_OVERRIDE_RANGE \
    "renderer_set_projection_override: fov_degrees in [0, 180) and depth_range in [0, 1), got % and %"
#define RENDERER_MSG_QUALITY_CALLER "renderer_set_quality: main thread, outside draw_frame"
#define RENDERER_MSG_UPSCALE_NOT_ENABLED "renderer_set_upscale_quality: upscaling not enabled at init"
#define RENDERER_MSG_OUTPUT_CALLER "renderer_set_output: outside draw_frame"
#define RENDERER_MSG_SCENE_COPY_CALLER "renderer_set_scene_color_copy: outside draw_frame"
#define RENDERER_MSG_SHADOW_CALLER "renderer_set_shadow_provider: outside draw_frame"
#define RENDERER_MSG_SHADOW_REFUSED \
    "renderer_set_shadow_provider: needs shadows_enabled, a live feature providing SHADOW, fit, apply and 1..% views"
#define RENDERER_MSG_SHADOW_MISMATCH \
    "renderer_set_shadow_provider: % must match the atlas format and fit the % views the caster buffers were sized for"
#define RENDERER_MSG_UNIFORMS_STALE "renderer_set_uniforms: stale feature handle for block %"
#define RENDERER_MSG_UNIFORMS_SLOT_SIZE "renderer_set_uniforms: % is % bytes in _QvLighting, set with %"
#define RENDERER_MSG_UNIFORMS_OWNER "renderer_set_uniforms: block % belongs to feature %, not %"
// Named blocks and services
#define RENDERER_MSG_BLOCK_TOO_SMALL "renderer: named uniform block % set with % bytes, pipeline declares %"
#define RENDERER_MSG_BLOCK_PADDED \
    "renderer: named uniform block % set with % bytes, pipeline declares %: bound padded with zeros"
#define RENDERER_MSG_BLOCK_UNSET \
    "renderer: uniform block (name hash %) is declared by a pipeline but no feature sets it: bound as zeros"
#define RENDERER_MSG_R16_SIZE "renderer: R16 texture is % bytes, expected %x%"
#define RENDERER_MSG_OVERLAY_NOT_SUSPENDED "renderer_overlay_resume without renderer_overlay_suspend"

#define RENDERER_MAX_DIRECTIONAL_LIGHTS 4u
// Bit numbers of the lighting-slot roles (RENDERER_LIGHTING_SHADOW is 1 << 1, _MAIN_LIGHT 1 << 2).
#define RENDERER_LIGHTING_BIT_SHADOW 1u
#define RENDERER_LIGHTING_BIT_MAIN_LIGHT 2u
#define RENDERER_SCENE_BLOCK_BYTES 720u
#define RENDERER_LIGHTING_BLOCK_BYTES 1328u
#define RENDERER_BLOCK_NAME_BYTES 64u
// Words of the scene block (_SceneParams) these setters write.
#define RENDERER_SCENE_WORD_TIME 67u
#define RENDERER_SCENE_WORD_COPY_DEPTH 68u   // i32 descriptor of the scene copy's depth, -1 = none
#define RENDERER_SCENE_WORD_DEPTH 69u        // descriptor of the HDR target's depth
#define RENDERER_SCENE_WORD_HALVES 71u       // bone palette current and previous half, blendshape weights too
#define RENDERER_SCENE_WORD_SIZE 77u         // render width and height
#define RENDERER_SCENE_WORD_PLANES 79u       // near and far plane
#define RENDERER_SCENE_WORD_SAMPLES 81u      // a view pass's sample count
#define RENDERER_SCENE_WORD_OTHER_VIEW 82u   // 1 in a view pass of another view than the main one
#define RENDERER_SCENE_WORD_LOD_BIAS 75u
#define RENDERER_SCENE_WORD_EXPOSURE 76u
#define RENDERER_SCENE_WORD_VIEW_MODE 83u  // the shader view mode, else the debug view (1..3)
#define RENDERER_SCENE_WORD_LIGHTS 84u     // 8 words a light: direction, 0, linear colour, intensity
#define RENDERER_SCENE_WORD_AMBIENT 116u   // linear colour, then ambient intensity x exposure
#define RENDERER_SCENE_WORD_LIGHT_COUNT 120u

struct RendererDirectionalLight {
    f32 direction[3];
    f32 color[3];  // sRGB
    f32 intensity;
    u32 cast_shadows;
    f32 shadow_strength;     // each shadow value only when above 0
    f32 shadow_bias;
    f32 shadow_normal_bias;
    f32 source_angle_deg;    // the light's angular size; sets the shadow light size
};

// valid 1; the whole record zero when there is no directional light.
struct RendererMainLight {
    u32 valid;
    f32 direction[3];
    f32 color[3];  // linear
    f32 intensity;
};

struct RendererProjectionOverride {
    f32 fov_degrees;  // [0, 180)
    f32 depth_range;  // [0, 1)
};

struct RendererSceneSettings {
    f32 ambient_color[4];  // sRGB; the fourth component passes unconverted
    f32 ambient_intensity;
    f32 shadow_color[4];   // sRGB; the fourth component passes unconverted
    u32 shadow_cascade_count;
    f32 shadow_cascade_splits[3];
    f32 max_shadow_distance;
    u32 shadow_filter;     // 0 keeps the shadow feature's filter
    f32 shadow_fit_bounds[6];  // min xyz, max xyz; all zero = no fit
    GpuTexture env_cubemap;    // empty: the sky keeps its environment
    f32 env_intensity;
    f32 env_specular_intensity;
    u32 env_specular_override;
    f32 skybox_intensity;
};

// What the shadow feature and the sky feature read from the scene settings and the shadow light
// (they take these values through their setters when they are part of the build).
struct RendererShadowState {
    f32 strength, bias, normal_bias;  // each kept while a light gives a value not above 0
    f32 light_size;                   // tan(source angle x pi / 360), 0 for no angle
    f32 color[4];                     // linear, fourth component as given
    u32 cascade_count;
    f32 cascade_splits[3];
    f32 max_distance;
    u32 filter;
    f32 fit_bounds[6];
    GpuTexture env_cubemap;
    f32 env_intensity, env_specular_intensity, skybox_intensity;
};

// The shadow views a provider's fit fills for the frame (the renderer keeps the main lane's copy).
struct RendererShadowViews {
    u32 view_count;            // 0 when no fit ran or there is no shadow light
    u32 cell_size;             // texels per side of one atlas cell
    mat4 view_proj[4];         // world -> the view's clip space
    vec4 frustum[4][6];        // caster planes, inside where n . p + d >= 0
    f32 viewport[4][6];        // x, y, width, height, min depth, max depth (atlas pixels)
    vec4 bias[4];              // depth bias, normal bias, 0, 0
    f32 world_size[4];         // shadow level of detail: the view's extent in world units
    u32 resolution[4];         // texels per side of the view's tile
    mat4 light_basis;          // rows: light-space x, y, depth
    vec4 inner_rects[4];       // {min x, min y, max x, max y} in light space; views 1..3 are read
    u32 inner_mask;            // views whose inner rectangle is valid
    u32 valid_cached;          // views whose cached static content stays valid this frame
    u32 rebuilt_cached;        // views whose cached static content is redrawn this frame
};

typedef void (*RendererShadowFitFn)(void* user, const Camera* camera, const RendererMainLight* light,
                                    RendererShadowViews* out, void* scratch);
typedef void (*RendererShadowApplyFn)(void* user, void* scratch);  // scratch null: no shadows this frame
typedef void (*RendererShadowBoundsFn)(void* user, const f32 bounds[6]);
typedef void (*RendererShadowInvalidateFn)(void* user, i32 view);  // -1 = everything

struct RendererShadowProviderDesc {
    void* user;
    u64 atlas_target;
    u32 atlas_depth_format;
    u32 view_count;  // 1..4
    u32 scratch_size;  // bytes of the per-frame scratch handed from fit to apply
    RendererShadowFitFn fit;
    RendererShadowApplyFn apply;
    u64 static_target;  // the static cache render target; 0 = no cache
    RendererShadowBoundsFn caster_bounds_changed;
    RendererShadowInvalidateFn invalidate_all;
};

// The main light fn returns three colour factors for directional light 0.
typedef void (*RendererMainLightFn)(void* user, const RendererMainLight* light, const Camera* camera, f32 out_factors[3]);

// One named uniform block (one per distinct name).
struct RendererNamedBlock {
    u32 name_hash;
    u32 size;
    i32 owner;  // feature slot index; -1 = the renderer
    u32 warned; // a too-small feature block was reported
    u8* data;
    u8* fallback;  // contents while the owning feature is inactive; null = none
    char name[RENDERER_BLOCK_NAME_BYTES];
};

struct RendererAssetTexture {
    u64 asset;
    GpuTexture texture;
};

struct RendererFrameSettings {
    // Scene block
    u32 scene[RENDERER_SCENE_BLOCK_BYTES / 4];
    b32 scene_dirty;
    GpuUniformRef scene_ref;
    // Directional lights
    u32 light_count;
    f32 light_intensity[RENDERER_MAX_DIRECTIONAL_LIGHTS];
    f32 light_color[RENDERER_MAX_DIRECTIONAL_LIGHTS][3];
    i32 shadow_light;
    f32 ambient_intensity;
    u32 lighting_changes;  // counts the changes of the picture's global lighting (renderer_note_lighting_change)
    RendererShadowState shadow;
    // Per-frame images and values
    GpuTexture debug_view;
    f32 sharpen_amount;
    u32 sharpen_mode;
    GpuTexture post_color;
    RendererJitter jitter;  // the jitter source (feature, fn, user data) and its last offsets
    RendererFeatureHandle main_light_feature;
    RendererMainLightFn main_light_fn;
    void* main_light_user;
    u32 override_on;
    f32 override_fov_degrees, override_depth_range;
    // View constants
    b32 prev_valid;  // cleared at start-up and by a camera cut; set by every renderer_view_constants
    mat4 saved_view_proj, saved_override_view_proj;
    f32 view_params[3];  // depth offset, 1 / depth range, field-of-view divisor
    // Shadow provider
    RendererShadowProviderDesc shadow_provider;
    RendererFeatureHandle shadow_provider_feature;
    b32 shadow_provider_fixed;
    u32 shadow_atlas_format;
    u32 shadow_view_count;
    // Output
    u64 final_material;    // renderer_set_final_material; the built-in one at start-up
    u64 final_builtin;     // "standard_final"
    u64 final_builtin_fx;  // "standard_final_fx"
    u64 final_builtin_plain[2];  // "standard_final_plain", "standard_final_plain_bloom"
    GpuTexture final_depth;  // the final pass's depth input this frame
    GpuPipeline prepass_pipeline;  // the depth pre-pass's, made at start-up when the pre-pass runs
    GpuPipeline scene_copy_pipeline;  // the scene-colour copy's blit, made at the first copy
    b32 draw_stats_logged;         // the heavy buckets were listed once (profiling level 2)
    GpuTexture final_scene_color;  // the debug view, else the post colour image (draw frame)
    u32 final_debug_flag;  // a debug view is set or the view mode is 1, 2 or 3
    // Named blocks, the lighting block
    RendererNamedBlock* blocks;
    u32 block_count, block_capacity, block_max;
    u8 lighting[RENDERER_LIGHTING_BLOCK_BYTES];
    b32 lighting_dirty;
    b32 lighting_built;
    GpuUniformRef lighting_ref;
    const RendererViewUniforms* view_uniforms;  // a view pass's own blocks while it draws; null = the frame's
    // Asset textures
    RendererAssetTexture* textures;
    u32 texture_count, texture_capacity, texture_max;
    AssetSystem* assets;
    // View modes (renderer_view_modes.h)
    u32 view_mode;
    GpuPipeline view_pipelines[3];  // overdraw, wireframe, surface (normals and lod)
    GpuPipeline view_composite;
    GpuRenderTarget view_target;  // this frame's, kept from AFTER_RESOLVE to OVERLAY
    RendererView main_view;       // the frame's camera view, filled when the frame starts
    RendererViewHistory main_history;
    PostProcessingParams post;    // renderer_set_post_processing
    GradeLut grade;               // the colour grade's LUT, made at start-up
};

// Start-up and teardown (renderer_init / renderer_destroy).
void renderer_settings_init(Renderer* r);
void renderer_settings_release(Renderer* r);

// Frame settings
void renderer_set_debug_view(Renderer* r, GpuTexture texture);
void renderer_set_directional_lights(Renderer* r, const RendererDirectionalLight* lights, u32 count);
void renderer_set_exposure_ev100(Renderer* r, f32 ev100);
void renderer_set_final_sharpen(Renderer* r, f32 amount, u32 mode);
void renderer_set_post_color(Renderer* r, GpuTexture texture);
void renderer_set_jitter_source(Renderer* r, RendererFeatureHandle feature, RendererJitterFn fn, void* user);
void renderer_set_main_light_source(Renderer* r, RendererFeatureHandle feature, RendererMainLightFn fn, void* user);
void renderer_set_projection_override(Renderer* r, const RendererProjectionOverride* value);
void renderer_set_quality(Renderer* r, u32 level);
void renderer_set_upscale_quality(Renderer* r, u32 quality);
void renderer_set_render_scale(Renderer* r, f32 scale);
void renderer_set_scene_color_copy(Renderer* r, u32 enabled);
void renderer_set_shadow_provider(Renderer* r, RendererFeatureHandle feature, const RendererShadowProviderDesc* desc);
void renderer_set_temporal_mip_bias(Renderer* r, f32 bias);
void renderer_set_uniforms(Renderer* r, RendererFeatureHandle feature, const char* name, const void* data, u32 size);
void renderer_set_uniforms_wrap(Renderer* r, RendererFeatureHandle feature, const char* name, const void* data, u32 size);
void renderer_set_scene_settings(Renderer* r, const RendererSceneSettings* settings);
// Draws into target (0: the swap chain) of width x height (0 x 0 keeps the size); the final pass
// is remade for the new output's format. Outside draw_frame.
void renderer_set_output(Renderer* r, u64 target, u32 width, u32 height);
// Starts the final pass's pipelines for the output's format: the final material's and, with the
// built-in one, its effects form's (start-up, renderer_set_output, renderer_set_final_material).
void renderer_make_final_pipeline(Renderer* r);
void renderer_set_active_render_lists(Renderer* r, u8 mask);
u8 renderer_get_active_render_lists(const Renderer* r);
u32 renderer_get_quality(const Renderer* r);
// A change that alters the whole picture at once (the lights, the ambient light, the sky, the
// quality level) is counted; accumulating features compare the count with the one they last saw
// and start their history again, so the change shows on its first frame. The setters concerned
// note their own changes.
void renderer_note_lighting_change(Renderer* r);
u32 renderer_lighting_changes(const Renderer* r);
u32 renderer_get_upscale_quality(const Renderer* r);
b32 renderer_upscaling_enabled(const Renderer* r);
f32 exposure_from_ev100(f32 ev100);
f32 renderer_get_exposure(const Renderer* r);
// sRGB to linear, per channel.
f32 renderer_srgb_to_linear(f32 c);

// The final pass
#define RENDERER_FINAL_PARAMS_BYTES 240u
// The built-in final materials ("standard_final", "standard_final_fx" and the two plain forms);
// start-up.
void renderer_final_materials_init(Renderer* r);
// The material the final pass draws with; a handle of generation 0 selects the built-in one, a
// stale handle changes nothing.
void renderer_set_final_material(Renderer* r, u64 material);
// 1 when the parameters use an effect only "standard_final_fx" draws (canvas, chromatic
// aberration, post-tonemap vignette, edge tints, desaturation, flash, fade, grain, dither, speed
// blur, the NaN check).
b32 renderer_post_processing_needs_fx(const PostProcessingParams* params);
// Sets the final pass's depth input to the HDR target's depth (resolved once this frame first when
// multisampled and the final material is not the built-in one).
void renderer_final_depth_input(Renderer* r);
// The 64-bit key of the current output format (the swap chain's, or the output target's format
// and whether it has depth).
u64 renderer_final_pipeline_key(const Renderer* r);
// The pipeline of a row for the current output format: made on first use (no depth test or
// write, no culling, one sample, the output's colour format) and kept in the row.
GpuPipeline renderer_final_pipeline(Renderer* r, u32 pipeline_row);
// The body of qv_final at OVERLAY, inside the output pass: the final material over the scene
// colour, the grade LUT and the depth input, one full-screen triangle. Nothing while its
// pipeline compiles.
void renderer_final_pass(Renderer* r, GpuTexture scene_color, f32 sharpen_amount, u32 sharpen_mode, u32 debug_flag);

// Lighting block and light queries
GpuUniformRef renderer_lighting_uniforms(Renderer* r);
// A lighting slot's bytes ("_QvFogInput", "_QvBloomInput", ...) as this frame's lighting block
// holds them, the block built first when stale; null for a name that is no slot.
const u8* renderer_lighting_slot(Renderer* r, const char* name);
u32 renderer_find_lighting_block(const Renderer* r, u32 name_hash);  // slot 0..13, else ~0u
// The first in-use feature whose lighting slots have bit number `bit` (1..7); 0 otherwise.
RendererFeatureHandle renderer_find_lighting_slot_provider(const Renderer* r, u32 bit);
RendererMainLight renderer_get_main_light(const Renderer* r);
// The lighting terms of the lit shaders (QV_LIT_* of qv/shaders/qv_lighting.hlsli, same bits).
enum RendererLitTerm : u32 {
    RENDERER_LIT_DECALS = 1u,
    RENDERER_LIT_SHADOW = 2u,
    RENDERER_LIT_AO = 4u,
    RENDERER_LIT_CLOUD_SHADOW = 8u,
    RENDERER_LIT_CLOUDS = 16u,
    RENDERER_LIT_SSR = 32u,
    RENDERER_LIT_CLUSTERS = 64u,
    RENDERER_LIT_FOG = 128u,
    RENDERER_LIT_ENV = 256u,
    RENDERER_LIT_SKY_SH = 512u,
    RENDERER_LIT_NO_SKY_SH = 1024u,
    RENDERER_LIT_ALL = 0xFFFFFFFFu,
};
// The lighting terms whose run-time tests in the lit shaders can pass with the lighting block last
// built by renderer_lighting_uniforms: a clear bit's term is skipped by every pixel that reads
// this block.
u32 renderer_lit_terms(const Renderer* r);
RendererMainLight renderer_get_main_light_disk(const Renderer* r);
void renderer_request_render_size_update(Renderer* r);

// Render size
#define RENDERER_MSG_UPSCALER_CLAMP \
    "renderer: render size %x% is outside the hardware upscaler's %x%..%x% for %x%, clamped to %x%"
struct RendererSizeRange {
    u32 min_width, min_height, max_width, max_height;
};
struct RendererSizeInput {
    u32 output_width, output_height;  // output pixels (output size x pixel ratio)
    b32 upscaling;
    u32 upscale_quality;              // 0..4 the ratio table, 5 = render_scale
    f32 render_scale;
    u32 optimal_width, optimal_height;        // the hardware upscaler's size for the quality; 0 = none
    const RendererSizeRange* upscaler_range;  // the hardware upscaler's input range; null = none
    b32 clamp_to_output;              // applied only off the temporal upscale path
    b32 temporal_path;
};
// The render size for the inputs (each side at least 1); the range clamp is a warning.
void renderer_render_size_for(const RendererSizeInput* in, u32* out_width, u32* out_height);
// Recomputes the renderer's render size, effective scale and mip bias (creation and resize).
void renderer_compute_render_size(Renderer* r);
// Applies a pending resize outside draw_frame, then the render size.
void renderer_get_render_size(Renderer* r, u32* width, u32* height);
f32 renderer_get_render_scale(const Renderer* r);
// Per frame at the start of draw_frame: clears the debug view, post colour and sharpen; writes the
// exposure, light and size words of the scene block.
void renderer_settings_frame_begin(Renderer* r, const Camera* camera);

// View constants
#define RENDERER_SCENE_WORD_OVERRIDE 124u  // jittered, plain and previous override view-projections
#define RENDERER_SCENE_WORD_OVERRIDE_PARAMS 172u
// The camera's projection, offset by the jitter source when one is installed (its two jitter
// values kept, else 0).
mat4 renderer_jittered_projection(Renderer* r, const Camera* camera);
// The view matrices, the camera position and the projection-override set of the scene block.
void renderer_view_constants(Renderer* r, const Camera* camera, const mat4* jittered_proj);
void renderer_get_view_params(f32 out[3], const Renderer* r);
// The next frame uses its own view-projection as the previous one (the main view starts a new
// history); every feature's camera_cut is called. Outside draw_frame.
void renderer_settings_camera_cut(Renderer* r);

// Scene block: the frame's reference (uploaded at most once per GPU frame unless written), and
// the words for writing (raising the dirty flag).
GpuUniformRef renderer_scene_uniforms(Renderer* r);
u32* renderer_scene_block(Renderer* r);
// A camera matrix (column-major) into 16 words of a scene block, row by row as the shaders read it.
void renderer_scene_write_matrix(u32* scene, u32 word, const mat4* m);

// The blocks a view pass draws with in place of the frame's (renderer_draw_instances sets them
// in RendererFrameSettings::view_uniforms while it draws).
struct RendererViewUniforms {
    GpuUniformRef scene;
    GpuUniformRef lighting;
};
// Binds the shared uniform blocks of a pipeline row, slot by slot after its semantic: the scene
// block (MAT_UB_SCENE), the lighting block (MAT_UB_LIGHTING) and the named blocks (MAT_UB_NAMED,
// the owner's bytes, or the fallback while the owner is inactive). Other semantics are the
// caller's. Inside a pass, with the row's pipeline applied.
void renderer_apply_shared_uniforms(Renderer* r, const RendererPipelineRecord* row);
// The scene block into one uniform slot.
void renderer_apply_scene_uniforms(Renderer* r, u32 slot);
// Exposure and light constants of the frame: writes the per-frame words, returns ambient x exposure.
f32 renderer_update_exposure_lights(Renderer* r, const Camera* camera);

// Named uniform blocks
void renderer_declare_uniform_block(Renderer* r, const char* name, const void* data, u32 size);
// The record bound for a pipeline's named block of `size` bytes (never null).
RendererNamedBlock* renderer_named_uniform_block(Renderer* r, u32 name_hash, u32 size);
// The bytes bound for a record: the fallback while its owner is inactive, else its data.
const u8* renderer_named_block_bytes(const Renderer* r, const RendererNamedBlock* block);

// Asset textures (the asset-release hooks are registered at start-up when the renderer has assets).
GpuTexture renderer_texture_for_asset(Renderer* r, AssetSystem* assets, u64 asset);
b32 renderer_texture_ready(Renderer* r, AssetSystem* assets, u64 asset);
u32 renderer_cached_texture_count(const Renderer* r);
GpuTexture renderer_cached_texture_at(const Renderer* r, u32 index, u64* out_asset);
u32 renderer_texture_bindless_index(u32 kind, GpuTexture texture);
// Destroys the GPU texture made for a texture asset and forgets the pair; nothing when none.
void renderer_drop_texture(Renderer* r, u64 asset);
// Registers the asset-release hooks below for model, material and texture blobs (start-up, when
// the renderer has an asset system; renderer_settings_release removes them).
void renderer_register_asset_hooks(Renderer* r, AssetSystem* assets);
// Asset-release hooks (user = the renderer): the model made from the asset, the material made
// for it, the cached texture.
void renderer_asset_hook_model(AssetSystem* assets, u64 asset, void* renderer);
void renderer_asset_hook_material(AssetSystem* assets, u64 asset, void* renderer);
void renderer_asset_hook_texture(AssetSystem* assets, u64 asset, void* renderer);

// Phases and readiness
void renderer_get_phase_target_layout(RendererTargetLayout* out, const Renderer* r, u32 phase);
// An active feature of the phase whose view mask meets the active render lists and whose
// per-phase enable fn (when set) agrees.
b32 renderer_phase_has_work(const Renderer* r, u32 phase);
// The HDR depth, resolved once first when a depth reader of the phase needs the MSAA resolve.
GpuTexture renderer_phase_depth_texture(Renderer* r, u32 phase);
b32 renderer_pipeline_ready_or_none(GpuPipeline pipeline);
// 1 when every external storage slot of the row has a buffer: the material's of that name, else
// one a feature published or the renderer's named storage block; a row out of range counts as 1.
b32 renderer_external_buffers_ready(Renderer* r, u32 pipeline_row, const RendererMaterial* material);
// 1 when the renderer's own pipelines, every pipeline row with its target variants and every
// enabled feature's required pipelines are compiled, and no feature waits for a quality change.
b32 renderer_pipelines_ready(Renderer* r);

// Post-processing: replaced whole (any time); the stored record (start values until set).
void renderer_set_post_processing(Renderer* r, const PostProcessingParams* params);
const PostProcessingParams* renderer_get_post_processing(const Renderer* r);

// The alpha-coverage mode used for a requested one: RENDERER_ALPHA_COVERAGE_HW (1) where the
// GPU can multisample the HDR format, else RENDERER_ALPHA_COVERAGE_MASK (2).
u32 renderer_alpha_coverage_mode(u32 requested);
// Jitter sequence length for render width a over output width b: the ratio a / b is kept (1
// when b is 0); a ratio outside (0, 1] counts as 1; length = max(8, round(8 / ratio^2)).
struct RendererJitterPhases {
    f32 ratio;
    u32 length;
};
u32 renderer_jitter_phase_count(RendererJitterPhases* state, u32 render_width, u32 output_width);
b32 render_target_lacks_depth(GpuRenderTarget target);
// Output pixels on the temporal upscaler path, else the render size (a pending resize first).
void renderer_get_resolved_size(Renderer* r, u32* width, u32* height);
b32 renderer_taau_enabled(const Renderer* r);
struct RendererMaterial;
RendererMaterial* renderer_get_material(Renderer* r, u64 material);

// Transient targets
struct RendererTransientDesc {
    u32 width, height, format;
    u32 sample_count;  // 0 = 1
    const char* name;  // null = "renderer: transient"
};
// Main thread only: a free pooled target of equal size, format and samples, else a new one.
GpuRenderTarget renderer_transient_target(Renderer* r, const RendererTransientDesc* desc);
