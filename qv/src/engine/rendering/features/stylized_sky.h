// "qv_stylized_sky": an artist-driven sky (gradient bands, sun disk and glow, two cloud layers,
// haze) drawn behind the scene, and baked into an environment cube that the sky feature
// ("qv_sky") takes as the scene's image-based light. The game adds it; start-up does not.
//
//   StylizedSkyParams p;  stylized_sky_params_defaults(&p);  p.zenith_color[2] = 0.7f;
//   renderer_stylized_sky_add(r, allocator, &p);
//   renderer_set_stylized_sky(r, &p);   // the next prepare uses it
//
// The look is documented beside its shaders (qv/shaders/stylized_sky_common.hlsli). The cube is
// baked again only when the block changes in something other than scroll, time and camera.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/renderer_feature.h"

struct Renderer;
struct Allocator;

#define STYLIZED_SKY_FEATURE_NAME "qv_stylized_sky"
#define STYLIZED_SKY_MSG_QUALITY "stylized sky quality: level out of range"
#define STYLIZED_SKY_MSG_NO_GBUFFER "qv_stylized_sky: no sky material with the G-buffer on"

// 53 four-byte values; stylized_sky_params_defaults writes the defaults.
struct StylizedSkyParams {
    f32 sun_direction[3];
    f32 sun_color[3];
    f32 sun_dir_w;
    f32 glow_lobes_w;
    f32 cloud_lit_w;
    f32 sun_color_w;
    f32 zenith_color[3];
    f32 mid_color[3];
    f32 horizon_color[3];
    f32 ground_color[3];
    f32 glow_color[3];
    f32 glow_lobes[3];
    f32 glow_w;
    f32 cloud_lit_color[3];
    f32 cloud_shade_color[3];
    f32 cumulus[4];
    f32 cloud_shade_w;
    f32 cirrus[4];
    f32 wind_direction[2];
    f32 wind_speed;
    f32 haze_color[3];
    f32 haze_w;
    f32 intensity;
    f32 env_intensity;  // the cube is baked and handed to the sky only when > 0
};
static_assert(sizeof(StylizedSkyParams) == 53 * 4, "StylizedSkyParams is 53 values");

// The GPU block `_QvStylizedSky` and the bake's sky parameters: sixteen vec4.
struct StylizedSky {
    f32 sun_dir[4], sun_color[4], zenith[4], mid[4], horizon[4], ground[4], glow[4], glow_lobes[4];
    f32 cloud_lit[4], cloud_shade[4], cumulus[4], cirrus[4];
    f32 scroll[4];  // accumulated scroll x, y; detail level (u32 bits); time in seconds
    f32 wind[4];
    f32 haze[4];
    f32 camera[4];  // camera position, intensity
};
static_assert(sizeof(StylizedSky) == 256, "StylizedSky is 256 bytes");

struct StylizedSkyState {
    Allocator* allocator;
    RendererFeatureHandle handle;
    StylizedSkyParams params;
    u32 detail;
    u32 face_size;
    f32 scroll[2];
    f32 previous_time;  // the last frame's clock, seconds
    StylizedSky block;
    GpuTexture cubes[2];
    u32 ping;
    StylizedSky baked_block;
    u64 baked_cube;  // 0 until the first bake
    GpuTexture waiting[2];
    u32 countdown;
    u32 dirty;
    GpuComputePipeline bake;
    u64 material;
    u64 plain_material;  // the same sky without clouds or fog over it (neither is on)
    f32 handed_intensity;
    u32 bakes;  // bakes since add
};

void stylized_sky_params_defaults(StylizedSkyParams* out);
RendererFeatureHandle renderer_stylized_sky_add(Renderer* r, Allocator* allocator, const StylizedSkyParams* params);
void renderer_set_stylized_sky(Renderer* r, const StylizedSkyParams* params);
void renderer_get_stylized_sky(StylizedSkyParams* out, Renderer* r);
// The block for the parameters, detail level, time, scroll and camera position (null = origin).
void stylized_sky_block(StylizedSky* out, const StylizedSkyParams* p, u32 detail, f32 time, const f32 scroll[2],
                        const f32* camera_position);
