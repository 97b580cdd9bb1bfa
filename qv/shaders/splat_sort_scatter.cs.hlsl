// Splat sort, step 4: every key and its payload go to row prefix + block prefix + rank among
// the block's earlier keys of the same digit. The block is walked in 8 rounds of 256 keys in
// index order; within a round the rank counts the lower threads of the same digit, so equal
// digits keep their order and the sort is stable. Shared memory only: no wave operations.
cbuffer _SplatSortParams : register(b0, space0) {
    uint shift;
    uint3 reserved;
};
StructuredBuffer<uint> keys_in : register(t0, space1);
StructuredBuffer<uint> payload_in : register(t1, space1);
StructuredBuffer<uint> block_sums : register(t2, space1);
StructuredBuffer<uint> row_totals : register(t3, space1);
StructuredBuffer<uint> info : register(t4, space1);
RWStructuredBuffer<uint> keys_out : register(u0, space1);
RWStructuredBuffer<uint> payload_out : register(u1, space1);

groupshared uint next_slot[256];
groupshared uint round_digits[256];

[numthreads(256, 1, 1)]
void main(uint3 group : SV_GroupID, uint thread : SV_GroupIndex) {
    const uint n = info[0];
    next_slot[thread] = row_totals[thread] + block_sums[group.x * 256 + thread];
    GroupMemoryBarrierWithGroupSync();
    const uint base = group.x * 2048;
    for (uint r = 0; r < 8; ++r) {
        const uint i = base + r * 256 + thread;
        const bool live = i < n;
        const uint key = live ? keys_in[i] : 0;
        const uint digit = live ? (key >> shift) & 255 : 256;
        round_digits[thread] = digit;
        GroupMemoryBarrierWithGroupSync();
        uint rank = 0;
        bool last = true;
        for (uint j = 0; j < 256; ++j) {
            const uint d = round_digits[j];
            rank += (j < thread && d == digit) ? 1 : 0;
            last = last && !(j > thread && d == digit);
        }
        const uint slot = live ? next_slot[digit] + rank : 0;
        GroupMemoryBarrierWithGroupSync();
        if (live) {
            keys_out[slot] = key;
            payload_out[slot] = payload_in[i];
            if (last) next_slot[digit] = slot + 1;
        }
        GroupMemoryBarrierWithGroupSync();
    }
}
