// Multiple-scattering LUT (32 x 32): one group per texel, one thread per direction of an 8 x 8
// sphere grid. Each thread marches 20 steps from the texel's altitude with the sun at the texel's
// cosine: L2 += T x (sigma_s x sun transmittance x isotropic phase) and f += T x sigma_s x
// isotropic phase, plus the ground's albedo where the ray ends on it; the group averages both and
// stores psi = L2 / (1 - f). Formulas in sky_common.hlsli.
#define SKY_TRANSMITTANCE_TEXTURE transmittance_lut
#define SKY_SAMPLER clamp_sampler
Texture2D<float4> transmittance_lut : register(t1, space2);
SamplerState clamp_sampler : register(s2, space2);
#include "sky_common.hlsli"

RWTexture2D<float4> lut : register(u0, space0);

groupshared float3 shared_l2[64];
groupshared float3 shared_f[64];

[numthreads(1, 1, 64)]
void main(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID) {
    float2 uv = (float2(group.xy) + 0.5) / lut_sizes.zw;
    float mu_sun = uv.x * 2.0 - 1.0;
    float r = bottom_radius + uv.y * (top_radius - bottom_radius);
    r = clamp(r, bottom_radius + 0.001, top_radius - 0.001);
    float3 o = float3(0.0, r, 0.0);
    float3 sun = float3(sqrt(max(1.0 - mu_sun * mu_sun, 0.0)), mu_sun, 0.0);
    uint k = thread.z;
    float theta = SKY_PI * ((k / 8) + 0.5) / 8.0;
    float phi = 2.0 * SKY_PI * ((k % 8) + 0.5) / 8.0;
    float3 d = float3(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
    float t = sky_ray_sphere(o, d, top_radius);
    float g = sky_ray_sphere(o, d, bottom_radius);
    bool ground = g >= 0.0;
    if (ground) t = min(t, g);
    t = max(t, 0.0);
    const uint steps = 20;
    float dt = t / steps;
    float3 throughput = float3(1.0, 1.0, 1.0);
    float3 l2 = float3(0.0, 0.0, 0.0), f = float3(0.0, 0.0, 0.0);
    const float iso = 1.0 / (4.0 * SKY_PI);
    for (uint i = 0; i < steps; ++i) {
        float3 p = o + d * ((i + 0.5) * dt);
        SkyMedium m = sky_medium(p);
        float pr = length(p);
        float3 sun_t = sky_transmittance(pr, dot(p / pr, sun));
        float3 step_t = exp(-m.extinction * dt);
        float3 integ = (1.0 - step_t) / max(m.extinction, 1e-6);
        l2 += throughput * m.scattering * sun_t * iso * integ;
        f += throughput * m.scattering * iso * integ;
        throughput *= step_t;
    }
    if (ground) {
        float3 p = o + d * t;
        float pr = length(p);
        float mu = dot(p / pr, sun);
        l2 += throughput * sky_transmittance(pr, mu) * saturate(mu) * ground_albedo / SKY_PI;
    }
    // The isotropic phase at the texel: each grid cell weighs its solid angle / 4 pi.
    float w = sin(theta) * (SKY_PI / 8.0) * (2.0 * SKY_PI / 8.0) * iso;  // sums to 1 over the sphere
    shared_l2[k] = l2 * w;
    shared_f[k] = f * w;
    GroupMemoryBarrierWithGroupSync();
    for (uint s = 32; s > 0; s >>= 1) {
        if (k < s) {
            shared_l2[k] += shared_l2[k + s];
            shared_f[k] += shared_f[k + s];
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (k == 0) {
        float3 fms = shared_f[0];
        float3 psi = shared_l2[0] / max(1.0 - fms, 1e-3);
        lut[group.xy] = float4(psi, 1.0);
    }
}
