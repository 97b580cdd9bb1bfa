// "qv_water": the shared inputs of water surfaces. Up to eight directional sine waves with their
// animation time, the detail-normal, foam and reflection settings go to the materials in the
// block `_QvWaterInput`; a tiling detail texture (normals in rgb, a height in alpha, summed from
// random waves whose wave vectors fit the tile, so that it repeats seamlessly) is baked once on
// the GPU and published as "qv_water_detail". Water surfaces are ordinary transparent materials
// made from the built-in water material; the feature turns on the renderer's scene colour copy
// and hands it to them with the opaque scene's depth: each frame it publishes the copy as
// "qv_water_scene" and, before the transparent draws, copies the depth into its own R32F
// texture "qv_water_depth" (the depth target itself is attached while they draw). The material
// refracts the copy and marches its screen-space reflection through them.
//
//   RendererInitDesc d = ...;  d.water_detail_enabled = 1;          // start-up adds the feature
//   u64 m = renderer_create_water_material(r, nullptr);              // the default water
//   RendererInstanceDesc i = ...;  i.material = m;  renderer_instantiate(r, &i);
//
// The surface model is documented beside its shaders (qv/shaders/water_common.hlsli).
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/renderer_feature.h"

struct Renderer;
struct Allocator;

#define WATER_FEATURE_NAME "qv_water"
#define WATER_DETAIL_OUTPUT "qv_water_detail"
#define WATER_SCENE_OUTPUT "qv_water_scene"  // the frame's scene colour copy
#define WATER_DEPTH_OUTPUT "qv_water_depth"  // the opaque scene's device depth, R32F
#define WATER_MAX_WAVES 8u
#define WATER_DETAIL_SIZE 256u

struct WaterWave {
    f32 direction_deg;  // 0 runs toward +z, 90 toward +x
    f32 wavelength;
    f32 amplitude;
};
static_assert(sizeof(WaterWave) == 12, "WaterWave is 12 bytes");

struct WaterParams {
    WaterWave waves[WATER_MAX_WAVES];
    u32 wave_count;
    f32 steepness;
    f32 detail_scroll[2];
    f32 detail_tile;
    f32 detail_strength;
    f32 foam_threshold;
    f32 foam_softness;
    f32 reflection_distance;
};
static_assert(sizeof(WaterParams) == 132, "WaterParams is 132 bytes");

struct WaterMaterialParams {
    f32 extinction[3];
    f32 scattering[3];
    f32 ambient_scattering;
    f32 smoothness;
    f32 max_refraction_distance;
    f32 foam_strength;
};
static_assert(sizeof(WaterMaterialParams) == 40, "WaterMaterialParams is 40 bytes");

// The block `_QvWaterInput` as the water shaders read it.
struct QvWaterInput {
    f32 waves[WATER_MAX_WAVES][4];  // sin and cos of the direction, wavelength, amplitude
    u32 wave_count;
    f32 time;
    f32 steepness;
    u32 high;
    f32 detail_scroll[2];
    f32 detail_tile;
    f32 detail_strength;
    f32 foam_threshold;
    f32 foam_softness;
    u32 detail_idx;
    u32 reflection_steps;
    f32 max_wave_height;
    u32 temporal;
    f32 reflection_distance;
    u32 _pad2;
};
static_assert(sizeof(QvWaterInput) == 192, "QvWaterInput is 192 bytes");

// The detail texture and the pipelines that make and read the wave surface.
struct WaterDetail {
    GpuTexture texture;  // "water: detail", 256 x 256 RGBA8
    b32 baked;
    GpuComputePipeline bake;   // water_detail
    GpuComputePipeline probe;  // water_probe, made on first use
};

// What the materials read of the frame: the depth copy and what was last published.
struct WaterScreen {
    GpuTexture depth;  // "water: depth", R32F at the render size
    u32 width, height;
    GpuComputePipeline copy;  // water_depth
    u64 scene_published, depth_published;  // texture ids, 0 = none (the materials fall back)
};

struct WaterState {
    Allocator* allocator;
    RendererFeatureHandle handle;
    WaterParams params;
    WaterDetail detail;
    WaterScreen screen;
    QvWaterInput input;  // the last block set
    u32 high;
    u32 reflection_steps;
    u32 enabled;
};

void water_params_defaults(WaterParams* out);
void water_material_params_defaults(WaterMaterialParams* out);
// The block for the parameters at `time` (temporal and detail_idx are left 0).
void water_input_build(QvWaterInput* out, const WaterParams* p, f32 time, u32 high, u32 reflection_steps);

RendererFeatureHandle renderer_water_add(Renderer* r, Allocator* allocator, const WaterParams* params);
void renderer_get_water_params(WaterParams* out, Renderer* r);
void renderer_set_water_params(Renderer* r, const WaterParams* params);
void renderer_get_water_input(QvWaterInput* out, Renderer* r);
void renderer_set_water_enabled(Renderer* r, b32 on);
WaterDetail* renderer_get_water_detail(Renderer* r);
u64 renderer_create_water_material(Renderer* r, const WaterMaterialParams* params);
void renderer_set_water_material_params(Renderer* r, u64 material, const WaterMaterialParams* params);

// The probe's input: the block and the number of points.
struct WaterProbeInput {
    QvWaterInput water;
    u32 count;
    u32 pad[3];
};
static_assert(sizeof(WaterProbeInput) == 208, "WaterProbeInput is 208 bytes");

// Evaluates the wave surface at `count` points on the GPU (water_probe, made on first use): input
// holds a float4 per point (world x, z in .xy), output receives a float4 per point (the displaced
// surface point xyz, its height above the rest plane in w). Nothing is dispatched while the
// pipeline is not ready (water_probe_ready) or without a detail record.
void water_probe_dispatch(WaterDetail* detail, const WaterProbeInput* in, GpuBuffer input, GpuBuffer output, u32 count);
b32 water_probe_ready(WaterDetail* detail);
