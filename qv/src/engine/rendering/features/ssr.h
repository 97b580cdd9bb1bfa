// Screen-space reflections ("qv_ssr"): right after the depth pre-pass, the reflected ray of every
// glossy pixel is marched through a depth pyramid of the pre-pass depth and, where it meets a
// surface, last frame's colour is read at the point the hit had then. The result is the feature
// output "qv_ssr" (premultiplied reflected colour, coverage in alpha) and the `_QvReflectionInput`
// lighting slot, through which the same frame's opaque lighting puts it in place of the ambient
// specular light. At the end of the HDR passes the frame's colour, camera and exposure are kept
// for the next frame, so reflections lag one frame and are absent on the first frame after a reset.
//
//   renderer_ssr_add(r, &r->allocator, nullptr);   // G-buffer mode, depth pre-pass and its normals
//   SsrParams p;  renderer_get_ssr_params(&p, r);  p.max_distance = 40.0f;  renderer_set_ssr_params(r, &p);
//
// Passes (ssr_*.cs.hlsl; half = the render size halved, at least 1):
//   downsample  half size: per 2 x 2 block the nearest pre-pass depth into pyramid level 0 and that
//               pixel's view normal and smoothness into the surface texture (RGBA8)
//   hiz         (high quality) pyramid levels 1.. : the nearest depth of each 2 x 2 footprint
//   trace       half size: the reflected ray in screen space with device depth linear along it,
//               marched cell by cell, climbing the pyramid (up to level 4) while the ray stays in
//               front of every surface of a cell and descending where it may not; at level 0 a
//               surface is hit when the ray's nearest point in the pixel lies behind it by less
//               than depth_tolerance (view distance). The hit is reprojected into last frame's
//               clip space and last frame's colour read there, times the exposure ratio.
//               Coverage = edge fade x distance fade: the hit's distance from the image border
//               over fade_in (a fraction of the image), and 1 - (hit distance / max_distance)
//               raised to fade_out. Trace colour = (colour x coverage, coverage); trace value =
//               the ray's length on screen to the hit, in full-size pixels (0 without a hit).
//   resolve     full size: the four nearest half-size texels, bilinear weights times a depth
//               weight (relative device-depth difference, 10 % tolerance) and a normal weight
//               (cosine to the 8th)
//   filter      (high quality) a 2 x 2 box chain of the resolved image
//   composite   (high quality) the chain read at the level of the reflection cone's footprint:
//               log2 of the screen length times roughness^2 x 2, scaled by roughness / cutoff
// Pixels whose depth lies above k (the renderer's projection-override boundary; 2 without one)
// belong to the override view: they are left out of the pyramid and get no reflection.
// Debug (renderer_ssr_set_debug, non-zero): the trace colour shows (coverage, steps used / steps,
// hit) with alpha 1.
//
// Main thread only; public calls do nothing and answer the defaults or null without the feature.
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

struct Renderer;
struct RendererView;

#define SSR_MSG_NEEDS_GBUFFER                                                                                  \
    "renderer_ssr_add: SSR reads the structure pass's depth and normal in the gbuffer mode: init the renderer " \
    "with gbuffer_enabled, depth_prepass and prepass_normals"

QV_REFLECT() struct SsrParams {
    u32 max_steps;           // 64; halved in the low-quality mode, at least 1
    f32 fade_in;             // 0.15: edge fade width, a fraction of the image
    f32 fade_out;            // 2.0: exponent of the distance fade
    f32 depth_tolerance;     // 0.5: how far behind a surface the ray may pass and still hit it
    f32 roughness_cutoff;    // 0.7: rougher surfaces get no reflection
    f32 max_distance;        // 100.0: longest ray, view units
};
static_assert(sizeof(SsrParams) == 24, "SsrParams");

enum SsrTextureIndex : u32 {
    SSR_TEX_HIZ = 0,   // half, R32F, half mips
    SSR_TEX_SURFACE,   // half, RGBA8
    SSR_TEX_TRACE_COLOR,  // half, RGBA16F
    SSR_TEX_TRACE_VALUE,  // half, R32F
    SSR_TEX_CHAIN,     // full, RGBA16F, full mips (high quality only)
    SSR_TEX_OUTPUT,    // full, RGBA16F: "qv_ssr"
    SSR_TEXTURE_COUNT,
};

enum SsrPipelineIndex : u32 {
    SSR_PIPE_DOWNSAMPLE = 0,
    SSR_PIPE_HIZ,
    SSR_PIPE_TRACE,
    SSR_PIPE_RESOLVE,
    SSR_PIPE_FILTER,
    SSR_PIPE_COMPOSITE,
    SSR_PIPELINE_COUNT,
};

