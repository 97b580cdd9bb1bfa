// Splat sort, step 1: per block of 2048 keys, how many keys have each value of the digit
// (key >> shift) & 255. block_sums[block * 256 + digit].
cbuffer _SplatSortParams : register(b0, space0) {
    uint shift;
    uint3 reserved;
};
StructuredBuffer<uint> keys : register(t0, space1);
StructuredBuffer<uint> info : register(t1, space1);  // element count, block count, ...
RWStructuredBuffer<uint> block_sums : register(u0, space1);

groupshared uint counts[256];

[numthreads(256, 1, 1)]
void main(uint3 group : SV_GroupID, uint thread : SV_GroupIndex) {
    counts[thread] = 0;
    GroupMemoryBarrierWithGroupSync();
    const uint n = info[0];
    const uint base = group.x * 2048;
    for (uint k = 0; k < 8; ++k) {
        const uint i = base + k * 256 + thread;
        if (i < n) InterlockedAdd(counts[(keys[i] >> shift) & 255], 1);
    }
    GroupMemoryBarrierWithGroupSync();
    block_sums[group.x * 256 + thread] = counts[thread];
}
