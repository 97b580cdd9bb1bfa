// The upscaler's resolve at output size, mobile form: taau_resolve of taau_common.hlsli.
// Targets: 0 the upscaled colour (R11G11B10F); 1 (accumulated weight, lock) (RG16F); 2 the
// temporal reactive value, max(this frame's reactive, half of last frame's) (R8).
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
Texture2D<float> prev_temporal_reactive : register(t6, space2);
Texture2D<float> new_locks : register(t7, space2);
Texture2D<float> luma_mip : register(t8, space2);
SamplerState linear_sampler : register(s9, space2);

struct Out {
    float4 color : SV_Target0;
    float2 status : SV_Target1;
    float reactive : SV_Target2;
};

Out main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    const float2 shift = float2(jitter_x, minus_jitter_y);
    const float2 prev_uv = taau_prev_uv(uv, dilated, linear_sampler);
    const float e = exposure[1];
    float4 reactive = dilated_reactive.SampleLevel(linear_sampler, uv, 0.0);
    const float temporal = max(reactive.x, 0.5 * prev_temporal_reactive.SampleLevel(linear_sampler, prev_uv, 0.0));
    reactive.x = temporal;
    const float luma_now = exp2(luma_mip.SampleLevel(linear_sampler, uv, 0.0)) * e;
    // The lock needs no luma history here: a lock holds one frame unless renewed.
    const float4 status = float4(prev_lock_status.SampleLevel(linear_sampler, prev_uv, 0.0).xy, 0.0, 0.0);
    const TaauResolve r = taau_resolve(uv, prev_uv, jitter_index, reset, shift, exposure_ratio, e, prepared, history, reactive,
                                       float4(status.x, 0.0, 0.0, 0.0), 0.0, new_locks.SampleLevel(linear_sampler, uv, 0.0),
                                       luma_now / (1.0 + luma_now), linear_sampler);
    Out o;
    o.color = float4(r.color, 1.0);
    o.status = float2(r.weight, r.lock);
    o.reactive = temporal;
    return o;
}
