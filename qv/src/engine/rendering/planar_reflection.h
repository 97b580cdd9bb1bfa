// Planar reflection: the scene mirrored in a plane, rendered into a target of its own and turned
// into two mip chains for materials to sample, a colour chain and a contact chain. The caller owns
// the state, builds the mirrored view (renderer_view_reflected: mirrored camera, reflection size,
// the mirror plane as clip plane) and brackets its own drawing of the mirrored scene with begin and
// end, from inside a record function of a render feature whose phase has no renderer pass open.
//
//   PlanarReflection pr;  planar_reflection_create(&pr, r);         // pipelines compile meanwhile
//   // in a record function (e.g. AFTER_SHADOWS):
//   RendererView v;  renderer_view_reflected(&v, renderer_get_main_view(r), plane, 512, 256);
//   planar_reflection_begin(&pr, &v);
//   RendererDrawInstancesDesc d = {};  d.view = &v;  ...;  renderer_draw_instances(r, &d);
//   planar_reflection_end(&pr);                                      // chains rebuilt
//   // materials sample pr.color and planar_reflection_contact_texture(&pr), every level readable
//
// Model (planar_reflection_prepare.cs.hlsl, planar_reflection_downsample.cs.hlsl):
//   level 0    colour = the target's colour, alpha = 1 where the mirrored scene drew (depth above
//              the cleared 0 of the reversed depth), else 0 (colour 0 there);
//              contact: p = the pixel's point rebuilt from its depth through inv_view_proj,
//              d = |plane.xyz . p + plane.w| (its distance from the mirror plane),
//              red = d / (d + camera_height) (0 on the plane, toward 1 far from it; 0 when both
//              are 0), alpha = coverage; where nothing drew red = 1, alpha = 0; green, blue 0.
//   level i    each texel the mean of the 2 x 2 texels (2x .. 2x + 1, 2y .. 2y + 1) of level
//              i - 1, clamped to its last row and column (colour through one bilinear tap at the
//              footprint's centre, contact as four point taps averaged before the 8-bit rounding).
// Level sizes are max(w >> i, 1) x max(h >> i, 1); mip count 1 + floor(log2(min(w, h))), at most 8.
//
// On this build the reflection target takes the colour format of the renderer's HDR pass (the
// material pipelines that draw into a view pass are made for that layout only) and 1 sample; the
// chains are RGBA16F and RGBA8 as above. Main thread, inside a record function; no locks.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/camera.h"

struct Renderer;

#define PLANAR_REFLECTION_MSG_ALREADY_OPEN "planar_reflection_begin: already open"
#define PLANAR_REFLECTION_TARGET_NAME "planar reflection"
#define PLANAR_REFLECTION_CHAIN_NAME "planar_reflection: planar_reflection_storage"
#define PLANAR_REFLECTION_MAX_MIPS 8u

// `_PlanarPrepareParams` (96 bytes).
struct PlanarPrepareParams {
    f32 inv_view_proj[16];  // column-major; all zeros when the view-projection is singular
    vec4 plane;             // normal x, y, z, distance w
    u32 size[2];            // width, height
    f32 camera_height;      // |plane . eye + w|
    f32 pad0;
};
static_assert(sizeof(PlanarPrepareParams) == 96, "_PlanarPrepareParams");

// `_PlanarDownsampleParams` (16 bytes).
struct PlanarDownsampleParams {
    u32 src_mip;
    u32 pad0, pad1, pad2;
};
static_assert(sizeof(PlanarDownsampleParams) == 16, "_PlanarDownsampleParams");

struct PlanarReflectionDispatch {
    u32 x, y, z;
};

struct PlanarReflection {
    Renderer* renderer;
    u32 width, height, mip_count;  // of the current targets; 0 until the first begin
    GpuRenderTarget target;        // "planar reflection": one colour, one mip, with depth
    GpuTexture color;              // the colour chain (RGBA16F)
    GpuTexture contact;            // the contact chain (RGBA8)
    GpuTexture retired_color, retired_contact;  // kept alive for the frame of a resize
    u64 retired_frame;                          // GPU frame index of the retirement
    RendererView view;                          // copy of the last begin's view
    GpuComputePipeline prepare, downsample;
    b32 prepare_made, downsample_made;
    b32 open;
    // The groups of the dispatches the last end recorded (0 when it recorded none).
    u32 dispatch_count;
    PlanarReflectionDispatch dispatches[PLANAR_REFLECTION_MAX_MIPS];
};

struct PlanarReflectionQuality {
    u32 enabled;
    f32 scale;
};

// Zeroes the state, keeps the renderer, makes both compute pipelines (compiled asynchronously).
void planar_reflection_create(PlanarReflection* state, Renderer* renderer);
// 1 when both pipelines have compiled.
u32 planar_reflection_ready(const PlanarReflection* state);
// Opens the reflection's view pass on its target (cleared to colour 0 and depth 0), making or
// resizing the targets for the view's size first. Fatal when already open; a view of zero width
// or height does nothing.
void planar_reflection_begin(PlanarReflection* state, const RendererView* view);
// Closes the view pass and rebuilds both chains; nothing when not open. While a pipeline is not
// compiled the chains keep their previous contents.
void planar_reflection_end(PlanarReflection* state);
GpuTexture planar_reflection_contact_texture(const PlanarReflection* state);
// Releases everything made and zeroes the state.
void planar_reflection_destroy(PlanarReflection* state);
// Level 0: {0, 0.5}; 1 and 2: {1, 0.5}; higher: {1, 0.75}.
PlanarReflectionQuality planar_reflection_quality_settings(u32 quality_level);

// 1 + floor(log2(min(w, h))), at most 8; 0 for an empty size.
u32 planar_reflection_mip_count(u32 width, u32 height);
// The groups of the dispatches of an end for a w x h reflection with `mips` levels (at most 8):
// the prepare pass ((w + 7) / 8, (h + 7) / 8, 1), then per level i one downsample pass of
// ((w >> i) + 7) / 8 groups across, 1 when w >> i is below 2 (rows likewise). Returns the count.
u32 planar_reflection_dispatches(u32 width, u32 height, u32 mips, PlanarReflectionDispatch out[PLANAR_REFLECTION_MAX_MIPS]);
// The prepare block of a view.
void planar_reflection_prepare_params(PlanarPrepareParams* out, const RendererView* view);
