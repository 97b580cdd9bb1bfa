// The IBL preview, per-binding form: the cube is bound at t0.
#include "cubemap_texture_test.hlsli"

TextureCube<float4> cubemap : register(t0, space2);

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 {
    return float4(cubemap.SampleLevel(linear_sampler, preview_direction(ndc), 0.0).rgb, 1.0);
}
