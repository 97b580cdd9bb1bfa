// Lens flare ("qv_lens_flare"): artist-made flare elements (circles, rings, polygons, streaks) for
// the sun and up to seven further point sources. After the resolve the sources are projected to
// the screen, a compute pass measures how much of a small disc around each one sees past the scene
// (keeping per-source state across frames), and every element of every source is drawn as an
// additive quad into a reduced-resolution target that the final composite adds, times the
// parameters' intensity, before the exposure ("qv_lens_flare", `_QvLensFlareInput`).
//
//   LensFlareParams p;  renderer_get_lens_flare_params(&p, r);
//   p.element_count = 1;  p.elements[0].shape = LENS_FLARE_SHAPE_CIRCLE;  p.elements[0].size = 0.1f; ...
//   renderer_set_lens_flare_params(r, &p);
//   LensFlareSource lamp = {{0, 3, -10}, {1, 0.8f, 0.5f}, 4};
//   renderer_lens_flare_set_sources(r, &lamp, 1);
//
// Model (lens_flare*.hlsl):
//   occlusion  `occlusion samples` depth taps on a disc of radius occlusion_radius (uv units of the
//              view height; x divided by the aspect) around the source, turned by the frame index
//              (& 7); a tap sees the source where the depth is at the far plane, or for a point
//              source not nearer than the source's own depth (reversed depth). Taps off the screen
//              are not counted; a disc wholly off the screen counts as seen. Per slot the state
//              keeps the seen share, 1/2 of this frame's share + 1/2 of the kept one, or this
//              frame's alone when the slot is reset.
//   placement  an element lies at source x (1 - position) in NDC (0 the source, 1 the screen
//              centre, 2 the mirror image), half sizes (size x aspect / view aspect, size) in NDC
//              y units (x 1.1 for a circle with a rim), turned by rotation, and with auto_rotate
//              also by the angle of the source around the screen centre.
//   shape      with q the quad position in [-1, 1]^2 and r its radius: circle and polygon
//              (the regular polygon's radius blended toward the circle by roundness) fade from
//              edge_offset to the edge: v = clamp((1 - r) / (1 - edge_offset) x hardness, 0, 1),
//              hardness = exp((1 - falloff) x 4); a circle's rim adds rim x (1 - |r - 1| / 0.1)
//              clamped at 0; a ring is the band of the given thickness inside the edge with the same
//              fade toward both sides; a streak is (1 - |q.x|)^streak_falloff across a band
//              of half height thickness.
//   colour     element colour (linear) x intensity x source colour x edge fade x seen share.
// Sources: the sun from the main light (direction toward it, colour x intensity x the height fog's
// transmittance toward it), then the application's.
//
// Main lane only; public calls do nothing (or give the defaults) when the feature is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

struct Renderer;

#define LENS_FLARE_FEATURE_NAME "qv_lens_flare"
#define LENS_FLARE_MSG_MAIN_THREAD "renderer_lens_flare_add: main thread only"
#define LENS_FLARE_MSG_ELEMENTS "lens flare: % elements, the limit is %"
#define LENS_FLARE_MSG_SOURCES "lens flare: % sources, the limit is %"
#define LENS_FLARE_MAX_ELEMENTS 32u
#define LENS_FLARE_MAX_SOURCES 7u
#define LENS_FLARE_SLOTS 8u
#define LENS_FLARE_STATE_STRIDE 48u

enum LensFlareShape : u32 {
    LENS_FLARE_SHAPE_CIRCLE = 0,
    LENS_FLARE_SHAPE_RING = 1,
    LENS_FLARE_SHAPE_POLYGON = 2,
    LENS_FLARE_SHAPE_STREAK = 3,
};

struct LensFlareElement {
    LensFlareShape shape;
    ColorF32 color;  // sRGB
    f32 intensity;
    f32 position;
    f32 size;
    f32 aspect;
    f32 rotation;  // degrees
    b32 auto_rotate;
    f32 edge_offset;
    f32 falloff;
    f32 rim;
    f32 thickness;
    u32 sides;
    f32 roundness;
    f32 streak_falloff;
};
static_assert(sizeof(LensFlareElement) == 72, "LensFlareElement");

struct LensFlareParams {
    f32 intensity;         // 1; <= 0: inactive
    b32 sun_disabled;      // 0
    f32 occlusion_radius;  // 0.018 (<= 0: 0.018)
    b32 allow_off_screen;  // 0
    f32 edge_fade_start;   // 1.1
    f32 edge_fade_end;     // 1.8 (not above the start: 1.1 and 1.8)
    u32 element_count;     // 0, at most 32
    LensFlareElement elements[LENS_FLARE_MAX_ELEMENTS];
};
static_assert(sizeof(LensFlareParams) == 2332, "LensFlareParams");

