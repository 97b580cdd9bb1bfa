// God rays radial blur toward the sun: the mean of n taps from this texel toward the sun, tap i
// weighted decay^i, the taps density x step scale x (sun - uv) / n apart. The last pass scales
// the result by intensity x screen fade x the sun's visibility.
#include "god_rays_common.hlsli"

Texture2D<float4> input_tex : register(t0, space2);
Texture2D<float4> sun_tex : register(t1, space2);
SamplerState linear_sampler : register(s2, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    uint n = max((uint)params_blur.z, 1u);
    float2 step = (params_sun.xy - uv) * (params_blur.x * params_sun.w / (float)n);
    float2 p = uv;
    float w = 1.0;
    float3 sum = float3(0.0, 0.0, 0.0);
    for (uint i = 0; i < n; ++i) {
        sum += input_tex.SampleLevel(linear_sampler, p, 0.0).rgb * w;
        w *= params_blur.y;
        p += step;
    }
    sum /= (float)n;
    if (params_comp.y > 0.5) sum *= params_blur.w * sun_tex.SampleLevel(linear_sampler, float2(0.5, 0.5), 0.0).r;
    return float4(sum, 1.0);
}
