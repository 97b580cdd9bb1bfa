// Turns one view's counters into indexed draw commands {base, index count, visible, first index,
// base vertex, base} (one thread per draw) and, where the device takes a draw count, packs the
// commands of draws with visible instances from the view's first slot.
cbuffer _FinalizeParams : register(b0, space0) {
    uint draw_count;
    uint counter_base;
    uint visible_base;
    uint view;
    uint count_supported;
    uint _pad0;
    uint _pad1;
    uint _pad2;
};
// Per draw eight words: index count, first index, base vertex, first instance, instance count.
StructuredBuffer<uint> draws : register(t0, space1);
RWStructuredBuffer<uint> counters : register(u0, space1);
RWStructuredBuffer<uint> commands : register(u1, space1);
RWStructuredBuffer<uint> compacted : register(u2, space1);
RWStructuredBuffer<uint> counts : register(u3, space1);

#define WRITE_COMMAND(list, slot, base, d, n)   \
    {                                             \
        uint at = (slot) * 6;                     \
        list[at + 0] = (base);                    \
        list[at + 1] = draws[(d) * 8 + 0];        \
        list[at + 2] = (n);                       \
        list[at + 3] = draws[(d) * 8 + 1];        \
        list[at + 4] = draws[(d) * 8 + 2];        \
        list[at + 5] = (base);                    \
    }

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint d = id.x;
    if (d >= draw_count) return;
    uint n = min(counters[counter_base + d], draws[d * 8 + 4]);
    uint base = draws[d * 8 + 3] + visible_base;
    WRITE_COMMAND(commands, counter_base + d, base, d, n)
    if (count_supported != 0 && n != 0) {
        uint k;
        InterlockedAdd(counts[view], 1, k);
        WRITE_COMMAND(compacted, counter_base + k, base, d, n)
    }
}
