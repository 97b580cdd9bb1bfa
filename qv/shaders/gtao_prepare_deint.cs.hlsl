// Half and quarter resolution: the device depth of each AO pixel into its deinterleaved layer
// (level 0) and three further levels per layer, each the mean of the 2 x 2 texels below it. One
// 8 x 8 group covers an 8 x 8 block of every layer; the aligned size is a multiple of 8, so no
// level mixes two layers. Texels past the half size repeat the last AO pixel.
#include "gtao_constants.hlsli"

RWTexture2D<float> depth_deint0 : register(u0, space0);
RWTexture2D<float> depth_deint1 : register(u1, space0);
RWTexture2D<float> depth_deint2 : register(u2, space0);
RWTexture2D<float> depth_deint3 : register(u3, space0);
Texture2D<float> depth : register(t4, space2);
SamplerState point_sampler : register(s5, space2);

groupshared float g_depth[4][8][8];

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID, uint3 gid : SV_GroupID, uint3 lid : SV_GroupThreadID) {
    uint2 local = min(id.xy, uint2(half_size) - 1u);
    [unroll] for (uint k = 0; k < 4; ++k) {
        uint2 a = min(local * 2u + gtao_layer_offset(k), uint2(ao_size) - 1u);
        float d = depth.SampleLevel(point_sampler, (float2(a) + 0.5) * inv_ao_size, 0.0);
        depth_deint0[gtao_layer_origin(k) + id.xy] = d;
        g_depth[k][lid.y][lid.x] = d;
    }
    GroupMemoryBarrierWithGroupSync();
    uint span = 2u;
    [unroll] for (uint level = 1; level <= 3; ++level) {
        bool active = all((lid.xy % span) == 0u);
        float d[4] = {0.0, 0.0, 0.0, 0.0};
        uint h = span >> 1;
        if (active) {
            [unroll] for (uint k = 0; k < 4; ++k)
                d[k] = 0.25 * (g_depth[k][lid.y][lid.x] + g_depth[k][lid.y][lid.x + h] +
                               g_depth[k][lid.y + h][lid.x] + g_depth[k][lid.y + h][lid.x + h]);
        }
        GroupMemoryBarrierWithGroupSync();
        if (active) {
            [unroll] for (uint k = 0; k < 4; ++k) {
                g_depth[k][lid.y][lid.x] = d[k];
                uint2 p = (gtao_layer_origin(k) >> level) + gid.xy * (8u >> level) + lid.xy / span;
                if (level == 1) depth_deint1[p] = d[k];
                else if (level == 2) depth_deint2[p] = d[k];
                else depth_deint3[p] = d[k];
            }
        }
        GroupMemoryBarrierWithGroupSync();
        span <<= 1;
    }
}
