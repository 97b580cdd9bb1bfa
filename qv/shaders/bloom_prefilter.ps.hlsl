// Bloom level 0: the mean of four source samples half a source texel diagonally off this texel's
// centre (so that no source pixel falls between two texels), clamped, with the part below the
// threshold removed by a quadratic soft knee (the model in qv/src/engine/rendering/features/bloom.h).
cbuffer _Params : register(b0, space0) {
    float2 params_texel_size;
    float params_clamp_max;
    float params_threshold;
    float params_knee;
    float3 params_pad;
};
Texture2D sourceTexture : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    float2 t = 0.5 * params_texel_size;
    float3 c = sourceTexture.SampleLevel(linear_sampler, uv + float2(-t.x, -t.y), 0.0).rgb;
    c += sourceTexture.SampleLevel(linear_sampler, uv + float2(t.x, -t.y), 0.0).rgb;
    c += sourceTexture.SampleLevel(linear_sampler, uv + float2(-t.x, t.y), 0.0).rgb;
    c += sourceTexture.SampleLevel(linear_sampler, uv + float2(t.x, t.y), 0.0).rgb;
    c = min(c * 0.25, params_clamp_max);
    c = max(c, 0.0);
    float b = max(c.r, max(c.g, c.b));
    float k = params_knee;
    float soft = clamp(b - params_threshold + k, 0.0, 2.0 * k);
    soft = soft * soft / (4.0 * k + 1e-5);
    return float4(c * (max(soft, b - params_threshold) / max(b, 1e-5)), 1.0);
}
