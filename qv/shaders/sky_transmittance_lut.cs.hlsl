// Transmittance LUT (256 x 64): per texel (r, mu) from sky_transmittance_r_mu, 40 equal steps to
// the top boundary (or the ground), exp(-optical depth). Formulas in sky_common.hlsli.
#include "sky_common.hlsli"

RWTexture2D<float4> lut : register(u0, space0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w = (uint)lut_sizes.x, h = (uint)lut_sizes.y;
    if (id.x >= w || id.y >= h) return;
    float2 uv = (float2(id.xy) + 0.5) / float2(w, h);
    float r, mu;
    sky_transmittance_r_mu(uv, r, mu);
    float3 o = float3(0.0, r, 0.0);
    float3 d = float3(sqrt(max(1.0 - mu * mu, 0.0)), mu, 0.0);
    float t = sky_ray_sphere(o, d, top_radius);
    float g = sky_ray_sphere(o, d, bottom_radius);
    if (g >= 0.0) t = min(t, g);
    t = max(t, 0.0);
    float3 depth = float3(0.0, 0.0, 0.0);
    const uint steps = 40;
    float dt = t / steps;
    for (uint i = 0; i < steps; ++i) depth += sky_medium(o + d * ((i + 0.5) * dt)).extinction * dt;
    lut[id.xy] = float4(exp(-depth), 1.0);
}
