// Half and quarter resolution, upsample pass: each full-size pixel (16 x 16 per 8 x 8 group) from
// the AO pixel under it and its four side neighbours, each weighted by its place (1 centre, 0.5
// sides) times max(exp(-sharpness |dL| / (tolerance L)), floor), L the pixel's linear depth;
// taps on the background (edges 1e30) keep only the floor. Background pixels are unoccluded.
#include "gtao_constants.hlsli"

RWTexture2D<float4> ao_out : register(u0, space0);
Texture2D<float4> ao_in : register(t1, space2);
Texture2D<float> edges_in : register(t2, space2);
Texture2D<float> depth_deint : register(t3, space2);
Texture2D<float> depth_full : register(t4, space2);
SamplerState linear_sampler : register(s5, space2);
SamplerState depth_sampler : register(s6, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    static const int2 TAPS[5] = {int2(0, 0), int2(-1, 0), int2(1, 0), int2(0, -1), int2(0, 1)};
    uint2 full = uint2(full_size);
    int2 last = int2(ao_size) - 1;
    [unroll] for (uint q = 0; q < 4; ++q) {
        uint2 f = id.xy * 2u + uint2(q & 1u, q >> 1);
        if (any(f >= full)) continue;
        float d = depth_full.SampleLevel(depth_sampler, (float2(f) + 0.5) / full_size, 0.0);
        if (gtao_background(d)) {
            ao_out[f] = float4(1.0, 1.0, 1.0, 1.0);
            continue;
        }
        float l = gtao_linear_depth(d);
        int2 a0 = int2((float2(f) + 0.5) / divisor);
        float sum = 0.0, wsum = 0.0;
        [unroll] for (uint t = 0; t < 5; ++t) {
            uint2 a = uint2(clamp(a0 + TAPS[t], int2(0, 0), last));
            float2 uv = (float2(gtao_deint_texel(a)) + 0.5) * inv_deint_size;
            float v = ao_in.SampleLevel(linear_sampler, uv, 0.0).r;
            float lt = edges_in.SampleLevel(linear_sampler, uv, 0.0);
            // The edges hold 1e30 where nothing was drawn; the centre tap asks the depth itself.
            bool background = t == 0 ? gtao_background(depth_deint.SampleLevel(linear_sampler, uv, 0.0)) : lt > 1e29;
            float w = background ? upsample_floor
                                 : max(exp(-upsample_sharpness * abs(lt - l) / max(edge_tolerance * l, 1e-6)),
                                       upsample_floor);
            w *= t == 0 ? 1.0 : 0.5;
            sum += v * w;
            wsum += w;
        }
        float v = sum / wsum;
        ao_out[f] = float4(v, v, v, 1.0);
    }
}
