// One direction of the wide text-shadow blur over the single-channel atlas.
#include "ui_gaussian.hlsli"

struct FSUniforms {
    float4 clamp_rect;  // first and last texel of the region
    float2 direction;
    float sigma;
    float taps;
};
ConstantBuffer<FSUniforms> _FSUniforms : register(b1, space0);
Texture2D source : register(t0, space2);
SamplerState linear_clamp_sampler : register(s1, space2);

float4 main(float4 position : SV_Position) : SV_Target0 {
    float4 c = _FSUniforms.clamp_rect;
    float v = ui_gaussian(source, linear_clamp_sampler, int2(position.xy), int2(c.xy), int2(c.zw), _FSUniforms.direction,
                          max(_FSUniforms.sigma, 0.01), (int)_FSUniforms.taps).r;
    return float4(v, v, v, v);
}
