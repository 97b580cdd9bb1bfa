// Fog: the lighting block's `_QvFogInput` slot, filled by one of two features.
//
//   "qv_fog"         plain distance fog (linear, exponential, squared exponential); no GPU work of
//                    its own. renderer_set_fog registers it on first use and rewrites its block.
//   "qv_height_fog"  exponential height fog: density x exp(-falloff x max(y - base_height, 0)).
//                    At quality 2 and 3 it fills a camera-aligned froxel volume ("qv_fog_volume")
//                    once per frame after the depth pre-pass; below that the lit shaders evaluate
//                    the density integral along the view ray per pixel (mode 4 of the block).
//
//   RendererFogDesc f = {};  f.mode = RENDERER_FOG_EXP;  f.density = 0.05f;  f.color = {0.6f, 0.7f, 0.8f, 1};
//   renderer_set_fog(r, &f);                       // does nothing while "qv_height_fog" holds the slot
//   renderer_height_fog_add(r, &r->allocator, nullptr);   // replaces "qv_fog"
//
// What the lit, sky and water shaders do with the block (qv_fog_read.hlsli), with d the distance
// from the eye to the shaded point (for the sky, beyond every fog's end: the height fog's ray then
// ends at max_distance, and a ray that climbs keeps a finite optical depth even without that end)
// and T the share of the surface's light that reaches the eye:
//   mode 1  T = clamp((end - d) / (end - start), 0, 1)   (d < start: 1 when end <= start)
//   mode 2  T = exp(-density x max(d - start, 0))
//   mode 3  T = exp(-(density x max(d - start, 0))^2)
//   mode 4  T = max(1 - max_opacity, exp(-height_fog_optical_depth(from start_distance to
//               min(d, max_distance)))), the segment starting start_distance along the ray
//   lit = surface x T + fog x (1 - T); colours linear, as the surface's lit colour. Modes 1 to 3
//   take `color` as the fog; the height fog scatters light in by one model (fog_model.hlsli), the
//   same at every quality: per unit of extinction, toward the eye along the ray,
//     albedo x (sun x height_fog_phase(g, cos(ray, toward the sun)) x sun visibility + ambient)
//   (sun: the main light's illuminance, ambient: the scene's ambient light, both pre-exposed).
//   Without the volume that light is unshadowed, so fog = albedo x (sun x phase + ambient).
// Mode 4 with the volume: the volume gives the sun's light that reached the air up to the point,
// shadows included and before the phase, as a mean M over the extinction (read at its screen
// position and slice); the point's own ray gives its optical depth od in closed form and its
// phase, so the in-scatter is M x phase x (1 - e^-od), which without shadows is the integral
// above exactly. Past the volume's far distance the integral continues it, lit by the main light
// without shadow. Then
//   lit = surface x T + in-scatter + albedo x ambient x (1 - T).
//
// The froxel pass (fog_froxel.cs.hlsl), per froxel of a column (x, y) and slice z: the point at
// the jittered froxel centre on the view ray (slice coordinate (z + jitter z) / slices through the
// decode triple) gets extinction s = density at its height and the light reaching it
// L = sun illuminance x cascade shadow; (L s, s) is blended with the history at the point's place
// in the previous frame (6/7 history, 1/7 new) when the history may be blended and the point falls
// inside the previous volume. Then the column is integrated front to back from the eye (the
// segment before the near plane takes the first froxel's light; nothing before start_distance):
// the optical depth of each segment along the column's centre ray in closed form
// (height_fog_optical_depth), the light of a segment of optical depth o behind optical depth od as
// L e^-od (1 - e^-o). The volume holds at each froxel centre (that light from the eye over
// 1 - e^-od, optical depth); where the air has no depth yet, the froxel's own L. The grid spans
// the screen (froxel x centre at uv (x + 0.5) / width).
//
// Main lane only; the public calls find their feature by name and do nothing (or return the stated
// default) when it is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/memory.h"

struct Renderer;
struct RendererView;

#define FOG_FEATURE_NAME "qv_fog"
#define HEIGHT_FOG_FEATURE_NAME "qv_height_fog"
#define FOG_INPUT_BLOCK "_QvFogInput"
#define FOG_INPUT_BYTES 160u
#define HEIGHT_FOG_PARAMS_BYTES 52u
#define FOG_VOLUME_OUTPUT "qv_fog_volume"
#define FOG_FROXEL_PARAMS_BYTES 624u
// Lighting slot 7 (the fog input) as a lighting_slots bit and as a slot index.
#define RENDERER_LIGHTING_FOG 128u
#define RENDERER_LIGHTING_BIT_FOG 7u
// The mode the height fog writes into the block.
#define RENDERER_FOG_HEIGHT 4u

