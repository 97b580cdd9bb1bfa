// Ambient and environment light of the standard lit model, from the sky's `_QvAmbientInput`, its
// prefiltered environment cube "qv_env", the split-sum BRDF table "qv_brdf" and the nine
// spherical-harmonic coefficients of the sky's light `_QvSkySh` (luminance per unit sun
// illuminance, from the atmosphere).
// With n the normal, v toward the eye, r the perceptual roughness, nv = max(n.v, 1e-4),
// Fa = F0 + (max(1 - r, F0) - F0) (1 - nv)^5 and c the diffuse colour:
//   diffuse  with sky irradiance (irradiance_sh 1): c (1 - Fa) E(n) x irradiance_scale, E the
//              irradiance of the harmonics over pi (sh9.hlsli), whether or not there is a cube;
//            else with an environment of m mips: c (1 - Fa) env(n, mip m - 1) x intensity;
//            else the scene's uniform ambient A K (standard_lit.ps.hlsl): c (1 - Fa) A K
//   specular with an environment: env(reflect(-v, n), mip (1.7 r - 0.7 r^2)(m - 1))
//              x specular intensity x (F0 scale + bias), (scale, bias) = qv_brdf at (nv, r);
//            without one (cubemap_idx 0xFFFFFFFF): Fa A K
// The mip rule inverts the roughness the sky's IBL filters into each mip.
// Per-binding forms read "qv_env" (t1) and "qv_brdf" (t2); bindless forms (QV_BINDLESS) the cube
// table at cubemap_idx and the texture table at material word 12.
#ifndef QV_AMBIENT_READ_HLSLI
#define QV_AMBIENT_READ_HLSLI
#include "qv_lighting.hlsli"
#include "sh9.hlsli"

SamplerState qv_env_sampler : register(s1, space2);
#ifdef QV_BINDLESS
Texture2D _Textures[512] : register(t0, space2);
TextureCube<float4> _CubemapTextures[] : register(t0, space3);
#else
TextureCube<float4> qv_env : register(t1, space2);
Texture2D<float4> qv_brdf : register(t2, space2);
#endif
StructuredBuffer<float4> _QvSkySh : register(t15, space1);

// The sky's irradiance over pi at normal n, per unit sun illuminance.
float3 qv_sky_irradiance(float3 n) {
    float3 c[9];
    for (uint k = 0; k < 9; ++k) c[k] = _QvSkySh[k].rgb;
    return sh9_irradiance(c, n);
}

// The ambient light's diffuse and specular parts and their weights: diffuse = diffuse weight x
// the environment's light, specular = specular weight x its reflection (the reflection captures
// weigh their own light the same way).
struct QvAmbientTerms {
    float3 diffuse;
    float3 specular;
    float3 diffuse_weight;   // c (1 - Fa)
    float3 specular_weight;  // F0 scale + bias; Fa without an environment
};

QvAmbientTerms qv_ambient_terms(float3 n, float3 v, float3 c, float3 f0, float r, uint m, float3 scene_ambient) {
    QvAmbientTerms t;
    float nv = max(dot(n, v), 1e-4);
    float3 fa = f0 + (max(float3(1.0 - r, 1.0 - r, 1.0 - r), f0) - f0) * pow(1.0 - nv, 5.0);
    t.diffuse_weight = c * (1.0 - fa);
    bool sky_sh = QV_LIT_ON(QV_LIT_SKY_SH) && (!QV_LIT_ON(QV_LIT_NO_SKY_SH) || _QvLighting.ambient.irradiance_sh != 0u);
    if (sky_sh) t.diffuse = t.diffuse_weight * qv_sky_irradiance(n) * _QvLighting.ambient.irradiance_scale;
    if (!QV_LIT_ON(QV_LIT_ENV) || _QvLighting.ambient.cubemap_idx == 0xFFFFFFFFu) {
        t.specular_weight = fa;
        if (!sky_sh) t.diffuse = t.diffuse_weight * scene_ambient;
        t.specular = fa * scene_ambient;
        return t;
    }
    float3 dir = reflect(-v, n);
    float2 uv = float2(nv, r);
    uint w, h, mips;
#ifdef QV_BINDLESS
    TextureCube<float4> env = _CubemapTextures[_QvLighting.ambient.cubemap_idx];
    float2 brdf = _Textures[asuint(_MaterialDataFS[m + 12])].SampleLevel(qv_env_sampler, uv, 0.0).rg;
#else
    float2 brdf = qv_brdf.SampleLevel(qv_env_sampler, uv, 0.0).rg;
#define env qv_env
#endif
    env.GetDimensions(0, w, h, mips);
    float top = (float)(mips - 1);
    float3 specular = env.SampleLevel(qv_env_sampler, dir, (1.7 * r - 0.7 * r * r) * top).rgb;
    if (!sky_sh) t.diffuse = t.diffuse_weight * env.SampleLevel(qv_env_sampler, n, top).rgb * _QvLighting.ambient.intensity;
#ifndef QV_BINDLESS
#undef env
#endif
    t.specular_weight = f0 * brdf.x + brdf.y;
    t.specular = specular * _QvLighting.ambient.specular_intensity * t.specular_weight;
    return t;
}

float3 qv_ambient_light(float3 n, float3 v, float3 c, float3 f0, float r, uint m, float3 scene_ambient) {
    QvAmbientTerms t = qv_ambient_terms(n, v, c, f0, r, m, scene_ambient);
    return t.diffuse + t.specular;
}

#endif
