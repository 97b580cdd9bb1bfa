// Writes depth from the cached static shadow depth, a rectangle of it chosen by the block.
struct ShadowRestoreParams {
    float4 source_rect;  // xy offset, zw scale, in uv of the cache
    float4 reserved[3];
};
ConstantBuffer<ShadowRestoreParams> _ShadowRestoreParams : register(b0, space0);
Texture2D<float> cache : register(t0, space2);
SamplerState nearest_sampler : register(s1, space2);

float main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Depth {
    float2 at = _ShadowRestoreParams.source_rect.xy + uv * _ShadowRestoreParams.source_rect.zw;
    return cache.SampleLevel(nearest_sampler, at, 0.0);
}
