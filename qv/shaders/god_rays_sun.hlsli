// Sun visibility (a 1 x 1 target): the share of 25 depth taps on a 5 x 5 grid over a square of
// half-size falloff radius / 16 (view heights) around the sun that see the sky; taps off the
// screen count as seen.
#include "god_rays_common.hlsli"

Texture2D<float> depth_tex : register(t1, space2);
SamplerState point_sampler : register(s2, space2);

float4 main(float4 position : SV_Position) : SV_Target0 {
    float r = params_mask.y / 16.0;
    float seen = 0.0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x) {
            float2 uv = params_sun.xy + float2((float)x / params_sun.z, (float)y) * (r * 0.5);
            bool outside = any(uv < 0.0) || any(uv > 1.0);
            seen += (outside || god_rays_is_sky(depth_tex.SampleLevel(point_sampler, uv, 0.0))) ? 1.0 : 0.0;
        }
    return float4(seen / 25.0, 0.0, 0.0, 1.0);
}
