// The 192 bytes of SkyAtmosphereConstants (qv/src/engine/rendering/sky_atmosphere.h) as block
// members, for the sky passes' blocks.
#ifndef SKY_CONSTANTS_HLSLI
#define SKY_CONSTANTS_HLSLI

#define SKY_CONSTANT_FIELDS \
    float3 rayleigh_scattering; \
    float bottom_radius; \
    float3 mie_scattering; \
    float top_radius; \
    float3 mie_extinction; \
    float mie_phase_g; \
    float3 mie_absorption; \
    float rayleigh_density_exp_scale; \
    float3 absorption_extinction; \
    float mie_density_exp_scale; \
    float3 ground_albedo; \
    float absorption_center; \
    float absorption_linear0; \
    float absorption_constant0; \
    float absorption_linear1; \
    float absorption_constant1; \
    float3 sun_direction; \
    float multi_scattering_factor; \
    float3 camera_position; \
    float sun_angular_radius; \
    float3 planet_position; \
    float sun_inv_solid_angle; \
    float4 lut_sizes; \
    uint sky_view_width; \
    uint sky_view_height; \
    float sky_view_p0; \
    float sky_view_p1;

#endif
