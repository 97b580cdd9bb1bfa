// Skybox image-based lighting: an environment cube turned into a prefiltered cube whose mip 0
// holds the environment at the IBL size and each further mip the environment convolved with the
// GGX lobe of a rougher surface. A full mip chain of the source (2 x 2 box mips) feeds the filter,
// so the sample count per texel stays fixed while the filter widens.
//
//   LightingSkybox sky;  LightingSkyboxDesc d = {};  d.no_preview = 1;
//   lighting_skybox_init(&sky, &d);                       // 256 px, 5 mips, 64 samples
//   if (lighting_skybox_update(&sky, {cube, 0})) bind(lighting_skybox_cube(&sky));   // inside a frame
//   lighting_skybox_destroy(&sky);
//
// Passes (shaders qv/shaders/env_mip_downsample.cs.hlsl and env_prefilter_uav.cs.hlsl, 8 x 8
// threads a group, one dispatch per mip over the six faces): the source chain's mip 0 samples the
// source by direction, mip i > 0 averages 2 x 2 texels of mip i - 1; the IBL cube's mip 0 samples
// the chain; mip i >= 1 importance-samples the chain for lighting_skybox_mip_roughness(i).
// Main thread, inside a frame for the passes.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_texture.h"

struct LightingSkyboxDesc {
    u32 size;                // face size in pixels; 0 = default 256
    u32 mips;                // mips of the IBL cube; 0 = default 5
    u32 samples;             // prefilter samples per texel; 0 = default 64
    u32 preview_color_format;  // GpuTextureFormat of the preview pipeline's target
    b32 preview_has_depth;
    b32 no_preview;          // no preview pipeline
};

// The source of an update: a cube texture; `has_mips` says it is already a cube of the IBL size
// with a mip chain, which the filter then samples directly.
struct LightingSkyboxSource {
    u64 texture;
    b32 has_mips;
};

// env_mip_downsample's block: target face size, source mip, mode (1 = 2 x 2 box of the previous
// level bound at u1, 0 = sample the bound cube by direction), zero.
struct LightingSkyboxDownsampleParams {
    u32 face_size;
    u32 source_mip;
    u32 box;
    u32 zero;
};

// env_prefilter_uav's block.
struct LightingSkyboxPrefilterParams {
    f32 roughness;
    u32 face_size;
    u32 samples;
    u32 ibl_size;
};

struct LightingSkybox {
    GpuTexture cube;          // "lighting_skybox: ibl_cubemap": RGBA16F storage cube, size, mips
    GpuTexture chain;         // "lighting_skybox: src_chain": RGBA16F storage cube, full mips; on first need
    u32 chain_mips;           // 1 + halvings from size down to 1
    GpuTexture extra;         // the owner's further texture, destroyed with the record
    GpuComputePipeline downsample;  // env_mip_downsample
    GpuComputePipeline prefilter;   // env_prefilter_uav
    GpuPipeline preview;            // cubemap_texture_test; none with no_preview
    u32 size, mips, samples;
    u64 last_source;
    u32 built;
    u32 dispatch_count;  // dispatches recorded since init
};

LightingSkyboxDesc lighting_skybox_desc_defaults(const LightingSkyboxDesc* desc);
void lighting_skybox_init(LightingSkybox* sky, const LightingSkyboxDesc* desc);
void lighting_skybox_destroy(LightingSkybox* sky);
// 1 when the IBL cube holds the source (at once when it already did), 0 when nothing was built
// this frame (pipelines compiling, source or chain not ready, stale handle).
b32 lighting_skybox_update(LightingSkybox* sky, LightingSkyboxSource source);
// The source chain filled from a cube, or a null handle when it is not ready.
GpuTexture lighting_skybox_build_chain(LightingSkybox* sky, GpuTexture source);
GpuTexture lighting_skybox_cube(const LightingSkybox* sky);
u32 lighting_skybox_cube_descriptor(const LightingSkybox* sky);
GpuTexture lighting_skybox_extra_texture(const LightingSkybox* sky, u32* out_srv_index);
// The roughness filtered into IBL mip i: x = clamp(i / (mips - 1), 0, 1),
// roughness = clamp(1.2142857 - sqrt(1.4744898 - 1.4285713 x), 0, 1) (x = 1.7 r - 0.7 r^2); 0 with one mip.
f32 lighting_skybox_mip_roughness(u32 mip, u32 mips);
// Draws the cube's mip 0 over a full-screen triangle with the preview pipeline (inside a pass
// whose target has the preview's colour format); `matrix` is the inverse view-projection without
// translation, 16 floats as the shaders read matrices. Nothing while the pipeline compiles.
void lighting_skybox_draw_preview(LightingSkybox* sky, const f32 matrix[16]);
// 1 when n . centre + d >= -radius for all six planes (n xyz, d).
b32 lighting_sphere_in_planes(const f32 planes[6][4], const f32 centre[3], f32 radius);
