// The eight-sector filter at half size (the model in paint.h): per sector the depth-weighted mean
// and variance over the 29 taps, blended by weights that fall as the variance rises; alpha the
// paint strength of the mask.
#include "paint_common.hlsli"

cbuffer _Params : register(b0, space0) {
    float4 params_taps[29];
    float4 params_weights_a[29];
    float4 params_weights_b[29];
    PaintFilterConstants params_c;
};
RWTexture2D<float4> paint_out : register(u0, space0);
Texture2D source_tex : register(t1, space2);
SamplerState linear_clamp : register(s6, space2);

float3 tone_in(float3 c) { return params_c.tone.x != 0.0 ? c / (1.0 + c) : c; }
float3 tone_out(float3 c) { return params_c.tone.x != 0.0 ? c / max(1.0 - c, 1e-4) : c; }

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= params_c.half_size)) return;
    float2 uv = (float2(id.xy) + 0.5) / float2(params_c.half_size);
    float2 texel = 1.0 / params_c.size;
    float centre_distance = source_tex.SampleLevel(linear_clamp, uv, 0.0).a;
    float3 mean[8];
    float3 square[8];
    float weight[8];
    for (uint k = 0u; k < 8u; ++k) {
        mean[k] = 0.0;
        square[k] = 0.0;
        weight[k] = 0.0;
    }
    for (uint t = 0u; t < 29u; ++t) {
        float4 s = source_tex.SampleLevel(linear_clamp, uv + params_taps[t].xy * texel, 0.0);
        float3 c = tone_in(max(s.rgb, 0.0));
        float near = 1.0 / (1.0 + max(abs(s.a - centre_distance) - params_c.depth.z, 0.0) / params_c.depth.w);
        float w[8] = {params_weights_a[t].x, params_weights_a[t].y, params_weights_a[t].z, params_weights_a[t].w,
                      params_weights_b[t].x, params_weights_b[t].y, params_weights_b[t].z, params_weights_b[t].w};
        for (uint k = 0u; k < 8u; ++k) {
            float wk = w[k] * near;
            mean[k] += c * wk;
            square[k] += c * c * wk;
            weight[k] += wk;
        }
    }
    float3 sum = 0.0;
    float total = 0.0;
    for (uint k = 0u; k < 8u; ++k) {
        if (weight[k] <= 0.0) continue;
        float3 m = mean[k] / weight[k];
        float3 v = max(square[k] / weight[k] - m * m, 0.0);
        float q = 1.0 / (1.0 + pow(params_c.vote.x * (v.r + v.g + v.b), params_c.vote.y * 0.5)) + params_c.vote.w;
        sum += m * q;
        total += q;
    }
    float3 centre = tone_in(max(source_tex.SampleLevel(linear_clamp, uv, 0.0).rgb, 0.0));
    float3 painted = total > 0.0 ? sum / total : centre;
    float masked = params_c.mask.x != 0.0 ? 0.0 : centre_distance;
    if (params_c.mask.x != 0.0) {  // the world height of the pixel, its depth recovered from the distance
        float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
        float4 r = params_c.row_w;
        float depth = abs(r.z) > 1e-12 ? (1.0 / max(centre_distance, 1e-6) - r.x * ndc.x - r.y * ndc.y - r.w) / r.z : 0.0;
        masked = dot(params_c.row_y, float4(ndc, depth, 1.0)) * centre_distance;
    }
    float strength = lerp(1.0, smoothstep(params_c.mask.y, params_c.mask.z, masked), params_c.mask.w);
    paint_out[id.xy] = float4(tone_out(painted), params_c.vote.z > 0.0 ? strength : 0.0);
}
