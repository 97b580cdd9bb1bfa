// Horizontal bloom blur from the larger level into this one (bloom_blur.hlsli); its taps are two
// source texels, one texel of this level, apart, as the vertical blur's are.
#include "bloom_blur.hlsli"

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    return bloom_blur(uv, float2(2.0 * params_texel_size.x, 0.0), float2(0.0, 0.5 * params_texel_size.y));
}
