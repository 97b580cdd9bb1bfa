// The standard skybox: one full-screen triangle (fullscreen_ndc.vs.hlsl); each pixel looks up the environment cube in its
// view direction, d = (qv_sky_inv_view_proj_rot x (ndc x, ndc y, 1, 1)).xyz, the inverse
// view-projection without the view's translation (_QvSkyView). Material data (32-bit words from
// the draw's material offset): 0..3 tint (linear rgba), 4 intensity, 5 cube index (bindless form).
//   colour = cube(d).rgb x tint.rgb x intensity x exposure, alpha 1.
// intensity starts at the inverse of the default exposure, so a default frame shows the cube's
// values as they are. With the clouds marching (`_QvClouds` mode 2 in the lighting block) the
// resolved clouds (SKYBOX_CLOUDS_TEXTURE: rgb light x exposure, a transmittance) lie over the sky
// at the pixel's screen place: colour = colour x a + rgb. Then the fog of the lighting block's fog
// slot lies over both along the view ray (qv_fog_read.hlsli's sky).
#ifndef STANDARD_SKYBOX_HLSLI
#define STANDARD_SKYBOX_HLSLI
#include "scene_params.hlsli"

cbuffer _QvSkyView : register(b1, space0) {
    float4x4 qv_sky_inv_view_proj_rot;
};
cbuffer _DrawParams : register(b2, space0) {
    uint material_offset;
    uint3 draw_params_pad;
};
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
SamplerState linear_sampler : register(s0, space2);
SamplerState clamp_sampler : register(s1, space2);
#define QV_LIGHTING_REGISTER b3
#define QV_FOG_SAMPLER clamp_sampler
#include "qv_fog_read.hlsli"

struct SkyboxVaryings {
    float4 position : SV_Position;
    float2 ndc : TEXCOORD0;
};

float3 skybox_direction(float2 ndc) {
    float4 p = mul(float4(ndc, 1.0, 1.0), qv_sky_inv_view_proj_rot);
    return p.xyz / (abs(p.w) > 1e-20 ? p.w : 1.0);
}

float4 skybox_shade(float3 env, float2 ndc) {
    uint m = material_offset;
    float3 tint = float3(_MaterialDataFS[m + 0], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2]);
    float intensity = _MaterialDataFS[m + 4];
    float3 color = env * tint * intensity * _SceneParams.words_304.x;
    if (asuint(_QvLighting.clouds[24].w) == 2u) {
        float4 clouds = SKYBOX_CLOUDS_TEXTURE.SampleLevel(clamp_sampler, ndc * float2(0.5, -0.5) + 0.5, 0.0);
        color = color * clouds.a + clouds.rgb;
    }
    return float4(qv_fog_apply_sky(color, skybox_direction(ndc), ndc), 1.0);
}

#endif
