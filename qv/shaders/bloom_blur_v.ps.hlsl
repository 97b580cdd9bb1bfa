// Vertical bloom blur within one level (bloom_blur.hlsli).
#include "bloom_blur.hlsli"

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    return bloom_blur(uv, float2(0.0, params_texel_size.y), float2(0.0, 0.0));
}
