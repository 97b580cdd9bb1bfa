// Ground-truth ambient occlusion ("qv_gtao"): screen-space ambient occlusion from the depth
// pre-pass's depth and view-space normals, computed right after the pre-pass so that the same
// frame's opaque lighting reads it. The result is the feature output "qv_ao" (visibility in red,
// 1 = unoccluded) and the `_QvAoInput` lighting slot (its descriptor index, intensity, direct
// strength and the inline-upsample terms).
//
//   renderer_gtao_add(r, &r->allocator, nullptr);   // HALF resolution, MEDIUM quality, upsample pass
//   RendererGtaoParams p;  renderer_get_gtao_params(&p, r);  p.intensity = 0.5f;
//   renderer_set_gtao_params(r, &p);
//
// Model (gtao_*.cs.hlsl, gtao_common.hlsli): per AO pixel, `slices` slice directions spread over
// half a turn and turned by a 4 x 4 rotation pattern (shifted by the frame's noise index); along
// each direction `steps` samples both ways out to the effect radius (radius x 1.457 projected to
// pixels), distributed by power 2, read from a 5-level linear-depth chain at the level the step
// length asks for; each side keeps its highest horizon cosine (samples fade to the lowest horizon
// over the falloff range); the two horizons, clamped to the hemisphere around the normal projected
// into the slice, give the cosine-weighted arc integral
//   (cos n + 2 h sin n - cos(2 h - n)) / 4  per side,
// weighted by the projected normal's length and averaged over slices, raised to the final power.
// A 3 x 3 edge-aware denoise (weights from the linear-depth differences) follows. Half and quarter
// resolution run on a 2 x 2 deinterleaved layout (four layers of half the AO size side by side) and
// come back to full size through a depth-weighted 5-tap upsample, or are read inline by the
// lighting through "post_gtao: ao_half" (visibility, linear depth).
//
// Main thread only; public calls do nothing and answer zeros when the feature is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

struct Renderer;
struct Camera;

#define GTAO_MSG_NO_NORMALS                                                                                        \
    "renderer_gtao_add: GTAO reads the structure pass's depth and normal: init the renderer with prepass_normals " \
    "(gtao_enabled implies it), plus depth_prepass at 1 sample"

QV_REFLECT() enum GtaoResolution : u32 {
    GTAO_RESOLUTION_DEFAULT = 0,
    GTAO_RESOLUTION_FULL = 1,
    GTAO_RESOLUTION_HALF = 2,
    GTAO_RESOLUTION_QUARTER = 4,
};

QV_REFLECT() enum GtaoQuality : u32 {
    GTAO_QUALITY_DEFAULT = 0,
    GTAO_QUALITY_LOW = 1,
    GTAO_QUALITY_MEDIUM = 2,
    GTAO_QUALITY_HIGH = 3,
    GTAO_QUALITY_ULTRA = 4,
};

QV_REFLECT() enum GtaoUpsample : u32 {
    GTAO_UPSAMPLE_DEFAULT = 0,
    GTAO_UPSAMPLE_PASS = 1,
    GTAO_UPSAMPLE_INLINE = 2,
};

QV_REFLECT() struct RendererGtaoParams {
    b32 enabled;
    GtaoResolution resolution;
    GtaoQuality quality;
    GtaoUpsample upsample;
    f32 intensity;
    f32 radius;
    f32 thickness;
    f32 final_power;
    f32 direct_strength;
    u32 debug_view;
};
static_assert(sizeof(RendererGtaoParams) == 40, "RendererGtaoParams");

struct GtaoSettings {
    f32 radius;              // not above 0: 0.5
    f32 thickness;           // not above 0: 0.25
    f32 final_power;         // not above 0: 1.0
    u32 slice_count;         // 0: the quality preset
    u32 steps_per_slice;     // 0: the quality preset
    u32 denoise_passes;      // 0: 1; at most 3
    u32 deint_blur_passes;   // 0: 2; at most 8
    u32 resolution;          // 0: 2 (HALF); other values used unchanged
    GtaoQuality quality;
    GtaoUpsample upsample;   // INLINE: inline; anything else: the upsample pass
};
static_assert(sizeof(GtaoSettings) == 40, "GtaoSettings");

enum GtaoTextureIndex : u32 {
    GTAO_TEX_DEPTH_MIP = 0,
    GTAO_TEX_EDGES,
    GTAO_TEX_AO_PING,
    GTAO_TEX_AO_PONG,
    GTAO_TEX_DEPTH_DEINT,
    GTAO_TEX_AO_DEINT_PING,
    GTAO_TEX_AO_DEINT_PONG,
    GTAO_TEX_EDGES_DEINT,
    GTAO_TEX_AO_HALF,
    GTAO_TEX_AO_FULL,
    GTAO_TEXTURE_COUNT,
};