QV_REFLECT() enum RendererFogMode : u32 {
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

// The froxel volume of the height fog and what its pass keeps between frames.
struct HeightFogVolume {
    u32 width, height, slices;  // the froxel grid; all 0 without a volume
    GpuTexture volume;
    GpuTexture history[2];
    u32 history_index;  // the history written next
    b32 history_valid;
    b32 has_run;
    b32 temporal_off;
    f32 prev_encode[3];  // the encode triple of the last dispatch
    u32 frame_counter;   // selects the jitter
    f32 encode[3];
    f32 decode[3];
    f32 far_distance;
    GpuComputePipeline pipeline;     // made once, kept across rebuilds
    GpuRenderTarget fallback_depth;  // made once, kept across rebuilds
};

// The state behind "qv_height_fog".
struct HeightFogState {
    HeightFogParams params;
    HeightFogVolume volume;
    RendererFeatureHandle handle;
    Allocator allocator;  // also frees the state
    u32 tile_size;        // froxel width in output pixels (8 from the quality)
    u32 slice_count;      // 0: no volume
    b32 enabled;
};

// `_FogFroxelParams`, the block of the froxel pass (matrices rows first, as the shaders read them).
struct FogFroxelParams {
    f32 inv_view_proj_rot[16];
    f32 prev_view_proj[16];
    f32 shadow_view_proj[4][16];
    f32 shadow_rect[4][4];
    f32 shadow_texel[4];
    f32 decode[4];
    f32 prev_encode[4];
    f32 camera_pos[3];
    f32 near_plane;
    f32 prev_camera_pos[3];
    f32 start_distance;
    f32 camera_forward[3];
    f32 depth_a;
    f32 sun_toward[3];
    f32 depth_b;
    f32 sun_illuminance[3];
    f32 sigma;
    f32 jitter[3];
    f32 base_height;
    f32 falloff;
    f32 anisotropy;
    u32 shadow_count;
    u32 has_depth;
    u32 dims[4];
};
static_assert(sizeof(FogFroxelParams) == FOG_FROXEL_PARAMS_BYTES, "_FogFroxelParams");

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
// The froxel grid for an output size: ceil(width / tile) x ceil(height / tile) x slices, or all 0
// when any of the four is 0.
void height_fog_grid(u32 width, u32 height, u32 tile_size, u32 slices, u32 out[3]);
// The jitter of a frame (x, y in froxels, z in slices): (0, 0, 0.5) with temporal off, else one
// of seven offsets by frame counter mod 7.
void height_fog_jitter(u32 frame_counter, b32 temporal_off, f32 out[3]);
// World size of one shadow texel of a cascade: 2 / (length of the matrix's first row over x, y, z x
// the cascade's width in texels); 0 when that length is 0. `m` column-major.
f32 height_fog_shadow_texel(const mat4* m, f32 cascade_width);

// The volume's three textures for a non-zero grid (history invalid, not yet run), with the pipeline
// and the fallback depth when they do not exist yet; destroy releases all of them.
void height_fog_volume_create(HeightFogVolume* v, const u32 grid[3]);
void height_fog_volume_destroy(HeightFogVolume* v);
// The grid exists, the pipeline is ready and the textures can be used.
b32 height_fog_volume_ready(const HeightFogVolume* v);
// The block of the froxel pass for a view and the volume's state: everything but the sun (toward
// +y, no light), the cascades (none) and the depth flag (0).
void height_fog_froxel_params(FogFroxelParams* b, const HeightFogParams* params, const RendererView* view,
                              const HeightFogVolume* v, const HeightFogSlices* slices);
// Records the froxel pass with block b (the history written is history[history index], the other
// one read); then flips the history, counts the frame and keeps the slice mapping (inside a frame).
void height_fog_dispatch(HeightFogVolume* v, const FogFroxelParams* b, GpuTexture depth, GpuTexture shadow_atlas,
                         const HeightFogSlices* slices);

// Registers "qv_fog" when no feature holds the fog slot, then writes its block; with the height
// fog present nothing changes.
void renderer_set_fog(Renderer* r, const RendererFogDesc* desc);

// Removes a registered "qv_fog" first; null params: the defaults. 0 on failure.
RendererFeatureHandle renderer_height_fog_add(Renderer* r, Allocator* allocator, const HeightFogParams* params);
void renderer_get_height_fog_params(HeightFogParams* out, const Renderer* r);
void renderer_set_height_fog_params(Renderer* r, const HeightFogParams* params);
b32 renderer_height_fog_active(const Renderer* r);
// Stores the flag; a change resets the history.
void renderer_height_fog_set_enabled(Renderer* r, b32 enabled);
// Temporal off fixes the jitter at (0, 0, 0.5) and blends no history; resets the history.
void renderer_height_fog_set_temporal(Renderer* r, b32 enabled);
// Stores the froxel tile size (output pixels) and the slice count, then rebuilds the volume.
void renderer_height_fog_set_volume_resolution(Renderer* r, u32 tile_size, u32 slices);
// The volume texture (a null handle without the feature or the volume).
GpuTexture renderer_height_fog_volume(const Renderer* r);
// The feature's state (null without it): the volume's grid, textures and history, for tools and tests.
const HeightFogState* renderer_height_fog_state(const Renderer* r);
// The transmittance toward a direction of the renderer's height fog for a camera at height
// camera_y; 1 when the height fog is absent or disabled.
f32 renderer_height_fog_transmittance(const Renderer* r, f32 camera_y, vec3 direction);
