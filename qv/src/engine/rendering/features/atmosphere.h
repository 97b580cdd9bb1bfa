// "qv_atmosphere": the physically based sky (sky_atmosphere.h) driven from the scene's main
// directional light. Before the shadows it updates the LUTs, sets `_QvAtmosphere` and
// `_QvAerialPerspective`, hands the sky feature its irradiance and (at quality 2 and 3) a captured
// environment cube; behind the scene it draws the sky; as the MAIN_LIGHT provider it colours the
// sun by the atmosphere's transmittance. Outputs "qv_sky_view_lut" (black), "qv_sky_transmittance_lut"
// (white), "qv_sky_multi_scattering_lut" (black), "qv_sky_aerial" (black) and the buffer "_QvSkySh".
//
//   renderer_atmosphere_add(r, allocator, nullptr);        // Earth
//   renderer_set_atmosphere_params(r, &params);            // refused (WARN) when bottom >= top
//
// Every function looks the feature up by name; without it the setters do nothing and the getters
// answer the defaults, 0 or (1, 1, 1). Main thread, outside draw_frame.
#pragma once

#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/sky_atmosphere.h"

struct Renderer;
struct Allocator;
struct RendererDirectionalLight;

#define ATMOSPHERE_FEATURE_NAME "qv_atmosphere"
#define ATMOSPHERE_MSG_BAD_RADII \
    "renderer_set_atmosphere_params: bottom radius % km is not below top radius % km; parameters kept"
#define ATMOSPHERE_MSG_BAD_INIT_RADII "renderer_atmosphere_add: bottom radius % km is not below top radius % km; Earth defaults used"
#define ATMOSPHERE_MSG_NO_GBUFFER_SKY "qv_atmosphere: no sky material with the G-buffer on"
#define ATMOSPHERE_SUN_SAMPLES 40u

// `_QvAtmosphereSky`, 80 bytes: the main view's inverse view-projection without translation, then
// the sun illuminance times the exposure.
struct AtmosphereSkyBlock {
    f32 inv_view_proj_rot[16];
    f32 sun_illuminance[3];
    f32 pad;
};

struct AtmosphereState {
    Allocator* allocator;
    RendererFeatureHandle handle;
    SkyAtmosphere sky;
    u32 enabled;
    u64 material;           // "sky_atmosphere"; 0 with the G-buffer on
    u64 override_material;  // 0 = none
    f32 sun_direction[3];   // toward the sun, this frame
    f32 sun_illuminance[3];
    f32 captured_illuminance[3];
    u32 captured;
    u32 captures;  // captures rendered since add
};

RendererFeatureHandle renderer_atmosphere_add(Renderer* r, Allocator* allocator, const SkyAtmosphereParams* params);
void renderer_get_atmosphere_params(SkyAtmosphereParams* out, Renderer* r);
void renderer_set_atmosphere_params(Renderer* r, const SkyAtmosphereParams* params);
void renderer_set_atmosphere_enabled(Renderer* r, b32 on);
b32 renderer_atmosphere_enabled(Renderer* r);
void renderer_set_atmosphere_material(Renderer* r, u64 material);
u64 renderer_get_atmosphere_transmittance_lut(Renderer* r);
u64 renderer_get_atmosphere_multi_scattering_lut(Renderer* r);
u64 renderer_get_atmosphere_sky_view_lut(Renderer* r);
u64 renderer_get_atmosphere_aerial_lut(Renderer* r);
u64 renderer_get_atmosphere_sh_buffer(Renderer* r);
void renderer_atmosphere_sun_transmittance(f32 out[3], Renderer* r, f32 altitude_m, const RendererDirectionalLight* light);