enum GtaoPipelineIndex : u32 {
    GTAO_PIPE_PREFILTER_DEPTH = 0,
    GTAO_PIPE_MAIN,
    GTAO_PIPE_DENOISE,
    GTAO_PIPE_PREPARE_DEINT,
    GTAO_PIPE_MAIN_DEINT,
    GTAO_PIPE_BLUR_DEINT,
    GTAO_PIPE_INTERLEAVE,
    GTAO_PIPE_UPSCALE5,
    GTAO_PIPELINE_COUNT,
};

struct GtaoState {
    u32 ao_width, ao_height;
    u32 full_width, full_height;
    u32 divisor;
    u32 half_width, half_height;
    u32 aligned_width, aligned_height;
    GtaoSettings settings;  // as given, unchanged
    b32 enabled;
    f32 intensity;
    f32 direct_strength;
    f32 radius, thickness, final_power;
    u32 debug_view;
    u32 slice_count, steps_per_slice;
    u32 quality;
    u32 denoise_passes, deint_blur_passes;
    GpuTexture textures[GTAO_TEXTURE_COUNT];
    GpuComputePipeline pipelines[GTAO_PIPELINE_COUNT];
    b32 denoise_parity;  // 1: the denoised result is in ao_pong
    u32 upsample_mode;   // 1 pass, 2 inline
    u32 handle;
    Allocator* allocator;
};

// `_GtaoConstants` of every pass but the denoise (272 bytes).
struct GtaoConstants {
    f32 view[16];
    f32 ao_size[2];
    f32 inv_ao_size[2];
    f32 full_size[2];
    f32 divisor;
    f32 four;
    f32 depth_unpack[2];       // P[14], P[10]
    f32 tan_half_fov[2];       // 1 / P[0], 1 / P[5]
    f32 ndc_to_view_mul[2];    // 2 / P[0], -2 / P[5]
    f32 ndc_to_view_add[2];    // -1 / P[0], 1 / P[5]
    f32 pixel_view_size[2];    // 2 / (P[0] ao width), -2 / (P[5] ao height)
    f32 effect_radius;
    f32 falloff_range;
    f32 final_power;
    f32 sample_distribution_power;
    f32 depth_mip_offset;
    f32 thickness;
    f32 denoise_blur_beta;
    u32 noise_index;
    u32 slice_count;
    u32 steps_per_slice;
    u32 debug_view;
    u32 zero0;
    f32 half_size[2];
    f32 inv_half_size[2];
    f32 aligned_size[2];
    f32 inv_deint_size[2];
    f32 ao_size2[2];
    f32 inv_ao_size2[2];
    f32 tuning[4];             // 0.98, 5.0, 0.01, 0.06
    f32 view_params[3];
    u32 zero1[3];
};
static_assert(sizeof(GtaoConstants) == 272, "_GtaoConstants");

struct GtaoDenoiseParams {
    f32 ao_width, ao_height;
    f32 blur_beta;
    u32 last_pass;
};
static_assert(sizeof(GtaoDenoiseParams) == 16, "_GtaoDenoiseParams");

// The `_QvAoInput` lighting slot (48 bytes).
struct QvAoInput {
    i32 ao_index;  // -1 when disabled
    f32 intensity;
    f32 direct_strength;
    u32 inline_upsample;
    f32 depth_unpack[2];
    f32 view_params[2];
    f32 ao_size[2];
    f32 divisor;
    f32 zero;
};
static_assert(sizeof(QvAoInput) == 48, "_QvAoInput");

// Slice count and steps per slice of a quality (DEFAULT and unknown values: 2, 2).
void gtao_quality_preset(u32 quality, u32* slices, u32* steps);

// Back end.
void gtao_init(GtaoState* s, const GtaoSettings* settings, u32 width, u32 height);
void gtao_resize(GtaoState* s, u32 width, u32 height);
void gtao_set_resolution(GtaoState* s, u32 divisor);
void gtao_set_upsample(GtaoState* s, u32 mode);
GpuTexture gtao_output(const GtaoState* s);
void gtao_fill_constants(GtaoConstants* out, const GtaoState* s, const Camera* camera, u32 frame_index,
                         const f32 view_params[3]);
// 0 (nothing recorded) while any of the eight pipelines is not ready.
b32 gtao_render(GtaoState* s, const Camera* camera, GpuTexture depth, GpuTexture normals, u32 frame_index,
                const f32 view_params[3]);
void gtao_destroy(GtaoState* s);

// Feature.
u32 renderer_gtao_add(Renderer* r, Allocator* allocator, const GtaoSettings* settings);
void renderer_get_gtao_params(RendererGtaoParams* out, Renderer* r);
u32 renderer_set_gtao_params(Renderer* r, const RendererGtaoParams* params);
void* renderer_gtao_size(Renderer* r, u32* width, u32* height);
GpuTexture renderer_gtao_texture(Renderer* r);
