// Splat sort, step 3: the 256 row totals become exclusive prefix sums (one group).
cbuffer _SplatScanParams : register(b0, space0) {
    uint count;  // 256
    uint3 reserved;
};
RWStructuredBuffer<uint> row_totals : register(u0, space1);

groupshared uint scan[256];

[numthreads(256, 1, 1)]
void main(uint thread : SV_GroupIndex) {
    const uint v = thread < count ? row_totals[thread] : 0;
    scan[thread] = v;
    GroupMemoryBarrierWithGroupSync();
    for (uint step = 1; step < 256; step <<= 1) {
        const uint add = thread >= step ? scan[thread - step] : 0;
        GroupMemoryBarrierWithGroupSync();
        scan[thread] += add;
        GroupMemoryBarrierWithGroupSync();
    }
    if (thread < count) row_totals[thread] = scan[thread] - v;
}
