// The atmosphere's sky behind the scene: one full-screen triangle (fullscreen_ndc.vs.hlsl); the
// view direction d = (qv_atmosphere_inv_view_proj_rot x (ndc, 1, 1)).xyz normalised, then
//   colour = (sky-view LUT(d) + sun disk) x sun illuminance x exposure (qv_atmosphere_sun_illuminance)
// where the sun disk adds transmittance(r, d.up) x the inverse solid angle of the disk inside its
// angular radius when the ray clears the ground. Constants: `_QvAtmosphere` (sky_common.hlsli).
// With the clouds marching (`_QvClouds` mode 2 in the lighting block) the resolved clouds
// (SKY_CLOUDS_TEXTURE: rgb light x exposure, a transmittance) lie over the sky at the pixel's
// screen place: colour = colour x a + rgb. Then the fog of the lighting block's fog slot lies over
// both along the view ray (qv_fog_read.hlsli's sky).
#ifndef SKY_ATMOSPHERE_HLSLI
#define SKY_ATMOSPHERE_HLSLI
#include "scene_params.hlsli"

cbuffer _QvAtmosphereSky : register(b2, space0) {
    float4x4 qv_atmosphere_inv_view_proj_rot;
    float3 qv_atmosphere_sun_illuminance;  // x exposure
    float qv_atmosphere_sky_pad;
};
cbuffer _DrawParams : register(b3, space0) {
    uint material_offset;
    uint3 draw_params_pad;
};
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
SamplerState clamp_sampler : register(s0, space2);
#define QV_LIGHTING_REGISTER b4
#define QV_FOG_SAMPLER clamp_sampler
#include "qv_fog_read.hlsli"
#define SKY_SAMPLER clamp_sampler
#define SKY_CONSTANTS_NAME _QvAtmosphere
#define SKY_CONSTANTS_REGISTER b1
#include "sky_lookup.hlsli"

struct FullscreenNdc {
    float4 position : SV_Position;
    float2 ndc : TEXCOORD0;
};

float4 sky_atmosphere_shade(float2 ndc) {
    float4 p = mul(float4(ndc, 1.0, 1.0), qv_atmosphere_inv_view_proj_rot);
    float3 d = normalize(p.xyz / (abs(p.w) > 1e-20 ? p.w : 1.0));
    float3 L = sky_lookup(d);
    float r = length(planet_position);
    float3 up = planet_position / r;
    float mu = dot(d, up);
    if (dot(d, sun_direction) > cos(sun_angular_radius) && !sky_hits_ground(r, mu))
        L += sky_transmittance(r, mu) * sun_inv_solid_angle;
    float3 color = L * qv_atmosphere_sun_illuminance;
    if (asuint(_QvLighting.clouds[24].w) == 2u) {
        float4 clouds = SKY_CLOUDS_TEXTURE.SampleLevel(clamp_sampler, ndc * float2(0.5, -0.5) + 0.5, 0.0);
        color = color * clouds.a + clouds.rgb;
    }
    return float4(qv_fog_apply_sky(color, d, ndc), 1.0);
}

#endif
