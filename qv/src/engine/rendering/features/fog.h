// Fog: the lighting block's `_QvFogInput` slot, filled by one of two features.
//
//   "qv_fog"         plain distance fog (linear, exponential, squared exponential); no GPU work of
//                    its own. renderer_set_fog registers it on first use and rewrites its block.
//   "qv_height_fog"  exponential height fog: density x exp(-falloff x max(y - base_height, 0)),
//                    evaluated per pixel by the lit shaders as the integral of that density along
//                    the view ray (mode 4 of the block).
//
//   RendererFogDesc f = {};  f.mode = RENDERER_FOG_EXP;  f.density = 0.05f;  f.color = {0.6f, 0.7f, 0.8f, 1};
//   renderer_set_fog(r, &f);                       // does nothing while "qv_height_fog" holds the slot
//   renderer_height_fog_add(r, &r->allocator, nullptr);   // replaces "qv_fog"
//
// What the lit shaders do with the block (qv_fog_read.hlsli), with d the distance from the eye to
// the shaded point and T the share of the surface's light that reaches the eye:
//   mode 1  T = clamp((end - d) / (end - start), 0, 1)   (d < start: 1 when end <= start)
//   mode 2  T = exp(-density x max(d - start, 0))
//   mode 3  T = exp(-(density x max(d - start, 0))^2)
//   mode 4  T = max(1 - max_opacity, exp(-height_fog_optical_depth(from start_distance to
//               min(d, max_distance)))), the segment starting start_distance along the ray
//   lit = surface x T + color x (1 - T); colours linear, as the surface's lit colour.
//
// Main lane only; the public calls find their feature by name and do nothing (or return the stated
// default) when it is absent.
#pragma once

#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/memory.h"

struct Renderer;

#define FOG_FEATURE_NAME "qv_fog"
#define HEIGHT_FOG_FEATURE_NAME "qv_height_fog"
#define FOG_INPUT_BLOCK "_QvFogInput"
#define FOG_INPUT_BYTES 160u
#define HEIGHT_FOG_PARAMS_BYTES 52u
// Lighting slot 7 (the fog input) as a lighting_slots bit and as a slot index.
#define RENDERER_LIGHTING_FOG 128u
#define RENDERER_LIGHTING_BIT_FOG 7u
// The mode the height fog writes into the block.
#define RENDERER_FOG_HEIGHT 4u

enum RendererFogMode : u32 {
    RENDERER_FOG_OFF = 0,
    RENDERER_FOG_LINEAR = 1,
    RENDERER_FOG_EXP = 2,
    RENDERER_FOG_EXP2 = 3,
};

struct RendererFogDesc {
    RendererFogMode mode;
    ColorF32 color;  // sRGB; alpha ignored
    f32 density;
    f32 start;
    f32 end;
};
static_assert(sizeof(RendererFogDesc) == 32, "RendererFogDesc");

struct HeightFogParams {
    f32 density;           // 0.0025; extinction at and below base_height (per world unit)
    f32 base_height;       // 0
    f32 height_falloff;    // 0.13815494; per world unit above base_height
    ColorF32 albedo;       // (1, 1, 1, 1), sRGB; alpha ignored
    f32 anisotropy;        // 0; phase asymmetry g
    f32 start_distance;    // 0
    f32 max_opacity;       // 1
    f32 max_distance;      // 5000
    f32 volume_distance;   // 64
    f32 slice_uniformity;  // 0.75
};
static_assert(sizeof(HeightFogParams) == HEIGHT_FOG_PARAMS_BYTES, "HeightFogParams");

// The `_QvFogInput` lighting slot (160 bytes; QvFogInput in qv_lighting.hlsli).
struct QvFogInput {
    f32 color[3];  // linear
    f32 density;
    f32 start;
    f32 end;
    u32 mode;
    u32 volume;  // 1 once a froxel volume has run
    f32 inv_view_proj_rot[16];
    f32 camera_forward[3];
    f32 base_height;
    f32 height_falloff;
    f32 anisotropy;
    f32 max_distance;
    f32 max_opacity;
    f32 volume_encode[4];
    f32 volume_far;
    u32 volume_idx;
    f32 volume_texel[2];
};
static_assert(sizeof(QvFogInput) == FOG_INPUT_BYTES, "_QvFogInput");

// The state behind "qv_height_fog".
struct HeightFogState {
    HeightFogParams params;
    RendererFeatureHandle handle;
    Allocator allocator;  // also frees the state
    b32 enabled;
};

void height_fog_params_default(HeightFogParams* out);
// The `_QvFogInput` of a distance fog.
QvFogInput fog_input_from_desc(const RendererFogDesc* desc);
// The `_QvFogInput` of the height fog (no froxel volume).
QvFogInput fog_input_from_height(const HeightFogParams* p, vec3 camera_forward);

// Optical depth of the height fog along a segment starting at height y0, with direction y
// component u (of a unit direction), over length s.
f32 height_fog_optical_depth(const HeightFogParams* p, f32 y0, f32 u, f32 s);
// Share of light crossing the fog from the camera at height camera_y along `direction` (unit),
// from start_distance to max_distance, never below 1 - max_opacity.
f32 height_fog_transmittance_from(const HeightFogParams* p, f32 camera_y, vec3 direction);
// The Cornette-Shanks phase function for asymmetry g at cos_theta.
f32 height_fog_phase(f32 g, f32 cos_theta);

// Slice distribution of a froxel volume from near plane n to f_v = min(n + volume_distance, far):
// t = log2((d - n) k + 1) / L, k = max(2 - 2 x slice_uniformity, 0.001), L = log2((f_v - n) k + 1).
struct HeightFogSlices {
    f32 k;
    f32 encode[3];  // t = log2(d - c) x b + a
    f32 decode[3];  // d = a x 2^(t x b) + c
    f32 far_distance;
};
HeightFogSlices height_fog_slices(f32 near_plane, f32 far_plane, f32 volume_distance, f32 slice_uniformity);

// Registers "qv_fog" when no feature holds the fog slot, then writes its block; with the height
// fog present nothing changes.
void renderer_set_fog(Renderer* r, const RendererFogDesc* desc);

// Removes a registered "qv_fog" first; null params: the defaults. 0 on failure.
RendererFeatureHandle renderer_height_fog_add(Renderer* r, Allocator* allocator, const HeightFogParams* params);
void renderer_get_height_fog_params(HeightFogParams* out, const Renderer* r);
void renderer_set_height_fog_params(Renderer* r, const HeightFogParams* params);
b32 renderer_height_fog_active(const Renderer* r);
void renderer_height_fog_set_enabled(Renderer* r, b32 enabled);
// The transmittance toward a direction of the renderer's height fog for a camera at height
// camera_y; 1 when the height fog is absent or disabled.
f32 renderer_height_fog_transmittance(const Renderer* r, f32 camera_y, vec3 direction);
