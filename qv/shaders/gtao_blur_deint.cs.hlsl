// Half and quarter resolution: one pass of the 3 x 3 edge-aware kernel (gtao_denoise.hlsli) over
// each deinterleaved layer, neighbours taken inside the texel's own layer.
#include "gtao_constants.hlsli"
#include "gtao_denoise.hlsli"

RWTexture2D<float4> ao_out : register(u0, space0);
Texture2D<float4> ao_in : register(t1, space2);
Texture2D<float> edges_in : register(t2, space2);
SamplerState linear_sampler : register(s3, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint2 aligned = uint2(aligned_size);
    if (any(id.xy >= 2u * aligned)) return;
    uint k = (id.x >= aligned.x ? 1u : 0u) + (id.y >= aligned.y ? 2u : 0u);
    int2 origin = int2(gtao_layer_origin(k));
    int2 local = int2(id.xy) - origin;
    int2 last = int2(half_size) - 1;
    if (any(local > last)) {
        ao_out[id.xy] = float4(1.0, 1.0, 1.0, 1.0);
        return;
    }
    float ao[9], l[9];
    [unroll] for (uint i = 0; i < 9; ++i) {
        int2 p = origin + clamp(local + int2((int)(i % 3u) - 1, (int)(i / 3u) - 1), int2(0, 0), last);
        float2 uv = (float2(p) + 0.5) * inv_deint_size;
        ao[i] = ao_in.SampleLevel(linear_sampler, uv, 0.0).r;
        l[i] = edges_in.SampleLevel(linear_sampler, uv, 0.0);
    }
    float v = saturate(gtao_denoise_kernel(ao, l, denoise_blur_beta, edge_tolerance));
    ao_out[id.xy] = float4(v, v, v, 1.0);
}
