// God rays mask: the scene colour where the depth is sky, clamped, kept inside the luminance
// window (when its max is above its min) and faded out with the distance from the sun,
// (1 - distance / falloff radius)^2 with distances in units of the view height.
#include "god_rays_common.hlsli"

Texture2D<float4> color_tex : register(t0, space2);
Texture2D<float> depth_tex : register(t1, space2);
SamplerState point_sampler : register(s2, space2);
SamplerState linear_sampler : register(s3, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    if (!god_rays_is_sky(depth_tex.SampleLevel(point_sampler, uv, 0.0))) return float4(0.0, 0.0, 0.0, 1.0);
    float3 c = clamp(color_tex.SampleLevel(linear_sampler, uv, 0.0).rgb, 0.0, params_comp.x);
    float luma = dot(c, float3(0.2126, 0.7152, 0.0722));
    if (params_mask.w > params_mask.z) c *= smoothstep(params_mask.z, params_mask.w, luma);
    float2 d = (uv - params_sun.xy) * float2(params_sun.z, 1.0);
    float fall = saturate(1.0 - length(d) / max(params_mask.y, 1e-4));
    return float4(c * fall * fall, 1.0);
}
