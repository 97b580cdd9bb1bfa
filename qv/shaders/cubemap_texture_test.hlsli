// The IBL preview: a full-screen triangle (fullscreen_ndc.vs.hlsl) showing the prefiltered cube
// at mip 0 in the view direction d = (inverse view-projection without translation (_Params) x
// (ndc, 1, 1)).xyz.
#ifndef CUBEMAP_TEXTURE_TEST_HLSLI
#define CUBEMAP_TEXTURE_TEST_HLSLI

cbuffer _Params : register(b0, space0) {
    float4x4 inv_view_proj_rot;
};
SamplerState linear_sampler : register(s0, space2);

float3 preview_direction(float2 ndc) {
    float4 p = mul(float4(ndc, 1.0, 1.0), inv_view_proj_rot);
    return p.xyz / (abs(p.w) > 1e-20 ? p.w : 1.0);
}

#endif
