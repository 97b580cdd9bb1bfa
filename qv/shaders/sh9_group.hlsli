// The sum of nine harmonics over a 64-thread compute group: the threads' partial sums go to
// sh9_shared, whose row 0 then holds the totals.
#ifndef SH9_GROUP_HLSLI
#define SH9_GROUP_HLSLI
#include "sh9.hlsli"

groupshared float3 sh9_shared[64][9];

// Thread k's partial sums in, the group's totals in sh9_shared[0] out (every thread calls it).
void sh9_group_sum(uint k, float3 acc[9]) {
    for (uint c = 0; c < 9; ++c) sh9_shared[k][c] = acc[c];
    GroupMemoryBarrierWithGroupSync();
    for (uint s = 32; s > 0; s >>= 1) {
        if (k < s)
            for (uint c = 0; c < 9; ++c) sh9_shared[k][c] += sh9_shared[k + s][c];
        GroupMemoryBarrierWithGroupSync();
    }
}

#endif
