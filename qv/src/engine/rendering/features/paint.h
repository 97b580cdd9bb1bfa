// Paint ("qv_paint"): a painterly filter over the resolved frame, an eight-sector anisotropic
// smoothing of the Kuwahara family with polynomial sector weights over a 29-tap disc, depth-aware,
// run at half size and composited back at full size; the result becomes the post-processing colour.
// Start-up does not add it: an application calls renderer_paint_add.
//
//   PaintParams p;  paint_params_default(&p);  p.radius = 2.0f;
//   renderer_paint_add(r, &r->allocator, &p);
//
// Model (paint_*.cs.hlsl):
//   prep: source = (colour, D) with D = 1 / (row_w . clip) the pixel's view distance (clip the
//     pixel's (x, y, depth, 1); a linear-depth input is D itself);
//   filter, per half-size pixel, over the taps t (offset o_t = tap x s pixels, sector weights
//     a_t, b_t from paint_fill_taps): each tap's colour c (x / (1 + x) per channel with `tone`)
//     weighs w = weight_k(t) / (1 + max(|D_t - D| - depth.z, 0) / depth.w) into sector k's mean
//     m_k and variance v_k (summed over rgb); the result is sum_k q_k m_k / sum_k q_k with
//     q_k = 1 / (1 + (vote.x v_k)^(vote.y / 2)) + vote.w; its alpha the paint strength
//     lerp(1, smoothstep(mask.y, mask.z, D, or the world height with mask.x = 1), mask.w);
//   composite: lerp(source, painted (bilinear), painted alpha).
//
// Main lane only (asserted at add).
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/renderer_feature.h"

struct Renderer;

#define PAINT_TAP_COUNT 29u
#define PAINT_MSG_MAIN_THREAD "renderer_paint_add: main thread only"
#define PAINT_MSG_TAP_COUNT "paint_fill_taps: % taps, PAINT_TAP_COUNT is %"

struct PaintParams {
    b32 enabled;          // 1; the feature records only while non-zero
    f32 radius;           // 1.6: tap spacing in pixels at 1080 render lines
    f32 vote_x;           // 8000
    f32 vote_y;           // 4
    f32 sector_angle;     // 0.58 radians
    f32 depth_z;          // 0
    f32 depth_w;          // 0.05, at least 0.0001
    u32 mask_mode;        // 0 by distance, 1 by world height
    f32 mask_start;       // 3, at least 0
    f32 mask_end;         // 30, at least mask_start + 0.001
    f32 mask_strength;    // 1, clamped to [0, 1]
    b32 tone;             // 0
    f32 vote_w;           // 0, at least 0
};

// The filter's constants (seven vec4, 112 bytes).
struct PaintFilterConstants {
    f32 row_y[4];
    f32 row_w[4];
    f32 size[2];
    u32 half_size[2];
    f32 depth[4];
    f32 vote[4];
    f32 mask[4];
    f32 tone[4];
};
static_assert(sizeof(PaintFilterConstants) == 112, "params_c");

// The filter pass's 1504-byte block.
struct PaintFilterBlock {
    f32 taps[PAINT_TAP_COUNT][4];
    f32 weights_a[PAINT_TAP_COUNT][4];
    f32 weights_b[PAINT_TAP_COUNT][4];
    PaintFilterConstants c;
};
static_assert(sizeof(PaintFilterBlock) == 1504, "paint_filter _Params");

struct PaintState {
    u32 width, height;            // render size, each at least 1
    u32 half_width, half_height;  // 1 below 2, else size / 2
    GpuTexture source, painted, output;
    GpuComputePipeline prep, prep_r32f, filter, composite;
    PaintParams params;
    RendererFeatureHandle handle;
    Allocator* allocator;
    b32 suppressed;  // quality level 0
};

void paint_params_default(PaintParams* out);
// The tap spacing for a render height: radius x max(height / 1080, 1), within [0, 3.75].
f32 paint_effective_radius(const PaintParams* params, u32 height);
// The 29 tap offsets (x, y) with x^2 + y^2 <= 9, y the outer loop; 29 pairs into `out`.
void paint_tap_offsets(i32 out[PAINT_TAP_COUNT][2]);
void paint_fill_taps(f32 taps[PAINT_TAP_COUNT][4], f32 weights_a[PAINT_TAP_COUNT][4], f32 weights_b[PAINT_TAP_COUNT][4],
                     const PaintParams* params, f32 s);
// The constants for the params, the camera's inv_view_proj (16 floats, storage order), the state's
// size and the output size.
PaintFilterConstants paint_fill_constants(const PaintParams* params, const f32 inv_view_proj[16], u32 width,
                                          u32 height, u32 output_width, u32 output_height, f32 s);

// Public (main lane, outside draw_frame).
RendererFeatureHandle renderer_paint_add(Renderer* r, Allocator* allocator, const PaintParams* params);
void renderer_get_paint_params(PaintParams* out, Renderer* r);
void renderer_set_paint_params(Renderer* r, const PaintParams* params);

// Back end (the feature's own).
void paint_init(PaintState* s, u32 width, u32 height);
void paint_make_textures(PaintState* s, u32 width, u32 height);
void paint_resize(PaintState* s, u32 width, u32 height);
void paint_destroy(PaintState* s);
// Records the three passes (inside a frame, outside a pass); the "paint: output" texture.
GpuTexture paint_render(PaintState* s, GpuTexture color, GpuTexture depth, b32 r32f, u32 output_width,
                        u32 output_height, const f32 inv_view_proj[16], const PaintParams* params);
