// The upscaler's exposure (one thread): the average log2 luminance (the last pyramid level)
// adapts with step 1 - e^(-dt), dt in seconds, taken whole on a reset frame:
//   exposure[0] = adapted log2 luminance, exposure[1] = 0.18 / 2^exposure[0].
cbuffer _Params : register(b0, space0) {
    float frame_time_ms;
    float reset;
    float last_mip;
    float reserved;
};
RWStructuredBuffer<float> exposure : register(u0, space1);
Texture2D<float> luma_mip : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    const float average = luma_mip.SampleLevel(linear_sampler, float2(0.5, 0.5), last_mip);
    const float step = 1.0 - exp(-frame_time_ms * 0.001);
    const float adapted = reset > 0.5 ? average : lerp(exposure[0], average, step);
    exposure[0] = adapted;
    exposure[1] = 0.18 / max(exp2(adapted), 1e-4);
}
