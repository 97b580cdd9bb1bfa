// Bloom ("qv_bloom"): the bright parts of the resolved HDR frame, blurred over a chain of halved
// R11G11B10F targets and recombined into one glow texture, published as the output "qv_bloom"
// and described to the final composite by the `_QvBloomInput` lighting slot (tint, intensity,
// texture index); the final pass adds tint x intensity x glow to the scene colour. Strength,
// threshold, scatter, clamp and tint come from the renderer's post-processing parameters each
// frame; the chain depth from BloomParams and the quality level.
//
//   renderer_bloom_add(r, &r->allocator, nullptr);   // half-resolution start, 6 levels
//   PostProcessingParams p = *renderer_get_post_processing(r);  p.bloom_intensity = 0.3f;
//   renderer_set_post_processing(r, &p);
//
// Model (bloom_*.ps.hlsl; every read a bilinear, clamped sample at the target texel's centre):
//   prefilter into level 0: c = min(mean of source(uv + (+-0.5, +-0.5) x source texel), clamp);
//     b = max(c.r, c.g, c.b);
//     s = clamp(b - t + k, 0, 2k)^2 / (4k + 1e-5);  c x max(s, b - t) / max(b, 1e-5)
//     (t the linear threshold, k = t / 2)
//   blur_h into level i from level i - 1 (texel size of i - 1): sum_j w_j tap(uv + (2 j x texel.x, 0)),
//     a tap the mean of the source at +-0.5 texel.y (the pass halves the height too)
//   blur_v within level i: sum_j w_j source(uv + (0, j x texel.y)), j = -4..4 (both one texel of
//     level i apart),
//     w = (0.016216, 0.054054, 0.1216216, 0.1945946, 0.227027, ...) symmetric
//   upsample into up[i]: lerp(high(uv), tent(low), scatter), the tent the 3 x 3 taps of the
//     smaller level at one of its texels apart, weighted (1 2 1; 2 4 2; 1 2 1) / 16.
//
// Main lane only; public calls do nothing when the feature is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/math_types.h"

struct Renderer;

#define BLOOM_MAX_LEVELS 8u
#define BLOOM_INPUT_BYTES 32u

struct BloomParams {
    u32 width, height;  // overwritten by the add with the render size
    u32 mip_count;      // wanted levels; 0 = 6; above 8 = 8
    b32 quarter_res;    // the chain starts at a quarter of the render size instead of half
};

// The `_QvBloomInput` lighting slot.
struct QvBloomInput {
    f32 tint[3];  // normalised to luminance 1
    f32 intensity;
    i32 bloom_idx;  // the glow texture's index; -1 = none
    u32 _pad0, _pad1, _pad2;
};
static_assert(sizeof(QvBloomInput) == BLOOM_INPUT_BYTES, "_QvBloomInput");

// The feature's state. `enabled` is the first word: the "rperf" command writes it there.
struct BloomState {
    b32 enabled;
    u32 width, height;            // render size the chain was built for
    u32 base_width, base_height;  // level 0
    u32 max_levels;               // 1..8
    u32 level_count;              // 1..8
    GpuRenderTarget down[BLOOM_MAX_LEVELS];
    GpuRenderTarget up[BLOOM_MAX_LEVELS];
    GpuPipeline prefilter, blur_h, blur_v, upsample;
    RendererFeatureHandle handle;
    Allocator* allocator;
};

struct BloomSettings {
    f32 threshold, scatter, clamp;
};

// The linear threshold for a threshold setting (sRGB below 1, a 2.2 power above).
f32 bloom_linear_threshold(f32 setting);
// The scatter factor used by the upsample passes, in [0.05, 0.95].
f32 bloom_scatter_factor(f32 scatter);

// Public (main lane, outside draw_frame).
RendererFeatureHandle renderer_bloom_add(Renderer* r, Allocator* allocator, const BloomParams* params);
void renderer_bloom_set_enabled(Renderer* r, b32 on);

// Back end (the feature's own).
void bloom_init(BloomState* s, const BloomParams* params);
void bloom_compute_levels(BloomState* s, b32 quarter);
void bloom_make_targets(BloomState* s);
void bloom_resize(BloomState* s, u32 width, u32 height);
void bloom_set_max_levels(BloomState* s, u32 levels);
GpuTexture bloom_result_texture(const BloomState* s);
// Records the chain's passes (inside a frame, outside a pass); the result texture.
GpuTexture bloom_render(BloomState* s, GpuTexture source, const BloomSettings* settings);
void bloom_tint_normalize(f32 out[3], const f32 tint[3]);
void bloom_destroy(BloomState* s);
