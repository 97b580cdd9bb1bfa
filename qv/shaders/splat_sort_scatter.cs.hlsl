// Splat sort, step 4: every key and its payload go to row prefix + block prefix + rank among
// the block's earlier keys of the same digit. The block is walked in 8 rounds of 256 keys in
// index order; within a round the rank counts the lower threads of the same digit, so equal
// digits keep their order and the sort is stable. The round's digits are packed four to a word
// and compared a word at a time. Shared memory only: no wave operations.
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
groupshared uint round_digits[64];  // four 8-bit digits a word, thread j in byte j & 3

// Bit 7 of each byte set where the bytes of a and b are equal.
uint equal_bytes(uint a, uint b) {
    const uint x = a ^ b;
    return ~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
}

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
        const uint digit = (key >> shift) & 255;
        if (thread < 64) round_digits[thread] = 0;
        GroupMemoryBarrierWithGroupSync();
        if (live) InterlockedOr(round_digits[thread >> 2], digit << ((thread & 3) * 8));
        GroupMemoryBarrierWithGroupSync();
        // Only the first `count` threads of the round hold keys; all of them before any that do not.
        const uint count = n > base + r * 256 ? min(256u, n - (base + r * 256)) : 0;
        const uint mine = digit * 0x01010101u;
        uint rank = 0;
        uint after = 0;
        for (uint w = 0; w < 64; ++w) {
            const uint eq = equal_bytes(round_digits[w], mine);
            const uint first = w * 4;
            // Bytes of threads below this one, and of live threads above it.
            const uint below = first + 4 <= thread ? 0x80808080u : first >= thread ? 0u : (0x80808080u >> (8 * (4 - (thread - first))));
            const uint end = min(count, first + 4);
            const uint from = max(thread + 1, first);
            uint above = 0u;
            if (end > from) {
                const uint hi = end - first >= 4 ? 0x80808080u : (0x80808080u >> (8 * (4 - (end - first))));
                const uint lo = from - first >= 4 ? 0x80808080u : from == first ? 0u : (0x80808080u >> (8 * (4 - (from - first))));
                above = hi & ~lo;
            }
            rank += countbits(eq & below);
            after += countbits(eq & above);
        }
        const bool last = after == 0;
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
