// Splat sort, step 2: one group per digit value turns that digit's per-block counts into
// exclusive prefix sums over the blocks and writes the row's total.
StructuredBuffer<uint> info : register(t0, space1);
RWStructuredBuffer<uint> block_sums : register(u0, space1);
RWStructuredBuffer<uint> row_totals : register(u1, space1);

groupshared uint scan[256];

[numthreads(256, 1, 1)]
void main(uint3 group : SV_GroupID, uint thread : SV_GroupIndex) {
    const uint digit = group.x;
    const uint blocks = info[1];
    uint running = 0;
    for (uint first = 0; first < blocks; first += 256) {
        const uint b = first + thread;
        const uint v = b < blocks ? block_sums[b * 256 + digit] : 0;
        scan[thread] = v;
        GroupMemoryBarrierWithGroupSync();
        for (uint step = 1; step < 256; step <<= 1) {  // inclusive scan in shared memory
            const uint add = thread >= step ? scan[thread - step] : 0;
            GroupMemoryBarrierWithGroupSync();
            scan[thread] += add;
            GroupMemoryBarrierWithGroupSync();
        }
        if (b < blocks) block_sums[b * 256 + digit] = running + scan[thread] - v;
        running += scan[255];
        GroupMemoryBarrierWithGroupSync();
    }
    if (thread == 0) row_totals[digit] = running;
}