// An extra source given by the application.
struct LensFlareSource {
    vec3 position;  // world
    vec3 color;     // linear
    f32 intensity;
};

// The `_QvLensFlareInput` lighting slot.
struct QvLensFlareInput {
    f32 intensity;  // the parameters' intensity when the flare was drawn this frame, else 0
    i32 flare_idx;  // bindless index of the flare texture, -1 when not drawn
    u32 _pad0, _pad1;
};
static_assert(sizeof(QvLensFlareInput) == 16, "_QvLensFlareInput");

// `_Params` of the occlusion pass.
struct LensFlareOcclusionBlock {
    f32 sources[LENS_FLARE_SLOTS][4];  // NDC x, y, depth (clip z / w; 0 for the sun), 0
    u32 counts[4];                     // slot count, samples, frame index & 7, flags (1 gbuffer, 2 off screen)
    u32 reset[4];                      // reset mask, visible mask, 0, 0
    f32 screen[4];                     // view aspect, occlusion radius, 0, 0
};
static_assert(sizeof(LensFlareOcclusionBlock) == 176, "_Params of lens_flare_occlusion");

// `_Params` of the flare draw.
struct LensFlareDrawBlock {
    f32 source_color[LENS_FLARE_SLOTS][4];
    f32 elem_color[LENS_FLARE_MAX_ELEMENTS][4];
    f32 elem_place[LENS_FLARE_MAX_ELEMENTS][4];
    f32 elem_shape[LENS_FLARE_MAX_ELEMENTS][4];
    u32 elem_kind[LENS_FLARE_MAX_ELEMENTS][4];
    f32 screen[4];  // view aspect, 0, slot count, element count
};
static_assert(sizeof(LensFlareDrawBlock) == 2192, "_Params of lens_flare");

enum LensFlareComputePipeline : u32 {
    LENS_FLARE_OCCLUSION = 0,
    LENS_FLARE_OCCLUSION_R32F = 1,
};

struct LensFlareState {
    u32 render_width, render_height;
    u32 downsample;          // 2 at creation
    u32 occlusion_samples;   // 32 at creation
    GpuRenderTarget target;  // "lens flare"
    GpuBuffer state_buffer;  // "lens flare state": 8 slot records of 48 bytes
    GpuComputePipeline occlusion[2];
    GpuPipeline flare;
    u32 prev_visible_mask;
    u32 prev_frame_index;
    b32 history_valid;
    LensFlareParams params;
    RendererFeatureHandle handle;
    Allocator* allocator;
    u32 source_count;
    LensFlareSource sources[LENS_FLARE_MAX_SOURCES];
    GpuComputePipeline required[2];
};

// One slot as the passes see it; `visible` 0 when the slot was skipped.
struct LensFlareSlot {
    b32 visible;
    f32 ndc[2];
    f32 depth;
    f32 color[3];  // faded
};

void lens_flare_params_default(LensFlareParams* out);
// Copies params into dst, clamping the element count to 32 (logged).
void lens_flare_copy_params(LensFlareParams* dst, const LensFlareParams* params);
// The flare target's size for a render size and downsample: each side at least 1.
void lens_flare_target_size(u32 width, u32 height, u32 downsample, u32* out_width, u32* out_height);
// Projects a slot: a point (w 1) or a direction (w 0) through view_proj with the parameters' edge
// fade and off-screen rule; `color` the unfaded colour.
LensFlareSlot lens_flare_project(const LensFlareParams* p, const mat4* view_proj, vec4 point, const f32 color[3],
                                 u32 view_width, u32 view_height);
// The slots whose state the occlusion pass resets: the newly visible ones after a drawn previous
// frame, else all.
u32 lens_flare_reset_mask(b32 history_valid, u32 prev_frame_index, u32 frame_index, u32 visible_mask,
                          u32 prev_visible_mask);
// The draw block of the parameters for `slot_count` slots with their faded colours.
void lens_flare_fill_draw(LensFlareDrawBlock* out, const LensFlareParams* p, const LensFlareSlot* slots,
                          u32 slot_count, f32 aspect);

RendererFeatureHandle renderer_lens_flare_add(Renderer* r, Allocator* allocator, const LensFlareParams* params);
void renderer_get_lens_flare_params(LensFlareParams* out, const Renderer* r);
void renderer_set_lens_flare_params(Renderer* r, const LensFlareParams* params);
// Keeps min(count, 7) sources (none for a null array); more than 7 is logged.
void renderer_lens_flare_set_sources(Renderer* r, const LensFlareSource* sources, u32 count);
GpuBuffer renderer_lens_flare_state_buffer(const Renderer* r);
// The feature's state (null without it), for tools and tests.
const LensFlareState* renderer_lens_flare_state(const Renderer* r);