struct SsrState {
    u32 width, height;            // render size; 0 = not created
    u32 half_width, half_height;  // max(size >> 1, 1)
    u32 half_mips, full_mips;     // 1 in the low-quality mode
    u32 mode;                     // 1 high quality, 0 low
    GpuTexture textures[SSR_TEXTURE_COUNT];
    GpuRenderTarget last_frame;   // "ssr last frame": one R11G11B10F colour target
    f32 last_view_proj[16];
    f32 last_camera_position[3];
    f32 last_exposure;
    u32 history_valid;
    u32 debug;
    GpuComputePipeline pipelines[SSR_PIPELINE_COUNT];
};

struct SsrFeature {
    SsrParams params;
    SsrState state;
    u32 handle;
    Allocator* allocator;
    u32 high_quality;
    u64 required[SSR_PIPELINE_COUNT];
    u32 required_count;
    u32 enabled;
};

// What ssr_render reads; the overrides stay zero in this system.
struct SsrInputs {
    const RendererView* view;
    GpuTexture depth;
    GpuTexture normals;
    f32 exposure;
    f32 view_param0;
    u32 normals_override_flag;
    GpuTexture normals_override;
    GpuTexture previous_color_override;
    u32 previous_view_proj_given;
    f32 previous_view_proj[16];
    f32 previous_exposure;
};

// Uniform blocks of the passes (slot 0).
struct SsrDownsampleParams {
    u32 half_width, half_height, width, height;
    u32 normals_override, color_override;
    f32 k;
    u32 zero;
};
static_assert(sizeof(SsrDownsampleParams) == 32, "_SsrDownsampleParams");

struct SsrHizParams {
    u32 source_mip;
    u32 zero[3];
};
static_assert(sizeof(SsrHizParams) == 16, "_SsrHizParams");

struct SsrTraceParams {
    f32 proj[16];
    f32 inv_proj[16];
    f32 view[16];
    f32 reprojection[16];
    u32 half_width, half_height, half_mips, high_mode;
    u32 max_steps;
    f32 depth_tolerance, fade_in, fade_out;
    f32 exposure_ratio;
    f32 max_distance;
    u32 last_frame_valid;
    u32 four;
    u32 debug;
    f32 roughness_cutoff;
    u32 zero[2];
};
static_assert(sizeof(SsrTraceParams) == 320, "_SsrTraceParams");

struct SsrResolveParams {
    u32 width, height, half_width, half_height;
    f32 k;
    u32 zero[3];
};
static_assert(sizeof(SsrResolveParams) == 32, "_SsrResolveParams");

struct SsrFilterParams {
    u32 width, height, level, zero;
};
static_assert(sizeof(SsrFilterParams) == 16, "_SsrFilterParams");

struct SsrCompositeParams {
    u32 width, height;
    u32 override_flag;
    u32 top_mip;  // full mips - 1
    f32 roughness_cutoff;
    f32 k;
    u32 zero[2];
};
static_assert(sizeof(SsrCompositeParams) == 32, "_SsrCompositeParams");

// The `_QvReflectionInput` lighting slot (32 bytes).
struct QvReflectionInput {
    u32 last_frame_valid;
    u32 output_index;  // the output's shader-visible descriptor index
    u32 zero0, zero1;
    f32 inv_width, inv_height;
    f32 roughness_cutoff;
    u32 zero2;
};
static_assert(sizeof(QvReflectionInput) == 32, "_QvReflectionInput");

SsrParams ssr_params_defaults();
// The march's step count in a mode (halved in the low mode; at least 1).
u32 ssr_step_count(u32 max_steps, u32 mode);
// 1 + the halvings of w x h while both stay above 1.
u32 ssr_mip_count(u32 width, u32 height);

// Back end.
void ssr_create(SsrState* s, u32 width, u32 height, u32 mode);
void ssr_destroy(SsrState* s);
// current clip -> last frame's clip from the stored view-projection and camera position and the
// current ones (16 floats each, column-major); zero when the current one is singular.
void ssr_reprojection(f32 out[16], const f32 last_view_proj[16], const f32 last_camera[3], const f32 view_proj[16],
                      const f32 camera[3]);
void ssr_fill_trace_params(SsrTraceParams* out, const SsrState* s, const SsrParams* p, const SsrInputs* in);
// 0 (nothing recorded) while a pipeline of the mode is not ready or an input is missing.
b32 ssr_render(SsrState* s, const SsrParams* p, const SsrInputs* in);
void ssr_reflection_input(QvReflectionInput* out, const SsrState* s, const SsrParams* p);

// Feature.
u32 renderer_ssr_add(Renderer* r, Allocator* allocator, const SsrParams* params);
void renderer_get_ssr_params(SsrParams* out, Renderer* r);
void renderer_set_ssr_params(Renderer* r, const SsrParams* params);
void renderer_ssr_set_enabled(Renderer* r, u32 enabled);
void renderer_ssr_set_debug(Renderer* r, u32 debug);
SsrState* renderer_ssr_state(Renderer* r);
