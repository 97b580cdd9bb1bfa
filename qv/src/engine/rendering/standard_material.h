// The standard materials' pipelines (lit, flat colour, final pass) and the lit model's CPU
// form. The formulas are written beside the shaders (qv/shaders/standard_lit.ps.hlsl,
// qv/shaders/standard_final.ps.hlsl); standard_lit_shade evaluates the same model.
//
// The lit and final pipelines are read from the variant blobs built into the program
// (material_shaders.manifest, packed by tools/pipelinegen/shaderblob.py) through
// renderer_pipeline_desc_from_blob. The lit pipelines draw the renderer's geometry draws
// (draw_data.h; qv/shaders/geometry_draw.hlsli) and read (per-binding form, usable where
// bindless tables are not):
//   b0 _SceneParams (720 bytes: view-projection at 128, camera at 256, four directional
//      lights at 336, ambient at 464, light count at 480), push constant: base instance,
//   t0 _DrawData (draw-data records), t1 _InstanceIndices (draw-data slots), t2 _VertexData
//   (pool vertex words), t3 _MaterialDataFS (f32 words), t4 _Transforms (packed transforms),
//   t5 _BonePalette, albedo texture t0, the lighting textures t1..t9, emission map t10, linear
//   sampler s0.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"

#define STANDARD_SCENE_PARAMS_SIZE 720u
#define STANDARD_FINAL_PARAMS_SIZE 240u

// Words of a standard lit material's data.
#define STANDARD_MAT_BASE_COLOR 0u   // 4 words, linear rgba
#define STANDARD_MAT_METALLIC 4u
#define STANDARD_MAT_SMOOTHNESS 5u
#define STANDARD_MAT_EMISSIVE 6u     // 3 words
#define STANDARD_MAT_ALPHA_CUTOFF 9u // 0 = off
#define STANDARD_MAT_ALBEDO_INDEX 10u // u32: the albedo texture's entry in the bindless table
#define STANDARD_MAT_ENV_INDEX 11u    // u32: the sky's "qv_env" cube (bindless form reads the ambient input's)
#define STANDARD_MAT_BRDF_INDEX 12u   // u32: the sky's "qv_brdf" table in the bindless table
#define STANDARD_MAT_SHADOW_INDEX 13u  // u32: the "qv_shadow" texture's entry (the atlas depth, white without one)
#define STANDARD_MAT_AO_INDEX 14u      // u32: the "qv_ao" texture's entry (ambient occlusion, white without it)
#define STANDARD_MAT_SSR_INDEX 15u     // u32: the "qv_ssr" texture's entry (reflections, black without them)
#define STANDARD_MAT_FOG_VOLUME_INDEX 16u  // u32: the "qv_fog_volume" 3D texture's entry (black without it)
#define STANDARD_MAT_CLOUD_SHADOW_INDEX 17u  // u32: the "qv_cloud_shadow" texture's entry (white without clouds)
#define STANDARD_MAT_PROBES_INDEX 18u  // u32: the "qv_probes" atlas entry (the reflection captures, black without them)
#define STANDARD_MAT_CLOUDS_INDEX 19u  // u32: the "qv_clouds" entry (the marched clouds in front, black without them)
#define STANDARD_MAT_EMISSION_INDEX 20u  // u32: the "emission_map" entry (scales the emissive colour, white without one)
#define STANDARD_MAT_EMISSION_TEXCOORD 21u  // the uv set the emission map is read on: 0 the first, 1 the second
#define STANDARD_MAT_WORDS 22u

struct StandardDirectionalLight {
    f32 direction[3];  // the way the light travels
    f32 reserved;
    f32 color[3];      // linear
    f32 intensity;     // intensity x exposure / pi
};

// The parts of the scene block the standard materials read; sizeof == 720.
struct StandardSceneParams {
    f32 jittered_view_proj[16];
    f32 view[16];
    f32 view_proj[16];  // row-major: clip = view_proj * (x, y, z, 1)
    f32 prev_view_proj[16];
    f32 camera_position[3];
    f32 time;
    u32 words_272[16];  // descriptor indices, palette offsets, exposure, render size, planes, debug view
    StandardDirectionalLight lights[4];
    f32 ambient_color[3];
    f32 ambient_intensity;  // intensity x exposure
    u32 light_count;
    u32 words_484[3];
    f32 tail[56];
};

