// God rays ("qv_god_rays"): screen-space light shafts from the sun. After the resolve it measures
// how much of a small square around the sun's screen position is sky, masks the sky colour
// around the sun, blurs the mask radially toward the sun twice at reduced resolution and hands
// the result to the final composite ("qv_god_rays", `_QvGodRaysInput`), which adds it to the
// scene colour before the exposure.
//
//   renderer_god_rays_add(r, &r->allocator, nullptr);           // defaults below
//   GodRaysParams p;  renderer_get_god_rays_params(&p, r);  p.intensity = 2;
//   renderer_set_god_rays_params(r, &p);
//
// Model (god_rays_*.ps.hlsl; reversed depth, sky = depth <= sky depth):
//   sun     c = view_proj x (toward the sun, 0); nothing when c.w <= 0; uv = (0.5 c.x/c.w + 0.5,
//           0.5 - 0.5 c.y/c.w); screen fade from e = max(|0.5 c.x/c.w|, |0.5 c.y/c.w|): full up
//           to 0.55, gone from 0.9 (smoothstep), times smoothstep of (c.w - 0.05) x 5
//   visible share of 25 taps on a 5 x 5 grid of half-size falloff_radius / 16 around the sun
//   mask    sky colour clamped to clamp_max, x smoothstep(luma_min, luma_max, luma) when
//           luma_max > luma_min, x (1 - |uv - sun| / falloff_radius)^2 (distances in view heights)
//   blur    mean of n taps toward the sun, tap i weighted decay^i, spaced density x s x (sun - uv)
//           / n with s 1 in the first pass, 0.3 in the second; the second scales by intensity x
//           fade x visible share
// Quality 0 turns it off; 3 draws at half resolution with all samples, 1 and 2 at a quarter with
// half of them (never fewer than 8 per pass).
//
// Main lane only; public calls do nothing (or give the defaults) when the feature is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

struct Renderer;

#define GOD_RAYS_FEATURE_NAME "qv_god_rays"
#define GOD_RAYS_MSG_MAIN_THREAD "renderer_god_rays_add: main thread only"

struct GodRaysParams {
    f32 intensity;       // 1; <= 0: inactive
    f32 density;         // 0.85 (<= 0: 0.85)
    f32 decay;           // 0.96 (<= 0: 0.96)
    u32 samples;         // 32 (0: 32)
    f32 falloff_radius;  // 0.75 (<= 0: 0.75)
    f32 sky_distance;    // 0; <= 0: only the cleared far depth counts as sky
    f32 luma_min;        // 0
    f32 luma_max;        // 0
    f32 clamp_max;       // 12 (<= 0: 12)
};
static_assert(sizeof(GodRaysParams) == 36, "GodRaysParams");

// The `_QvGodRaysInput` lighting slot.
struct QvGodRaysInput {
    f32 intensity;  // 1 when the rays were drawn this frame
    i32 rays_idx;   // bindless index of the rays texture, -1 when none
    u32 _pad0, _pad1;
};
static_assert(sizeof(QvGodRaysInput) == 16, "_QvGodRaysInput");

// The `_Params` block of the passes.
struct GodRaysBlock {
    f32 sun[4];
    f32 blur[4];
    f32 mask[4];
    f32 comp[4];
};
static_assert(sizeof(GodRaysBlock) == 64, "_Params of the god rays passes");

enum GodRaysPipeline : u32 {
    GOD_RAYS_MASK = 0,
    GOD_RAYS_MASK_R32F = 1,
    GOD_RAYS_BLUR = 2,
    GOD_RAYS_SUN = 3,
    GOD_RAYS_SUN_R32F = 4,
    GOD_RAYS_PIPELINE_COUNT = 5,
};

struct GodRaysState {
    u32 render_width, render_height;
    u32 downsample;      // 4 at creation
    u32 sample_divisor;  // 2 at creation
    GpuRenderTarget target_a, target_b, sun_target;
    GpuPipeline pipelines[GOD_RAYS_PIPELINE_COUNT];
    GodRaysParams params;
    RendererFeatureHandle handle;
    Allocator* allocator;
    b32 disabled_by_quality;
};

// Where the sun falls on the screen and how strongly its rays show.
struct GodRaysSun {
    b32 visible;  // 0: behind the camera or faded out
    f32 u, v;
    f32 fade;
};

void god_rays_params_default(GodRaysParams* out);
GodRaysSun god_rays_project_sun(const mat4* view_proj, vec3 toward_sun);
u32 god_rays_samples_per_pass(u32 samples, u32 divisor);
void god_rays_target_size(u32 width, u32 height, u32 downsample, u32* out_width, u32* out_height);
// The depth below which a pixel counts as sky (reversed depth).
f32 god_rays_sky_depth(const mat4* proj, f32 sky_distance);

RendererFeatureHandle renderer_god_rays_add(Renderer* r, Allocator* allocator, const GodRaysParams* params);
void renderer_get_god_rays_params(GodRaysParams* out, const Renderer* r);
void renderer_set_god_rays_params(Renderer* r, const GodRaysParams* params);
// The feature's state (null without it): its targets, sizes and quality choices.
const GodRaysState* renderer_god_rays_state(const Renderer* r);
