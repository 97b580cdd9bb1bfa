// The minimum and maximum view depth of the depth pre-pass, into half `write_index` of the depth
// range buffer (u32 bits of positive floats order as the floats do). Each 8 x 8 group covers 64 x 64
// pixels; the background (depth 0: the renderer clears to 0 and keeps the greater depth) is left
// out. The first group also resets the other half, which
// the assignment of this frame has already read, for the pass of the next frame.
cbuffer _ClusterDepthRangeParams : register(b0, space0) {
    uint width;
    uint height;
    float near_plane;
    float far_plane;
    uint write_index;
    uint3 reserved;
};
RWStructuredBuffer<uint> _ClusterDepthRange : register(u2, space1);
Texture2D<float> depth : register(t0, space2);
SamplerState point_sampler : register(s1, space2);  // depth formats are not filtered

groupshared uint gs_min;
groupshared uint gs_max;

[numthreads(8, 8, 1)]
void main(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID, uint index : SV_GroupIndex) {
    if (index == 0) {
        gs_min = 0xFFFFFFFFu;
        gs_max = 0u;
        if (group.x == 0 && group.y == 0) {
            uint other = (write_index ^ 1u) * 2u;
            _ClusterDepthRange[other] = 0xFFFFFFFFu;
            _ClusterDepthRange[other + 1] = 0u;
        }
    }
    GroupMemoryBarrierWithGroupSync();
    float lo = 3.4e38, hi = 0.0;
    uint2 base = group.xy * 64u + thread.xy * 8u;
    float2 size = float2(width, height);
    for (uint y = 0; y < 8; ++y)
        for (uint x = 0; x < 8; ++x) {
            uint2 p = base + uint2(x, y);
            if (p.x >= width || p.y >= height) continue;
            float d = depth.SampleLevel(point_sampler, (float2(p) + 0.5) / size, 0.0);
            // The inverse of the projection's depth, d = n (z + f) / ((f - n) z).
            float den = d * (far_plane - near_plane) - near_plane;
            if (!(d > 0.0) || !(den > 0.0)) continue;
            float z = near_plane * far_plane / den;
            lo = min(lo, z);
            hi = max(hi, z);
        }
    if (hi > 0.0) {
        InterlockedMin(gs_min, asuint(lo));
        InterlockedMax(gs_max, asuint(hi));
    }
    GroupMemoryBarrierWithGroupSync();
    if (index == 0 && gs_min <= gs_max) {
        uint half_base = (write_index & 1u) * 2u;
        InterlockedMin(_ClusterDepthRange[half_base], gs_min);
        InterlockedMax(_ClusterDepthRange[half_base + 1], gs_max);
    }
}
