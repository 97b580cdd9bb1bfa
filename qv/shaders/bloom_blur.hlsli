// The bloom blurs' nine Gaussian taps, one source texel apart (bloom.h).
#ifndef BLOOM_BLUR_HLSLI
#define BLOOM_BLUR_HLSLI

cbuffer _Params : register(b0, space0) {
    float2 params_texel_size;
    float2 params_pad;
};
Texture2D sourceTexture : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

static const float bloom_weights[5] = {0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216};

// One tap: a bilinear sample, or, where the pass also halves the size (`across` half a source texel
// across the blur), the mean of two so that no source row falls between two target rows.
float3 bloom_tap(float2 uv, float2 across) {
    if (across.x == 0.0 && across.y == 0.0) return sourceTexture.SampleLevel(linear_sampler, uv, 0.0).rgb;
    return 0.5 * (sourceTexture.SampleLevel(linear_sampler, uv - across, 0.0).rgb +
                  sourceTexture.SampleLevel(linear_sampler, uv + across, 0.0).rgb);
}

float4 bloom_blur(float2 uv, float2 step, float2 across) {
    float3 c = bloom_tap(uv, across) * bloom_weights[0];
    for (int i = 1; i < 5; ++i) {
        c += bloom_tap(uv + step * float(i), across) * bloom_weights[i];
        c += bloom_tap(uv - step * float(i), across) * bloom_weights[i];
    }
    return float4(c, 1.0);
}

#endif
