// "qv_sky": the scene's environment light and skybox. One prefiltered environment cube (the
// skybox IBL back end, lighting_skybox.h) is kept from whichever source is current: an HDR
// environment asset or a scene-settings cubemap (static), or a cube pushed by the atmosphere or
// the stylized sky (dynamic). It is published as "qv_env" (cube, fallback white) with the
// split-sum BRDF table "qv_brdf" (2D, fallback black; scale in red, bias in green), the ambient
// slot `_QvAmbientInput` of `_QvLighting` is filled every frame, and a skybox material draws a
// full-screen triangle behind the scene (HDR_BACKGROUND).
//
//   renderer_set_environment_cubemap(r, cube, 1.0f, 1.0f, 1.0f);   // rebuilt at the next update
//   renderer_set_skybox_material(r, renderer_get_default_skybox_material(r));
//
// Every function looks the feature up by name and does nothing (or answers the neutral value)
// when it is absent. Main thread, outside draw_frame, unless said otherwise.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/rendering/lighting_skybox.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/blob_asset.h"

struct Renderer;
struct AssetSystem;
struct Allocator;

#define SKY_FEATURE_NAME "qv_sky"
#define SKY_MSG_ASSET_NOT_LOADED "renderer_set_environment: environment asset not loaded"
#define SKY_MSG_SKYBOX_STATE                                                                                       \
    "skybox material has depth or cull enabled; call renderer_finalize_skybox_material_pipeline on its "          \
    "MaterialDesc->pipeline before renderer_create_material"
#define SKY_MSG_NO_GBUFFER_SKYBOX "qv_sky: no default skybox material with the G-buffer on"

// 1 / (0.8333333 / 2^15): the inverse of the renderer's default exposure multiplier.
#define SKY_DEFAULT_INTENSITY 39321.6f
#define SKY_NO_ENVIRONMENT 0xFFFFFFFFu
#define SKY_BRDF_SIZE 32u
#define SKY_BRDF_SAMPLES 64u

// An HDR environment: the cube payload (KTX) and its intensity.
#pragma pack(push, 1)
struct HdrEnvironmentBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef cubemap;
    f32 intensity;
    u32 source_width, source_height;
};
#pragma pack(pop)

struct RendererEnvironmentDesc {
    u64 asset;      // HdrEnvironmentBlobAsset handle; 0 clears the static environment
    f32 intensity;  // not > 0: the asset's own
};

struct RendererEnvironment {
    u64 cubemap;  // the prefiltered cube, 0 without an environment
    f32 specular_intensity;
};

// `_QvAmbientInput`, 32 bytes.
struct SkyAmbientInput {
    u32 cubemap_idx;         // descriptor index of the prefiltered cube; SKY_NO_ENVIRONMENT without one
    f32 intensity;           // exposure x ambient intensity
    f32 specular_intensity;  // exposure x specular intensity (the dynamic source's while one is active)
    u32 irradiance_sh;       // 1 when the atmosphere supplies sky irradiance
    f32 irradiance_scale[3]; // exposure x the irradiance RGB; zero with the flag off
    u32 pad0;
};

struct SkyState {
    Allocator* allocator;
    RendererFeatureHandle handle;
    LightingSkybox ibl;
    u64 default_material;
    u64 skybox_material;  // 0 = no skybox is drawn
    f32 ambient_intensity, specular_intensity;
    u64 pending_static;   // source texture waiting for its rebuild; 0 = none
    u32 pending_flags;    // 1 = the pending source already is a mip-chained cube of the IBL size
    u64 last_static;      // the static source last built, restored when a dynamic one goes
    u64 env_asset;        // current HdrEnvironmentBlobAsset; 0 = none
    GpuTexture asset_cube;
    u64 dynamic_source;
    u32 dynamic_pending;
    f32 dynamic_specular;
    i32 descriptor;       // the prefiltered cube's descriptor index; -1 without an environment
    u32 irradiance_on;
    f32 irradiance[3];
    GpuTexture brdf;      // SKY_BRDF_SIZE^2 RGBA16F split-sum table ("qv_brdf")
    AssetSystem* assets;  // the hooks' asset system, null when none
};

RendererFeatureHandle renderer_sky_add(Renderer* r, Allocator* allocator);
// Sets (or with a null desc or asset clears) the static environment from an asset; 0 when the
// feature is absent or the asset's cube payload is missing (nothing changes then).
b32 renderer_set_environment(Renderer* r, AssetSystem* assets, const RendererEnvironmentDesc* desc);
// A cube made by the caller as the static source; a null handle is ignored.
void renderer_set_environment_cubemap(Renderer* r, GpuTexture cube, f32 intensity, f32 specular_intensity,
                                      f32 skybox_intensity);
void renderer_set_skybox_material(Renderer* r, u64 material);
// Cull mode none, depth test and write off: what a skybox material's pipeline must have.
void renderer_finalize_skybox_material_pipeline(GpuPipelineDesc* desc);
u64 renderer_get_default_skybox_material(Renderer* r);
RendererEnvironment renderer_get_environment(Renderer* r);
u64 renderer_get_environment_asset(Renderer* r);
void renderer_set_sky_irradiance(Renderer* r, b32 enabled, const f32 rgb[3]);
// The atmosphere's captured cube (0 drops it); `force` rebuilds even the same handle. Inside a frame.
void renderer_sky_set_dynamic_environment(Renderer* r, u64 source, f32 specular_intensity, b32 force);
// What `_QvAmbientInput` holds this frame for the given exposure multiplier.
SkyAmbientInput sky_ambient_input(const SkyState* s, f32 exposure);
