// The IBL preview, bindless form: the cube is entry `index` (the push constant) of the cube table.
#include "cubemap_texture_test.hlsli"

TextureCube<float4> _CubemapTextures[] : register(t0, space3);
struct PreviewConstants {
    uint index;
};
[[vk::push_constant]] ConstantBuffer<PreviewConstants> _PreviewConstants;

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 {
    float3 d = preview_direction(ndc);
    return float4(_CubemapTextures[_PreviewConstants.index].SampleLevel(linear_sampler, d, 0.0).rgb, 1.0);
}
