// Full-resolution AO: the 5-level depth chain of one 16 x 16 tile per 8 x 8 group. Level 0 is the
// device depth of each pixel; each further level the mean of the 2 x 2 texels below it (device
// depth is affine across a plane, so planes stay planes).
#include "gtao_constants.hlsli"

RWTexture2D<float> depth_mip0 : register(u0, space0);
RWTexture2D<float> depth_mip1 : register(u1, space0);
RWTexture2D<float> depth_mip2 : register(u2, space0);
RWTexture2D<float> depth_mip3 : register(u3, space0);
RWTexture2D<float> depth_mip4 : register(u4, space0);
Texture2D<float> depth : register(t5, space2);
SamplerState point_sampler : register(s6, space2);

groupshared float g_depth[8][8];

[numthreads(8, 8, 1)]
void main(uint3 gid : SV_GroupID, uint3 lid : SV_GroupThreadID) {
    uint2 base = gid.xy * 16u + lid.xy * 2u;
    uint2 size = uint2(ao_size);
    float sum = 0.0;
    [unroll] for (uint k = 0; k < 4; ++k) {
        uint2 p = min(base + uint2(k & 1u, k >> 1), size - 1u);
        float d = depth.SampleLevel(point_sampler, (float2(p) + 0.5) * inv_ao_size, 0.0);
        if (all(base + uint2(k & 1u, k >> 1) < size)) depth_mip0[base + uint2(k & 1u, k >> 1)] = d;
        sum += d;
    }
    float d1 = sum * 0.25;
    uint2 p1 = gid.xy * 8u + lid.xy;
    if (all(p1 < max(size >> 1, 1u))) depth_mip1[p1] = d1;
    g_depth[lid.y][lid.x] = d1;
    GroupMemoryBarrierWithGroupSync();
    uint span = 2u;
    [unroll] for (uint level = 2; level <= 4; ++level) {
        float d = 0.0;
        bool active = all((lid.xy % span) == 0u);
        if (active) {
            uint h = span >> 1;
            d = 0.25 * (g_depth[lid.y][lid.x] + g_depth[lid.y][lid.x + h] + g_depth[lid.y + h][lid.x] +
                        g_depth[lid.y + h][lid.x + h]);
        }
        GroupMemoryBarrierWithGroupSync();
        if (active) {
            g_depth[lid.y][lid.x] = d;
            uint2 pl = gid.xy * (16u >> level) + lid.xy / span;
            uint2 sl = max(size >> level, 1u);
            if (all(pl < sl)) {
                if (level == 2) depth_mip2[pl] = d;
                else if (level == 3) depth_mip3[pl] = d;
                else depth_mip4[pl] = d;
            }
        }
        GroupMemoryBarrierWithGroupSync();
        span <<= 1;
    }
}
