// One direction of the backdrop blur over its atlas region.
#include "ui_gaussian.hlsli"

struct FSUniforms {
    float4 region;  // atlas x, y, width, height
    float2 direction;
    float sigma;
    float taps;
};
ConstantBuffer<FSUniforms> _FSUniforms : register(b1, space0);
Texture2D source : register(t0, space2);
SamplerState linear_clamp_sampler : register(s1, space2);

float4 main(float4 position : SV_Position) : SV_Target0 {
    float4 r = _FSUniforms.region;
    int2 lo = int2(r.xy);
    int2 hi = int2(r.xy + r.zw) - 1;
    return ui_gaussian(source, linear_clamp_sampler, int2(position.xy), lo, hi, _FSUniforms.direction, max(_FSUniforms.sigma, 0.01),
                       (int)_FSUniforms.taps);
}
