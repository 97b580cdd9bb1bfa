// The bloom term of the final composite: tint x intensity x the glow texture "qv_bloom" (bound
// by name), read at the output position; nothing while `_QvBloomInput` says there is no glow
// (bloom_idx -1). The lighting block is declared up to and around its `_QvBloomInput` slot
// (bytes 1248..1279 of 1328).
#ifndef QV_BLOOM_READ_HLSLI
#define QV_BLOOM_READ_HLSLI

cbuffer _QvLighting : register(b1, space0) {
    float4 qv_lighting_head[78];
    float3 qv_bloom_tint;
    float qv_bloom_intensity;
    int qv_bloom_idx;
    uint3 qv_bloom_pad;
    float4 qv_lighting_exposure;
    float qv_lens_flare_intensity;  // _QvLensFlareInput (qv_lens_flare_read.hlsli)
    int qv_lens_flare_idx;
    uint2 qv_lens_flare_pad;
    float qv_god_rays_intensity;   // _QvGodRaysInput (qv_god_rays_read.hlsli)
    int qv_god_rays_idx;
    uint2 qv_god_rays_pad;
};
Texture2D qv_bloom : register(t5, space2);

float3 qv_bloom_term(float2 position) {
    if (qv_bloom_idx < 0) return float3(0.0, 0.0, 0.0);
    float2 uv = position / max(_FinalParams.output_size, float2(1.0, 1.0));
    return qv_bloom.SampleLevel(clamp_sampler, uv, 0.0).rgb * qv_bloom_tint * qv_bloom_intensity;
}

#endif
