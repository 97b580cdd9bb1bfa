// The 448-byte `_QvClouds` image (features/clouds.h) as the first members of every clouds pass's
// uniform block: cbuffer _X : register(b0, space0) { CLOUDS_IMAGE_FIELDS ... };
#ifndef CLOUDS_IMAGE_HLSLI
#define CLOUDS_IMAGE_HLSLI

#define CLOUDS_IMAGE_FIELDS             \
    float4 min_layer_heights;           \
    float4 max_layer_heights;           \
    float4 density_scales;              \
    float4 shape_amounts;               \
    float4 shape_detail_amounts;        \
    float4 weather_exponents;           \
    float4 shape_altering_biases;       \
    float4 coverage_filter_widths;      \
    float4 profile_exp_terms;           \
    float4 profile_exponents;           \
    float4 profile_linear_terms;        \
    float4 profile_constant_terms;      \
    float4 shadow_layer_mask;           \
    float4 min_interval_heights;        \
    float4 max_interval_heights;        \
    float3 scatter_anisotropy;          \
    float anisotropy_pad;               \
    float3 sun_direction;               \
    float bottom_radius;                \
    float3 camera;                      \
    float coverage;                     \
    float3 sun_illuminance;             \
    float scattering_coefficient;       \
    float3 shape_repeat;                \
    float absorption_coefficient;       \
    float3 shape_offset;                \
    float turbulence_displacement;      \
    float3 shape_detail_repeat;         \
    float min_height;                   \
    float3 shape_detail_offset;         \
    float max_height;                   \
    float2 weather_repeat;              \
    float2 weather_offset;              \
    float2 turbulence_repeat;           \
    float sky_light_scale;              \
    uint mode;                          \
    uint weather_idx;                   \
    uint shadow_idx;                    \
    uint shape_idx;                     \
    uint shape_detail_idx;              \
    float pixel_angle;                  \
    float weather_texels;               \
    float ground_bounce_scale;          \
    uint multi_scattering_octaves;      \
    uint color_idx;                     \
    uint lit_apply;                     \
    uint image_pad0;                    \
    uint image_pad1;

#endif
