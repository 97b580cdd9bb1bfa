// The stylized sky behind the scene (fullscreen_ndc.vs.hlsl): the view direction
// d = normalize((qv_stylized_sky_inv_view_proj_rot x (ndc, 1, 1)).xyz / w) shaded by
// stylized_sky_color (stylized_sky_common.hlsli), times the exposure.
#include "scene_params.hlsli"
#include "stylized_sky_fields.hlsli"

cbuffer _QvStylizedSkyView : register(b1, space0) {
    float4x4 qv_stylized_sky_inv_view_proj_rot;
};
cbuffer _QvStylizedSky : register(b4, space0) {
    STYLIZED_SKY_FIELDS
};
#include "stylized_sky_common.hlsli"

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 {
    float4 p = mul(float4(ndc, 1.0, 1.0), qv_stylized_sky_inv_view_proj_rot);
    float3 d = normalize(p.xyz / (abs(p.w) > 1e-20 ? p.w : 1.0));
    return float4(stylized_sky_color(d) * _SceneParams.words_304.x, 1.0);
}
