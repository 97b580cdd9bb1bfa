// The stylized sky behind the scene (fullscreen_ndc.vs.hlsl): the view direction
// d = normalize((qv_stylized_sky_inv_view_proj_rot x (ndc, 1, 1)).xyz / w) shaded by
// stylized_sky_color (stylized_sky_common.hlsli), times the exposure. With the clouds marching
// (`_QvClouds` mode 2 in the lighting block) the resolved clouds (STYLIZED_SKY_CLOUDS_TEXTURE: rgb
// light x exposure, a transmittance) lie over the sky at the pixel's screen place:
// colour = colour x a + rgb. Then the fog of the lighting block's fog slot lies over both along the
// view ray (qv_fog_read.hlsli's sky). STYLIZED_SKY_PLAIN leaves out both, for a frame without
// marched clouds or fog (the driver runs both sides of every branch, so the tests are not enough).
#ifndef STYLIZED_SKY_PASS_HLSLI
#define STYLIZED_SKY_PASS_HLSLI
#include "scene_params.hlsli"
#include "stylized_sky_fields.hlsli"

cbuffer _QvStylizedSkyView : register(b1, space0) {
    float4x4 qv_stylized_sky_inv_view_proj_rot;
};
cbuffer _QvStylizedSky : register(b4, space0) {
    STYLIZED_SKY_FIELDS
};
#ifndef STYLIZED_SKY_PLAIN
SamplerState clamp_sampler : register(s0, space2);
#define QV_LIGHTING_REGISTER b3
#define QV_FOG_SAMPLER clamp_sampler
#include "qv_fog_read.hlsli"
#endif
#include "stylized_sky_common.hlsli"

float4 stylized_sky_pass(float2 ndc) {
    float4 p = mul(float4(ndc, 1.0, 1.0), qv_stylized_sky_inv_view_proj_rot);
    float3 d = normalize(p.xyz / (abs(p.w) > 1e-20 ? p.w : 1.0));
    float3 color = stylized_sky_color(d) * _SceneParams.words_304.x;
#ifdef STYLIZED_SKY_PLAIN
    return float4(color, 1.0);
#else
    if (asuint(_QvLighting.clouds[24].w) == 2u) {
        float4 clouds = STYLIZED_SKY_CLOUDS_TEXTURE.SampleLevel(clamp_sampler, ndc * float2(0.5, -0.5) + 0.5, 0.0);
        color = color * clouds.a + clouds.rgb;
    }
    return float4(qv_fog_apply_sky(color, d, ndc), 1.0);
#endif
}

#endif
