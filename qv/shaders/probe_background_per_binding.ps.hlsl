// The probe background, per-binding form: the cube is bound at t0.
#include "probe_background.hlsli"

TextureCube<float4> cubemap : register(t0, space2);

float4 main(float4 position : SV_Position, float2 ndc : TEXCOORD0) : SV_Target0 {
    return float4(cubemap.SampleLevel(linear_sampler, probe_background_direction(ndc), 0.0).rgb * scale, 1.0);
}
