// The probe background, bindless form: the cube is entry `index` (the push constant) of the
// cube table.
#include "probe_background.hlsli"

TextureCube<float4> _CubemapTextures[] : register(t0, space3);
struct ProbeBackgroundConstants {
    uint index;
};
[[vk::push_constant]] ConstantBuffer<ProbeBackgroundConstants> _ProbeBackgroundConstants;

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 {
    float3 d = probe_background_direction(ndc);
    return float4(_CubemapTextures[_ProbeBackgroundConstants.index].SampleLevel(linear_sampler, d, 0.0).rgb * scale, 1.0);
}
