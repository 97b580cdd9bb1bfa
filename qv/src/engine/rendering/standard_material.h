// The standard materials' pipelines (lit, flat colour, final pass) and the lit model's CPU
// form. The formulas are written beside the shaders (qv/shaders/standard_lit.ps.hlsl,
// qv/shaders/standard_final.ps.hlsl); standard_lit_shade evaluates the same model.
//
// The lit and final pipelines are read from the variant blobs built into the program
// (material_shaders.manifest, packed by tools/pipelinegen/shaderblob.py) through
// renderer_pipeline_desc_from_blob. The lit pipeline reads (per-binding form, usable where
// bindless tables are not):
//   b0 _SceneParams (720 bytes: view-projection at 128, camera at 256, four directional
//      lights at 336, ambient at 464, light count at 480), push constant: base instance,
//   t2 _VertexData (StandardVertex), t3 _MaterialDataFS (f32 words), t4 _Transforms
//   (StandardInstance), albedo texture t0, linear sampler s0.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"

#define STANDARD_SCENE_PARAMS_SIZE 720u
#define STANDARD_FINAL_PARAMS_SIZE 48u

// Words of a standard lit material's data.
#define STANDARD_MAT_BASE_COLOR 0u   // 4 words, linear rgba
#define STANDARD_MAT_METALLIC 4u
#define STANDARD_MAT_SMOOTHNESS 5u
#define STANDARD_MAT_EMISSIVE 6u     // 3 words
#define STANDARD_MAT_ALPHA_CUTOFF 9u // 0 = off
#define STANDARD_MAT_WORDS 10u

struct StandardVertex {
    f32 position[4];  // w unused
    f32 normal[4];
    f32 uv[4];
};

struct StandardInstance {
    f32 world[16];  // row-major, affine
    u32 material_offset;  // words into the material data
    u32 reserved[3];
};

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

// Settings of the final pass (the neutral values: exposure 1, tonemap 0, saturation 1,
// contrast 1, gain 1, lift 0, encode_srgb 0).
struct StandardFinalParams {
    f32 exposure;
    u32 tonemap;  // STANDARD_TONEMAP_*
    f32 saturation;
    f32 contrast;
    f32 gain[3];
    u32 encode_srgb;
    f32 lift[3];
    f32 reserved;
};
#define STANDARD_TONEMAP_NONE 0u
#define STANDARD_TONEMAP_REINHARD 1u
#define STANDARD_TONEMAP_FILMIC 2u

StandardFinalParams standard_final_params_neutral();

// Shared records (copy or set the target-dependent fields before making the pipeline).
GpuPipelineDesc* standard_lit_desc();
GpuPipelineDesc* standard_flat_desc();   // the same draw, unlit base colour
GpuPipelineDesc* standard_final_desc();  // full-screen: hdr colour t0 -> output

// The lit model for one surface point, as the fragment shader computes it (linear rgb out).
struct StandardShadeInput {
    f32 base_color[3];
    f32 metallic;
    f32 smoothness;
    f32 emissive[3];
    f32 normal[3];     // unit
    f32 to_eye[3];     // unit
};
void standard_lit_shade(const StandardShadeInput* in, const StandardSceneParams* scene, f32 out[3]);
