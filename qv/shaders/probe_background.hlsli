// The sky behind a reflection probe's captured face: a full-screen triangle
// (fullscreen_ndc.vs.hlsl) showing the sky's environment cube at mip 0 in the view direction
// d = (inverse view-projection without translation x (ndc, 1, 1)).xyz, times `scale` (the sky's
// specular intensity x the exposure multiplier).
#ifndef PROBE_BACKGROUND_HLSLI
#define PROBE_BACKGROUND_HLSLI

cbuffer _ProbeBackgroundParams : register(b0, space0) {
    float4x4 inv_view_proj_rot;
    float scale;
    float3 pad;
};
SamplerState linear_sampler : register(s0, space2);

float3 probe_background_direction(float2 ndc) {
    float4 p = mul(float4(ndc, 1.0, 1.0), inv_view_proj_rot);
    return p.xyz / (abs(p.w) > 1e-20 ? p.w : 1.0);
}

#endif
