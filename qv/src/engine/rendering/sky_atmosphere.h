// The physically based sky: a planet with a Rayleigh, Mie and ozone atmosphere precomputed into
// lookup textures on the GPU (transmittance 256 x 64, multiple scattering 32 x 32, a sky-view
// panorama around the viewer, optionally a 32-slice aerial-perspective volume and a 256 px capture
// cube) plus nine spherical-harmonic coefficients of the sky light; and the CPU evaluation of
// transmittance and sun visibility that colours the sun.
//
//   SkyAtmosphere sky;  sky_atmosphere_init(&sky, nullptr);          // Earth defaults
//   SkyAtmosphereInputs in = {sun_dir, viewer, altitude_m, nullptr, 1};
//   if (sky_atmosphere_update(&sky, &in)) ...                      // inside a frame
//   sky_atmosphere_destroy(&sky);
//
// Distances are kilometres, coefficients per kilometre. The passes and their media are documented
// beside their shaders (qv/shaders/sky_common.hlsli and the sky_*.cs.hlsl files).
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/math_types.h"

struct RendererView;

#define SKY_TRANSMITTANCE_WIDTH 256u
#define SKY_TRANSMITTANCE_HEIGHT 64u
#define SKY_MULTI_SCATTERING_SIZE 32u
#define SKY_AERIAL_SLICES 32u
#define SKY_AERIAL_KM_PER_SLICE 4.0f
#define SKY_CAPTURE_SIZE 256u
#define SKY_PIPELINE_COUNT 6u

// 96 bytes.
struct SkyAtmosphereParams {
    f32 bottom_radius_km;
    f32 top_radius_km;
    f32 rayleigh_scattering[3];
    f32 rayleigh_scale_height_km;
    f32 mie_scattering[3];
    f32 mie_absorption[3];
    f32 mie_scale_height_km;
    f32 mie_phase_g;
    f32 ozone_absorption[3];
    f32 ozone_center_km;
    f32 ozone_width_km;
    f32 ground_albedo[3];
    f32 multi_scattering_factor;
    f32 sun_angular_diameter;  // radians
};
static_assert(sizeof(SkyAtmosphereParams) == 96, "SkyAtmosphereParams is 96 bytes");

// "_QvAtmosphere", 192 bytes (byte offsets in the comments).
struct SkyAtmosphereConstants {
    f32 rayleigh_scattering[3];
    f32 bottom_radius;  // 12
    f32 mie_scattering[3];
    f32 top_radius;  // 28
    f32 mie_extinction[3];
    f32 mie_phase_g;  // 44
    f32 mie_absorption[3];
    f32 rayleigh_density_exp_scale;  // 60: -1 / Rayleigh scale height
    f32 absorption_extinction[3];
    f32 mie_density_exp_scale;  // 76
    f32 ground_albedo[3];
    f32 absorption_center;  // 92: ozone centre
    f32 absorption_linear0, absorption_constant0, absorption_linear1, absorption_constant1;  // 96
    f32 sun_direction[3];
    f32 multi_scattering_factor;  // 124
    f32 camera_position[3];
    f32 sun_angular_radius;  // 140
    f32 planet_position[3];  // 144: (0, viewer radius, 0)
    f32 sun_inv_solid_angle;  // 156
    f32 lut_sizes[4];         // 160: 256, 64, 32, 32
    u32 sky_view_width, sky_view_height;  // 176
    f32 sky_view_p0, sky_view_p1;
};
static_assert(sizeof(SkyAtmosphereConstants) == 192, "SkyAtmosphereConstants is 192 bytes");

// "_QvAerialPerspective", 32 bytes.
struct SkyAerialParams {
    f32 sun_illuminance[3];
    u32 enabled;
    u32 lut_idx;
    f32 km_per_slice;
    f32 slice_count;
    u32 pad;
};

struct SkyAtmosphereInputs {
    f32 sun_direction[3];  // toward the sun
    f32 viewer_position[3];
    f32 altitude_m;
    const RendererView* view;  // for the aerial volume; null = none
    b32 want_sh;
};

struct SkyAtmosphere {
    SkyAtmosphereParams params;
    u32 sky_view_width, sky_view_height;
    f32 sky_view_p0, sky_view_p1;
    GpuTexture transmittance, multi_scattering, sky_view;
    GpuComputePipeline pipelines[SKY_PIPELINE_COUNT];  // transmittance, multi-scattering, view, SH, capture, aerial
    GpuTexture aerial;  // 1024 x 32, while enabled
    u32 aerial_enabled;
    GpuBuffer sh;  // "sky SH": nine vec4
    GpuTexture capture;  // "sky_atmosphere: capture", while enabled
    u32 dirty;
    u32 sky_view_valid;
    f32 sky_view_radius, sky_view_sun_cos;
    SkyAtmosphereConstants constants;
    u32 sky_view_passes;  // sky-view recomputations since init
    u32 base_passes;      // transmittance and multi-scattering recomputations since init
};

SkyAtmosphereParams sky_atmosphere_default_params();
void sky_atmosphere_init(SkyAtmosphere* sky, const SkyAtmosphereParams* params);
void sky_atmosphere_destroy(SkyAtmosphere* sky);
void sky_atmosphere_set_params(SkyAtmosphere* sky, const SkyAtmosphereParams* params);
void sky_atmosphere_set_sky_lut_size(SkyAtmosphere* sky, u32 width, u32 height, f32 p0, f32 p1);
void sky_atmosphere_enable_sky_lut(SkyAtmosphere* sky, b32 on);
void sky_atmosphere_enable_capture(SkyAtmosphere* sky, b32 on);
void sky_atmosphere_constants(SkyAtmosphereConstants* out, const SkyAtmosphere* sky, const f32 sun_direction[3],
                              const f32 viewer[3], f32 altitude_m);
// 1 when the sky-view LUT was recomputed (inside a frame).
b32 sky_atmosphere_update(SkyAtmosphere* sky, const SkyAtmosphereInputs* in);
b32 sky_atmosphere_update_luts(SkyAtmosphere* sky, const SkyAtmosphereConstants* c);
void sky_atmosphere_render_aerial(SkyAtmosphere* sky, const RendererView* view);
void sky_atmosphere_project_sh(SkyAtmosphere* sky, const SkyAtmosphereConstants* c);
b32 sky_atmosphere_capture(SkyAtmosphere* sky, const f32 position[3]);
b32 sky_atmosphere_capture_with(SkyAtmosphere* sky, const SkyAtmosphereConstants* c);
b32 sky_atmosphere_pipelines_ready(const SkyAtmosphere* sky);
void sky_atmosphere_aerial_params(SkyAerialParams* out, const SkyAtmosphere* sky, f32 exposure, const f32 scale[3]);
GpuTexture sky_atmosphere_make_lut_texture(u32 width, u32 height);

// CPU evaluation.
f32 sky_atmosphere_altitude_to_radius(const SkyAtmosphere* sky, f32 metres);
void sky_atmosphere_transmittance(f32 out[3], const SkyAtmosphere* sky, f32 radius, f32 cos_zenith, u32 samples);
f32 sky_atmosphere_sun_visibility(const SkyAtmosphere* sky, f32 radius, f32 cos_zenith);
void sky_atmosphere_extinction_at(f32 out[3], const SkyAtmosphereParams* params, const f32 position[3]);
f32 sky_ray_sphere_distance(const f32 origin[3], const f32 direction[3], const f32 centre[3], f32 radius);