// The final pass's 240-byte block (_FinalParams). Every setting is neutral at zero; the
// formulas are in qv/shaders/final_common.hlsli and standard_final_fx.ps.hlsl.
struct StandardFinalParams {
    u32 scene_color_index;  // bindless indices (0..16); the per-binding forms bind by name
    u32 grade_lut_index;
    u32 depth_index;
    u32 gbuffer_index;
    u32 material_word;
    u32 sharpen_mode;
    u32 debug_flag;
    f32 post_exposure;  // stops
    f32 output_size[2];
    f32 sharpen_amount;
    f32 brightness;
    f32 vignette_color[3];
    f32 vignette_intensity;
    f32 vignette_center[2];
    f32 vignette_aspect;
    f32 vignette_smoothness;
    f32 gamma;  // 0 = 1
    f32 chromatic_aberration;
    u32 vignette_mode;
    u32 canvas_index;
    f32 flash[4];        // colour, amount
    f32 edge_tint[4];    // colour, amount
    f32 desaturate[4];   // tint colour, amount
    f32 edge_tint_shape[4];  // pulse, pulse rate, inner, outer
    f32 vignette_range[2];   // inner, outer
    f32 canvas[2];           // strength, 1 / tile pixels
    f32 fade;
    f32 grain;
    f32 time;
    f32 reserved0;
    f32 edge_tint2[4];
    f32 edge_tint2_shape[4];
    f32 dither;
    f32 speed_blur;
    u32 debug_nan;
    u32 reserved1;
};

// Every setting neutral, for an output of width x height pixels.
StandardFinalParams standard_final_params_neutral(u32 width, u32 height);


// Shared records (copy or set the target-dependent fields before making the pipeline).
// standard_lit_desc is the bindless form where the device has bindless tables, else its
// per-binding twin (albedo texture at t0); the device must exist at the first call. All three
// draw the renderer's geometry draws (draw_data.h: draw-data slots, pool vertices, packed
// transforms); a submesh without joints stays unskinned. The skinned form is skinned by the
// bone palette, the blendshape form also displaced by blendshape deltas.
GpuPipelineDesc* standard_lit_desc();
GpuPipelineDesc* standard_lit_bindless_desc();  // the bindless form itself
GpuPipelineDesc* standard_skinned_desc();
GpuPipelineDesc* standard_blendshape_gbuffer_desc();

// The variant table of the three standard materials: plain, G-buffer, temporal upscaler, and the
// view-mode form of each (variant + 3). The G-buffer variant writes three attachments: the lit
// colour, the velocity (RG16F, uv per frame) and the world normal with smoothness (RGBA8); the
// temporal-upscaler variant writes four of the upscaler's six: the lit colour (0), the velocity
// (1), the linear depth (3, R32F: distance from the camera) and the opaque colour (5);
// qv/shaders/standard_gbuffer.hlsli.
#define STANDARD_MATERIAL_STATIC 0u
#define STANDARD_MATERIAL_SKINNED 1u
#define STANDARD_MATERIAL_BLENDSHAPE 2u
#define STANDARD_VARIANT_PLAIN 0u
#define STANDARD_VARIANT_GBUFFER 1u
#define STANDARD_VARIANT_TAAU 2u
#define STANDARD_VARIANT_VIEW_MODES 3u  // added to a variant
#define STANDARD_VARIANT_COUNT 6u
// The shared record of a material's variant (STANDARD_MATERIAL_*, STANDARD_VARIANT_*): bindless
// where the device has the tables, else per-binding. The view-mode forms read the scene block's
// view-mode word (qv/shaders/standard_view_modes.hlsli). Null for a material or variant out of range.
GpuPipelineDesc* standard_material_variant_desc(u32 material, u32 variant);
GpuPipelineDesc* standard_flat_desc();   // the same draw, unlit base colour
GpuPipelineDesc* standard_final_desc();     // full-screen: scene colour t0 -> output
GpuPipelineDesc* standard_final_fx_desc();  // the same with the post-processing effects
// The plain forms: only the exposure (and, with bloom, the bloom glow); see standard_final_plain.ps.hlsl.
GpuPipelineDesc* standard_final_plain_desc(b32 bloom);

// The lit model for one surface point, as the fragment shader computes it (linear rgb out).
struct StandardShadeInput {
    f32 base_color[3];
    f32 metallic;
    f32 smoothness;
    f32 emissive[3];   // the emissive colour times the emission map's texel (white without one)
    f32 normal[3];     // unit
    f32 to_eye[3];     // unit
};
void standard_lit_shade(const StandardShadeInput* in, const StandardSceneParams* scene, f32 out[3]);
