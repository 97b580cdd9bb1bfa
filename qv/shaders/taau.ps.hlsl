// The upscaler's resolve at output size, desktop form: taau_resolve of taau_common.hlsli.
// Targets: 0 the upscaled colour (R11G11B10F); 1 (accumulated weight, lock, normalised luma, 1)
// (RGBA16F); 2 (normalised luma, 0, 0, 1) (RGBA8), the next frame's luma history.
#include "taau_common.hlsli"

cbuffer _Params : register(b0, space0) {
    float reset;
    float jitter_x;
    float minus_jitter_y;
    float phases;
    float reserved0;
    float exposure_ratio;
    uint jitter_index;
    float reserved1;
};
StructuredBuffer<float> exposure : register(t0, space1);
Texture2D prepared : register(t1, space2);
Texture2D history : register(t2, space2);
Texture2D dilated : register(t3, space2);
Texture2D dilated_reactive : register(t4, space2);
Texture2D prev_lock_status : register(t5, space2);
Texture2D<float> new_locks : register(t6, space2);
Texture2D<float> luma_mip : register(t7, space2);
Texture2D luma_history : register(t8, space2);
Texture2D<float> accumulation : register(t9, space2);
SamplerState linear_sampler : register(s10, space2);

struct Out {
    float4 color : SV_Target0;
    float4 status : SV_Target1;
    float4 luma : SV_Target2;
};

Out main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    const float2 shift = float2(jitter_x, minus_jitter_y);
    const float2 prev_uv = taau_prev_uv(uv, dilated, linear_sampler);
    const float e = exposure[1];
    float4 reactive = dilated_reactive.SampleLevel(linear_sampler, uv, 0.0);
    reactive.z = accumulation.SampleLevel(linear_sampler, uv, 0.0);
    const float luma_now = exp2(luma_mip.SampleLevel(linear_sampler, uv, 0.0)) * e;
    const TaauResolve r = taau_resolve(uv, prev_uv, jitter_index, reset, shift, exposure_ratio, e, prepared, history, reactive,
                                       prev_lock_status.SampleLevel(linear_sampler, prev_uv, 0.0),
                                       luma_history.SampleLevel(linear_sampler, prev_uv, 0.0).x,
                                       new_locks.SampleLevel(linear_sampler, uv, 0.0), luma_now / (1.0 + luma_now),
                                       linear_sampler);
    Out o;
    o.color = float4(r.color, 1.0);
    o.status = float4(r.weight, r.lock, r.luma, 1.0);
    o.luma = float4(r.luma, 0.0, 0.0, 1.0);
    return o;
}
